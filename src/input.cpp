// SPDX-License-Identifier: MIT
// How greet looks ahead in standard input and takes bytes from it, for each
// kind of file standard input can be. The aim everywhere is to take the name
// and nothing after it, so that a program reading the same input next, as in
// `{ greet; cat; } < file` or `... | { greet; greet; }`, starts right after
// the word.

#include "input.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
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
// next reader gets. Refused (the user's pipes already hold their allowance,
// say), the pipe stays as it was, which is merely slower.
void enlarge_pipe(int fd, int size) { (void)::fcntl(fd, F_SETPIPE_SZ, size); }

// Calls `call` again for as long as a signal interrupts it.
template <typename Call> ssize_t retry_interrupted(Call call)
{
    ssize_t result = 0;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

ssize_t read_into_buffer(int fd, std::size_t count)
{
    return retry_interrupted([fd, count] { return ::read(fd, buffer.data(), count); });
}

// Moves `count` bytes that were seen to be waiting, with `move` taking up to
// the count it is given. Should another process have read them meanwhile,
// they are gone and there is nothing more to take.
template <typename Move> bool move_bytes_seen(std::size_t count, Move move)
{
    while (count > 0) {
        const ssize_t n = retry_interrupted([&move, count] { return move(count); });
        if (n <= 0) {
            return n == 0;
        }
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_bytes_seen(int fd, std::size_t count)
{
    return move_bytes_seen(count, [fd](std::size_t left) { return ::read(fd, buffer.data(), left); });
}

// splice(2) hands the pipe's pages over instead of copying the bytes.
bool splice_bytes_seen(int sink, std::size_t count)
{
    return move_bytes_seen(
        count, [sink](std::size_t left) { return ::splice(STDIN_FILENO, nullptr, sink, nullptr, left, 0); });
}

bool is_stream_socket(int fd)
{
    int type = 0;
    socklen_t length = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

// A terminal in raw mode sends a carriage return for the Enter key.
bool ends_terminal_line(char byte) { return byte == '\n' || byte == '\r'; }

} // namespace

Input::Input(Input &&other) noexcept
    : method_(other.method_), pipe_descriptors_(std::exchange(other.pipe_descriptors_, {})),
      pipes_enlarged_(other.pipes_enlarged_), terminal_read_size_(other.terminal_read_size_),
      looked_at_(other.looked_at_)
{
}

Input::~Input()
{
    // The reader may be dropped right after a failure whose errno is still
    // to be reported.
    const int error = errno;
    const auto [scratch_read, scratch_write, sink] = pipe_descriptors_;
    for (const int fd : {scratch_read, scratch_write, sink}) {
        if (fd >= 0) {
            (void)::close(fd); // only ever read from or written to in full; nothing can be lost
        }
    }
    errno = error;
}

std::optional<Input> Input::standard()
{
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) != 0) {
        return std::nullopt;
    }
    switch (status.st_mode & S_IFMT) {
    case S_IFREG:
    case S_IFBLK:
        return Input{Method::seek_back};
    case S_IFIFO: {
        // tee(2) copies a pipe's bytes into another pipe without taking
        // them, so greet needs a pipe of its own to look through. The bytes
        // it takes are spliced into /dev/null, which moves no data. Without
        // these descriptors (none left, say) it reads a byte at a time.
        Input input{Method::tee_from_pipe};
        auto &[scratch_read, scratch_write, sink] = input.pipe_descriptors_;
        std::array<int, 2> scratch{};
        if (::pipe2(scratch.data(), O_CLOEXEC) != 0) {
            return Input{Method::byte_at_a_time};
        }
        scratch_read = scratch[0];
        scratch_write = scratch[1];
        sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (sink < 0) {
            return Input{Method::byte_at_a_time};
        }
        return input;
    }
    case S_IFSOCK:
        // Only a stream can be peeked into and then taken from in part: a
        // datagram is read whole or lost.
        return Input{is_stream_socket(STDIN_FILENO) ? Method::peek_socket : Method::whole_blocks};
    case S_IFCHR: {
        termios settings{};
        if (::tcgetattr(STDIN_FILENO, &settings) != 0) {
            return Input{Method::whole_blocks};
        }
        // A terminal in canonical mode hands over at most one line per read,
        // so the lines typed ahead stay queued; in raw mode any read could
        // take them, so bytes are read singly.
        Input input{Method::terminal_lines};
        input.terminal_read_size_ = (settings.c_lflag & ICANON) != 0 ? buffer.size() : 1;
        return input;
    }
    default:
        return Input{Method::whole_blocks};
    }
}

std::optional<std::span<const char>> Input::look_ahead()
{
    ssize_t n = 0;
    switch (method_) {
    case Method::seek_back:
    case Method::whole_blocks:
        n = read_into_buffer(STDIN_FILENO, buffer.size());
        break;
    case Method::tee_from_pipe:
        n = look_through_pipe();
        break;
    case Method::peek_socket:
        n = retry_interrupted([] { return ::recv(STDIN_FILENO, buffer.data(), buffer.size(), MSG_PEEK); });
        break;
    case Method::terminal_lines:
        n = read_into_buffer(STDIN_FILENO, terminal_read_size_);
        break;
    case Method::byte_at_a_time:
        n = read_into_buffer(STDIN_FILENO, 1);
        break;
    }
    if (n < 0) {
        return std::nullopt;
    }
    looked_at_ = static_cast<std::size_t>(n);
    return std::span<const char>{buffer.data(), looked_at_};
}

ssize_t Input::look_through_pipe() const
{
    // Like read, tee waits while the pipe is empty and has a writer, and
    // returns 0 once it is empty for good.
    const int scratch_write = pipe_descriptors_.scratch_write;
    const ssize_t n =
        retry_interrupted([scratch_write] { return ::tee(STDIN_FILENO, scratch_write, buffer.size(), 0); });
    if (n <= 0) {
        return n;
    }
    // The scratch pipe was empty, so it now holds exactly these bytes.
    if (!read_bytes_seen(pipe_descriptors_.scratch_read, static_cast<std::size_t>(n))) {
        return -1;
    }
    return n;
}

bool Input::take(std::size_t count)
{
    const std::size_t left = looked_at_ - count;
    switch (method_) {
    case Method::seek_back:
        // A seek of zero would be a wasted system call in the usual case of a
        // chunk taken whole.
        return left == 0 || ::lseek(STDIN_FILENO, -static_cast<off_t>(left), SEEK_CUR) >= 0;
    case Method::tee_from_pipe:
        if (!splice_bytes_seen(pipe_descriptors_.sink, count)) {
            return false;
        }
        // A full pipe's worth and the word still going on or not yet begun:
        // a long input, worth the larger pipes. A name alone never gets here,
        // and leaves the pipe as it found it.
        if (!pipes_enlarged_ && left == 0 && count >= default_pipe_size) {
            enlarge_pipe(STDIN_FILENO, large_pipe_size);
            enlarge_pipe(pipe_descriptors_.scratch_write, static_cast<int>(buffer.size()));
            pipes_enlarged_ = true;
        }
        return true;
    case Method::peek_socket:
        return read_bytes_seen(STDIN_FILENO, count);
    case Method::terminal_lines:
        // What the user typed after the name on its line is not a command for
        // the shell that reads the terminal next.
        return left == 0 || ends_terminal_line(buffer[looked_at_ - 1]) || take_rest_of_terminal_line();
    case Method::byte_at_a_time:
    case Method::whole_blocks:
        return true;
    }
    return true;
}

bool Input::take_rest_of_terminal_line() const
{
    for (;;) {
        const ssize_t n = read_into_buffer(STDIN_FILENO, terminal_read_size_);
        if (n <= 0) {
            return n == 0;
        }
        if (ends_terminal_line(buffer[static_cast<std::size_t>(n) - 1])) {
            return true;
        }
    }
}

} // namespace greet
