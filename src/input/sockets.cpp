// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "sockets.hpp"

#include "input.hpp"

#include "refusal.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

namespace greet {
namespace {

enum class PeekOffset : unsigned char { none, set, unknown };

// A holder of the socket may have set a peek offset (SO_PEEK_OFF), where
// every peek then starts and which every peek moves on: a peek would look
// from the middle and leave the offset where no plain reader would. A
// family without peek offsets answers EOPNOTSUPP (TCP before Linux 6.9);
// where the question is refused, an offset may be set.
PeekOffset peek_offset()
{
    int offset = -1;
    socklen_t length = sizeof offset;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, &length) != 0) {
        return errno == EOPNOTSUPP ? PeekOffset::none : PeekOffset::unknown;
    }
    return offset >= 0 ? PeekOffset::set : PeekOffset::none;
}

// Whether a peek or read of a stream that asks for more bytes than are
// waiting would wait for a low-water mark (SO_RCVLOWAT) before it returns;
// where the mark cannot be asked, it may. TCP wakes a reader, and poll
// says the socket is readable, only once the mark is reached or the
// sender has shut down: a blocking read of a byte would wait for the mark
// too.
bool has_low_water_mark()
{
    int mark = 1;
    socklen_t length = sizeof mark;
    return ::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_RCVLOWAT, &mark, &length) != 0 || mark > 1;
}

// The most buffers one recvmsg fills (the kernel's UIO_MAXIOV): a record is
// peeked into up to this many buffers' worth, 256 MiB, far past the
// largest the kernel's socket buffers hold.
constexpr std::size_t most_buffers = 1024;

struct Received {
    ssize_t bytes;
    bool cut_short; // MSG_TRUNC: the record went on past the buffers
};

// One recvmsg into `into`, waiting where the socket is non-blocking. Past
// a low-water mark (`low_water_mark`) it never waits in the kernel, which
// would wait for the mark: it takes what is waiting (MSG_DONTWAIT), and
// while nothing is, asks again on a short timer, since poll too would
// wait for the mark.
Received receive(std::span<iovec> into, int flags, bool low_water_mark)
{
    msghdr message{};
    message.msg_iov = into.data();
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(into.size()); // an int in musl
    const int asked = low_water_mark ? flags | MSG_DONTWAIT : flags;
    const ssize_t n = when_ready(
        STDIN_FILENO, POLLIN, [&message, asked] { return ::recvmsg(STDIN_FILENO, &message, asked); },
        low_water_mark ? retry_interval : no_timeout);
    return {n, n >= 0 && (message.msg_flags & MSG_TRUNC) != 0};
}

// What poll says of standard input at once, without waiting; -1 where
// poll is refused.
int events_now(short events)
{
    pollfd watched{STDIN_FILENO, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready < 0 ? -1 : watched.revents;
}

// A read of no bytes from a socket of records is a record of no bytes
// while the sender is there, and the end once it has shut down, or the
// socket was shut down for reading: poll tells which. Where poll is
// refused, it is the end, as it is to any plain reader.
bool sender_is_gone()
{
    const int events = events_now(POLLRDHUP);
    return events < 0 || (events & (POLLRDHUP | POLLHUP)) != 0;
}

// Whether another record is queued already; where poll is refused, none
// is, as far as greet can tell.
bool record_is_waiting()
{
    const int events = events_now(POLLIN);
    return events > 0 && (events & POLLIN) != 0;
}

// One recvmsg of at most a byte into the buffer: from a socket of records,
// a whole record, the rest of it dropped.
ssize_t receive_a_byte(bool low_water_mark)
{
    std::array<iovec, 1> byte{{{input_kind::buffer.data(), 1}}};
    return receive(byte, 0, low_water_mark).bytes;
}

// Takes the record of no bytes just peeked at. Into a byte's room, not
// none: qemu-user answers a recvmsg into no buffers with 0 without making
// it. A byte taken means another reader took the empty record first, and
// greet a record it never looked at.
bool take_empty_record()
{
    const ssize_t n = receive_a_byte(false);
    if (n > 0) {
        errno = EIO;
    }
    return n == 0;
}

// Waits, where a read would wait in the kernel for a low-water mark, until
// bytes are waiting or the stream has ended: poll too waits for the mark,
// so it is asked again on the short timer. Where FIONREAD or poll is
// refused, it waits no more, and the read waits as a plain reader's would.
void wait_past_low_water_mark()
{
    while (input_kind::bytes_waiting() == 0 && !sender_is_gone()) {
        (void)wait_until_ready(STDIN_FILENO, POLLIN, retry_interval); // failing, the read reports it
    }
}

} // namespace

Input socket_input()
{
    using enum input_kind::SocketReading;
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        // Neither its type nor a peek offset can be asked: read what is
        // waiting and no more, since a low-water mark may be set too.
        return Input{input_kind::Socket{.reading = unpeeked_records, .low_water_mark = true}};
    }
    const bool stream = type == SOCK_STREAM;
    const bool datagrams = type == SOCK_DGRAM;
    if (peek_offset() != PeekOffset::none) {
        if (stream) {
            return Input{
                input_kind::Socket{.reading = stream_a_byte_at_a_time, .low_water_mark = has_low_water_mark()}};
        }
        return Input{input_kind::Socket{.reading = unpeeked_records, .datagrams = datagrams}};
    }
    if (stream) {
        return Input{input_kind::Socket{.reading = peeked_stream, .low_water_mark = has_low_water_mark()}};
    }
    return Input{input_kind::Socket{.reading = peeked_records, .datagrams = datagrams}};
}

namespace input_kind {

// As many bytes as a read (recvmsg refused) may ask for without waiting for
// a low-water mark: those waiting, once some are, since a byte could be cut
// from a record of a socket whose type could not be told. Where FIONREAD is
// refused, a buffer's worth.
std::size_t Socket::bytes_to_ask_for() const
{
    if (!low_water_mark) {
        return buffer.size();
    }
    wait_past_low_water_mark();
    const int waiting = input_kind::bytes_waiting();
    return waiting > 0 ? std::min(static_cast<std::size_t>(waiting), buffer.size()) : buffer.size();
}

// Peeks at the bytes of the record, or of the stream, after those already
// used of it. MSG_PEEK always starts at the front, so the bytes used go into
// the buffer too, a buffer's worth at a time, each over the last, and the
// bytes after them last: the buffer then holds those. Returns how many
// there are, and notes whether the record goes on past them.
ssize_t Socket::peek()
{
    static std::array<iovec, most_buffers> into{};
    const std::size_t skipped = used_of_record / buffer.size();
    if (skipped >= into.size()) {
        errno = EMSGSIZE;
        return -1;
    }
    for (std::size_t i = 0; i < skipped; ++i) {
        into[i] = {buffer.data(), buffer.size()};
    }
    into[skipped] = {buffer.data(), buffer.size()};
    const Received peeked = receive(std::span{into}.first(skipped + 1), MSG_PEEK, low_water_mark);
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

// Reads a record, or what a socket of untold type has waiting, noting
// whether part of a record was dropped. Without recvmsg, read cannot tell:
// a full buffer may have been cut from a longer record.
ssize_t Socket::read_record()
{
    if (!recvmsg_refused) {
        std::array<iovec, 1> into{{{buffer.data(), buffer.size()}}};
        const Received received = receive(into, 0, low_water_mark);
        if (received.bytes >= 0 || !is_refused(errno)) {
            record_goes_on = received.cut_short;
            return received.bytes;
        }
        recvmsg_refused = true;
    }
    const ssize_t n = read_standard_input(bytes_to_ask_for());
    record_goes_on = n >= 0 && static_cast<std::size_t>(n) == buffer.size();
    return n;
}

ssize_t Socket::look_ahead()
{
    using enum SocketReading;
    for (;;) {
        ssize_t n = 0;
        switch (reading) {
        case peeked_stream:
        case peeked_records:
            n = peek();
            if (n < 0 && used_of_record == 0 && is_refused(errno)) {
                // A seccomp profile refuses recvmsg: read as a plain reader
                // of this type would.
                recvmsg_refused = true;
                reading = reading == peeked_stream ? stream_a_byte_at_a_time : unpeeked_records;
                continue;
            }
            break;
        case stream_a_byte_at_a_time:
            return read_a_byte();
        case unpeeked_records:
            n = read_record();
            break;
        }
        if (n != 0 || reading == peeked_stream || sender_is_gone()) {
            return n; // on a stream, 0 is always the end
        }
        // A record of no bytes while the sender is there: no end. Read, it
        // is gone already; peeked, it is taken here, and the next one
        // waited for.
        if (reading == peeked_records && !take_empty_record()) {
            return -1;
        }
        // The kernel tells a reader of datagrams of no hang-up: a datagram
        // of no bytes with none queued behind it is the end, as it is to
        // any reader; one with more behind it is none.
        if (datagrams && !record_is_waiting()) {
            return 0;
        }
    }
}

// A stream read a byte at a time: with recvmsg, which need not wait for a
// low-water mark, or, where it is refused, with read.
ssize_t Socket::read_a_byte()
{
    if (!recvmsg_refused) {
        const ssize_t n = receive_a_byte(low_water_mark);
        if (n >= 0 || !is_refused(errno)) {
            return n;
        }
        recvmsg_refused = true;
    }
    if (low_water_mark) {
        wait_past_low_water_mark();
    }
    return read_standard_input(1);
}

bool Socket::take(std::size_t count, std::size_t left)
{
    using enum SocketReading;
    switch (reading) {
    case stream_a_byte_at_a_time:
        return true; // taken as looked at
    case unpeeked_records:
        if (record_goes_on && left == 0) {
            errno = EMSGSIZE; // the word may go on in the part of its record that was dropped
            return false;
        }
        return true;
    case peeked_stream:
        return read_standard_input_seen(count);
    case peeked_records:
        break;
    }
    if (record_goes_on && left == 0 && count > 0) {
        // All of it used, and the word may go on in the record: the next
        // look-ahead looks further in, and nothing is taken yet.
        used_of_record += count;
        return true;
    }
    if (used_of_record > 0) {
        // The record is longer than the buffer: one read of a byte takes
        // it whole.
        used_of_record = 0;
        return receive_a_byte(false) >= 0;
    }
    return read_standard_input_seen(count);
}

} // namespace input_kind
} // namespace greet
