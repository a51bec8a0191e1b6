// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input as a queue of bytes that greet can look at before it takes
// them, so that whatever follows the name stays for the next reader.
#pragma once

#include <sys/types.h>

#include <concepts>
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
    Descriptor &operator=(Descriptor &&other) = delete;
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
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// A pipe or FIFO: copy its bytes into a scratch pipe, leaving them in
// place, then take only those used.
struct Pipe {
    Descriptor scratch_read;  // the scratch pipe, which shows the bytes
    Descriptor scratch_write; // looked at
    Descriptor sink;          // the null device, where the bytes taken go, if it could be opened
    bool enlarged = false;

    [[nodiscard]] ssize_t look_ahead() const;
    bool take(std::size_t count, std::size_t left);
};

// A stream socket: receive with MSG_PEEK, then receive only those used.
struct StreamSocket {
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// A terminal that hands over a line (or what Control-D pushed) per read.
struct CanonicalTerminal {
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// A terminal read a byte at a time: in raw mode, where it hands over bytes
// as they are typed, or in canonical mode with EXTPROC set, where the line
// editing is done elsewhere and the terminal reads as a raw one. A 0 from
// a read is the end only once poll has said the terminal is readable.
struct TerminalByteAtATime {
    Descriptor blocking; // the terminal opened anew, where poll cannot wait for a byte
    // Neither poll nor a blocking read of its own can wait for a byte (VMIN
    // above 1 on a non-blocking terminal, and no terminal opened anew): a
    // read that finds nothing is tried again on a short timer.
    bool retry_on_timer = false;

    [[nodiscard]] ssize_t look_ahead() const;
    [[nodiscard]] bool take(std::size_t count, std::size_t left) const;

  private:
    [[nodiscard]] ssize_t read_byte() const;
    [[nodiscard]] int fd() const;
};

// The master side of a pseudo-terminal, which hands over whatever was
// written to the terminal, many lines at a time: read a byte at a time. In
// packet mode every read starts with a status byte, which is no part of the
// input. Once the terminal's side is closed and drained, a read fails with
// EIO: the master's end of input.
struct PtyMaster {
    bool packet_mode = false;

    [[nodiscard]] ssize_t look_ahead() const;
    static bool take(std::size_t count, std::size_t left);
};

// A pipe with no scratch pipe to look through (no descriptors left): take
// no further than the byte that ends the word.
struct PipeByteAtATime {
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// A FIFO open for writing too (`<>`), with no scratch pipe: read a byte at
// a time, and watch that each read takes no more than that byte. On a
// packet-mode FIFO a read drops the rest of its packet, which greet cannot
// prevent here; it fails instead of greeting a name with bytes missing.
struct FifoByteAtATime {
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// Read no further than the byte that ends the word: a socket whose type
// cannot be told or whose peek offset is set, a file that cannot seek, a
// character device that may be a terminal but whose settings cannot be read.
struct ByteAtATime {
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// Anything else (a datagram socket, a character device that is not a
// terminal), where nothing is promised beyond the word: read in blocks.
struct AnythingElse {
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// Standard input that could not be examined (it is closed, fstat failed,
// or what greet must know of its kind could not be asked): nothing is
// read, and the read fails for that reason.
struct Unexaminable {
    int error;

    [[nodiscard]] ssize_t look_ahead() const;
    static bool take(std::size_t count, std::size_t left);
};

// One of the above, in a std::variant so that nothing lives on the heap.
// Each visit calls look_ahead or take on whichever kind is held, so a kind
// without both does not compile.
using Any = std::variant<SeekableFile, Pipe, StreamSocket, CanonicalTerminal, TerminalByteAtATime, PtyMaster,
                         PipeByteAtATime, FifoByteAtATime, ByteAtATime, AnythingElse, Unexaminable>;

} // namespace input_kind

class Input {
  public:
    // Chooses, once, how to look ahead in standard input and how to take
    // bytes from it, by what kind of file it is.
    static Input standard();

    // Reads standard input as `kind` says. Built from one kind rather than
    // a whole variant, and returned without being moved, so that no
    // variant is ever moved: GCC takes the move of an alternative not
    // held for a read of uninitialised bytes.
    template <typename Kind>
    requires std::constructible_from<input_kind::Any, Kind>
    explicit Input(Kind kind) : kind_(std::move(kind)) {}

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
    input_kind::Any kind_;
    std::size_t looked_at_ = 0; // size of the last look-ahead
};

} // namespace greet
