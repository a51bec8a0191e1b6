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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace greet {
namespace {

// Large, so that a long run of whitespace or an overlong word takes few
// system calls; its pages are touched only as far as input fills them.
std::array<char, std::size_t{256} * 1024> buffer;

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

ssize_t SeekableFile::look_ahead() { return read_standard_input(buffer.size()); }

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

// In non-canonical mode with VMIN 0 a terminal answers a read with 0 when
// no key has come yet (at once, or once the VTIME timer has run out), not
// only when it hangs up. So a 0 counts as the end of input only once poll
// has said that something is there to read: a key, or the hang-up. Polling
// first in every case would be wrong the other way: with VMIN above 1 a
// terminal is readable to poll only once that many bytes have come. In
// canonical mode a 0 is the end (Control-D, or the hang-up).
ssize_t read_terminal_byte(int fd, bool canonical)
{
    const auto read_byte = [fd] { return when_ready(fd, POLLIN, [fd] { return ::read(fd, buffer.data(), 1); }); };
    const ssize_t n = read_byte();
    if (n != 0 || canonical) {
        return n;
    }
    if (!wait_until_ready(fd, POLLIN)) {
        return -1;
    }
    return read_byte();
}

// Enter sends a carriage return in raw mode.
bool ends_terminal_line(char byte) { return byte == '\n' || byte == '\r'; }

} // namespace

int TerminalByteAtATime::fd() const { return blocking.is_open() ? blocking.get() : STDIN_FILENO; }

ssize_t TerminalByteAtATime::look_ahead() const { return read_terminal_byte(fd(), canonical); }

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
    while (!ends_terminal_line(buffer[0]) && read_terminal_byte(fd(), canonical) > 0) {
    }
    return true;
}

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
// packet.
Input pipe_input()
{
    std::array<int, 2> scratch{};
    if (::pipe2(scratch.data(), O_CLOEXEC) != 0) {
        const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
        if (flags < 0) {
            return Input{input_kind::Unexaminable{errno}};
        }
        if ((flags & O_ACCMODE) != O_RDONLY) {
            return Input{input_kind::ByteAtATime{}};
        }
        return Input{input_kind::PipeByteAtATime{}};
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

// In raw mode with VMIN above 1 and VTIME 0, poll says a terminal is
// readable only once VMIN bytes have come, so on a non-blocking terminal
// greet could wait for ever for a short word. A blocking read of one byte
// returns as soon as there is one, so greet opens the terminal anew, which
// gives it a blocking open file of its own, and leaves the flags of the one
// it shares alone. Should that fail, it waits with poll as for any
// non-blocking input.
Descriptor blocking_terminal(const termios &settings)
{
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    const bool canonical = (settings.c_lflag & ICANON) != 0;
    if (flags < 0 || (flags & O_NONBLOCK) == 0 || canonical || settings.c_cc[VMIN] <= 1 || settings.c_cc[VTIME] != 0) {
        return {};
    }
    return Descriptor{::open("/proc/self/fd/0", O_RDONLY | O_NOCTTY | O_CLOEXEC)};
}

// A terminal in canonical mode hands over at most one line per read (or
// what Control-D pushed, or a line ended by another end-of-line byte), so
// the lines typed ahead stay queued; in raw mode any read could take them,
// so bytes are read singly, and so with EXTPROC, where the line editing is
// done elsewhere and a read may hand over several lines. A pty master
// answers for its terminal's settings but hands over whatever was written
// to the terminal, lines and all: it too is read a byte at a time. Only
// ENOTTY says a character device is no terminal; any other failure is a
// read error.
Input character_device_input()
{
    std::array<char, 64> terminal_name{}; // of the terminal, should standard input be its master
    if (::ptsname_r(STDIN_FILENO, terminal_name.data(), terminal_name.size()) == 0) {
        return Input{input_kind::ByteAtATime{}};
    }
    termios settings{};
    if (::tcgetattr(STDIN_FILENO, &settings) != 0) {
        if (errno == ENOTTY) {
            return Input{input_kind::AnythingElse{}};
        }
        return Input{input_kind::Unexaminable{errno}};
    }
    const bool canonical = (settings.c_lflag & ICANON) != 0;
    if (canonical && (settings.c_lflag & EXTPROC) == 0) {
        return Input{input_kind::CanonicalTerminal{}};
    }
    return Input{input_kind::TerminalByteAtATime{canonical, blocking_terminal(settings)}};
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
        return character_device_input();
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
