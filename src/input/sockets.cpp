// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "sockets.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <optional>
#include <span>

namespace greet {
namespace {

// The option's value; nothing where it cannot be asked.
std::optional<int> socket_option(Question question, int name)
{
    int value = 0;
    socklen_t length = sizeof value;
    const int asked = ask(
        question, [name, &value, &length] { return ::getsockopt(STDIN_FILENO, SOL_SOCKET, name, &value, &length); });
    if (asked != 0) {
        return std::nullopt;
    }
    return value;
}

SocketType socket_type()
{
    switch (socket_option(Question::socket_type, SO_TYPE).value_or(-1)) {
    case -1:
        return SocketType::untold;
    case SOCK_STREAM:
        return SocketType::stream;
    default:
        return SocketType::records;
    }
}

// A family without peek offsets answers EOPNOTSUPP (TCP before Linux 6.9),
// a kernel without them ENOPROTOOPT.
bool has_peek_offset()
{
    int offset = -1;
    socklen_t length = sizeof offset;
    const int asked = ask(Question::peek_offset, [&offset, &length] {
        return ::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, &length);
    });
    if (asked != 0) {
        return asked == refused || (errno != EOPNOTSUPP && errno != ENOPROTOOPT);
    }
    return offset >= 0;
}

// The socket's address family: where SO_DOMAIN cannot be asked (a profile
// that refuses getsockopt), the family of its name.
int socket_domain()
{
    if (const std::optional<int> domain = socket_option(Question::socket_domain, SO_DOMAIN)) {
        return *domain;
    }
    sockaddr_storage name{};
    socklen_t length = sizeof name;
    auto *const address = reinterpret_cast<sockaddr *>(&name);
    if (ask(Question::socket_name, [address, &length] { return ::getsockname(STDIN_FILENO, address, &length); }) != 0) {
        return -1;
    }
    return name.ss_family;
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
    return type != SocketType::records && socket_option(Question::low_water_mark, SO_RCVLOWAT).value_or(2) > 1 &&
           socket_domain() != AF_UNIX;
}

} // namespace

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

namespace {

// The most buffers one recvmsg fills (the kernel's UIO_MAXIOV): a record is
// peeked into up to this many buffers' worth, 256 MiB, far past the
// largest the kernel's socket buffers hold.
constexpr std::size_t most_buffers = 1024;

struct Received {
    ssize_t bytes;
    bool cut_short; // MSG_TRUNC: the record went on past the buffers
};

// One recvmsg into `into`, waiting where the socket is non-blocking, on a
// RetryTimer where `on_timer` says so.
Received receive(std::span<iovec> into, int flags, bool on_timer = false)
{
    msghdr message{};
    message.msg_iov = into.data();
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(into.size()); // an int in musl
    const Question question = (flags & MSG_PEEK) != 0 ? Question::peek : Question::receive;
    const ssize_t n = input_way::when_input_ready(
        [question, &message, flags] {
            return ask(question, [&message, flags] { return ::recvmsg(STDIN_FILENO, &message, flags); });
        },
        on_timer);
    return {n, n >= 0 && (message.msg_flags & MSG_TRUNC) != 0};
}

// One recvmsg of at most a byte into the buffer: from a socket of records,
// a whole record, the rest of it dropped.
Received receive_a_byte()
{
    std::array<iovec, 1> byte{{{input_way::buffer.data(), 1}}};
    return receive(byte, 0);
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

namespace input_way {

// Peeks at the bytes of the record, or of the stream, after those already
// used of it. MSG_PEEK always starts at the front, so the bytes used go into
// the buffer too, a buffer's worth at a time, each over the last, and the
// bytes after them last: the buffer then holds those. Returns how many
// there are, and notes whether the record goes on past them. Where a peek
// in the kernel would wait for a low-water mark, none waits there: a peek
// takes what is waiting (MSG_DONTWAIT), and while nothing is, asks again
// on a RetryTimer; where nothing can wait or sleep, it waits in the kernel
// after all, for the mark, as a plain reader's read does.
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
    const std::span<iovec> buffers = std::span{into}.first(skipped + 1);
    Received peeked = receive(buffers, low_water_mark ? MSG_PEEK | MSG_DONTWAIT : MSG_PEEK, low_water_mark);
    if (low_water_mark && peeked.bytes == -1 && errno == EAGAIN) {
        peeked = receive(buffers, MSG_PEEK);
    }
    if (peeked.bytes < 0) {
        return peeked.bytes;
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
    if (n == refused && used_of_record > 0) {
        return -1; // too late to read otherwise: part of the record is used
    }
    if (n == 0 && records) {
        return take_empty_record();
    }
    return n;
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
        if (low_water_mark) {
            wait_past_low_water_mark();
        }
        const Received byte = receive_a_byte();
        record_goes_on = byte.cut_short;
        records = byte.cut_short;
        return byte.bytes;
    }
    const Received received = receive_record();
    record_goes_on = received.cut_short;
    return received.bytes;
}

} // namespace input_way
} // namespace greet
