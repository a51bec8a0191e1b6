// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// What every way of reading standard input shares: the look-ahead buffer,
// the reads of standard input that wait where it is non-blocking, greet's
// own descriptors, and the ways that no one family owns.
//
// Each way is a struct. Its look_ahead fills the buffer and returns how many
// bytes it holds: 0 at the end of input, -1 with errno set on a read error,
// or `refused` where a call the way needs is refused; then nothing has been
// taken, and the way below it in the ladder (input.cpp) reads on. A way
// whose look-ahead takes the bytes out of the input has no take; one whose
// look-ahead leaves them there has take(count, word_ended), which takes the
// first `count` of them, told whether the word has ended, so that the bytes
// after them stay for the next reader, as far as the way allows.
#pragma once

#include "readiness.hpp"
#include "refusal.hpp"

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <utility>

namespace greet {

// Owns one of greet's own descriptors and closes it.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    // Inline, as the ways move in and out of the choice of one at every
    // start, and most of those moved from hold none.
    Descriptor(Descriptor &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor &operator=(Descriptor &&other) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0) {
            close();
        }
    }

    // Opens `path` with `flags`, close-on-exec; none where it cannot be
    // opened, with errno set.
    static Descriptor open(const char *path, int flags);

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }

  private:
    void close() const;

    int fd_ = -1;
};

namespace input_way {

// A read of a file opened with O_DIRECT goes straight into memory and fails
// unless that memory and the offset are aligned to the device's blocks: a
// page is a whole number of blocks on every device.
inline constexpr std::size_t direct_alignment = 4096;

// The look-ahead buffer, one for every way. Large, so that a long run of
// whitespace or an overlong word takes few system calls; its pages are
// touched only as far as input fills them. Who uses it, and when:
// - a way's look_ahead fills it from its start, and Input::look_ahead
//   hands those bytes to the name scanner;
// - a way's take may then overwrite them, as scratch for the bytes it
//   takes out of the input (TeeIntoScratchPipe, PeekThenTake,
//   read_standard_input_seen).
// Nothing in it lasts from one look-ahead to the next.
// It is not aligned to a page, so that its first bytes share the page of
// greet's other variables, which every start touches (a read with O_DIRECT
// goes through an aligned part of it).
extern std::array<char, std::size_t{256} * 1024> buffer;

// Every call that reads standard input goes through this: whoever opened it
// may have made it non-blocking. `on_timer` as for when_ready.
template <typename Call> ssize_t when_input_ready(Call call, bool on_timer = false)
{
    return when_ready(STDIN_FILENO, POLLIN, call, on_timer);
}

// How many bytes standard input holds (FIONREAD: of a pipe or stream, all
// waiting), or -1 with errno set where that cannot be asked, or `refused`.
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

// Waits until a read of a byte would not wait for a TCP socket's low-water
// mark: bytes are waiting, or poll says the socket is readable (the mark
// reached, the end, or a socket poll answers for at once, such as one
// holding an empty datagram), looked for on a RetryTimer. Where FIONREAD
// is refused, or nothing can wait, it waits no more, and the read waits as
// a plain reader's would.
void wait_past_low_water_mark();

// Reads `count` bytes that were seen to be waiting out of standard input.
bool read_standard_input_seen(std::size_t count);

// Reads as a plain reader of one byte at a time does, and so no further than
// the byte that ends the word: the floor of every ladder. On a stream whose
// read of a byte may wait for a low-water mark (`past_low_water_mark`: a
// TCP socket's, which wakes no reader before it), each read comes only once
// it need not wait, looked for on a RetryTimer.
struct ByteAtATime {
    bool past_low_water_mark = false;

    [[nodiscard]] ssize_t look_ahead() const;
};

// Reads a byte at a time, counting the bytes waiting (FIONREAD) before and
// after each read, so that a read that took more than its byte is a read
// error rather than a name with bytes missing: the rest of a packet of a
// FIFO open for writing too (`<>`), on which vmsplice would write, or of a
// record of a socket whose type cannot be told. `past_low_water_mark` as
// for ByteAtATime.
struct CountedByteReads {
    bool past_low_water_mark = false;

    [[nodiscard]] ssize_t look_ahead() const;
};

// Of a record read whole, whether the last look-ahead reached its end
// (`record_goes_on`, for a record read short: MSG_TRUNC, or a read that
// filled the buffer), and the rest of it is lost: the word must have ended
// before it. False, with errno set, where it may go on in what was lost.
bool take_unless_cut(bool record_goes_on, bool word_ended);

// Reads in blocks, where nothing is promised beyond the word; of a socket
// of records (`records`), whose recvmsg is refused, a record per read,
// where one that fills the buffer may have been cut short.
struct ReadInBlocks {
    bool records = false;
    bool record_goes_on = false;

    ssize_t look_ahead();
    [[nodiscard]] bool take(std::size_t /*count*/, bool word_ended) const
    {
        return take_unless_cut(record_goes_on, word_ended);
    }
};

} // namespace input_way
} // namespace greet
