// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "readiness.hpp"

#include "refusal.hpp"

#include <poll.h>
#include <sys/select.h>

#include <algorithm>
#include <csignal>
#include <ctime>

namespace greet {
namespace {

// The type FD_SET takes its descriptor in without a conversion that could
// change its sign: musl's macro divides it by an unsigned long, glibc's
// checked one stores it in a long.
#if defined(__GLIBC__)
using FdSetIndex = long;
#else
using FdSetIndex = unsigned long;
#endif

// poll refuses to watch more descriptors than RLIMIT_NOFILE allows, even
// one already open, so under a limit of 0 it fails with EINVAL. select is
// bounded by the descriptors open instead, and waits for the same events:
// a hang-up or an error makes a descriptor readable and writable to it.
// Returns how many descriptors are ready, as poll does: 0 once the timeout
// has passed, -1 with errno set where select failed.
int select_until_ready(const pollfd &wanted, Timeout timeout)
{
    if (wanted.fd < 0 || wanted.fd >= FD_SETSIZE) {
        errno = EINVAL;
        return -1;
    }
    const auto bit = static_cast<FdSetIndex>(wanted.fd);
    const bool reading = (wanted.events & POLLIN) != 0;
    int ready = 0;
    do {
        fd_set watched;
        FD_ZERO(&watched);
        FD_SET(bit, &watched);
        timeval limit{timeout.milliseconds / 1000, static_cast<suseconds_t>(timeout.milliseconds % 1000) * 1000};
        ready = ::select(wanted.fd + 1, reading ? &watched : nullptr, reading ? nullptr : &watched, nullptr,
                         timeout.milliseconds < 0 ? nullptr : &limit);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

// How a wait that did not fail ended: `ready` descriptors are.
Waited waited(int ready) { return ready > 0 ? Waited::ready : Waited::timed_out; }

// The ways greet can sleep without a descriptor, tried in this order; a
// seccomp profile may refuse any of them. Each one refused is never tried
// again, and where all are, greet tries again at once, as a plain reader
// would.
enum class Sleep : unsigned char { nanosleep, clock_nanosleep, sigtimedwait, refused };

Sleep next_sleep = Sleep::nanosleep;

// Sleeps for `pause` the way `how` says; false where that way is refused.
// An interrupted sleep is merely shorter.
bool sleep_for(Sleep how, const timespec &pause)
{
    switch (how) {
    case Sleep::nanosleep:
        return ::nanosleep(&pause, nullptr) == 0 || !is_refused(errno);
    case Sleep::clock_nanosleep:
        // Another system call than nanosleep's wherever the kernel has both,
        // and the answer in the result, not in errno.
        return !is_refused(::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr));
    case Sleep::sigtimedwait: {
        // Waiting for no signal at all times out after `pause`: EAGAIN.
        sigset_t none;
        sigemptyset(&none);
        return ::sigtimedwait(&none, nullptr, &pause) == 0 || !is_refused(errno);
    }
    case Sleep::refused:
        break;
    }
    return true;
}

} // namespace

void pause_before_retry(Timeout timeout)
{
    const int milliseconds = timeout.milliseconds < 0 ? retry_interval.milliseconds
                                                      : std::min(timeout.milliseconds, retry_interval.milliseconds);
    const timespec pause{0, static_cast<long>(milliseconds) * 1000000L};
    while (!sleep_for(next_sleep, pause)) {
        next_sleep = static_cast<Sleep>(static_cast<unsigned char>(next_sleep) + 1);
    }
}

Waited wait_for(int fd, short events, Timeout timeout)
{
    // A seccomp profile may refuse poll and allow select; RLIMIT_NOFILE 0
    // refuses poll alone. Once refused, a call is not asked again.
    static bool poll_refused = false;
    static bool select_refused = false;
    pollfd watched{fd, events, 0};
    if (!poll_refused) {
        int ready = 0;
        do {
            ready = ::poll(&watched, 1, timeout.milliseconds);
        } while (ready < 0 && errno == EINTR);
        if (ready >= 0) {
            return waited(ready);
        }
        if (!is_refused(errno)) {
            return Waited::failed;
        }
        poll_refused = true;
    }
    if (!select_refused) {
        const int ready = select_until_ready(watched, timeout);
        if (ready >= 0) {
            return waited(ready);
        }
        if (!is_refused(errno)) {
            return Waited::failed;
        }
        select_refused = true;
    }
    return Waited::refused;
}

bool wait_until_ready(int fd, short events, Timeout timeout)
{
    switch (wait_for(fd, events, timeout)) {
    case Waited::ready:
    case Waited::timed_out:
        return true;
    case Waited::refused:
        pause_before_retry(timeout);
        return true;
    case Waited::failed:
        break;
    }
    return false;
}

} // namespace greet
