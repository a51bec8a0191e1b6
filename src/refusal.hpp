// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// What counts as a refusal of a system call, for every call greet has
// another way for: the one place that decides it, so that each fallback
// takes the same answers for one.
#pragma once

namespace greet {

// Whether a call failed with the answer of a seccomp profile that refuses
// it rather than kill the process: EPERM or EACCES by the profile's own
// choice, ENOSYS as a kernel without the call answers, or EINVAL, which a
// profile older than a call gives for calls it does not know, and a kernel
// where it cannot make the call on that file (tee on a FIFO opened for
// writing only, poll under RLIMIT_NOFILE 0). Where a call is refused, greet
// tries the next way, down to what a plain reader does.
bool is_refused(int error);

} // namespace greet
