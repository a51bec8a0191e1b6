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

// How long greet waits before it asks again, where a wait in the kernel
// would not end when a word is there (a raw terminal's single byte, a
// TCP socket past its low-water mark) or nothing can wait at all: short enough
// that a word is greeted at once to the eye, long enough to cost next to
// nothing while nothing comes.
inline constexpr Timeout retry_interval{20};

// How a wait ended.
enum class Waited : unsigned char {
    // `fd` is ready for the events, or has hung up or failed, which the next
    // call on it then reports.
    ready,
    // The timeout has passed first.
    timed_out,
    // Nothing can wait on `fd`: a seccomp profile refuses poll and select
    // alike, and neither is asked again. The next call on it says whether
    // it is ready, as it would to a plain reader that tries again.
    refused,
    // The wait itself failed, errno set.
    failed,
};

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), or until
// `timeout` has passed, and says how the wait ended. Where it is refused
// it returns at once.
Waited wait_for(int fd, short events, Timeout timeout = no_timeout);

// Where nothing can wait, sleeps a short while (no longer than `timeout`)
// before the call that found its descriptor not ready is tried again: a
// greet waiting so costs next to nothing, and a word is still greeted at
// once to the eye. It sleeps whichever way a seccomp profile leaves it
// (nanosleep, clock_nanosleep, sigtimedwait); where all are refused, it
// returns at once.
void pause_before_retry(Timeout timeout = no_timeout);

// Waits as wait_for does, and where nothing can wait, pauses before the
// retry instead. False, with errno set, where the wait failed.
bool wait_until_ready(int fd, short events, Timeout timeout = no_timeout);

// Calls `call`, a read or write on `fd`, until it has an answer: again when
// a signal interrupts it, and once `fd` is ready (or `timeout` has passed,
// or greet has paused where nothing can wait) when it is non-blocking and
// not ready yet.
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
