// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "shared.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace greet {

// openat rather than open: musl's open follows an O_CLOEXEC open with an
// fcntl that sets the flag once more, for kernels before 2.6.23, which
// ignored it, and greet would pay that call at every start.
Descriptor Descriptor::open(const char *path, int flags)
{
    return Descriptor{::openat(AT_FDCWD, path, flags | O_CLOEXEC)};
}

// Dropped, maybe, right after a failure whose errno is still to be
// reported.
void Descriptor::close() const
{
    const int error = errno;
    (void)::close(fd_); // only ever read from or written to in full; nothing can be lost
    errno = error;
}

namespace input_way {

// In the section that the link places after every other variable
// (src/large_stores.ld).
[[gnu::section(".bss.large")]] std::array<char, std::size_t{256} * 1024> buffer;

int bytes_waiting()
{
    int waiting = 0;
    const int asked = ask(Question::bytes_waiting, [&waiting] { return ::ioctl(STDIN_FILENO, FIONREAD, &waiting); });
    return asked == 0 ? waiting : asked;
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
    RetryTimer timer;
    while (bytes_waiting() == 0 && wait_for(STDIN_FILENO, POLLIN, timer.next()) == Waited::timed_out) {
    }
}

ssize_t ByteAtATime::look_ahead() const
{
    if (past_low_water_mark) {
        wait_past_low_water_mark();
    }
    return read_standard_input(1);
}

// A read of one byte from a packet-mode pipe, or a socket of records,
// takes its packet or record out whole. Comparing what the input holds
// before and after the read tells whether it took more than the byte
// (of a stream, the count falls by the byte at most); should a writer add
// bytes meanwhile, the count only grows, which is no loss, and a record
// after the one read may count as much as it lost. The wait first makes
// the count before that of the bytes the read takes from; where nothing
// can wait, the count may come before the bytes, and a packet that comes
// then is taken as a plain reader takes it.
ssize_t CountedByteReads::look_ahead() const
{
    // Where the wait is refused or fails, the read below waits, or fails as
    // it would have; no pause here, which would let packets come in between
    // the wait and the count.
    if (past_low_water_mark) {
        wait_past_low_water_mark();
    } else {
        (void)wait_for(STDIN_FILENO, POLLIN);
    }
    const int before = bytes_waiting();
    if (before < 0) {
        return before;
    }
    const ssize_t n = read_standard_input(1);
    if (n <= 0 || before == 0) {
        return n;
    }
    const int after = bytes_waiting();
    if (after < 0) {
        return -1;
    }
    if (before - after > n) {
        errno = EMSGSIZE; // the packet was longer than the byte taken
        return -1;
    }
    return n;
}

bool take_unless_cut(bool record_goes_on, bool word_ended)
{
    if (record_goes_on && !word_ended) {
        errno = EMSGSIZE; // the word may go on in the part of its record that was dropped
        return false;
    }
    return true;
}

// Without recvmsg, a full buffer may have been cut from a longer record.
ssize_t ReadInBlocks::look_ahead()
{
    const ssize_t n = read_standard_input(buffer.size());
    record_goes_on = records && n >= 0 && static_cast<std::size_t>(n) == buffer.size();
    return n;
}

} // namespace input_way
} // namespace greet
