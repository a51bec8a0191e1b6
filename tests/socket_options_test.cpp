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
    Expected expected;
    std::vector<std::string> left; // the records, or of a stream the bytes, the next reader gets
};

// Where greet must not peek (a peek offset is set, or cannot be asked) or
// cannot (recvmsg refused), it reads as a plain reader would: a stream a
// byte at a time, records a record at a time. A record cut short before the
// word has ended is a read error.
struct UnpeekedSetting {
    std::string label;
    int peek_offset;                   // set on greet's end before it starts; -1 for none
    std::vector<std::string> launcher; // strace refusing a call, if any
    std::vector<std::string> stream_left;
    // Its type untold, a holder's peek offset may be set, so greet never
    // peeks: it reads a byte at a time, and a record that went on past the
    // first byte read, before the word had ended, is a read error.
    bool type_untold = false;
};

// "abc def\n", then "next": what the next reader gets of a stream differs
// by how the setting lets greet read it.
std::vector<UnpeekedCase> unpeeked_cases(const UnpeekedSetting &setting)
{
    const std::string long_blanks_then_word = std::string(greets_buffer + 10, ' ') + "first rest";
    std::vector<UnpeekedCase> cases = {
        {"two words", SOCK_STREAM, {"abc def\n", "next"}, {greeting("abc"), "", 0}, setting.stream_left},
    };
    const Expected cut_short{"", diagnostic("read", EMSGSIZE), 1};
    const bool untold = setting.type_untold;
    for (const int type : {SOCK_SEQPACKET, SOCK_DGRAM}) {
        const std::vector<UnpeekedCase> of_records = {
            {"two words", type, {"abc def\n", "next"}, untold ? cut_short : Expected{greeting("abc"), "", 0}, {"next"}},
            untold ? UnpeekedCase{"an empty record inside the word, its first record cut short",
                                  type,
                                  {"ab", "", "cd e", "next"},
                                  cut_short,
                                  {"", "cd e", "next"}}
                   : UnpeekedCase{"an empty record inside the word: the end",
                                  type,
                                  {"ab", "", "cd e", "next"},
                                  {greeting("ab"), "", 0},
                                  {"cd e", "next"}},
            {"records of a byte each", type, {"A", "d", "a", " ", "next"}, {greeting("Ada"), "", 0}, {"next"}},
            {"a record longer than the buffer, the word in what is cut off",
             type,
             {long_blanks_then_word, "second rest"},
             {"", diagnostic("read", EMSGSIZE), 1},
             {"second rest"}},
            {"a record longer than the buffer, the word before what is cut off",
             type,
             {"Ada " + std::string(past_the_buffer, 'x'), "next"},
             untold ? cut_short : Expected{greeting("Ada"), "", 0},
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
    expect_run(run_greet_reading(pair.greets.get(), setting.launcher), c.expected);
    EXPECT_EQ(records_waiting(pair.greets.get()), c.left);
    return true;
}

TEST(SocketOptions, WhereGreetMustNotOrCannotPeekItReadsAsAPlainReaderAndNeverGivesAnotherWord)
{
    const std::vector<std::string> a_byte_at_a_time = {"def\nnext"};
    std::vector<UnpeekedSetting> settings = {
        {"a holder's peek offset at 2", 2, {}, a_byte_at_a_time},
        // Neither the type nor the offset can be asked.
        {"a holder's peek offset at 2, getsockopt refused", 2, failing_call("getsockopt:error=EPERM"), a_byte_at_a_time,
         true},
        {"getsockopt refused", -1, failing_call("getsockopt:error=ENOSYS"), a_byte_at_a_time, true},
    };
    for (const char *error : refusal_answers) {
        settings.push_back({std::string{"recvmsg refused with "} + error, -1,
                            failing_call("recvmsg:error=" + std::string{error}), a_byte_at_a_time});
    }
    settings.push_back(
        {"a holder's peek offset at 2, recvmsg refused", 2, failing_call("recvmsg:error=EPERM"), a_byte_at_a_time});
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

// A holder's peek offset that greet cannot ask (getsockopt refused): greet
// never peeks, so an offset past every byte queued cannot keep it waiting
// on a peek that sees nothing, and one inside the queue is left where a
// plain reader's reads leave it, each byte or record read moving it back
// by its length.
struct UnaskedOffsetCase {
    const char *label;
    SocketPair (*make)();
    bool records;
};

// False, with errno set, where the offset cannot be set here (TCP before
// Linux 6.9).
bool leaves_an_unasked_offset_as_a_plain_reader(const UnaskedOffsetCase &c, int offset)
{
    SCOPED_TRACE(std::string{c.label} + ", a holder's peek offset at " + std::to_string(offset));
    const SocketPair pair = c.make();
    if (::setsockopt(pair.greets.get(), SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) != 0) {
        return false;
    }
    const std::vector<std::string> sent = c.records ? std::vector<std::string>{"A", "d", "a", " ", "rest"}
                                                    : std::vector<std::string>{"Ada rest next more\n"};
    EXPECT_TRUE(send_records(pair.sends.get(), sent));
    expect_run(run_greet_reading(pair.greets.get(), failing_call("getsockopt:error=EPERM")), {greeting("Ada"), "", 0});
    int left_at = -1;
    socklen_t length = sizeof left_at;
    EXPECT_EQ(::getsockopt(pair.greets.get(), SOL_SOCKET, SO_PEEK_OFF, &left_at, &length), 0);
    EXPECT_EQ(left_at, offset - 4) << "greet's reads of \"Ada \" moved the offset otherwise than a plain reader's";
    return true;
}

TEST(SocketOptions, WhereAPeekOffsetCannotBeAskedGreetNeverPeeks)
{
    const std::vector<UnaskedOffsetCase> cases = {
        {"AF_UNIX stream", [] { return socket_pair(SOCK_STREAM); }, false},
        {"sequenced packets", [] { return socket_pair(SOCK_SEQPACKET); }, true},
        {"AF_UNIX datagrams", [] { return socket_pair(SOCK_DGRAM); }, true},
        {"TCP", tcp_connection, false},
        {"UDP", udp_pair, true},
    };
    std::vector<std::string> skipped;
    for (const auto &c : cases) {
        for (const int offset : {100, 6}) {
            if (!leaves_an_unasked_offset_as_a_plain_reader(c, offset)) {
                skipped.push_back(std::string{c.label} + ": " + std::strerror(errno));
            }
        }
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "the other rows passed; no peek offset can be set here on "
                     << ::testing::PrintToString(skipped);
    }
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
// waiting wait for that many bytes, and TCP wakes a reader, and poll says
// it may read, only once that many are there; a plain reader of a byte
// does not wait for it where the bytes are there already, and greet waits
// for it nowhere: once the byte after the word is there, it greets, also
// where that byte comes only once greet waits. Where the mark or the type
// cannot be asked (getsockopt refused), the mark may be set.
struct LowWaterCase {
    const char *label;
    SocketPair (*make)();
    int mark;
    std::vector<std::string> launcher;
    std::string before;                        // sent before greet starts
    std::vector<std::string> once_greet_waits; // each sent once greet has taken what came before, and waits
    std::string name;
    std::vector<std::string> left;
    bool sender_shuts_down = false; // once everything is sent
    int peek_offset = -1;           // a holder's SO_PEEK_OFF on greet's end, where 0 or more
};

void expect_greets_past_the_mark(const LowWaterCase &c, SocketPair pair)
{
    SCOPED_TRACE(c.label);
    ASSERT_EQ(::setsockopt(pair.greets.get(), SOL_SOCKET, SO_RCVLOWAT, &c.mark, sizeof c.mark), 0);
    if (c.peek_offset >= 0) {
        ASSERT_EQ(::setsockopt(pair.greets.get(), SOL_SOCKET, SO_PEEK_OFF, &c.peek_offset, sizeof c.peek_offset), 0);
    }
    ASSERT_TRUE(c.before.empty() || send_records(pair.sends.get(), {c.before}));
    const Outcome outcome = run_greet_reading(pair.greets.get(), c.launcher, [&c, &pair](pid_t greet) {
        send_once_greet_waits(greet, pair, c.once_greet_waits);
        if (c.sender_shuts_down) {
            pair.sends.reset();
        }
    });
    expect_greeted_leaving(outcome, c.name, pair, c.left);
}

void expect_greets_past_the_mark(const LowWaterCase &c) { expect_greets_past_the_mark(c, c.make()); }

SocketPair unix_stream() { return socket_pair(SOCK_STREAM); }

TEST(SocketOptions, ALowWaterMarkDoesNotHoldBackAWordThatHasEnded)
{
    const std::string blanks_to_the_buffers_end(greets_buffer - 1, ' ');
    const std::vector<LowWaterCase> cases = {
        {"TCP", tcp_connection, 100, {}, "abc def", {}, "abc", {" def"}},
        {"AF_UNIX stream", unix_stream, 100, {}, "abc def", {}, "abc", {" def"}},
        {"TCP, the word's end sent once greet waits", tcp_connection, 100, {}, "Ad", {"a rest\n"}, "Ada", {" rest\n"}},
        {"AF_UNIX stream, the word's end sent once greet waits",
         unix_stream,
         100,
         {},
         "Ad",
         {"a rest\n"},
         "Ada",
         {" rest\n"}},
        {"TCP, the whole word sent once greet waits", tcp_connection, 100, {}, "", {"abc def"}, "abc", {" def"}},
        // A mark of 2 holds back a read of more than a byte: the word's last
        // byte ends the buffer, the byte after it comes alone; on TCP, that
        // byte, coming once greet waits, wakes no reader of the kernel's.
        {"AF_UNIX stream, a mark of 2", unix_stream, 2, {}, blanks_to_the_buffers_end + "a ", {}, "a", {" "}},
        {"TCP, a mark of 2, the word's end sent once greet waits", tcp_connection, 2, {}, "Ada", {"\n"}, "Ada", {"\n"}},
        // Its type and mark untold: a byte at a time, each peeked at
        // first without waiting for the mark.
        {"TCP, getsockopt refused",
         tcp_connection,
         100,
         failing_call("getsockopt:error=EPERM"),
         "abc def",
         {},
         "abc",
         {"def"}},
        {"TCP, getsockopt refused, the word sent once greet waits",
         tcp_connection,
         100,
         failing_call("getsockopt:error=EPERM"),
         "",
         {"abc def"},
         "abc",
         {"def"}},
        {"AF_UNIX stream, getsockopt and ioctl refused",
         unix_stream,
         100,
         failing_call("getsockopt,ioctl:error=EPERM"),
         "Ada rest\n",
         {},
         "Ada",
         {"rest\n"}},
        // Its mark alone untold (the third question), or how much is
        // waiting (FIONREAD): read as one that has a mark.
        {"TCP, SO_RCVLOWAT refused",
         tcp_connection,
         100,
         failing_call("getsockopt:error=EPERM:when=3"),
         "abc def",
         {},
         "abc",
         {" def"}},
        {"TCP, ioctl refused", tcp_connection, 100, failing_call("ioctl:error=EPERM"), "abc def", {}, "abc", {" def"}},
        // recvmsg refused: read, which would wait in the kernel for the
        // mark, comes only once bytes are waiting.
        {"TCP, recvmsg refused, the word's end sent once greet waits",
         tcp_connection,
         100,
         failing_call("recvmsg:error=EPERM"),
         "Ad",
         {"a rest\n"},
         "Ada",
         {"rest\n"}},
        {"TCP, getsockopt and recvmsg refused, the word's end sent once greet waits",
         tcp_connection,
         100,
         failing_call("getsockopt,recvmsg:error=EPERM"),
         "Ad",
         {"a rest\n"},
         "Ada",
         {"rest\n"}},
    };
    for (const auto &c : cases) {
        expect_greets_past_the_mark(c);
    }
}

// Whether this kernel lets a holder set a peek offset on a TCP socket
// (Linux 6.9 and later).
bool tcp_takes_a_peek_offset()
{
    const SocketPair pair = tcp_connection();
    const int offset = 0;
    return ::setsockopt(pair.greets.get(), SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) == 0;
}

// A holder's peek offset on a TCP stream below its mark: greet reads a byte
// at a time, each once bytes are waiting, and ends once the word has, the
// sender still there, over IPv4 and IPv6, whatever the offset.
TEST(SocketOptions, BelowALowWaterMarkWithAPeekOffsetTheWordEndsOnItsByte)
{
    if (!tcp_takes_a_peek_offset()) {
        GTEST_SKIP() << "this kernel takes no peek offset on a TCP socket (Linux 6.9 and later do)";
    }
    std::vector<std::string> not_run;
    for (const bool ipv6 : {false, true}) {
        if (ipv6 && !tcp6_connection()) {
            not_run.emplace_back("IPv6: this machine has no IPv6 loopback");
            continue;
        }
        for (const int offset : {0, 5}) {
            const LowWaterCase c = {.label = ipv6 ? "TCP over IPv6" : "TCP",
                                    .make = tcp_connection,
                                    .mark = 100,
                                    .launcher = {},
                                    .before = "",
                                    .once_greet_waits = {"Ada", " "},
                                    .name = "Ada",
                                    .left = {},
                                    .peek_offset = offset};
            SCOPED_TRACE("a peek offset of " + std::to_string(offset));
            expect_greets_past_the_mark(c, ipv6 ? *tcp6_connection() : tcp_connection());
        }
    }
    if (!not_run.empty()) {
        GTEST_SKIP() << "the other rows passed; these did not run: " << testing::PrintToString(not_run);
    }
}

// Where recvmsg is refused, a read of a byte comes once bytes are waiting
// (FIONREAD) or poll says the socket is readable: where FIONREAD is
// refused too, at once, and the sender's end makes it readable whatever
// the mark.
TEST(SocketOptions, PastALowWaterMarkWithoutRecvmsgAReadComesOnceItNeedNotWait)
{
    const std::vector<LowWaterCase> cases = {
        {"TCP, recvmsg and ioctl refused",
         tcp_connection,
         10,
         failing_call("recvmsg,ioctl:error=EPERM"),
         "Ada\n",
         {},
         "Ada",
         {}},
        // No end to wake it: the read comes once FIONREAD counts bytes.
        {.label = "TCP, recvmsg refused, the word sent in two pieces once greet waits, the sender still there",
         .make = tcp_connection,
         .mark = 10,
         .launcher = failing_call("recvmsg:error=EPERM"),
         .before = "",
         .once_greet_waits = {"Ada", " rest"},
         .name = "Ada",
         .left = {"rest"}},
        {.label = "TCP, recvmsg refused, the sender shutting down once greet waits",
         .make = tcp_connection,
         .mark = 10,
         .launcher = failing_call("recvmsg:error=EPERM"),
         .before = "",
         .once_greet_waits = {"Ada"},
         .name = "Ada",
         .left = {},
         .sender_shuts_down = true},
    };
    for (const auto &c : cases) {
        expect_greets_past_the_mark(c);
    }
}

// A recvmsg that fails for another reason than a refusal (EIO) is a read
// error, not a reason to read otherwise: nothing is greeted.
void expect_failed_recvmsg_is_a_read_error(int type, int peek_offset)
{
    SCOPED_TRACE(std::string{describe_type(type)} + (peek_offset >= 0 ? ", a peek offset set" : ""));
    const SocketPair pair = socket_pair(type);
    if (peek_offset >= 0) {
        ASSERT_EQ(::setsockopt(pair.greets.get(), SOL_SOCKET, SO_PEEK_OFF, &peek_offset, sizeof peek_offset), 0);
    }
    ASSERT_TRUE(send_records(pair.sends.get(), {"Ada rest", "next"}));
    const Outcome outcome = run_greet_reading(pair.greets.get(), failing_call("recvmsg:error=EIO"));
    expect_run(outcome, {"", diagnostic("read", EIO), 1});
}

// A stream with a peek offset is read with read, and makes no recvmsg.
TEST(SocketOptions, ARecvmsgThatFailsIsAReadError)
{
    expect_failed_recvmsg_is_a_read_error(SOCK_STREAM, -1);
    expect_failed_recvmsg_is_a_read_error(SOCK_SEQPACKET, -1);
    expect_failed_recvmsg_is_a_read_error(SOCK_SEQPACKET, 0);
}

// How greet reads a socket hangs on the kernel's answers to the questions
// it asks first (its type, a peek offset, a low-water mark) and to the
// waits and reads after them: each row gives one answer, refused or faked
// by strace, and what greet must make of it.
struct AnswerCase {
    const char *label;
    int type;
    int peek_offset; // set on greet's end before it starts; -1 for none
    std::vector<std::string> launcher;
    std::vector<std::string> before;           // sent before greet starts
    std::vector<std::string> once_greet_waits; // each sent once greet has taken what came before, and waits
    bool sender_closes;                        // once everything is sent
    std::string name;
    std::vector<std::string> left;
};

// The pair a case's greet reads, its peek offset set and what comes before
// greet starts sent.
SocketPair pair_for(const AnswerCase &c)
{
    SocketPair pair = socket_pair(c.type);
    if (c.peek_offset >= 0 &&
        ::setsockopt(pair.greets.get(), SOL_SOCKET, SO_PEEK_OFF, &c.peek_offset, sizeof c.peek_offset) != 0) {
        child_process::fail_system("setsockopt SO_PEEK_OFF");
    }
    if (!send_records(pair.sends.get(), c.before)) {
        child_process::fail_system("send");
    }
    if (c.sender_closes && c.once_greet_waits.empty()) {
        pair.sends.reset();
    }
    return pair;
}

void expect_read_as_answer_case_says(const AnswerCase &c)
{
    SCOPED_TRACE(std::string{c.label} + ", " + describe_type(c.type));
    SocketPair pair = pair_for(c);
    const Outcome outcome = run_greet_reading(pair.greets.get(), c.launcher, [&c, &pair](pid_t greet) {
        send_once_greet_waits(greet, pair, c.once_greet_waits);
        if (c.sender_closes) {
            pair.sends.reset();
        }
    });
    expect_greeted_leaving(outcome, c.name, pair, c.left);
}

TEST(SocketOptions, EachAnswerToGreetsQuestionsIsReadAsItSays)
{
    const std::vector<AnswerCase> cases = {
        // A family without peek offsets (MPTCP and vsock answer so): a
        // peek sees what a read would, and only the word is taken.
        {"no peek offsets (EOPNOTSUPP)",
         SOCK_STREAM,
         -1,
         failing_call("getsockopt:error=EOPNOTSUPP:when=2"),
         {"abc def\n", "next"},
         {},
         false,
         "abc",
         {" def\nnext"}},
        // The offset alone untold: one may be set, so no peek.
        {"a holder's peek offset at 2, SO_PEEK_OFF refused",
         SOCK_SEQPACKET,
         2,
         failing_call("getsockopt:error=EPERM:when=2"),
         {"abc def\n", "next"},
         {},
         false,
         "abc",
         {"next"}},
        // poll refused, and the sender gone: the end, as to a plain reader.
        {"poll refused, the sender gone",
         SOCK_SEQPACKET,
         -1,
         failing_call(std::string{wait_calls} + ":error=EPERM"),
         {"abc"},
         {},
         true,
         "abc",
         {}},
        // A record of no bytes is the end, the sender still there, also
        // one that comes only once greet waits.
        {"a record of no bytes once greet waits, the sender still there",
         SOCK_SEQPACKET,
         -1,
         {},
         {"A"},
         {""},
         false,
         "A",
         {}},
        // Nothing to ask with: read a byte at a time, as a plain reader
        // reads, each once it is there.
        {"getsockopt and recvmsg refused, the word's end sent once greet waits",
         SOCK_SEQPACKET,
         -1,
         failing_call("getsockopt,recvmsg:error=EPERM"),
         {"a", "b"},
         {"c", " "},
         false,
         "abc",
         {}},
    };
    for (const auto &c : cases) {
        expect_read_as_answer_case_says(c);
    }
}

} // namespace
} // namespace greet_test
