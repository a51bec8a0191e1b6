// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Sockets whose holder set an option (a peek offset, a low-water mark),
// that were shut down for reading, or whose calls a seccomp profile
// refuses: greet gives the whole first word or a read error, never another
// word, and greets wherever a plain reader of the socket would.

#include "run_greet.hpp"
#include "socket_pair.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace greet_test {
namespace {

using child_process::Fd;

struct UnpeekedCase {
    const char *label;
    int type;
    std::vector<std::string> records; // sent before greet starts; the sender stays connected
    std::string out;
    std::string err;
    int exit_status;
    std::vector<std::string> left; // the records, or of a stream the bytes, the next reader gets
};

// Where greet must not peek (a peek offset is set, or cannot be asked) or
// cannot (recvmsg refused), it reads as a plain reader would: a stream a
// byte at a time where its type is known, records a record at a time. A
// record cut short before the word has ended is a read error.
struct UnpeekedSetting {
    std::string label;
    int peek_offset;                   // set on greet's end before it starts; -1 for none
    std::vector<std::string> launcher; // strace refusing a call, if any
    std::vector<std::string> stream_left;
};

// "abc def\n", then "next": what the next reader gets of a stream differs
// by how the setting lets greet read it.
std::vector<UnpeekedCase> unpeeked_cases(const UnpeekedSetting &setting)
{
    const std::string long_blanks_then_word = std::string(greets_buffer + 10, ' ') + "first rest";
    std::vector<UnpeekedCase> cases = {
        {"two words", SOCK_STREAM, {"abc def\n", "next"}, greeting("abc"), "", 0, setting.stream_left},
    };
    for (const int type : {SOCK_SEQPACKET, SOCK_DGRAM}) {
        const std::vector<UnpeekedCase> of_records = {
            {"two words", type, {"abc def\n", "next"}, greeting("abc"), "", 0, {"next"}},
            {"an empty record inside the word", type, {"ab", "", "cd e", "next"}, greeting("abcd"), "", 0, {"next"}},
            {"a record longer than the buffer, the word in what is cut off",
             type,
             {long_blanks_then_word, "second rest"},
             "",
             diagnostic("read", EMSGSIZE),
             1,
             {"second rest"}},
            {"a record longer than the buffer, the word before what is cut off",
             type,
             {"Ada " + std::string(past_the_buffer, 'x'), "next"},
             greeting("Ada"),
             "",
             0,
             {"next"}},
        };
        cases.insert(cases.end(), of_records.begin(), of_records.end());
    }
    return cases;
}

const char *describe_type(int type)
{
    switch (type) {
    case SOCK_STREAM:
        return "a stream";
    case SOCK_SEQPACKET:
        return "sequenced packets";
    default:
        return "datagrams";
    }
}

// False, with errno set, where the records could not be sent.
bool greets_as_unpeeked_case_says(const UnpeekedCase &c, const UnpeekedSetting &setting)
{
    SCOPED_TRACE(std::string{c.label} + ", " + describe_type(c.type) + ", " + setting.label);
    const SocketPair pair = socket_pair(c.type);
    if (setting.peek_offset >= 0 && ::setsockopt(pair.greets.get(), SOL_SOCKET, SO_PEEK_OFF, &setting.peek_offset,
                                                 sizeof setting.peek_offset) != 0) {
        child_process::fail_system("setsockopt SO_PEEK_OFF");
    }
    if (!send_records(pair.sends.get(), c.records)) {
        return false;
    }
    const Outcome outcome = run_greet_reading(pair.greets.get(), setting.launcher);
    EXPECT_FALSE(outcome.killed_after_hang_limit);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.exit_status, c.exit_status);
    EXPECT_EQ(records_waiting(pair.greets.get()), c.left);
    return true;
}

TEST(SocketOptions, WhereGreetMustNotOrCannotPeekItReadsAsAPlainReaderAndNeverGivesAnotherWord)
{
    const std::vector<std::string> a_byte_at_a_time = {"def\nnext"};
    std::vector<UnpeekedSetting> settings = {
        {"a holder's peek offset at 2", 2, {}, a_byte_at_a_time},
        // Neither the type nor the offset can be asked: what is waiting is
        // read, and nothing is promised after the word.
        {"a holder's peek offset at 2, getsockopt refused", 2, failing_call("getsockopt:error=EPERM"), {}},
        {"getsockopt refused", -1, failing_call("getsockopt:error=ENOSYS"), {}},
    };
    for (const char *error : {"EPERM", "EACCES", "ENOSYS"}) {
        settings.push_back({std::string{"recvmsg refused with "} + error, -1,
                            failing_call("recvmsg:error=" + std::string{error}), a_byte_at_a_time});
    }
    std::vector<std::string> not_sent;
    for (const auto &setting : settings) {
        for (const auto &c : unpeeked_cases(setting)) {
            if (!greets_as_unpeeked_case_says(c, setting)) {
                not_sent.push_back(std::string{c.label} + ", " + describe_type(c.type) + ": " + std::strerror(errno));
            }
        }
    }
    if (!not_sent.empty()) {
        GTEST_SKIP() << "the other rows passed; these did not run, since this machine's sockets take no record "
                        "that long: "
                     << testing::PrintToString(not_sent);
    }
}

// A UDP socket connected to another on the loopback: greet's, and the
// sender's.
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

// A socket of records shut down for reading has no more to come, though
// its sender is still there: the last record waiting ends the input, read
// as records are read with a peek offset or without.
struct ShutSocket {
    const char *label;
    SocketPair (*make)();
};

// The socket holding "a" and "b", shut down for reading.
SocketPair shut_holding_a_and_b(const ShutSocket &socket, int peek_offset)
{
    SocketPair pair = socket.make();
    if (!send_records(pair.sends.get(), {"a", "b"})) {
        child_process::fail_system("send");
    }
    if (peek_offset >= 0 &&
        ::setsockopt(pair.greets.get(), SOL_SOCKET, SO_PEEK_OFF, &peek_offset, sizeof peek_offset) != 0) {
        child_process::fail_system("setsockopt SO_PEEK_OFF");
    }
    if (::shutdown(pair.greets.get(), SHUT_RD) != 0) {
        child_process::fail_system("shutdown");
    }
    return pair;
}

void expect_ends_after_what_it_holds(const ShutSocket &socket, int peek_offset)
{
    SCOPED_TRACE(std::string{socket.label} + (peek_offset >= 0 ? ", a peek offset set" : ""));
    const SocketPair pair = shut_holding_a_and_b(socket, peek_offset);
    const Outcome outcome = run_greet_reading(pair.greets.get());
    EXPECT_FALSE(outcome.killed_after_hang_limit);
    EXPECT_EQ(outcome.out, greeting("ab"));
    EXPECT_EQ(outcome.exit_status, 0);
}

TEST(SocketOptions, ASocketShutDownForReadingEndsAfterWhatItHolds)
{
    const std::vector<ShutSocket> sockets = {
        {"sequenced packets", [] { return socket_pair(SOCK_SEQPACKET); }},
        {"AF_UNIX datagrams", [] { return socket_pair(SOCK_DGRAM); }},
        {"UDP datagrams", udp_pair},
    };
    for (const auto &socket : sockets) {
        for (const int peek_offset : {-1, 0}) {
            expect_ends_after_what_it_holds(socket, peek_offset);
        }
    }
}

// A low-water mark (SO_RCVLOWAT) makes a read that asks for more than is
// waiting wait for that many bytes; a plain reader of a byte does not
// wait, and neither does greet once the byte after the word is there.
struct LowWaterCase {
    const char *label;
    SocketPair (*make)();
    std::vector<std::string> launcher;
    std::vector<std::string> left;
};

void expect_greets_at_once(const LowWaterCase &c)
{
    SCOPED_TRACE(c.label);
    const SocketPair pair = c.make();
    const int mark = 100;
    ASSERT_EQ(::setsockopt(pair.greets.get(), SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark), 0);
    ASSERT_TRUE(send_records(pair.sends.get(), {"abc def"}));
    const Outcome outcome = run_greet_reading(pair.greets.get(), c.launcher);
    EXPECT_FALSE(outcome.killed_after_hang_limit) << "greet waited for the low-water mark";
    EXPECT_EQ(outcome.out, greeting("abc"));
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(records_waiting(pair.greets.get()), c.left);
}

TEST(SocketOptions, ALowWaterMarkDoesNotHoldBackAWordThatHasEnded)
{
    const std::vector<LowWaterCase> cases = {
        {"TCP", tcp_connection, {}, {" def"}},
        {"AF_UNIX stream", [] { return socket_pair(SOCK_STREAM); }, {}, {" def"}},
        {"TCP, getsockopt refused", tcp_connection, failing_call("getsockopt:error=EPERM"), {}},
    };
    for (const auto &c : cases) {
        expect_greets_at_once(c);
    }
}

} // namespace
} // namespace greet_test
