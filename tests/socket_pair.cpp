// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "socket_pair.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>

namespace greet_test {

using child_process::Fd;

SocketPair socket_pair(int type)
{
    // ends[0] becomes greet's end and ends[1] the sender's, in the order SocketPair declares them.
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        child_process::fail_system("socketpair");
    }
    SocketPair pair{Fd{ends[0]}, Fd{ends[1]}};
    // Room for a record longer than greet's buffer: the kernel doubles the
    // size asked for, up to twice net.core.wmem_max (about 416 KiB by
    // default), which an unprivileged sender may have.
    const int room = 1 << 20;
    (void)::setsockopt(pair.sends.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    return pair;
}

namespace {

// A TCP connection on the loopback `address` of `family`; none where
// nothing can listen there (no IPv6 loopback, say).
template <typename Address> std::optional<SocketPair> tcp_connection_on(int family, Address address)
{
    const int made = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (made < 0) {
        return std::nullopt;
    }
    const Fd listening{made};
    socklen_t length = sizeof address;
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the socket API takes its addresses so
    if (::bind(listening.get(), reinterpret_cast<sockaddr *>(&address), length) != 0) {
        return std::nullopt;
    }
    if (::listen(listening.get(), 1) != 0 ||
        ::getsockname(listening.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        child_process::fail_system("listen or getsockname");
    }
    Fd sends{::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (::connect(sends.get(), reinterpret_cast<sockaddr *>(&address), length) != 0) {
        child_process::fail_system("connect");
    }
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    Fd greets{::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC)};
    return SocketPair{std::move(greets), std::move(sends)};
}

} // namespace

SocketPair tcp_connection()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto connection = tcp_connection_on(AF_INET, address);
    if (!connection) {
        child_process::fail_system("bind on the IPv4 loopback");
    }
    return std::move(*connection);
}

std::optional<SocketPair> tcp6_connection()
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    return tcp_connection_on(AF_INET6, address);
}

bool send_records(int to, const std::vector<std::string> &records)
{
    // all_of stops at the first send that fails or falls short, so later records are not sent and
    // errno is still that send's. An empty record counts as sent, since send returns 0 for it.
    return std::ranges::all_of(records, [to](const std::string &record) {
        return ::send(to, record.data(), record.size(), 0) == static_cast<ssize_t>(record.size());
    });
}

namespace {

bool sender_is_gone(int from)
{
    pollfd watched{from, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP)) != 0;
}

} // namespace

std::vector<std::string> records_waiting(int from)
{
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(from, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        child_process::fail_system("getsockopt SO_TYPE");
    }
    std::vector<std::string> records;
    std::string record(2 * past_the_buffer, '\0');
    for (;;) {
        const ssize_t n = ::recv(from, record.data(), record.size(), MSG_DONTWAIT);
        if (n < 0 || (n == 0 && (type == SOCK_STREAM || sender_is_gone(from)))) {
            break; // a sender gone makes every read of records an empty one
        }
        records.emplace_back(record.data(), static_cast<std::size_t>(n));
    }
    if (type == SOCK_STREAM && records.size() > 1) {
        std::string whole;
        for (const auto &part : records) {
            whole += part;
        }
        return {whole};
    }
    return records;
}

void send_once_greet_waits(pid_t greet, const SocketPair &pair, const std::vector<std::string> &pieces)
{
    for (const auto &piece : pieces) {
        wait_until_greet_waits(greet, pair.greets.get());
        if (!send_records(pair.sends.get(), {piece})) {
            child_process::fail_system("send");
        }
    }
}

void expect_greeted_leaving(const Outcome &outcome, const std::string &name, const SocketPair &pair,
                            const std::vector<std::string> &left)
{
    expect_run(outcome, {greeting(name), "", 0});
    EXPECT_EQ(records_waiting(pair.greets.get()), left);
}

SocketPair udp_pair()
{
    std::array<Fd, 2> ends = {Fd{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)},
                              Fd{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)}};
    std::array<sockaddr_in, 2> addresses{};
    for (std::size_t i = 0; i < ends.size(); ++i) {
        addresses.at(i).sin_family = AF_INET;
        addresses.at(i).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addresses.at(i);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets interface takes any address this way
        auto *address = reinterpret_cast<sockaddr *>(&addresses.at(i));
        if (::bind(ends.at(i).get(), address, length) != 0 || ::getsockname(ends.at(i).get(), address, &length) != 0) {
            child_process::fail_system("bind");
        }
    }
    for (std::size_t i = 0; i < ends.size(); ++i) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): as above
        const auto *other = reinterpret_cast<const sockaddr *>(&addresses.at(1 - i));
        if (::connect(ends.at(i).get(), other, sizeof addresses.at(1 - i)) != 0) {
            child_process::fail_system("connect");
        }
    }
    return {std::move(ends[0]), std::move(ends[1])};
}

} // namespace greet_test
