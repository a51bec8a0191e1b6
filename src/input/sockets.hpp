// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a socket: peeked into with MSG_PEEK where a peek sees
// what a read would, then taken from only as far as the word needs: from a
// stream the bytes used, from a socket of records (datagrams, sequenced
// packets) the records the word is in. Where a peek could look elsewhere
// (a peek offset, or none that can be asked) or is refused, read as a plain
// reader reads it, checking that no record was cut short before the word
// had ended.
#pragma once

#include "shared.hpp"

namespace greet {

class Input;

// Chooses how to read a socket.
Input socket_input();

namespace input_kind {

enum class SocketReading : unsigned char {
    // Peeked into, then the bytes used read: one read takes exactly the
    // bytes asked for from a stream, and from a socket of records the whole
    // record they are in, its rest dropped. So a read of the bytes used
    // takes the word and the record it ends in, and leaves every record
    // after it.
    peeked_stream,
    peeked_records,
    // A stream read a byte at a time: every byte after the one that ends
    // the word stays.
    stream_a_byte_at_a_time,
    // Read a record at a time, or, where the type cannot be told, as much
    // as is waiting: every record after the word's stays; of a stream that
    // could not be told, nothing is promised beyond the word.
    unpeeked_records,
};

// One struct for every socket, so that the kinds stay few; `reading` says
// how this one is read.
struct Socket {
    SocketReading reading;
    // A stream whose holder set a low-water mark (SO_RCVLOWAT) above a
    // byte, or whose mark could not be asked: a peek or read of more bytes
    // than are waiting would wait for the mark, so none waits in the
    // kernel, and a read (recvmsg refused) asks for no more than are
    // waiting.
    bool low_water_mark = false;
    // Datagrams, of which the kernel reports no hang-up.
    bool datagrams = false;
    // recvmsg is refused (a seccomp profile): records are read with read,
    // which cannot tell a record cut short.
    bool recvmsg_refused = false;
    // Of a record longer than the buffer, the bytes looked at and used
    // before the last look-ahead (peeked records only).
    std::size_t used_of_record = 0;
    // The last look-ahead did not reach the end of its record: peeked, the
    // rest is still there to look into; read, it was dropped.
    bool record_goes_on = false;

    ssize_t look_ahead();
    bool take(std::size_t count, std::size_t left);

  private:
    [[nodiscard]] ssize_t peek();
    [[nodiscard]] ssize_t read_record();
    [[nodiscard]] ssize_t read_a_byte();
    [[nodiscard]] std::size_t bytes_to_ask_for() const;
};

} // namespace input_kind
} // namespace greet
