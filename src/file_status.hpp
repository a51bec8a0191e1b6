// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// What kind of file a descriptor is, as fstat(2) tells it, also where a
// seccomp profile refuses the call the C library makes for it.
#pragma once

#include <sys/stat.h>

namespace greet {

// fstat of `fd` into `status`. On the 32-bit targets and on 64-bit MIPS,
// whose kernel's struct stat has 32-bit times, musl (and glibc) ask statx
// first and take any answer but ENOSYS for the last word, so a
// profile older than statx, which answers calls it does not know with
// EPERM, EACCES or EINVAL, would leave greet unable to tell what its input
// is, where a plain reader reads on. There the kernel's older call is
// asked instead, for the type, the device, the inode and the size, the
// fields greet reads (the rest stays zero). Returns 0, or -1 with errno
// set where the status cannot be had, or `refused` where every way to ask
// it is refused.
int file_status(int fd, struct stat &status);

} // namespace greet
