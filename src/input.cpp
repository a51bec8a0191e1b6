// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// How greet looks ahead in standard input and takes bytes from it, for each
// kind of file standard input can be. The aim everywhere is to take the name
// and nothing after it, so that a program reading the same input next, as in
// `{ greet; cat; } < file` or `... | { greet; greet; }`, starts right after
// the word.

#include "input.hpp"

#include "readiness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace greet {
namespace {

// Large, so that a long run of whitespace or an overlong word takes few
// system calls; its pages are touched only as far as input fills them.
// Page-aligned, as a read of a file opened with O_DIRECT needs: such a read
// goes straight into the buffer and fails if it is not aligned to the
// device's blocks. A page is a whole number of blocks on every device.
constexpr std::size_t direct_alignment = 4096;
alignas(direct_alignment) std::array<char, std::size_t{256} * 1024> buffer;

// A pipe holds 64 KiB unless its owner enlarges it, and greet can look at no
// more than the pipe holds. With a larger pipe a long input goes by in fewer
// rounds of tee, read and splice, and the writer can run ahead while greet
// scans. This is the most an unprivileged process may ask for by default.
constexpr std::size_t default_pipe_size = std::size_t{64} * 1024;
constexpr int large_pipe_size = 1 << 20;

// Only the pipe's capacity changes, not what passes through it or what the
// next reader gets, and it only ever grows: a pipe its owner made larger
// stays so. Refused (the user's pipes already hold their allowance, say),
// the pipe stays as it was, which is merely slower.
void enlarge_pipe(int fd, int size)
{
    const int current = ::fcntl(fd, F_GETPIPE_SZ);
    if (current >= 0 && current < size) {
        (void)::fcntl(fd, F_SETPIPE_SZ, size);
    }
}

// Every call that reads standard input goes through this: whoever opened it
// may have made it non-blocking.
template <typename Call> ssize_t when_input_ready(Call call) { return when_ready(STDIN_FILENO, POLLIN, call); }

ssize_t read_standard_input(std::size_t count)
{
    return when_input_ready([count] { return ::read(STDIN_FILENO, buffer.data(), count); });
}

// Moves `count` bytes that were seen to be waiting, with `move` taking up to
// the count it is given and returning how many it took. Should another
// process read them meanwhile, greet cannot tell: once the writer has
// closed, the move finds the end and stops short; while it is open, the
// move waits and then takes bytes greet never looked at.
template <typename Move> bool move_bytes_seen(std::size_t count, Move move)
{
    while (count > 0) {
        const ssize_t n = when_input_ready([&move, count] { return move(count); });
        if (n <= 0) {
            return n == 0;
        }
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads `count` bytes out of the scratch pipe, which holds at least that
// many, each read after the last: a pipe in packet mode hands over one
// packet per read.
bool read_from_scratch(int scratch_read, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(scratch_read, buffer.data() + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false; // never 0: greet holds the writing end
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_standard_input_seen(std::size_t count)
{
    return move_bytes_seen(count, [](std::size_t left) { return ::read(STDIN_FILENO, buffer.data(), left); });
}

// splice(2) from a pipe takes part of a packet and leaves the rest, which a
// read would drop. Into the null device it also hands the pipe's pages over
// instead of copying the bytes.
bool splice_standard_input_seen(int destination, std::size_t count)
{
    return move_bytes_seen(count, [destination](std::size_t left) {
        return ::splice(STDIN_FILENO, nullptr, destination, nullptr, left, 0);
    });
}

bool is_null_device(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

// The null device, to splice the bytes taken into; none where /dev/null is
// missing or is something else (a plain file, in a chroot set up by hand),
// which must not receive the name. Opened without waiting, which the null
// device ignores, so that a FIFO in its place cannot hold greet up; and
// without becoming greet's controlling terminal, should a terminal be put
// in its place.
Descriptor open_null_device()
{
    Descriptor sink{::open("/dev/null", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (sink.is_open() && !is_null_device(sink.get())) {
        return {};
    }
    return sink;
}

} // namespace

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

namespace {

// Moves standard input's offset to `offset`, keeping errno.
void restore_offset(off_t offset)
{
    const int error = errno;
    (void)::lseek(STDIN_FILENO, offset, SEEK_SET); // failing, it leaves the offset no worse
    errno = error;
}

// A file opened with O_DIRECT is read in whole blocks from a block's start:
// from an offset another reader left inside a block (an earlier greet, just
// after its word), a read fails with EINVAL. So it reads from the start of
// that block and drops the bytes before the offset from the look-ahead,
// which leaves the offset where a plain read of the rest would have. Any
// other EINVAL stands.
ssize_t read_from_block_start()
{
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    const off_t offset = flags >= 0 && (flags & O_DIRECT) != 0 ? ::lseek(STDIN_FILENO, 0, SEEK_CUR) : -1;
    const auto into_block = static_cast<std::size_t>(offset % static_cast<off_t>(direct_alignment));
    if (offset < 0 || into_block == 0) {
        errno = EINVAL;
        return -1;
    }
    if (::lseek(STDIN_FILENO, offset - static_cast<off_t>(into_block), SEEK_SET) < 0) {
        return -1;
    }
    const ssize_t n = read_standard_input(buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) <= into_block) {
        restore_offset(offset); // a failed read, or the end of the file at or before the offset
        return n < 0 ? n : 0;
    }
    const std::size_t after = static_cast<std::size_t>(n) - into_block;
    std::memmove(buffer.data(), buffer.data() + into_block, after);
    return static_cast<ssize_t>(after);
}

} // namespace

ssize_t SeekableFile::look_ahead()
{
    const ssize_t n = read_standard_input(buffer.size());
    return n < 0 && errno == EINVAL ? read_from_block_start() : n;
}

bool SeekableFile::take(std::size_t /*count*/, std::size_t left)
{
    // A seek of zero would be a wasted system call in the usual case of a
    // chunk taken whole.
    return left == 0 || ::lseek(STDIN_FILENO, -static_cast<off_t>(left), SEEK_CUR) >= 0;
}

ssize_t Pipe::look_ahead() const
{
    // Like read, tee waits while the pipe is empty and has a writer, and
    // returns 0 once it is empty for good.
    const int scratch = scratch_write.get();
    const ssize_t n = when_input_ready([scratch] { return ::tee(STDIN_FILENO, scratch, buffer.size(), 0); });
    if (n <= 0) {
        return n;
    }
    // The scratch pipe was empty, so it now holds exactly these bytes.
    if (!read_from_scratch(scratch_read.get(), static_cast<std::size_t>(n))) {
        return -1;
    }
    return n;
}

bool Pipe::take(std::size_t count, std::size_t left)
{
    if (sink.is_open()) {
        if (!splice_standard_input_seen(sink.get(), count)) {
            return false;
        }
    } else {
        // No null device: the bytes go into the scratch pipe, which the
        // look-ahead emptied, and are read out of it. A copy, so slower,
        // but as exact.
        const int from = scratch_read.get();
        const int into = scratch_write.get();
        const bool taken = move_bytes_seen(count, [from, into](std::size_t most) {
            const ssize_t n = ::splice(STDIN_FILENO, nullptr, into, nullptr, most, 0);
            return n > 0 && !read_from_scratch(from, static_cast<std::size_t>(n)) ? -1 : n;
        });
        if (!taken) {
            return false;
        }
    }
    // A full pipe's worth and the word still going on or not yet begun: a
    // long input, worth the larger pipes. A name alone never gets here, and
    // leaves the pipe as it found it.
    if (!enlarged && left == 0 && count >= default_pipe_size) {
        enlarge_pipe(STDIN_FILENO, large_pipe_size);
        enlarge_pipe(scratch_write.get(), static_cast<int>(buffer.size()));
        enlarged = true;
    }
    return true;
}

ssize_t StreamSocket::look_ahead()
{
    return when_input_ready([] { return ::recv(STDIN_FILENO, buffer.data(), buffer.size(), MSG_PEEK); });
}

bool StreamSocket::take(std::size_t count, std::size_t /*left*/) { return read_standard_input_seen(count); }

// The terminal stops a read at the end of a line, so one read never takes
// the lines typed ahead. The rest of what it handed over went with the
// word, so that the shell does not run it as a command.
ssize_t CanonicalTerminal::look_ahead() { return read_standard_input(buffer.size()); }

bool CanonicalTerminal::take(std::size_t /*count*/, std::size_t /*left*/) { return true; }

namespace {

// Enter sends a carriage return in raw mode.
bool ends_terminal_line(char byte) { return byte == '\n' || byte == '\r'; }

// How long a read that finds nothing waits before it is tried again, where
// nothing can wait for a single byte: short enough that a word typed is
// greeted at once to the eye, long enough to cost nothing while no key comes.
constexpr Timeout terminal_retry{20};

} // namespace

int TerminalByteAtATime::fd() const { return blocking.is_open() ? blocking.get() : STDIN_FILENO; }

// With VMIN 0 a terminal answers a read with 0 when no key has come yet (at
// once, or once the VTIME timer has run out), not only when it hangs up. So
// a 0 counts as the end of input only once poll has said that something is
// there to read: a key, or the hang-up. Polling first in every case would
// be wrong the other way: with VMIN above 1 a terminal is readable to poll
// only once that many bytes have come.
ssize_t TerminalByteAtATime::read_byte() const
{
    const int from = fd();
    const Timeout timeout = retry_on_timer ? terminal_retry : no_timeout;
    const auto read_one = [from, timeout] {
        return when_ready(
            from, POLLIN, [from] { return ::read(from, buffer.data(), 1); }, timeout);
    };
    const ssize_t n = read_one();
    if (n != 0) {
        return n;
    }
    if (!wait_until_ready(from, POLLIN)) {
        return -1;
    }
    return read_one();
}

ssize_t TerminalByteAtATime::look_ahead() const { return read_byte(); }

// What the user typed after the name on its line is not a command for the
// shell that reads the terminal next, so it goes, a byte at a time up to
// the line's end, as a canonical terminal's read takes it. The word is
// whole by then: should the terminal hang up or fail first, the end of the
// line simply never comes, and the name stands.
bool TerminalByteAtATime::take(std::size_t /*count*/, std::size_t left) const
{
    if (left == 0) {
        return true; // the word has not ended
    }
    while (!ends_terminal_line(buffer[0]) && read_byte() > 0) {
    }
    return true;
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

bool PtyMaster::take(std::size_t /*count*/, std::size_t /*left*/) { return true; }

// vmsplice(2) copies out of a pipe exactly the bytes asked for and, unlike
// read, leaves the rest of a packet in place on a packet-mode pipe.
ssize_t PipeByteAtATime::look_ahead()
{
    return when_input_ready([] {
        iovec byte{buffer.data(), 1};
        return ::vmsplice(STDIN_FILENO, &byte, 1, 0);
    });
}

bool PipeByteAtATime::take(std::size_t /*count*/, std::size_t /*left*/) { return true; }

namespace {

// How many bytes the pipe holds, or -1 with errno set.
int bytes_queued()
{
    int queued = 0;
    return ::ioctl(STDIN_FILENO, FIONREAD, &queued) == 0 ? queued : -1;
}

} // namespace

// A read of one byte from a packet-mode pipe takes its packet out whole.
// Comparing what the pipe holds before and after the read tells whether it
// took more than the byte; should another writer add bytes meanwhile, the
// count only grows, which is no loss.
ssize_t FifoByteAtATime::look_ahead()
{
    if (!wait_until_ready(STDIN_FILENO, POLLIN)) {
        return -1;
    }
    const int before = bytes_queued();
    if (before < 0) {
        return -1;
    }
    const ssize_t n = read_standard_input(1);
    if (n <= 0) {
        return n;
    }
    const int after = bytes_queued();
    if (after < 0) {
        return -1;
    }
    if (before - after > n) {
        errno = EMSGSIZE; // the packet was longer than the byte taken
        return -1;
    }
    return n;
}

bool FifoByteAtATime::take(std::size_t /*count*/, std::size_t /*left*/) { return true; }

ssize_t ByteAtATime::look_ahead() { return read_standard_input(1); }

bool ByteAtATime::take(std::size_t /*count*/, std::size_t /*left*/) { return true; }

ssize_t AnythingElse::look_ahead() { return read_standard_input(buffer.size()); }

bool AnythingElse::take(std::size_t /*count*/, std::size_t /*left*/) { return true; }

ssize_t Unexaminable::look_ahead() const
{
    errno = error;
    return -1;
}

bool Unexaminable::take(std::size_t /*count*/, std::size_t /*left*/) { return true; }

} // namespace input_kind

namespace {

// tee(2) copies a pipe's bytes into another pipe without taking them, so
// greet needs a pipe of its own to look through. Without one (no
// descriptors left, say) it takes a byte at a time: with vmsplice, unless
// the FIFO is open for writing too (`<>`), where vmsplice would write into
// it; then with read, which on a packet-mode FIFO drops the rest of a
// packet, and so is watched.
Input pipe_input()
{
    std::array<int, 2> scratch{};
    if (::pipe2(scratch.data(), O_CLOEXEC) != 0) {
        const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
        if (flags < 0) {
            return Input{input_kind::Unexaminable{errno}};
        }
        switch (flags & O_ACCMODE) {
        case O_RDONLY:
            return Input{input_kind::PipeByteAtATime{}};
        case O_RDWR:
            return Input{input_kind::FifoByteAtATime{}};
        default:
            // Open for writing only: its read fails as any reader's would,
            // where a wait for input would wait for ever.
            return Input{input_kind::ByteAtATime{}};
        }
    }
    return Input{input_kind::Pipe{Descriptor{scratch[0]}, Descriptor{scratch[1]}, open_null_device()}};
}

// A reader of the socket may have set a peek offset (SO_PEEK_OFF), which
// every MSG_PEEK moves on and every read moves back: peeking would then
// look from the middle and leave the offset where no plain reader would.
// Such a socket is read a byte at a time, as a plain reader reads it.
Input stream_socket_input()
{
    int peek_offset = -1;
    socklen_t length = sizeof peek_offset;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &peek_offset, &length) == 0 && peek_offset >= 0) {
        return Input{input_kind::ByteAtATime{}};
    }
    return Input{input_kind::StreamSocket{}};
}

// Only a stream can be peeked into and then taken from in part: a datagram
// is read whole or lost. A socket whose type cannot be told is read a byte
// at a time, which takes exactly the word from a stream; from a datagram
// socket it drops the rest of each datagram, as any read would.
Input socket_input()
{
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        return Input{input_kind::ByteAtATime{}};
    }
    if (type == SOCK_STREAM) {
        return stream_socket_input();
    }
    return Input{input_kind::AnythingElse{}};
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
    Descriptor terminal{::open("/proc/self/fd/0", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat status {};
    if (!terminal.is_open() || ::fstat(terminal.get(), &status) != 0 || !is_same_file(status, standard_input)) {
        return {};
    }
    const int flags = ::fcntl(terminal.get(), F_GETFL);
    if (flags < 0 || ::fcntl(terminal.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return {};
    }
    return terminal;
}

// A terminal in canonical mode hands over at most one line per read (or
// what Control-D pushed, or a line ended by another end-of-line byte), so
// the lines typed ahead stay queued; in raw mode any read could take them,
// so bytes are read singly.
Input terminal_input(const termios &settings, const struct stat &standard_input)
{
    if (!reads_as_raw(settings)) {
        return Input{input_kind::CanonicalTerminal{}};
    }
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (!poll_waits_for_more_than_a_byte(flags, settings)) {
        return Input{input_kind::TerminalByteAtATime{}};
    }
    Descriptor blocking = is_open_for_reading(flags) ? blocking_terminal(standard_input) : Descriptor{};
    const bool retry_on_timer = !blocking.is_open();
    return Input{input_kind::TerminalByteAtATime{std::move(blocking), retry_on_timer}};
}

// The master side of a pseudo-terminal is told by its device number, which
// fstat gave and which cannot fail: /dev/ptmx is 5:2, and the old BSD
// masters (/dev/ptyp0 and so on) have major 2. It answers for its
// terminal's settings, but is no terminal to read as one.
bool is_pty_master(const struct stat &status) { return status.st_rdev == makedev(5, 2) || major(status.st_rdev) == 2; }

// TIOCGPKT says whether packet mode is on. Its request number does not fit
// the int that musl's ioctl takes, so the call goes through syscall, which
// takes it as the kernel does. Where it cannot be told, greet does not
// read: a read of a packet-mode master a byte at a time would never end.
Input pty_master_input()
{
    int packet_mode = 0;
    if (::syscall(SYS_ioctl, STDIN_FILENO, TIOCGPKT, &packet_mode) != 0) {
        return Input{input_kind::Unexaminable{errno}};
    }
    return Input{input_kind::PtyMaster{packet_mode != 0}};
}

// A character device is a terminal if it has terminal settings; ENOTTY says
// it has none, and such a device (the null device, the kernel's log, which
// refuses reads too small for a record) is read in blocks. Any other
// failure leaves it untold (the random devices answer EINVAL), so greet
// reads no further than the word.
Input character_device_input(const struct stat &standard_input)
{
    if (is_pty_master(standard_input)) {
        return pty_master_input();
    }
    termios settings{};
    if (::tcgetattr(STDIN_FILENO, &settings) != 0) {
        if (errno == ENOTTY) {
            return Input{input_kind::AnythingElse{}};
        }
        return Input{input_kind::ByteAtATime{}};
    }
    return terminal_input(settings, standard_input);
}

// A file is read ahead and the offset moved back, which needs a file that
// can seek; one that cannot (a kernel interface such as a trace pipe) is
// read a byte at a time.
Input seekable_file_input()
{
    if (::lseek(STDIN_FILENO, 0, SEEK_CUR) < 0) {
        return Input{input_kind::ByteAtATime{}};
    }
    return Input{input_kind::SeekableFile{}};
}

} // namespace

Input Input::standard()
{
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) != 0) {
        return Input{input_kind::Unexaminable{errno}};
    }
    switch (status.st_mode & S_IFMT) {
    case S_IFREG:
    case S_IFBLK:
        return seekable_file_input();
    case S_IFIFO:
        return pipe_input();
    case S_IFSOCK:
        return socket_input();
    case S_IFCHR:
        return character_device_input(status);
    default:
        return Input{input_kind::AnythingElse{}};
    }
}

std::optional<std::span<const char>> Input::look_ahead()
{
    const ssize_t n = std::visit([](auto &kind) { return kind.look_ahead(); }, kind_);
    if (n < 0) {
        return std::nullopt;
    }
    looked_at_ = static_cast<std::size_t>(n);
    return std::span<const char>{buffer.data(), looked_at_};
}

bool Input::take(std::size_t count)
{
    assert(count <= looked_at_);
    const std::size_t left = looked_at_ - count;
    return std::visit([count, left](auto &kind) { return kind.take(count, left); }, kind_);
}

} // namespace greet
