// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a socket: a stream is peeked into with MSG_PEEK and then
// taken from in part; a datagram is read whole or lost.
#pragma once

#include "shared.hpp"

namespace greet {

class Input;

// Chooses how to read a socket.
Input socket_input();

namespace input_kind {

// A stream socket: receive with MSG_PEEK, then receive only those used.
struct StreamSocket {
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// A stream socket whose reader set a peek offset (SO_PEEK_OFF), which every
// MSG_PEEK moves on and every read moves back: peeking would look from the
// middle and leave the offset where no plain reader would. Read as a plain
// reader reads it, a byte at a time.
using StreamSocketWithPeekOffset = ReadByteAtATime;

// A socket whose type cannot be told: a byte at a time takes exactly the
// word from a stream, and from a datagram socket drops the rest of each
// datagram, as any read would.
using UntoldSocket = ReadByteAtATime;

// A datagram socket, or any other that is no stream (sequenced packets):
// each read takes a whole record, and nothing is promised beyond the word.
using DatagramSocket = ReadInBlocks;

} // namespace input_kind
} // namespace greet
