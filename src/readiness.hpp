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

// The waits greet makes on a timer, where a wait in the kernel would not end
// when a word is there (a raw terminal's single byte, a TCP socket below its
// low-water mark) or nothing can wait at all: the first after 20 ms, so
// that a word is greeted at once to the eye, and each after twice as long
// as the last, up to a second, so that a long wait costs next to nothing.
class RetryTimer {
  public:
    // How long the next wait lasts.
    Timeout next();

  private:
    int milliseconds_ = 20;
};

// How a wait ended.
enum class Waited : unsigned char {
    // `fd` is ready for the events, or has hung up or failed, which the next
    // call on it then reports.
    ready,
    // The timeout has passed first.
    timed_out,
    // Nothing can wait on `fd`: a seccomp profile refuses poll and select
    // alike. The next call on it says whether it is ready, as it would to a
    // plain reader that tries again.
    refused,
    // The wait itself failed, errno set.
    failed,
};

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), or until
// `timeout` has passed, and says how the wait ended. Where it is refused
// it returns at once.
Waited wait_for(int fd, short events, Timeout timeout = no_timeout);

// Where nothing can wait, sleeps for `timeout` before a call that found
// its descriptor not ready is tried again, whichever way a seccomp profile
// leaves (nanosleep, clock_nanosleep, sigtimedwait). False where every way
// to sleep is refused: trying again at once would spin.
bool pause_before_retry(Timeout timeout);

// Calls `call`, a read or write on `fd`, until it has an answer: again when
// a signal interrupts it, and once `fd` is ready when it is non-blocking and
// not ready yet; with `on_timer`, where a wait in the kernel would not end
// when it is, no longer than `timer` says at a time. Where nothing can wait
// or sleep, a non-blocking `fd` that is not ready fails with EAGAIN, as a
// plain reader's read does.
template <typename Call> ssize_t when_ready(int fd, short events, Call call, bool on_timer = false)
{
    RetryTimer timer;
    for (;;) {
        const ssize_t result = call();
        if (result >= 0) {
            return result;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return result;
        }
        const Timeout timeout = timer.next();
        switch (wait_for(fd, events, on_timer ? timeout : no_timeout)) {
        case Waited::ready:
        case Waited::timed_out:
            continue;
        case Waited::refused:
            if (pause_before_retry(timeout)) {
                continue;
            }
            errno = EAGAIN;
            return result;
        case Waited::failed:
            return result;
        }
    }
}

} // namespace greet
