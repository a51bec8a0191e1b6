// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Waiting on a standard stream that may be non-blocking. Whoever opened it
// may have set O_NONBLOCK, and the flag belongs to every process sharing the
// open file, so greet never clears it: it waits with poll(2) instead.
#pragma once

#include <sys/types.h>

#include <cerrno>

namespace greet {

// How long a wait may last, in milliseconds; a type of its own, so that it
// cannot be passed for the events waited on.
struct Timeout {
    int milliseconds;
};

inline constexpr Timeout no_timeout{-1};

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), or has hung up
// or failed, which the next call on it then reports, or until `timeout` has
// passed. Returns false, with errno set, when poll itself fails.
bool wait_until_ready(int fd, short events, Timeout timeout = no_timeout);

// Calls `call`, a read or write on `fd`, until it has an answer: again when
// a signal interrupts it, and once `fd` is ready (or `timeout` has passed)
// when it is non-blocking and not ready yet.
template <typename Call> ssize_t when_ready(int fd, short events, Call call, Timeout timeout = no_timeout)
{
    for (;;) {
        const ssize_t result = call();
        if (result >= 0) {
            return result;
        }
        if (errno == EINTR) {
            continue;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_until_ready(fd, events, timeout)) {
            return result;
        }
    }
}

} // namespace greet
