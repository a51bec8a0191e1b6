// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a socket of records (sequenced packets or datagrams), as
// a service manager or inetd hands it over: the word is never cut short
// with the rest of a record, and every record after the one the word ends
// in stays for the next reader.

#include "run_greet.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace greet_test {
namespace {

using child_process::Fd;

// Longer than greet's buffer of 256 KiB.
constexpr std::size_t past_the_buffer = std::size_t{300} * 1024;

struct RecordCase {
    const char *label;
    std::vector<std::string> records; // sent before greet starts
    std::string name;
    std::vector<std::string> left; // the records the next reader gets
};

struct SocketType {
    const char *label;
    int type;
};

// One end of a pair of sockets of `type`, which greet reads, and the other,
// which the test sends from. The test keeps greet's end too, to read what
// greet left.
struct SocketPair {
    Fd greets;
    Fd sends;
};

SocketPair socket_pair(int type)
{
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

// Sends each record; false, with errno set, where the socket cannot take
// one that long.
bool send_records(int to, const std::vector<std::string> &records)
{
    return std::ranges::all_of(records, [to](const std::string &record) {
        return ::send(to, record.data(), record.size(), 0) == static_cast<ssize_t>(record.size());
    });
}

// Every record waiting in `from`, without waiting for more.
std::vector<std::string> records_waiting(int from)
{
    std::vector<std::string> records;
    std::string record(2 * past_the_buffer, '\0');
    for (;;) {
        const ssize_t n = ::recv(from, record.data(), record.size(), MSG_DONTWAIT);
        if (n < 0) {
            return records;
        }
        records.emplace_back(record.data(), static_cast<std::size_t>(n));
    }
}

// Sends the case's records, runs greet on them and checks what it greeted
// and left; false, with errno set, where the records could not be sent.
bool greets_as_case_says(const RecordCase &c, const SocketType &socket)
{
    SCOPED_TRACE(std::string{c.label} + ", " + socket.label);
    const SocketPair pair = socket_pair(socket.type);
    if (!send_records(pair.sends.get(), c.records)) {
        return false;
    }
    const Outcome outcome = run_greet_reading(pair.greets.get());
    EXPECT_EQ(outcome.out, greeting(c.name));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(records_waiting(pair.greets.get()), c.left);
    return true;
}

TEST(RecordSocket, GivesTheWholeWordAndLeavesTheRecordsAfterTheOneItEndsIn)
{
    const std::string blanks_past_the_buffer(past_the_buffer, ' ');
    const std::string word_past_the_buffer(past_the_buffer, 'w');
    const std::vector<RecordCase> cases = {
        {"blank records before the word", {"\n", "  \t", "Ada rest", "next"}, "Ada", {"next"}},
        {"a word across records", {"A", "d", "a", " rest", "next"}, "Ada", {" rest", "next"}},
        {"a word ending inside a record with more after it", {"Ada rest\n", "next"}, "Ada", {"next"}},
        {"blanks past the buffer, then the word, in one record",
         {blanks_past_the_buffer + "Ada rest", "Bob"},
         "Ada",
         {"Bob"}},
        {"a word past the buffer in one record",
         {word_past_the_buffer + " rest", "Bob"},
         word_past_the_buffer.substr(0, 19),
         {"Bob"}},
        {"a word past the buffer, ending in the next record",
         {"\n" + word_past_the_buffer, "www rest", "Bob"},
         word_past_the_buffer.substr(0, 19),
         {"Bob"}},
    };
    std::vector<std::string> not_sent;
    for (const SocketType socket :
         {SocketType{"sequenced packets", SOCK_SEQPACKET}, SocketType{"datagrams", SOCK_DGRAM}}) {
        for (const auto &c : cases) {
            if (!greets_as_case_says(c, socket)) {
                not_sent.push_back(std::string{c.label} + ", " + socket.label + ": " + std::strerror(errno));
            }
        }
    }
    if (!not_sent.empty()) {
        GTEST_SKIP() << "the other rows passed; these did not run, since this machine's sockets take no record "
                        "that long: "
                     << testing::PrintToString(not_sent);
    }
}

// Where the socket's type cannot be asked (getsockopt refused), greet
// peeks and reads what it used all the same, which is right for a stream
// and for records alike.
TEST(RecordSocket, WhoseTypeCannotBeToldGivesTheWholeWord)
{
    const std::vector<std::pair<SocketType, std::vector<std::string>>> cases = {
        {{"sequenced packets", SOCK_SEQPACKET}, {"next"}},
        {{"datagrams", SOCK_DGRAM}, {"next"}},
        {{"a stream", SOCK_STREAM}, {" rest\nnext"}},
    };
    for (const auto &[socket, left] : cases) {
        SCOPED_TRACE(socket.label);
        const SocketPair pair = socket_pair(socket.type);
        ASSERT_TRUE(send_records(pair.sends.get(), {"Ada rest\n", "next"}));
        const Outcome outcome = run_greet_reading(pair.greets.get(), failing_call("getsockopt:error=ENOTSOCK"));
        EXPECT_EQ(outcome.out, greeting("Ada"));
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(records_waiting(pair.greets.get()), left);
    }
}

} // namespace
} // namespace greet_test
