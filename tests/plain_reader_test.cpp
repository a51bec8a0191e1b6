// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// greet is never below a plain reader: every readable kind of standard
// input, read with each call greet makes refused by a seccomp profile
// (alone, with each answer a profile gives, and in the combinations that
// change greet's way of reading), is read by greet and by the tests' plain
// reader, a byte at a time, under the same profile. Where the plain reader
// greets, greet greets the same word with status 0 and leaves at least what
// the plain reader leaves; where the plain reader has finished, greet has
// too. Each question refused, greet asks once (counted where greet runs on
// the tests' own processor).

#include "run_greet.hpp"
#include "socket_pair.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace greet_test {
namespace {

// How a reader fared: what it wrote, how it ended, whether the harness had
// to kill it, and what it left for the next reader.
struct Reading {
    std::string out;
    std::optional<int> exit_status;
    bool hung = false;
    // What the next reader gets; none where nothing can be left (the null
    // device, a directory).
    std::optional<std::string> left;
};

// A kind of standard input, made anew for each run and read under the
// launcher it is given.
struct Kind {
    const char *label;
    std::function<Reading(const std::vector<std::string> &launcher)> read;
};

Reading reading_of(const Outcome &outcome, std::optional<std::string> left)
{
    return {outcome.out, outcome.exit_status, outcome.killed_after_hang_limit, std::move(left)};
}

Kind through_harness(const char *label, const Invocation &how)
{
    return {label, [how](const std::vector<std::string> &launcher) {
                Invocation run = how;
                run.launcher = launcher;
                const Outcome outcome = run_greet(run);
                return reading_of(outcome, outcome.left_unread.value_or(""));
            }};
}

Invocation holding(InputKind kind, std::vector<std::size_t> breaks = {})
{
    Invocation how;
    how.input = "Ada rest\nnext\n";
    how.input_kind = kind;
    how.pace.breaks = std::move(breaks);
    return how;
}

// An option a holder set on greet's end of a socket.
struct HoldersOption {
    int name; // SO_RCVLOWAT or SO_PEEK_OFF; 0 for none
    int value;
};

// Records of a byte each, which a plain reader reads whole; a stream, the
// bytes as one piece.
Kind through_socket(const char *label, SocketPair (*make)(), bool one_byte_records, HoldersOption option = {0, 0})
{
    return {label, [make, one_byte_records, option](const std::vector<std::string> &launcher) {
                const SocketPair pair = make();
                if (option.name != 0 &&
                    ::setsockopt(pair.greets.get(), SOL_SOCKET, option.name, &option.value, sizeof option.value) != 0) {
                    child_process::fail_system("setsockopt");
                }
                std::vector<std::string> records;
                if (one_byte_records) {
                    for (const char byte : std::string_view{"Ada rest\nnext\n"}) {
                        records.emplace_back(1, byte);
                    }
                } else {
                    records = {"Ada rest\nnext\n"};
                }
                if (!send_records(pair.sends.get(), records)) {
                    child_process::fail_system("send");
                }
                const Outcome outcome = run_greet_reading(pair.greets.get(), launcher);
                std::string left;
                for (const auto &record : records_waiting(pair.greets.get())) {
                    left += record;
                }
                return reading_of(outcome, left);
            }};
}

Kind through_file(const char *label, const char *path, int flags)
{
    return {label, [path, flags](const std::vector<std::string> &launcher) {
                const child_process::Fd in{::open(path, flags | O_CLOEXEC)};
                return reading_of(run_greet_reading(in.get(), launcher), std::nullopt);
            }};
}

std::vector<Kind> readable_kinds()
{
    Invocation writer_open = holding(InputKind::pipe);
    writer_open.writer_stays_open = true;
    Invocation nonblocking = holding(InputKind::pipe);
    nonblocking.nonblocking = true;
    Invocation in_two_writes = holding(InputKind::pipe, {2});
    in_two_writes.pace.in_step_with_greet = true;
    return {
        through_harness("a file", holding(InputKind::regular_file)),
        through_harness("a pipe, the writer closed", holding(InputKind::pipe)),
        through_harness("a pipe, the writer open", writer_open),
        through_harness("a non-blocking pipe", nonblocking),
        through_harness("a pipe, the word in two writes", in_two_writes),
        // Packets of a byte each up to the word's end, which a plain reader
        // takes whole.
        through_harness("a packet pipe", holding(InputKind::packet_pipe, {1, 2, 3, 4})),
        through_harness("a FIFO", holding(InputKind::fifo)),
        through_harness("a packet FIFO", holding(InputKind::packet_fifo, {1, 2, 3, 4})),
        through_socket(
            "an AF_UNIX stream", [] { return socket_pair(SOCK_STREAM); }, false),
        through_socket("an AF_UNIX stream with a mark", [] { return socket_pair(SOCK_STREAM); }, false,
                       {SO_RCVLOWAT, 100}),
        // A holder's peek offset past every byte queued: a peek there sees
        // nothing, though the socket is readable.
        through_socket("an AF_UNIX stream with a peek offset past its bytes", [] { return socket_pair(SOCK_STREAM); },
                       false, {SO_PEEK_OFF, 100}),
        through_socket("TCP", tcp_connection, false),
        through_socket("TCP with a mark", tcp_connection, false, {SO_RCVLOWAT, 100}),
        through_socket(
            "sequenced packets", [] { return socket_pair(SOCK_SEQPACKET); }, true),
        through_socket(
            "AF_UNIX datagrams", [] { return socket_pair(SOCK_DGRAM); }, true),
        through_socket("AF_UNIX datagrams with a peek offset past their bytes", [] { return socket_pair(SOCK_DGRAM); },
                       true, {SO_PEEK_OFF, 100}),
        through_socket("UDP", udp_pair, true),
        through_socket("UDP with a peek offset past its bytes", udp_pair, true, {SO_PEEK_OFF, 100}),
        through_file("a file of size 0 in /proc", "/proc/version", O_RDONLY),
        through_file("the null device", "/dev/null", O_RDONLY),
        through_file("a directory", "/", O_RDONLY | O_DIRECTORY),
        through_harness("closed", holding(InputKind::closed)),
    };
}

// The calls greet makes that a profile may refuse alone, each under every
// name it has; then the combinations that take greet down more than one
// step. The waits, and the sleeps greet pauses in where nothing can wait.
std::vector<std::string> refusals()
{
    const std::string waits = every_wait_call;
    const std::string sleeps = every_sleep_call;
    return {"tee",
            "splice",
            "vmsplice",
            "pipe2",
            "fcntl",
            "ioctl",
            "lseek",
            "statx",
            "fstat,newfstatat,statx,fstat64",
            "poll,ppoll",
            "select,pselect6",
            "nanosleep",
            "clock_nanosleep",
            "recvmsg",
            "getsockopt",
            "getsockname",
            "getsockopt,getsockname",
            "open,openat",
            waits,
            waits + "," + sleeps,
            "tee,ioctl",
            "tee,vmsplice,ioctl",
            "pipe2,ioctl",
            "fcntl,tee",
            "fcntl,pipe2",
            "tee," + waits,
            "getsockopt,recvmsg",
            "getsockopt,recvmsg,ioctl",
            "recvmsg,ioctl",
            "recvmsg," + waits + "," + sleeps,
            "getsockopt," + waits + "," + sleeps};
}

// Where anything can be left for the next reader, greet leaves at least
// what the plain reader leaves.
void expect_leaves_at_least_as_much(const Reading &greet, const Reading &plain)
{
    ASSERT_EQ(greet.left.has_value(), plain.left.has_value());
    if (plain.left) {
        EXPECT_TRUE(greet.left->ends_with(*plain.left)) << "greet left " << testing::PrintToString(*greet.left)
                                                        << ", a plain reader " << testing::PrintToString(*plain.left);
    }
}

void expect_no_worse_than_a_plain_reader(const Kind &kind, const std::string &refused, const std::string &answer)
{
    SCOPED_TRACE(std::string{kind.label} + ", " + refused + " refused with " + answer);
    const auto launcher = failing_call(refused + ":error=" + answer);
    const TemporaryDirectory directory{"greet-refusals"};
    const std::string log = directory.path() + "/strace.log";
    const Reading greet = kind.read(traced(launcher, log, refusable_calls));
    // An emulator that runs greet makes calls of its own, which the log
    // holds too.
    if (!greet_is_emulated()) {
        EXPECT_EQ(refused_more_than_once(log), (std::map<std::string, int>{})) << "a question refused was asked again";
    }
    Reading plain;
    {
        const PlainReaderInPlaceOfGreet in_its_place;
        plain = kind.read(launcher);
    }
    if (plain.hung) {
        return; // no promise where a plain reader never finishes
    }
    EXPECT_FALSE(greet.hung) << "greet waited where a plain reader had finished";
    // However the plain reader fared, greet ends by its own exit status: a
    // greeting and 0, or a read error, 1, before it writes anything.
    EXPECT_TRUE(greet.exit_status == 0 || (greet.exit_status == 1 && greet.out.empty()))
        << "greet wrote " << testing::PrintToString(greet.out) << " and ended with "
        << testing::PrintToString(greet.exit_status);
    if (plain.exit_status != 0) {
        return;
    }
    EXPECT_EQ(greet.out, plain.out);
    EXPECT_EQ(greet.exit_status, 0);
    expect_leaves_at_least_as_much(greet, plain);
}

// Where greet's start needs open and fstat, refusing them stops it before
// it reads, which says nothing of how it reads.
bool stops_greets_start(const std::string &refused)
{
    return (refused.starts_with("open,") || refused.starts_with("fstat,")) && !greet_starts_without_open_or_fstat();
}

class PlainReader : public testing::TestWithParam<std::size_t> {};

TEST_P(PlainReader, GreetReadsAtLeastAsWellUnderEveryRefusal)
{
    const Kind kind = readable_kinds().at(GetParam());
    std::vector<std::string> not_run;
    for (const auto &refused : refusals()) {
        if (stops_greets_start(refused)) {
            not_run.push_back(refused);
            continue;
        }
        for (const char *answer : refusal_answers) {
            expect_no_worse_than_a_plain_reader(kind, refused, answer);
        }
    }
    if (!not_run.empty()) {
        GTEST_SKIP() << "the other rows passed; these refusals did not run, since " << why_greet_needs_open_and_fstat()
                     << ": " << testing::PrintToString(not_run);
    }
}

// Each kind's test named for it: "a pipe, the writer closed" is
// APipeTheWriterClosed.
std::string kind_name(const testing::TestParamInfo<std::size_t> &info)
{
    std::string name;
    bool word_start = true;
    for (const char c : std::string_view{readable_kinds().at(info.param).label}) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alphanumeric) {
            name += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        word_start = !alphanumeric;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, PlainReader, testing::Range(std::size_t{0}, readable_kinds().size()), kind_name);

} // namespace
} // namespace greet_test
