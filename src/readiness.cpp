// SPDX-License-Identifier: MIT
#include "readiness.hpp"

#include <poll.h>

namespace greet {

bool wait_until_ready(int fd, short events, Timeout timeout)
{
    pollfd watched{fd, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, timeout.milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready >= 0;
}

} // namespace greet
