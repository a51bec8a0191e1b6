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

namespace input_way {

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

void wait_past_low_water_mark()
{
    pollfd watched{STDIN_FILENO, POLLIN, 0};
    while (bytes_waiting() == 0) {
        const int ready = ::poll(&watched, 1, retry_interval.milliseconds);
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return;
        }
    }
}

ssize_t ByteAtATime::look_ahead() const
{
    if (past_low_water_mark) {
        wait_past_low_water_mark();
    }
    return read_standard_input(1);
}

ssize_t ReadInBlocks::look_ahead() { return read_standard_input(buffer.size()); }

} // namespace input_way
} // namespace greet
