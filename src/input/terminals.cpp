// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "terminals.hpp"

#include "input.hpp"

#include "file_status.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <cerrno>
#include <utility>

namespace greet {
namespace {

bool is_pty_master(const struct stat &status);
std::optional<Input> pty_master_input();
Input terminal_input(const termios &settings, const struct stat &standard_input);

} // namespace

// A character device is a terminal if it has terminal settings, but for the
// master side of a pseudo-terminal, which answers for its terminal's
// settings and is no terminal to read as one.
std::optional<Input> character_device_input(const struct stat &standard_input)
{
    if (is_pty_master(standard_input)) {
        return pty_master_input();
    }
    termios settings{};
    if (::tcgetattr(STDIN_FILENO, &settings) == 0) {
        return terminal_input(settings, standard_input);
    }
    // No terminal (the null device, the kernel's log, which refuses reads
    // too small for a record): read in blocks.
    if (errno == ENOTTY) {
        return Input{input_way::ReadInBlocks{}};
    }
    // A terminal that hung up before greet started: what was typed on it is
    // gone, and its reads would find nothing, as at the end of input.
    if (errno == EIO) {
        return std::nullopt;
    }
    // Settings that cannot be read for another reason (the random devices
    // answer EINVAL; ioctl may be refused): a terminal as far as greet can
    // tell, read no further than the word.
    return Input{input_way::ByteAtATime{}};
}

namespace {

// The master side of a pseudo-terminal is told by its device number, which
// fstat gave and which cannot fail: /dev/ptmx is 5:2, and the old BSD
// masters (/dev/ptyp0 and so on) have major 2.
bool is_pty_master(const struct stat &status) { return status.st_rdev == makedev(5, 2) || major(status.st_rdev) == 2; }

// TIOCGPKT says whether packet mode is on. Its request number does not fit
// the int that musl's ioctl takes, so the call goes through syscall, which
// takes it as the kernel does. Where it cannot be told, greet does not
// read: a read of a packet-mode master a byte at a time would never end.
std::optional<Input> pty_master_input()
{
    int packet_mode = 0;
    if (::syscall(SYS_ioctl, STDIN_FILENO, TIOCGPKT, &packet_mode) != 0) {
        return std::nullopt;
    }
    return Input{input_way::PtyMaster{packet_mode != 0}};
}

bool reads_as_raw(const termios &settings);
bool poll_waits_for_more_than_a_byte(int flags, const termios &settings);
bool is_open_for_reading(int flags);
Descriptor blocking_terminal(const struct stat &standard_input);

// A terminal in canonical mode hands over at most one line per read (or
// what Control-D pushed, or a line ended by another end-of-line byte), so
// the lines typed ahead stay queued; one that reads as raw could hand them
// over in any read, so bytes are read singly: through a blocking open file
// of greet's own where poll cannot wait for a byte, or on a timer where
// there can be none.
Input terminal_input(const termios &settings, const struct stat &standard_input)
{
    if (!reads_as_raw(settings)) {
        return Input{input_way::CanonicalTerminal{}};
    }
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (!poll_waits_for_more_than_a_byte(flags, settings)) {
        return Input{input_way::RawTerminal{}};
    }
    Descriptor blocking = is_open_for_reading(flags) ? blocking_terminal(standard_input) : Descriptor{};
    const bool retry_on_timer = !blocking.is_open();
    return Input{input_way::RawTerminal{std::move(blocking), retry_on_timer}};
}

// With EXTPROC the line editing is done elsewhere (by a telnet server, say):
// the terminal then reads as a raw one, whatever ICANON says, VMIN and
// VTIME included, and a read may hand over several lines.
bool reads_as_raw(const termios &settings)
{
    return (settings.c_lflag & ICANON) == 0 || (settings.c_lflag & EXTPROC) != 0;
}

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
    if (!terminal.is_open() || !file_status(terminal.get(), status) || !is_same_file(status, standard_input)) {
        return {};
    }
    const int flags = ::fcntl(terminal.get(), F_GETFL);
    if (flags < 0 || ::fcntl(terminal.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return {};
    }
    return terminal;
}

// Enter sends a carriage return in raw mode.
bool ends_terminal_line(char byte) { return byte == '\n' || byte == '\r'; }

// A hung-up terminal's open file answers every request for its settings
// with EIO, which tells a hang-up without a descriptor or a poll of greet's
// own. Where the settings cannot be read for any other reason, greet
// cannot tell either, and takes it for one.
bool has_hung_up(int fd)
{
    termios settings{};
    return ::tcgetattr(fd, &settings) != 0;
}

// A read of a terminal that finds nothing (`n` 0) is the end of input where
// Control-D was typed, but not where the terminal has hung up: the hang-up
// threw away what greet had not read yet, the word's end perhaps with it,
// and that is a read error.
ssize_t unless_hung_up(int fd, ssize_t n) { return n == 0 && has_hung_up(fd) ? -1 : n; }

} // namespace

namespace input_way {

// The terminal stops a read at the end of a line, so one read never takes
// the lines typed ahead. The rest of what it handed over went with the
// word, so that the shell does not run it as a command.
ssize_t CanonicalTerminal::look_ahead() { return unless_hung_up(STDIN_FILENO, read_standard_input(buffer.size())); }

int RawTerminal::fd() const { return blocking.is_open() ? blocking.get() : STDIN_FILENO; }

// With VMIN 0 a terminal answers a read with 0 when no key has come yet (at
// once, or once the VTIME timer has run out), not only when it hangs up. So
// a 0 counts only once poll has said that something is there to read: a
// key, or the hang-up, which is a read error. Polling first in every case
// would be wrong the other way: with VMIN above 1 a terminal is readable to
// poll only once that many bytes have come. Where nothing can wait, a 0
// tells nothing, and the read is tried again after a short sleep, until a
// key comes or the terminal hangs up.
ssize_t RawTerminal::read_byte() const
{
    const int from = fd();
    const Timeout timeout = retry_on_timer ? retry_interval : no_timeout;
    const auto read_one = [from, timeout] {
        return when_ready(
            from, POLLIN, [from] { return ::read(from, buffer.data(), 1); }, timeout);
    };
    for (;;) {
        const ssize_t n = read_one();
        if (n != 0) {
            return n;
        }
        switch (wait_for(from, POLLIN)) {
        case Waited::ready:
        case Waited::timed_out: // not without a timeout; the read tells, as after any wait
            return unless_hung_up(from, read_one());
        case Waited::refused:
            if (has_hung_up(from)) {
                return -1;
            }
            pause_before_retry();
            continue;
        case Waited::failed:
            return -1;
        }
    }
}

ssize_t RawTerminal::look_ahead() const { return read_byte(); }

// The byte read last, by the look-ahead or by read_byte, is at the
// buffer's start: once the word has ended, it tells whether its line has.
bool RawTerminal::take(std::size_t /*count*/, bool word_ended)
{
    line_goes_on = word_ended && !ends_terminal_line(buffer[0]);
    return true;
}

// What the user typed after the name on its line is not a command for the
// shell that reads the terminal next, so it goes, a byte at a time up to
// the line's end, as a canonical terminal's read takes it; the greeting is
// out by then. Should the terminal hang up or fail first, the end of the
// line simply never comes, and the name stands.
void RawTerminal::finish()
{
    while (line_goes_on && read_byte() > 0) {
        line_goes_on = !ends_terminal_line(buffer[0]);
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
