// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "sockets.hpp"

#include "input.hpp"

#include <sys/socket.h>

namespace greet {
namespace {

bool has_peek_offset()
{
    int peek_offset = -1;
    socklen_t length = sizeof peek_offset;
    return ::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &peek_offset, &length) == 0 && peek_offset >= 0;
}

} // namespace

// Only a stream can be peeked into and then taken from in part.
Input socket_input()
{
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        return Input{input_kind::UntoldSocket{}};
    }
    if (type != SOCK_STREAM) {
        return Input{input_kind::DatagramSocket{}};
    }
    if (has_peek_offset()) {
        return Input{input_kind::StreamSocketWithPeekOffset{}};
    }
    return Input{input_kind::StreamSocket{}};
}

namespace input_kind {

ssize_t StreamSocket::look_ahead()
{
    return when_input_ready([] { return ::recv(STDIN_FILENO, buffer.data(), buffer.size(), MSG_PEEK); });
}

bool StreamSocket::take(std::size_t count, std::size_t /*left*/) { return read_standard_input_seen(count); }

} // namespace input_kind
} // namespace greet
