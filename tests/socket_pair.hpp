// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Sockets for greet to read: a connected pair of any type, with room for
// records longer than greet's buffer, and what greet left in them.
#pragma once

#include "child_process.hpp"
#include "run_greet.hpp"

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace greet_test {

// Longer than greet's buffer of 256 KiB.
inline constexpr std::size_t past_the_buffer = std::size_t{300} * 1024;

// greet's buffer: a record or word of exactly its size.
inline constexpr std::size_t greets_buffer = std::size_t{256} * 1024;

struct SocketType {
    const char *label;
    int type;
};

// One end of a connected pair, which greet reads, and the other, which the
// test sends from. The test keeps greet's end too, to read what greet left.
struct SocketPair {
    child_process::Fd greets;
    child_process::Fd sends;
};

// An AF_UNIX pair of `type`, with room for a record longer than greet's
// buffer where this machine allows it.
SocketPair socket_pair(int type);

// Two ends of a TCP connection on the loopback, greet's accepted.
SocketPair tcp_connection();

// The same over IPv6's loopback; none where this machine has none.
std::optional<SocketPair> tcp6_connection();

// A UDP socket connected to another on the loopback: greet's, and the
// sender's.
SocketPair udp_pair();

// Sends each record (each a part of the stream, on a stream socket); false,
// with errno set, where the socket cannot take one that long.
bool send_records(int to, const std::vector<std::string> &records);

// Every record waiting in `from`, without waiting for more; of a stream,
// what is waiting as one.
std::vector<std::string> records_waiting(int from);

// Sends each of `pieces` on `pair` once greet (`greet`, the process) has
// taken everything sent before and waits.
void send_once_greet_waits(pid_t greet, const SocketPair &pair, const std::vector<std::string> &pieces);

// greet, reading `pair`, ended as `outcome` says: it greeted `name` with
// status 0, said nothing, did not hang, and left `left`.
void expect_greeted_leaving(const Outcome &outcome, const std::string &name, const SocketPair &pair,
                            const std::vector<std::string> &left);

} // namespace greet_test
