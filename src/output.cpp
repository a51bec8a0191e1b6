// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "output.hpp"

#include "readiness.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace greet {

bool write_whole(int fd, std::span<const char> bytes)
{
    while (!bytes.empty()) {
        // A terminal or a socket may take part of the bytes; a full
        // non-blocking pipe takes none until its reader makes room.
        const ssize_t n = when_ready(fd, POLLOUT, [fd, bytes] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            // Some files (a FUSE file, a kernel attribute) take nothing and
            // say no more; trying again would spin for ever. Reported as a
            // full device, as other tools report a write that stops short.
            errno = ENOSPC;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace greet
