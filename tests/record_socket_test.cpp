// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a socket of records (sequenced packets or datagrams), as
// a service manager or inetd hands it over: the word is never cut short
// with the rest of a record, and every record after the one the word ends
// in stays for the next reader. A record of no bytes is the end, whether
// the sender is still connected (as here) or not.

#include "run_greet.hpp"
#include "socket_pair.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace greet_test {
namespace {

struct RecordCase {
    const char *label;
    std::vector<std::string> records; // sent before greet starts
    std::string name;
    std::vector<std::string> left; // the records the next reader gets
};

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
    expect_run(outcome, {greeting(c.name), "", 0});
    EXPECT_EQ(records_waiting(pair.greets.get()), c.left);
    return true;
}

TEST(RecordSocket, GivesTheWholeWordAndLeavesTheRecordsAfterTheOneItEndsIn)
{
    const std::string blanks_past_the_buffer(past_the_buffer, ' ');
    const std::string word_past_the_buffer(past_the_buffer, 'w');
    const std::string word_as_long_as_the_buffer(greets_buffer, 'w');
    const std::vector<RecordCase> cases = {
        {"blank records before the word", {"\n", "  \t", "Ada rest", "next"}, "Ada", {"next"}},
        {"an empty record before the word: the end", {"", "Ada rest", "next"}, "", {"Ada rest", "next"}},
        {"an empty record inside the word: the end", {"ab", "", "cd e", "next"}, "ab", {"cd e", "next"}},
        {"a word across records", {"A", "d", "a", " rest", "next"}, "Ada", {" rest", "next"}},
        {"a word ending inside a record with more after it", {"Ada rest\n", "next"}, "Ada", {"next"}},
        {"blanks past the buffer, then the word, in one record",
         {blanks_past_the_buffer + "Ada rest", "Bob"},
         "Ada",
         {"Bob"}},
        // Looked into a buffer at a time, three times over.
        {"700,000 blanks, then the word, in one record",
         {std::string(700000, ' ') + "Ada rest", "Bob"},
         "Ada",
         {"Bob"}},
        {"a word past the buffer in one record",
         {word_past_the_buffer + " rest", "Bob"},
         word_past_the_buffer.substr(0, 19),
         {"Bob"}},
        {"a word ending on the buffer's last byte but one, in a longer record",
         {std::string(greets_buffer - 4, ' ') + "Ada " + std::string(1000, 'x'), "next"},
         "Ada",
         {"next"}},
        {"a word as long as the buffer, then the rest of its record",
         {word_as_long_as_the_buffer + " rest", "Bob"},
         word_as_long_as_the_buffer.substr(0, 19),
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

// Should another reader take the long record greet is looking into, the
// next peek finds a record no longer than what greet used of the first: a
// read error, with nothing taken, rather than a word put together from two
// records. strace fakes that answer to greet's second peek, as the kernel
// would give it, so that both records are still there after greet.
std::vector<std::size_t> sizes_of(const std::vector<std::string> &records)
{
    std::vector<std::size_t> sizes;
    sizes.reserve(records.size());
    for (const auto &record : records) {
        sizes.push_back(record.size());
    }
    return sizes;
}

// A long record that greet looks into, and a record after it, under
// `launcher`: greet fails with `error` and leaves both. False, with errno
// set, where the records could not be sent.
struct LongRecordFault {
    const char *label;
    std::string first_record;
    std::vector<std::string> launcher;
    int error;
};

bool fails_leaving_both_records(const LongRecordFault &fault, const SocketType &socket)
{
    SCOPED_TRACE(std::string{fault.label} + ", " + socket.label);
    const std::vector<std::string> records = {fault.first_record, "next"};
    const SocketPair pair = socket_pair(socket.type);
    if (!send_records(pair.sends.get(), records)) {
        return false;
    }
    const Outcome outcome = run_greet_reading(pair.greets.get(), fault.launcher);
    expect_run(outcome, {"", diagnostic("read", fault.error), 1});
    EXPECT_EQ(sizes_of(records_waiting(pair.greets.get())), sizes_of(records));
    return true;
}

void expect_fails_leaving_both_records(const LongRecordFault &fault)
{
    for (const SocketType socket :
         {SocketType{"sequenced packets", SOCK_SEQPACKET}, SocketType{"datagrams", SOCK_DGRAM}}) {
        if (!fails_leaving_both_records(fault, socket)) {
            GTEST_SKIP() << "this machine's sockets take no record that long: " << std::strerror(errno);
        }
    }
}

TEST(RecordSocket, ALongRecordTakenByAnotherReaderMeanwhileIsAReadError)
{
    expect_fails_leaving_both_records(
        {"the second peek finds a shorter record", std::string(past_the_buffer, 'w') + " rest",
         failing_call("recvmsg:retval=" + std::to_string(greets_buffer) + ":when=2"), EIO});
}

// Where recvmsg is refused only once greet has looked into a record longer
// than its buffer, it cannot read on as a plain reader without losing
// what it looked at: a read error, with both records left.
TEST(RecordSocket, ARecvmsgRefusedInsideALongRecordIsAReadError)
{
    expect_fails_leaving_both_records({"recvmsg refused on the second peek",
                                       std::string(greets_buffer + 10, ' ') + "Ada rest",
                                       failing_call("recvmsg:error=EPERM:when=2"), EPERM});
}

// A record of no bytes is the end of the input, as it is to any reader,
// on sequenced packets and datagrams alike: whatever is queued behind it,
// whether the sender is still there or gone, and however greet reads the
// socket (peeked into; a record at a time, a holder's peek offset set; its
// type untold, getsockopt refused; nor a peek, recvmsg refused too). A word
// across records with no empty one between them is still put together.
struct RecordSocketMaker {
    const char *label;
    SocketPair (*make)();
};

struct ReadingSetting {
    const char *label;
    int peek_offset; // set on greet's end before it starts; -1 for none
    std::vector<std::string> launcher;
};

struct EmptyRecordCase {
    const char *label;
    std::vector<std::string> records;
    std::string name;
    std::vector<std::string> left;
};

void expect_empty_record_ends_the_input(const RecordSocketMaker &socket, const ReadingSetting &setting,
                                        const EmptyRecordCase &c, bool sender_gone)
{
    SCOPED_TRACE(std::string{c.label} + ", " + socket.label + ", " + setting.label +
                 (sender_gone ? ", the sender gone" : ", the sender still there"));
    SocketPair pair = socket.make();
    if (setting.peek_offset >= 0) {
        ASSERT_EQ(
            ::setsockopt(pair.greets.get(), SOL_SOCKET, SO_PEEK_OFF, &setting.peek_offset, sizeof setting.peek_offset),
            0);
    }
    ASSERT_TRUE(send_records(pair.sends.get(), c.records));
    if (sender_gone) {
        pair.sends.reset();
    }
    expect_greeted_leaving(run_greet_reading(pair.greets.get(), setting.launcher), c.name, pair, c.left);
}

void expect_empty_records_end_the_input(const RecordSocketMaker &socket, const ReadingSetting &setting,
                                        const std::vector<EmptyRecordCase> &cases)
{
    for (const auto &c : cases) {
        for (const bool sender_gone : {false, true}) {
            expect_empty_record_ends_the_input(socket, setting, c, sender_gone);
        }
    }
}

TEST(RecordSocket, ARecordOfNoBytesEndsTheInputWhateverComesAfterIt)
{
    const std::vector<RecordSocketMaker> sockets = {
        {"sequenced packets", [] { return socket_pair(SOCK_SEQPACKET); }},
        {"AF_UNIX datagrams", [] { return socket_pair(SOCK_DGRAM); }},
        {"UDP datagrams", udp_pair},
    };
    const std::vector<ReadingSetting> settings = {
        {"peeked into", -1, {}},
        {"a holder's peek offset at 0", 0, {}},
        {"getsockopt refused", -1, failing_call("getsockopt:error=EPERM")},
        {"getsockopt and recvmsg refused", -1, failing_call("getsockopt,recvmsg:error=EPERM")},
    };
    const std::vector<EmptyRecordCase> cases = {
        {"an empty record, then a blank one", {"", " "}, "", {" "}},
        {"an empty record inside the word", {"A", "", "da"}, "A", {"da"}},
        {"an empty record before the word and more", {"", "Ada rest", "next"}, "", {"Ada rest", "next"}},
        {"a word across records, then an empty one", {"A", "d", "a", ""}, "Ada", {}},
    };
    for (const auto &socket : sockets) {
        for (const auto &setting : settings) {
            expect_empty_records_end_the_input(socket, setting, cases);
        }
    }
}

// Where neither the socket's type nor a peek can be had (getsockopt and
// recvmsg refused), greet reads a byte at a time as a plain reader does,
// which takes a record whole: where the bytes waiting show that the read
// took more than its byte, the word may have lost bytes, and that is a read
// error, where a plain reader would greet what was left of it.
void expect_cut_record_is_a_read_error(const SocketType &socket)
{
    SCOPED_TRACE(socket.label);
    const SocketPair pair = socket_pair(socket.type);
    ASSERT_TRUE(send_records(pair.sends.get(), {"Ada rest", "next"}));
    const Outcome outcome = run_greet_reading(pair.greets.get(), failing_call("getsockopt,recvmsg:error=EPERM"));
    expect_run(outcome, {"", diagnostic("read", EMSGSIZE), 1});
    EXPECT_EQ(records_waiting(pair.greets.get()), std::vector<std::string>{"next"});
}

TEST(RecordSocket, WhereNeitherItsTypeNorAPeekCanBeHadARecordCutShortIsAReadError)
{
    expect_cut_record_is_a_read_error({"sequenced packets", SOCK_SEQPACKET});
    expect_cut_record_is_a_read_error({"datagrams", SOCK_DGRAM});
}

// Should another reader take the empty record greet peeked at before
// greet takes it, greet's take gets the next record, which it never looked
// at: a read error, never a greeting put together without that record.
// strace fakes a byte taken.
TEST(RecordSocket, AnEmptyRecordTakenByAnotherReaderMeanwhileIsAReadError)
{
    for (const SocketType socket :
         {SocketType{"sequenced packets", SOCK_SEQPACKET}, SocketType{"datagrams", SOCK_DGRAM}}) {
        SCOPED_TRACE(socket.label);
        const SocketPair pair = socket_pair(socket.type);
        ASSERT_TRUE(send_records(pair.sends.get(), {"", "Ada rest", "next"}));
        const Outcome outcome = run_greet_reading(pair.greets.get(), failing_call("recvmsg:retval=1:when=2"));
        expect_run(outcome, {"", diagnostic("read", EIO), 1});
    }
}

} // namespace
} // namespace greet_test
