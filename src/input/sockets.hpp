// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a socket: peeked into with MSG_PEEK where a peek sees
// what a read would, then taken from only as far as the word needs: from a
// stream the bytes used, from a socket of records (datagrams, sequenced
// packets) the records the word is in. Where a peek could look elsewhere
// (a holder's peek offset, or one that cannot be asked), read as a plain
// reader reads it, checking that no record was cut short before the word
// had ended. A record of no bytes is the end of the input, as it is to any
// reader.
#pragma once

#include "shared.hpp"

namespace greet {

enum class SocketType : unsigned char { stream, records, untold };

// What greet asks of a socket before it reads, each asked once.
struct SocketFacts {
    SocketType type = SocketType::untold;
    // A holder of the socket may have set a peek offset (SO_PEEK_OFF),
    // where every peek then starts and which every peek moves on: a peek
    // would look from the middle, or at nothing, and leave the offset where
    // no plain reader would. Where the question is refused, or the type is
    // untold, an offset may be set.
    bool peek_offset = true;
    // A stream whose reads may wait for a low-water mark (SO_RCVLOWAT).
    bool low_water_mark = false;
};

SocketFacts socket_facts();

namespace input_way {

// A stream or a socket of records with no peek offset: peeked into, then
// the bytes used read. One read takes exactly the bytes asked for from a
// stream, and from a socket of records the whole record they are in, its
// rest dropped: so it takes the word and the record it ends in, and leaves
// every record after it.
struct PeekThenTake {
    bool records = false;
    // A stream whose reads may wait for a low-water mark (SO_RCVLOWAT) that
    // its holder set, as TCP's do: nothing in the kernel can wait for less,
    // so greet peeks at what is waiting and asks again on a RetryTimer.
    bool low_water_mark = false;
    // Of a record longer than the buffer, the bytes looked at and used
    // before the last look-ahead.
    std::size_t used_of_record = 0;
    // The last look-ahead did not reach the end of its record, whose rest
    // is still there to look into.
    bool record_goes_on = false;

    ssize_t look_ahead();
    bool take(std::size_t count, bool word_ended);

  private:
    [[nodiscard]] ssize_t peek();
};

// A socket read with recvmsg but never peeked into: records that a peek
// could look past (a holder's peek offset), a record at a time, recvmsg
// saying where one was cut short (MSG_TRUNC); or a socket whose type cannot
// be asked, a byte at a time as a plain reader reads a stream, and a record
// at a time from the first byte that recvmsg says was cut from a longer
// record: then the word must have ended at that byte.
struct ReceiveByteOrRecord {
    bool records = false;
    bool low_water_mark = false; // as for PeekThenTake, of a socket of untold type
    bool record_goes_on = false;

    ssize_t look_ahead();
    [[nodiscard]] bool take(std::size_t /*count*/, bool word_ended) const
    {
        return take_unless_cut(record_goes_on, word_ended);
    }
};

} // namespace input_way
} // namespace greet
