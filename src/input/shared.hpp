// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// What every kind of standard input shares: the look-ahead buffer, the
// reads and moves of standard input that wait where it is non-blocking,
// greet's own descriptors, and the kinds that no one family owns.
//
// Each kind is a struct with two functions: look_ahead fills the buffer and
// returns how many bytes it holds (0 at the end of input, -1 with errno set
// on a read error); take(count, left) takes the first `count` of them out
// of the input and leaves the `left` after them, for the next reader, as
// far as the kind allows.
#pragma once

#include "readiness.hpp"

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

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

namespace input_kind {

// A read of a file opened with O_DIRECT goes straight into the buffer and
// fails if it is not aligned to the device's blocks: a page is a whole
// number of blocks on every device.
inline constexpr std::size_t direct_alignment = 4096;

// The look-ahead buffer, one for every kind. Large, so that a long run of
// whitespace or an overlong word takes few system calls; its pages are
// touched only as far as input fills them. Who uses it, and when:
// - a kind's look_ahead fills it from its start, and Input::look_ahead
//   hands those bytes to the name scanner;
// - a kind's take may still read them (RawTerminal::take looks at the byte
//   it read last, at the start, to tell whether the word's line has ended),
//   and may then overwrite them, as scratch for the bytes it takes out of
//   the input (PipeWithScratch, Socket, read_standard_input_seen).
// Nothing in it lasts from one look-ahead to the next.
alignas(direct_alignment) extern std::array<char, std::size_t{256} * 1024> buffer;

// Every call that reads standard input goes through this: whoever opened it
// may have made it non-blocking.
template <typename Call> ssize_t when_input_ready(Call call) { return when_ready(STDIN_FILENO, POLLIN, call); }

// How many bytes standard input holds (FIONREAD: of a pipe or stream, all
// waiting; of a socket of records, its next record's), or -1 with errno set
// where that cannot be asked.
int bytes_waiting();

// Reads up to `count` bytes of standard input into the buffer.
ssize_t read_standard_input(std::size_t count);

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

// Reads `count` bytes that were seen to be waiting out of standard input.
bool read_standard_input_seen(std::size_t count);

// Reads no further than the byte that ends the word, as a plain reader of
// one byte at a time would: for inputs that cannot be looked ahead in. Each
// family names the inputs it reads so, with an alias of its own.
struct ReadByteAtATime {
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// Reads in blocks, where nothing is promised beyond the word; each family
// names the inputs it reads so, with an alias of its own.
struct ReadInBlocks {
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// Standard input that is none of the families' (a directory, say): read in
// blocks, and whatever its read says goes.
using OtherFile = ReadInBlocks;

// Standard input that could not be examined (it is closed, fstat failed, or
// what greet must know of its kind could not be asked): nothing is read,
// and the read fails for that reason.
struct Unexaminable {
    int error;

    [[nodiscard]] ssize_t look_ahead() const;
    static bool take(std::size_t count, std::size_t left);
};

} // namespace input_kind
} // namespace greet
