// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "readiness.hpp"

#include "refusal.hpp"

#include <poll.h>
#include <sys/select.h>

#include <algorithm>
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
// Returns false, with errno set, where select failed.
bool select_until_ready(const pollfd &wanted, Timeout timeout)
{
    if (wanted.fd < 0 || wanted.fd >= FD_SETSIZE) {
        errno = EINVAL;
        return false;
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
    return ready >= 0;
}

} // namespace

void pause_before_retry(Timeout timeout)
{
    const int milliseconds = timeout.milliseconds < 0 ? retry_interval.milliseconds
                                                      : std::min(timeout.milliseconds, retry_interval.milliseconds);
    const timespec pause{0, static_cast<long>(milliseconds) * 1000000L};
    // Refused too, greet tries again at once, as a plain reader would; an
    // interrupted sleep is merely shorter.
    (void)::nanosleep(&pause, nullptr);
}

Waited wait_for(int fd, short events, Timeout timeout)
{
    pollfd watched{fd, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, timeout.milliseconds);
    } while (ready < 0 && errno == EINTR);
    if (ready >= 0) {
        return Waited::ready;
    }
    // A seccomp profile may refuse poll and allow select; RLIMIT_NOFILE 0
    // refuses poll alone.
    if (!is_refused(errno)) {
        return Waited::failed;
    }
    if (select_until_ready(watched, timeout)) {
        return Waited::ready;
    }
    return is_refused(errno) ? Waited::refused : Waited::failed;
}

bool wait_until_ready(int fd, short events, Timeout timeout)
{
    switch (wait_for(fd, events, timeout)) {
    case Waited::ready:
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
