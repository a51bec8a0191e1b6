// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "shared.hpp"

#include <sys/ioctl.h>

#include <cerrno>
#include <utility>

namespace greet {

Descriptor::Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Descriptor::~Descriptor()
{
    if (fd_ < 0) {
        return;
    }
    // Dropped, maybe, right after a failure whose errno is still to be
    // reported.
    const int error = errno;
    (void)::close(fd_); // only ever read from or written to in full; nothing can be lost
    errno = error;
}

namespace input_kind {

alignas(direct_alignment) std::array<char, std::size_t{256} * 1024> buffer;

int bytes_waiting()
{
    int waiting = 0;
    return ::ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 ? waiting : -1;
}

ssize_t read_standard_input(std::size_t count)
{
    return when_input_ready([count] { return ::read(STDIN_FILENO, buffer.data(), count); });
}

bool read_standard_input_seen(std::size_t count)
{
    return move_bytes_seen(count, [](std::size_t left) { return ::read(STDIN_FILENO, buffer.data(), left); });
}

ssize_t ReadByteAtATime::look_ahead() { return read_standard_input(1); }

bool ReadByteAtATime::take(std::size_t /*count*/, std::size_t /*left*/) { return true; }

ssize_t ReadInBlocks::look_ahead() { return read_standard_input(buffer.size()); }

bool ReadInBlocks::take(std::size_t /*count*/, std::size_t /*left*/) { return true; }

ssize_t Unexaminable::look_ahead() const
{
    errno = error;
    return -1;
}

bool Unexaminable::take(std::size_t /*count*/, std::size_t /*left*/) { return true; }

} // namespace input_kind
} // namespace greet
