// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "sockets.hpp"

#include "input.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>

namespace greet {
namespace {

bool has_peek_offset()
{
    int peek_offset = -1;
    socklen_t length = sizeof peek_offset;
    return ::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &peek_offset, &length) == 0 && peek_offset >= 0;
}

// The most buffers one recvmsg fills (the kernel's UIO_MAXIOV): a record is
// peeked into up to this many buffers' worth, 256 MiB, far past the
// largest the kernel's socket buffers hold.
constexpr std::size_t most_buffers = 1024;

} // namespace

// Where the type cannot be told, a peek and a read of what was used is
// still right, for a stream and for records alike; a peek offset could not
// be asked either, and is taken to be unset, as it is unless the reader set
// it.
Input socket_input()
{
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        return Input{input_kind::UntoldSocket{}};
    }
    if (has_peek_offset()) {
        if (type == SOCK_STREAM) {
            return Input{input_kind::StreamSocketWithPeekOffset{}};
        }
        return Input{input_kind::RecordSocketWithPeekOffset{}};
    }
    if (type == SOCK_STREAM) {
        return Input{input_kind::StreamSocket{}};
    }
    return Input{input_kind::RecordSocket{.datagrams = type == SOCK_DGRAM}};
}

namespace input_kind {

// Peeks at the bytes of the record, or of the stream, after those already
// used of it. MSG_PEEK always starts at the front, so the bytes used go into
// the buffer too, a buffer's worth at a time, each over the last, and the
// bytes after them last: the buffer then holds those. Returns how many
// there are, and notes whether the record goes on past them.
ssize_t PeekedSocket::peek()
{
    static std::array<iovec, most_buffers> into{};
    const std::size_t skipped = used_of_record / buffer.size();
    if (skipped >= into.size()) {
        errno = EMSGSIZE;
        return -1;
    }
    for (std::size_t i = 0; i <= skipped; ++i) {
        into[i] = {buffer.data(), buffer.size()};
    }
    msghdr message{};
    message.msg_iov = into.data();
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(skipped + 1); // an int in musl
    const ssize_t n = when_input_ready([&message] { return ::recvmsg(STDIN_FILENO, &message, MSG_PEEK); });
    if (n < 0) {
        return n;
    }
    // Only a record is ever cut short, and only where it is longer than
    // the buffers.
    record_goes_on = (message.msg_flags & MSG_TRUNC) != 0;
    if (used_of_record > 0 && static_cast<std::size_t>(n) <= used_of_record) {
        errno = EIO; // another reader took the record greet was looking at
        return -1;
    }
    return n - static_cast<ssize_t>(used_of_record);
}

ssize_t PeekedSocket::look_ahead()
{
    for (;;) {
        const ssize_t n = peek();
        if (n != 0 || !datagrams) {
            return n; // on a stream or sequenced packets, 0 is the end
        }
        // A datagram of no bytes: it goes, and the next one is waited for.
        if (when_input_ready([] { return ::recv(STDIN_FILENO, buffer.data(), 0, 0); }) < 0) {
            return -1;
        }
    }
}

bool PeekedSocket::take(std::size_t count, std::size_t left)
{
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
        return when_input_ready([] { return ::recv(STDIN_FILENO, buffer.data(), 1, 0); }) >= 0;
    }
    return read_standard_input_seen(count);
}

} // namespace input_kind
} // namespace greet
