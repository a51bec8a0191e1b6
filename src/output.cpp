// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "output.hpp"

#include "readiness.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

bool write_line(int fd, LineFormat format, std::initializer_list<std::string_view> words)
{
    std::array<char, 256> line{};
    std::size_t length = 0;
    const auto append = [&line, &length](std::string_view text) {
        const std::size_t n = std::min(text.size(), line.size() - length);
        std::copy_n(text.begin(), n, line.begin() + static_cast<std::ptrdiff_t>(length));
        length += n;
    };
    const auto *word = words.begin();
    for (std::size_t i = 0; i < format.words(); ++i) {
        append(format.piece(i));
        append(word != words.end() ? *word++ : std::string_view{});
    }
    append(format.piece(format.words()));
    return write_whole(fd, {line.data(), length});
}

} // namespace greet
