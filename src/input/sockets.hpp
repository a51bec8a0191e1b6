// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a socket: peeked into with MSG_PEEK where a peek sees
// what a read would, then taken from only as far as the word needs: from a
// stream the bytes used, from a socket of records (datagrams, sequenced
// packets) the records the word is in. Where a peek could look elsewhere
// (a holder's peek offset) or is refused, read as a plain reader reads it,
// checking that no record was cut short before the word had ended. A
// record of no bytes is the end of the input, as it is to any reader.
#pragma once

#include "shared.hpp"

namespace greet {

class Input;

// Chooses how to read a socket.
Input socket_input();

namespace input_way {

// Of a record read whole, whether the last look-ahead reached its end
// (`record_goes_on`, for a record read short: MSG_TRUNC, or a read that
// filled the buffer), and the rest of it is lost: the word must have ended
// before it. False, with errno set, where it may go on in what was lost.
bool take_unless_cut(bool record_goes_on, bool word_ended);

// A stream or a socket of records with no peek offset: peeked into, then
// the bytes used read. One read takes exactly the bytes asked for from a
// stream, and from a socket of records the whole record they are in, its
// rest dropped: so it takes the word and the record it ends in, and leaves
// every record after it. Below it, where recvmsg is refused: a stream is
// read a byte at a time, records with ReadRecords.
struct PeekThenTake {
    bool records = false;
    // A stream whose reads may wait for a low-water mark (SO_RCVLOWAT) that
    // its holder set, as TCP's do: nothing in the kernel can wait for less,
    // so greet peeks at what is waiting and asks again on a short timer.
    bool low_water_mark = false;
    // Of a record longer than the buffer, the bytes looked at and used
    // before the last look-ahead.
    std::size_t used_of_record = 0;
    // The last look-ahead did not reach the end of its record, whose rest
    // is still there to look into.
    bool record_goes_on = false;

    ssize_t look_ahead();
    bool take(std::size_t count, bool word_ended);
    [[nodiscard]] Input below() const;

  private:
    [[nodiscard]] ssize_t peek();
};

// Records whose peek could look elsewhere (a peek offset), or whose type
// greet has learnt only by reading: a record at a time with recvmsg, which
// says where one was cut short. Below it, where recvmsg is refused:
// ReadRecords.
struct ReceiveRecords {
    bool record_goes_on = false;

    ssize_t look_ahead();
    [[nodiscard]] bool take(std::size_t /*count*/, bool word_ended) const
    {
        return take_unless_cut(record_goes_on, word_ended);
    }
    [[nodiscard]] static Input below();
};

// Records read with read, which cannot tell a record cut short: one that
// fills the buffer may have been.
struct ReadRecords {
    bool record_goes_on = false;

    ssize_t look_ahead();
    [[nodiscard]] bool take(std::size_t /*count*/, bool word_ended) const
    {
        return take_unless_cut(record_goes_on, word_ended);
    }
};

// A socket whose type cannot be asked: a byte at a time, as a plain reader
// reads a stream, once a peek of the byte has shown that no record goes on
// past it (MSG_TRUNC); a record that does is read whole, and from then on
// a record at a time, as ReceiveRecords reads. Below it, where recvmsg is
// refused: CountedByteReads, which reads as a plain reader does and tells a
// record cut where the count shows it, or, once it has read a record,
// ReadRecords.
struct ByteOrRecord {
    bool records = false;
    bool record_goes_on = false;

    ssize_t look_ahead();
    [[nodiscard]] bool take(std::size_t /*count*/, bool word_ended) const
    {
        return take_unless_cut(record_goes_on, word_ended);
    }
    [[nodiscard]] Input below() const;
};

} // namespace input_way
} // namespace greet
