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
    fd_set watched;
    FD_ZERO(&watched);
    FD_SET(bit, &watched);
    timeval limit{timeout.milliseconds / 1000, static_cast<suseconds_t>(timeout.milliseconds % 1000) * 1000};
    return ::select(wanted.fd + 1, reading ? &watched : nullptr, reading ? nullptr : &watched, nullptr,
                    timeout.milliseconds < 0 ? nullptr : &limit);
}

// How a wait that did not fail ended: `ready` descriptors are.
Waited waited(int ready) { return ready > 0 ? Waited::ready : Waited::timed_out; }

// Sleeps for `pause` the first way a seccomp profile leaves; false where
// it leaves none.
bool sleep_for(const timespec &pause)
{
    if (ask(Question::nanosleep, [&pause] { return ::nanosleep(&pause, nullptr); }) != refused) {
        return true;
    }
    // Another system call than nanosleep's wherever the kernel has both,
    // and the answer in the result, not in errno.
    const auto clock_sleep = [&pause] {
        const int error = ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
        errno = error;
        return error == 0 ? 0 : -1;
    };
    if (ask(Question::clock_nanosleep, clock_sleep) != refused) {
        return true;
    }
    // Waiting for no signal at all times out after `pause`: EAGAIN.
    sigset_t none;
    sigemptyset(&none);
    return ask(Question::sigtimedwait, [&none, &pause] { return ::sigtimedwait(&none, nullptr, &pause); }) != refused;
}

} // namespace

Timeout RetryTimer::next()
{
    constexpr int longest = 1000;
    const Timeout timeout{milliseconds_};
    milliseconds_ = std::min(milliseconds_ * 2, longest);
    return timeout;
}

bool pause_before_retry(Timeout timeout)
{
    const timespec pause{timeout.milliseconds / 1000, static_cast<long>(timeout.milliseconds % 1000) * 1000000L};
    return sleep_for(pause);
}

// A seccomp profile may refuse poll and allow select; RLIMIT_NOFILE 0
// refuses poll alone.
Waited wait_for(int fd, short events, Timeout timeout)
{
    pollfd watched{fd, events, 0};
    const int polled = ask(Question::poll, [&watched, timeout] { return ::poll(&watched, 1, timeout.milliseconds); });
    if (polled != refused) {
        return polled < 0 ? Waited::failed : waited(polled);
    }
    // A descriptor past select's set counts as a refusal too: select can
    // never wait on it.
    const int selected = ask(Question::select, [&watched, timeout] { return select_until_ready(watched, timeout); });
    if (selected == refused) {
        return Waited::refused;
    }
    return selected < 0 ? Waited::failed : waited(selected);
}

} // namespace greet
