// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "file_status.hpp"

#include "refusal.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace greet {
namespace {

// The kernel's struct stat64, which fstat64(2) fills on the 32-bit targets,
// as each one's asm/stat.h lays it out; the C libraries have no type for
// it, since their own struct stat is another (64-bit times). Device
// numbers come in the encoding the C library's own struct keeps them in.
#if defined(SYS_fstat64) && (defined(__i386__) || defined(__arm__))
#define GREET_ASKS_FSTAT64 1
struct KernelStat {
    unsigned long long st_dev;
    unsigned char pad0[4];
    unsigned long short_ino;
    unsigned int st_mode;
    unsigned int st_nlink;
    unsigned long st_uid;
    unsigned long st_gid;
    unsigned long long st_rdev;
    unsigned char pad3[4];
    long long st_size;
    unsigned long st_blksize;
    unsigned long long st_blocks;
    unsigned long times[6];
    unsigned long long st_ino;
};
#elif defined(SYS_fstat64) && defined(__mips__) && _MIPS_SIM == _ABIO32
#define GREET_ASKS_FSTAT64 1
struct KernelStat {
    unsigned long st_dev;
    unsigned long pad0[3];
    unsigned long long st_ino;
    unsigned int st_mode;
    unsigned int st_nlink;
    unsigned int st_uid;
    unsigned int st_gid;
    unsigned long st_rdev;
    unsigned long pad1[3];
    long long st_size;
    unsigned long times[6];
    unsigned long st_blksize;
    unsigned long pad2;
    long long st_blocks;
};
#else
#define GREET_ASKS_FSTAT64 0
#endif

#if GREET_ASKS_FSTAT64
bool older_file_status(int fd, struct stat &status)
{
    KernelStat kernel{};
    if (::syscall(SYS_fstat64, fd, &kernel) != 0) {
        return false;
    }
    status = {};
    status.st_dev = kernel.st_dev;
    status.st_ino = kernel.st_ino;
    status.st_mode = kernel.st_mode;
    status.st_rdev = kernel.st_rdev;
    return true;
}
#endif

} // namespace

bool file_status(int fd, struct stat &status)
{
    if (::fstat(fd, &status) == 0) {
        return true;
    }
#if GREET_ASKS_FSTAT64
    if (is_refused(errno)) {
        return older_file_status(fd, status);
    }
#endif
    return false;
}

} // namespace greet
