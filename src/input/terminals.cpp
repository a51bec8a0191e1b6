// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "terminals.hpp"

#include "file_status.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <utility>

namespace greet {

bool is_pty_master(const struct stat &standard_input)
{
    return standard_input.st_rdev == makedev(5, 2) || major(standard_input.st_rdev) == 2;
}

// TIOCGPKT's request number does not fit the int that musl's ioctl takes,
// so the call goes through syscall, which takes it as the kernel does.
std::optional<input_way::PtyMaster> pty_master()
{
    int packet_mode = 0;
    if (ask(Question::packet_mode,
            [&packet_mode] { return ::syscall(SYS_ioctl, STDIN_FILENO, TIOCGPKT, &packet_mode); }) != 0) {
        return std::nullopt;
    }
    return input_way::PtyMaster{packet_mode != 0};
}

namespace {

int read_settings(int fd, termios &settings)
{
    return ask(Question::terminal_settings, [fd, &settings] { return ::tcgetattr(fd, &settings); });
}

} // namespace

TerminalSettings terminal_settings(termios &settings)
{
    const int asked = read_settings(STDIN_FILENO, settings);
    if (asked == 0) {
        return TerminalSettings::told;
    }
    if (asked == -1 && errno == ENOTTY) {
        return TerminalSettings::not_a_terminal;
    }
    if (asked == -1 && errno == EIO) {
        return TerminalSettings::hung_up;
    }
    return TerminalSettings::untold;
}

bool reads_as_raw(const termios &settings)
{
    return (settings.c_lflag & ICANON) == 0 || (settings.c_lflag & EXTPROC) != 0;
}

namespace {

// With VMIN above 1 and VTIME 0, poll says a terminal is readable only once
// VMIN bytes have come, so on a non-blocking terminal it cannot wait for a
// short word. A terminal whose flags (`flags`, -1 where they cannot be read)
// cannot be read may be non-blocking.
bool poll_waits_for_more_than_a_byte(int flags, const termios &settings)
{
    return (flags < 0 || (flags & O_NONBLOCK) != 0) && settings.c_cc[VMIN] > 1 && settings.c_cc[VTIME] == 0;
}

// greet reads only through a descriptor its caller opened for reading: a
// terminal handed over for writing alone is not opened anew to be read.
bool is_open_for_reading(int flags) { return flags >= 0 && (flags & O_ACCMODE) != O_WRONLY; }

bool is_same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

int status_flags(int fd)
{
    return ask(Question::status_flags, [fd] { return ::fcntl(fd, F_GETFL); });
}

// A blocking read of one byte returns as soon as there is one, so greet
// opens the terminal anew, which gives it an open file of its own, and
// leaves the flags of the one it shares alone. The name it opens may not be
// standard input (a /proc of another process's, a file put in its place),
// so it opens without waiting, which a FIFO would do, and without becoming
// greet's controlling terminal, and keeps the file only if it is standard
// input's own. Only then does it make it blocking: the file is greet's
// alone. None where that cannot be done.
Descriptor blocking_terminal(const struct stat &standard_input)
{
    Descriptor terminal = Descriptor::open("/proc/self/fd/0", O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat status {};
    if (!terminal.is_open() || file_status(terminal.get(), status) != 0 || !is_same_file(status, standard_input)) {
        return {};
    }
    const int fd = terminal.get();
    const int flags = status_flags(fd);
    if (flags < 0 ||
        ask(Question::set_status_flags, [fd, flags] { return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }) != 0) {
        return {};
    }
    return terminal;
}

} // namespace

input_way::RawTerminal raw_terminal(const termios &settings, const struct stat &standard_input)
{
    const bool canonical = (settings.c_lflag & ICANON) != 0;
    const int flags = status_flags(STDIN_FILENO);
    if (!poll_waits_for_more_than_a_byte(flags, settings)) {
        return input_way::RawTerminal{.blocking = {}, .retry_on_timer = false, .canonical = canonical};
    }
    Descriptor blocking = is_open_for_reading(flags) ? blocking_terminal(standard_input) : Descriptor{};
    const bool retry_on_timer = !blocking.is_open();
    return input_way::RawTerminal{std::move(blocking), retry_on_timer, canonical};
}

namespace {

// A hung-up terminal's open file answers every request for its settings
// with EIO, which tells a hang-up without a descriptor or a poll of greet's
// own. Where the settings cannot be read for any other reason, greet
// cannot tell either, and takes it for one.
bool has_hung_up(int fd)
{
    termios settings{};
    return read_settings(fd, settings) != 0;
}

// A read of a terminal that finds nothing (`n` 0) is the end of input where
// Control-D was typed, but not where the terminal has hung up: the hang-up
// threw away what greet had not read yet, the word's end perhaps with it,
// and that is a read error.
ssize_t unless_hung_up(int fd, ssize_t n) { return n == 0 && has_hung_up(fd) ? -1 : n; }

} // namespace

namespace input_way {

// The terminal stops a read at the end of a line, so one read never takes
// the lines typed ahead. The rest of what it handed over goes with the
// word, so that the shell does not run it as a command.
ssize_t CanonicalTerminal::look_ahead() { return unless_hung_up(STDIN_FILENO, read_standard_input(buffer.size())); }

int RawTerminal::fd() const { return blocking.is_open() ? blocking.get() : STDIN_FILENO; }

// In raw mode with VMIN 0 a terminal answers a read with 0 when no key has
// come yet (at once, or once the VTIME timer has run out), not only when it
// hangs up. So a 0 counts only once poll has said that something is there
// to read: a key, or the hang-up, which is a read error. Polling first in
// every case would be wrong the other way: with VMIN above 1 a terminal is
// readable to poll only once that many bytes have come. Where nothing can
// wait, a 0 tells nothing, and the read is tried again after a sleep,
// until a key comes or the terminal hangs up; where nothing can sleep
// either, the 0 is the end, as it is to a plain reader.
ssize_t RawTerminal::look_ahead() const
{
    const int from = fd();
    const auto read_one = [from, this] {
        return when_ready(
            from, POLLIN, [from] { return ::read(from, buffer.data(), 1); }, retry_on_timer);
    };
    RetryTimer timer;
    for (;;) {
        const ssize_t n = read_one();
        if (n != 0 || canonical) {
            return unless_hung_up(from, n);
        }
        switch (wait_for(from, POLLIN)) {
        case Waited::ready:
        case Waited::timed_out: // not without a timeout; the read tells, as after any wait
            return unless_hung_up(from, read_one());
        case Waited::refused:
            if (has_hung_up(from)) {
                return -1;
            }
            if (!pause_before_retry(timer.next())) {
                return 0;
            }
            continue;
        case Waited::failed:
            return -1;
        }
    }
}

// Reads one byte of what was written to the terminal. In packet mode a read
// hands over a status byte and then the data, or a status byte alone when
// the terminal's state changed (its output flushed or stopped, say): a read
// of two bytes takes the status and at most one byte of data. A read of one
// would take the status alone and leave the data, for ever.
ssize_t PtyMaster::look_ahead() const
{
    const std::size_t count = packet_mode ? 2 : 1;
    for (;;) {
        const ssize_t n = read_standard_input(count);
        if (n < 0 && errno == EIO) {
            return 0; // the terminal's side has closed and nothing is left
        }
        if (!packet_mode || n <= 0) {
            return n;
        }
        if (n == 2) {
            buffer[0] = buffer[1];
            return 1;
        }
        // A status byte alone; the data, if any, comes with the next read.
    }
}

} // namespace input_way
} // namespace greet
