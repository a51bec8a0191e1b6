// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a socket: peeked into with MSG_PEEK, then taken from only
// as far as the word needs: from a stream the bytes used, from a socket of
// records (datagrams, sequenced packets) the records the word is in.
#pragma once

#include "shared.hpp"

namespace greet {

class Input;

// Chooses how to read a socket.
Input socket_input();

namespace input_kind {

// A socket peeked into, then read as far as the word was used. One read
// takes exactly the bytes asked for from a stream, and from a socket of
// records the whole record the bytes are in, its rest dropped: so a read of
// the bytes used takes the word and the record it ends in, and leaves every
// record after it. A record longer than the buffer is peeked into further
// before any of it is taken, so that the word's end is never dropped with
// the rest of a record. The same is right for a stream and for records, so
// a socket whose type cannot be told is read so too.
struct PeekedSocket {
    // A datagram socket: a record of no bytes is no end of input.
    bool datagrams = false;
    // Of a record longer than the buffer, the bytes looked at and used
    // before the last look-ahead; always 0 on a stream.
    std::size_t used_of_record = 0;
    // The last look-ahead did not reach the end of its record.
    bool record_goes_on = false;

    ssize_t look_ahead();
    bool take(std::size_t count, std::size_t left);

  private:
    [[nodiscard]] ssize_t peek();
};

using StreamSocket = PeekedSocket;
using RecordSocket = PeekedSocket;
using UntoldSocket = PeekedSocket;

// A stream socket whose reader set a peek offset (SO_PEEK_OFF), which every
// MSG_PEEK moves on and every read moves back: peeking would look from the
// middle and leave the offset where no plain reader would. Read as a plain
// reader reads it, a byte at a time.
using StreamSocketWithPeekOffset = ReadByteAtATime;

// A socket of records with a peek offset: each read takes a whole record,
// and nothing is promised beyond the word.
using RecordSocketWithPeekOffset = ReadInBlocks;

} // namespace input_kind
} // namespace greet
