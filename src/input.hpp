// SPDX-License-Identifier: MIT
// Standard input as a queue of bytes that greet can look at before it takes
// them, so that whatever follows the name stays for the next reader.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <variant>

namespace greet {

// Owns one of greet's own descriptors and closes it.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&other) noexcept;
    Descriptor &operator=(Descriptor &&other) noexcept;
    ~Descriptor();

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// How to look ahead in standard input and how to take from it, one kind of
// file each. look_ahead fills the shared look-ahead buffer and returns how
// many bytes it holds (0 at the end of input, -1 with errno set on a read
// error); take takes `count` of them and leaves the `left` after them.
namespace input_kind {

// A regular file or block device: read, then move the offset back.
struct SeekableFile {
    ssize_t look_ahead();
    bool take(std::size_t count, std::size_t left);
};

// A pipe or FIFO: copy its bytes into a scratch pipe, leaving them in
// place, then take only those used.
struct Pipe {
    Descriptor scratch_read;  // the scratch pipe, which shows the bytes
    Descriptor scratch_write; // looked at
    Descriptor sink;          // the null device, where the bytes taken go, if it could be opened
    bool enlarged = false;

    ssize_t look_ahead();
    bool take(std::size_t count, std::size_t left);
};

// A stream socket: receive with MSG_PEEK, then receive only those used.
struct StreamSocket {
    ssize_t look_ahead();
    bool take(std::size_t count, std::size_t left);
};

// A terminal that hands over a line (or what Control-D pushed) per read.
struct CanonicalTerminal {
    ssize_t look_ahead();
    bool take(std::size_t count, std::size_t left);
};

// A terminal that hands over bytes as they are typed.
struct RawTerminal {
    ssize_t look_ahead();
    bool take(std::size_t count, std::size_t left);
};

// No way to look ahead: read no further than the byte that ends the word.
struct ByteAtATime {
    ssize_t look_ahead();
    bool take(std::size_t count, std::size_t left);
};

// Anything else (a datagram socket, a character device that is not a
// terminal), where nothing is promised beyond the word: read in blocks.
struct AnythingElse {
    ssize_t look_ahead();
    bool take(std::size_t count, std::size_t left);
};

// One of the above; a std::variant, so that a kind left out of a visit is a
// compile error, and nothing lives on the heap.
using Any = std::variant<SeekableFile, Pipe, StreamSocket, CanonicalTerminal, RawTerminal, ByteAtATime, AnythingElse>;

} // namespace input_kind

class Input {
  public:
    // Chooses, once, how to look ahead in standard input and how to take
    // bytes from it, by what kind of file it is. Returns nothing, with errno
    // set, when standard input cannot be examined (it is closed, say).
    static std::optional<Input> standard();

    // Waits until at least one byte is there or the input has ended, and
    // returns the bytes at its front. An empty span is the end of input;
    // nothing, with errno set, is a read error.
    std::optional<std::span<const char>> look_ahead();

    // Takes the first `count` bytes of the last look-ahead out of the input.
    // Fewer than were looked at means the reading is over: the bytes after
    // them are left for the next reader, as far as the kind of input allows.
    // Returns false, with errno set, on a read error.
    bool take(std::size_t count);

  private:
    explicit Input(input_kind::Any kind) : kind_(std::move(kind)) {}

    input_kind::Any kind_;
    std::size_t looked_at_ = 0; // size of the last look-ahead
};

} // namespace greet
