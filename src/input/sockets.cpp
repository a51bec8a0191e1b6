// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "sockets.hpp"

#include "input.hpp"

#include "refusal.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <span>

namespace greet {
namespace {

enum class SocketType : unsigned char { stream, records, untold };

// What greet asks of a socket before it reads, each asked once, here.
struct SocketFacts {
    SocketType type = SocketType::untold;
    // A holder of the socket may have set a peek offset (SO_PEEK_OFF),
    // where every peek then starts and which every peek moves on: a peek
    // would look from the middle and leave the offset where no plain reader
    // would. Where the question is refused, an offset may be set.
    bool peek_offset = true;
    // A stream whose reads may wait for a low-water mark (SO_RCVLOWAT).
    bool low_water_mark = false;
};

int socket_option(int name, int fallback)
{
    int value = 0;
    socklen_t length = sizeof value;
    return ::getsockopt(STDIN_FILENO, SOL_SOCKET, name, &value, &length) == 0 ? value : fallback;
}

SocketType socket_type()
{
    switch (socket_option(SO_TYPE, -1)) {
    case -1:
        return SocketType::untold;
    case SOCK_STREAM:
        return SocketType::stream;
    default:
        return SocketType::records;
    }
}

// A family without peek offsets answers EOPNOTSUPP (TCP before Linux 6.9).
bool has_peek_offset()
{
    int offset = -1;
    socklen_t length = sizeof offset;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, &length) != 0) {
        return errno != EOPNOTSUPP;
    }
    return offset >= 0;
}

// A TCP socket whose holder set a mark above a byte wakes a reader, and
// poll says it is readable, only once the mark is reached or the sender
// has shut down: a read or peek that waits in the kernel for one byte
// waits for the mark. AF_UNIX wakes its reader for every byte, and its
// poll and peeks ignore the mark. Where the mark or the family cannot be
// asked, the socket may be such a TCP one; records are read whole, whatever
// the mark.
bool may_wait_for_low_water_mark(SocketType type)
{
    return type != SocketType::records && socket_option(SO_RCVLOWAT, 2) > 1 && socket_option(SO_DOMAIN, -1) != AF_UNIX;
}

SocketFacts socket_facts()
{
    SocketFacts facts;
    facts.type = socket_type();
    if (facts.type != SocketType::untold) {
        facts.peek_offset = has_peek_offset();
    }
    facts.low_water_mark = may_wait_for_low_water_mark(facts.type);
    return facts;
}

// The most buffers one recvmsg fills (the kernel's UIO_MAXIOV): a record is
// peeked into up to this many buffers' worth, 256 MiB, far past the
// largest the kernel's socket buffers hold.
constexpr std::size_t most_buffers = 1024;

struct Received {
    ssize_t bytes;
    bool cut_short; // MSG_TRUNC: the record went on past the buffers
};

// One recvmsg into `into`, waiting where the socket is non-blocking, no
// longer than `timeout` at a time.
Received receive(std::span<iovec> into, int flags, Timeout timeout = no_timeout)
{
    msghdr message{};
    message.msg_iov = into.data();
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(into.size()); // an int in musl
    const ssize_t n = when_ready(
        STDIN_FILENO, POLLIN, [&message, flags] { return ::recvmsg(STDIN_FILENO, &message, flags); }, timeout);
    return {n, n >= 0 && (message.msg_flags & MSG_TRUNC) != 0};
}

// One recvmsg of at most a byte into the buffer: from a socket of records,
// a whole record, the rest of it dropped.
Received receive_a_byte(int flags = 0, Timeout timeout = no_timeout)
{
    std::array<iovec, 1> byte{{{input_way::buffer.data(), 1}}};
    return receive(byte, flags, timeout);
}

// One recvmsg of a whole record, or of a buffer's worth of one.
Received receive_record()
{
    std::array<iovec, 1> into{{{input_way::buffer.data(), input_way::buffer.size()}}};
    return receive(into, 0);
}

// Takes the record of no bytes just peeked at, the end of the input. Into
// a byte's room, not none: qemu-user answers a recvmsg into no buffers with
// 0 without making it. A byte taken means another reader took the empty
// record first, and greet a record it never looked at.
ssize_t take_empty_record()
{
    const ssize_t n = receive_a_byte().bytes;
    if (n > 0) {
        errno = EIO;
        return -1;
    }
    return n;
}

} // namespace

Input socket_input()
{
    const SocketFacts facts = socket_facts();
    if (facts.type == SocketType::untold) {
        return Input{input_way::ReceiveByteOrRecord{}};
    }
    const bool records = facts.type == SocketType::records;
    if (!facts.peek_offset) {
        return Input{input_way::PeekThenTake{.records = records, .low_water_mark = facts.low_water_mark}};
    }
    if (records) {
        return Input{input_way::ReceiveByteOrRecord{.records = true}};
    }
    return Input{input_way::ByteAtATime{.past_low_water_mark = facts.low_water_mark}};
}

namespace input_way {

// Peeks at the bytes of the record, or of the stream, after those already
// used of it. MSG_PEEK always starts at the front, so the bytes used go into
// the buffer too, a buffer's worth at a time, each over the last, and the
// bytes after them last: the buffer then holds those. Returns how many
// there are, and notes whether the record goes on past them. Where a peek
// in the kernel would wait for a low-water mark, none waits there: a peek
// takes what is waiting (MSG_DONTWAIT), and while nothing is, asks again
// on a short timer.
ssize_t PeekThenTake::peek()
{
    // After the small variables, as the buffer is (src/large_stores.ld).
    [[gnu::section(".bss.large")]] static std::array<iovec, most_buffers> into{};
    const std::size_t skipped = used_of_record / buffer.size();
    if (skipped >= into.size()) {
        errno = EMSGSIZE;
        return -1;
    }
    for (std::size_t i = 0; i < skipped; ++i) {
        into[i] = {buffer.data(), buffer.size()};
    }
    into[skipped] = {buffer.data(), buffer.size()};
    const Received peeked = low_water_mark
                                ? receive(std::span{into}.first(skipped + 1), MSG_PEEK | MSG_DONTWAIT, retry_interval)
                                : receive(std::span{into}.first(skipped + 1), MSG_PEEK);
    if (peeked.bytes < 0) {
        return -1;
    }
    // Only a record is ever cut short, and only where it is longer than
    // the buffers.
    record_goes_on = peeked.cut_short;
    if (used_of_record > 0 && static_cast<std::size_t>(peeked.bytes) <= used_of_record) {
        errno = EIO; // another reader took the record greet was looking at
        return -1;
    }
    return peeked.bytes - static_cast<ssize_t>(used_of_record);
}

ssize_t PeekThenTake::look_ahead()
{
    const ssize_t n = peek();
    if (n < 0 && used_of_record == 0 && is_refused(errno)) {
        return refused;
    }
    if (n == 0 && records) {
        return take_empty_record();
    }
    return n;
}

Input PeekThenTake::below() const
{
    if (records) {
        return Input{ReadInBlocks{.records = true}};
    }
    return Input{ByteAtATime{.past_low_water_mark = low_water_mark}};
}

bool PeekThenTake::take(std::size_t count, bool word_ended)
{
    if (!records) {
        return read_standard_input_seen(count);
    }
    if (record_goes_on && !word_ended && count > 0) {
        // All of it used, and the word may go on in the record: the next
        // look-ahead looks further in, and nothing is taken yet.
        used_of_record += count;
        return true;
    }
    if (used_of_record > 0) {
        // The record is longer than the buffer: one read of a byte takes
        // it whole.
        used_of_record = 0;
        return receive_a_byte().bytes >= 0;
    }
    return read_standard_input_seen(count);
}

ssize_t ReceiveByteOrRecord::look_ahead()
{
    if (!records) {
        // Its family and mark untold too, the peek waits for no mark.
        const Received peeked = receive_a_byte(MSG_PEEK | MSG_DONTWAIT, retry_interval);
        if (peeked.bytes < 0) {
            return is_refused(errno) ? refused : -1;
        }
        records = peeked.cut_short;
    }
    if (!records) {
        // A peek at an offset another holder set may have looked at another
        // record than the first: the read says whether it cut its own short.
        const Received byte = receive_a_byte();
        record_goes_on = byte.cut_short;
        records = byte.cut_short;
        return byte.bytes;
    }
    const Received received = receive_record();
    if (received.bytes < 0 && is_refused(errno)) {
        return refused;
    }
    record_goes_on = received.cut_short;
    return received.bytes;
}

Input ReceiveByteOrRecord::below() const
{
    if (records) {
        return Input{ReadInBlocks{.records = true}};
    }
    return Input{CountedByteReads{.past_low_water_mark = true}};
}

} // namespace input_way
} // namespace greet
