// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// greet on pipes, FIFOs and sockets: it takes the word and no more, however
// the bytes arrive, and never waits for input the word does not need.

#include "run_greet.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace greet_test {
namespace {

struct StreamCase {
    const char *label;
    std::string input;
    std::string name;
    std::string left;
    std::vector<std::size_t> breaks = {}; // where the writer starts a new write
};

void expect_outcome(const StreamCase &c, const Outcome &outcome, bool nonblocking)
{
    EXPECT_FALSE(outcome.killed_after_hang_limit) << "greet waited for more input than the word needs";
    expect_run(outcome, {greeting(c.name), "", 0, c.left});
    // The flag is shared with whoever else holds the input.
    EXPECT_EQ(outcome.input_flags.value_or(0) & O_NONBLOCK, nonblocking ? O_NONBLOCK : 0)
        << "greet changed its input's flags";
}

// Hands greet the case's input as `how` says, in the case's pieces.
void expect_greets(const StreamCase &c, Invocation how)
{
    SCOPED_TRACE(std::string{c.label} + ", through a " + describe(how.input_kind) +
                 (how.nonblocking ? ", non-blocking" : ""));
    how.input = c.input;
    if (!c.breaks.empty()) {
        how.pace.breaks = c.breaks;
    }
    expect_outcome(c, run_greet(how), how.nonblocking);
}

void expect_greets_through_every_stream(const std::vector<StreamCase> &cases, Invocation how)
{
    for (const InputKind kind : stream_input_kinds) {
        how.input_kind = kind;
        for (const auto &c : cases) {
            expect_greets(c, how);
        }
    }
}

// The writer never closes, so greet must stop at the byte that ends the word.
TEST(StreamInput, EndsOnceTheWordHasEndedThoughTheWriterStaysOpen)
{
    const std::vector<StreamCase> cases = {
        {"a space after the word", "Ada rest", "Ada", " rest"},
        {"a line feed after the word", "Ada\n", "Ada", "\n"},
        {"leading whitespace", "\n \t Ada\n", "Ada", "\n"},
        {"an overlong word", "abcdefghijklmnopqrstuvwxyz\tz", "abcdefghijklmnopqrs", "\tz"},
    };
    for (const bool nonblocking : {false, true}) {
        Invocation how;
        how.writer_stays_open = true;
        how.nonblocking = nonblocking;
        expect_greets_through_every_stream(cases, how);
    }
}

// Every byte is its own write, so greet sees the word grow a byte at a time.
TEST(StreamInput, TakesBytesHandedOverOneAtATime)
{
    const std::string e_acute = "\xC3\xA9";
    const std::vector<StreamCase> cases = {
        {"leading whitespace and two words", " \n Ada Lovelace\n", "Ada", " Lovelace\n"},
        {"a word at the end of input", "Ada", "Ada", ""},
        {"an overlong word", "abcdefghijklmnopqrstuvwxyz rest", "abcdefghijklmnopqrs", " rest"},
        {"a 2-byte character across the cut", "abcdefghijklmnopqr" + e_acute + "x y", "abcdefghijklmnopqr", " y"},
    };
    for (const InputKind kind : stream_input_kinds) {
        for (const bool nonblocking : {false, true}) {
            for (const auto &c : cases) {
                Invocation how;
                how.input_kind = kind;
                how.nonblocking = nonblocking;
                how.pace = byte_at_a_time(c.input.size());
                expect_greets(c, how);
            }
        }
    }
}

// Several writes waiting at once: on a packet-mode pipe each is a packet,
// which one read hands over alone, so greet must put them together in order
// and leave the rest of a packet it took in part.
TEST(StreamInput, TakesAWordWrittenInPieces)
{
    const std::vector<StreamCase> cases = {
        {"a word across two packets", "Grace Hopper\n", "Grace", " Hopper\n", {2}},
        {"the word ends a packet", "Ada\nBob\nCy\n", "Ada", "\nBob\nCy\n", {4, 8}},
        {"whitespace packets before the word", " \n\t Ada Lovelace", "Ada", " Lovelace", {1, 2, 4, 6}},
        {"an overlong word across packets",
         "abcdefghij"
         "klmnopqr\xC3"
         "\xA9xyz rest",
         "abcdefghijklmnopqr",
         " rest",
         {10, 19}},
        {"a packet of one byte in the word", "Ada rest", "Ada", " rest", {1, 2}},
    };
    for (const bool nonblocking : {false, true}) {
        Invocation how;
        how.nonblocking = nonblocking;
        expect_greets_through_every_stream(cases, how);
    }
}

// Long inputs of many packets: a packet-mode pipe splits a large write into
// packets of a page each.
TEST(StreamInput, TakesLongInputsOfManyPackets)
{
    const std::string spaces(std::size_t{1} << 20, ' ');
    const std::string word(std::size_t{1} << 20, 'w');
    const std::vector<StreamCase> cases = {
        {"1 MiB of spaces, then a name", spaces + "Ada rest", "Ada", " rest", {1000, 70000, spaces.size() + 1}},
        {"a 1 MiB word", word + " rest", word.substr(0, 19), " rest", {5, 4099, 300000}},
    };
    for (const InputKind kind : {InputKind::packet_pipe, InputKind::packet_fifo}) {
        Invocation how;
        how.input_kind = kind;
        for (const auto &c : cases) {
            expect_greets(c, how);
        }
    }
}

// A non-blocking standard input is waited on like a blocking one, and left
// non-blocking: each later write, and the end of input, comes only once
// greet is waiting for more.
// So also with no descriptor at all, where poll cannot watch even
// standard input (its count is above the limit) and pipes have no scratch
// pipe to look through.
TEST(StreamInput, WaitsOnANonBlockingInputAndLeavesItNonBlocking)
{
    const std::vector<StreamCase> cases = {
        {"the word arriving in two writes", "Ada rest", "Ada", " rest", {2}},
        {"whitespace first, the word later", "\n  Ada\n", "Ada", "\n", {3}},
        {"nothing at first, then the word", "Ada\n", "Ada", "\n", {0}},
        {"an empty input whose writer closes later", "", "", ""},
        {"whitespace only, the writer closing later", " \n", "", ""},
    };
    std::vector<std::vector<std::string>> launchers = {{}};
    if (greet_runs_without_a_spare_descriptor()) {
        launchers.push_back({"prlimit", "--nofile=0:0"});
    }
    for (const auto &launcher : launchers) {
        SCOPED_TRACE(launcher.empty() ? "descriptors to spare" : "no descriptor at all");
        for (const InputKind kind : stream_input_kinds) {
            for (StreamCase c : cases) {
                // A pipe without a scratch pipe gives up the byte that ends
                // the word with it.
                if (!launcher.empty() && is_pipe(kind)) {
                    c.left.erase(0, 1);
                }
                Invocation how;
                how.input_kind = kind;
                how.nonblocking = true;
                how.pace.in_step_with_greet = true;
                how.launcher = launcher;
                expect_greets(c, how);
            }
        }
    }
    if (!greet_runs_without_a_spare_descriptor()) {
        GTEST_SKIP() << "the rows with descriptors to spare passed; those with none did not run: "
                     << why_greet_needs_a_spare_descriptor();
    }
}

// A pipe of the test's own, its ends closed when it goes.
struct OwnPipe {
    child_process::Fd reading;
    child_process::Fd writing;
};

OwnPipe own_pipe()
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        child_process::fail_system("pipe2");
    }
    return {child_process::Fd{ends[0]}, child_process::Fd{ends[1]}};
}

int fresh_pipe_size() { return ::fcntl(own_pipe().reading.get(), F_GETPIPE_SZ); }

// Whether this process may give a pipe `size` bytes: the system's limit for
// unprivileged users is often 1 MiB, and their pipes' total is limited too.
bool pipe_size_granted(int size) { return ::fcntl(own_pipe().reading.get(), F_SETPIPE_SZ, size) >= size; }

struct SizeCase {
    const char *label;
    std::string input;
    std::vector<std::size_t> breaks; // written in step with greet
    int size_before;                 // 0: as made
    int size_after;
};

void expect_pipe_sizes(const std::vector<SizeCase> &cases)
{
    for (const InputKind kind : stream_input_kinds) {
        if (!is_pipe(kind)) {
            continue;
        }
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string{c.label} + ", through a " + describe(kind));
            Invocation how;
            how.input_kind = kind;
            how.input = c.input;
            how.pace.breaks = c.breaks;
            how.pace.in_step_with_greet = true;
            how.pipe_size = c.size_before;
            const Outcome outcome = run_greet(how);
            EXPECT_EQ(outcome.out, greeting("Ada"));
            EXPECT_EQ(outcome.pipe_size, c.size_after);
        }
    }
}

std::string mebibyte_of_spaces() { return std::string(std::size_t{1} << 20, ' '); }

// greet enlarges its input pipe only for a long input, one that fills the
// pipe without the word ending: a name alone, however it arrives, leaves the
// caller's pipe as it was.
TEST(StreamInput, EnlargesThePipeOnlyForALongInput)
{
    const int fresh = fresh_pipe_size();
    expect_pipe_sizes({
        {"a name alone", "\n  Ada Lovelace\n", {}, 0, fresh},
        {"a name at the end of input", "Ada", {}, 0, fresh},
        {"a name written in two pieces", "Ada Lovelace\n", {1}, 0, fresh},
        {"a name written in three pieces", "  Ada Lovelace\n", {1, 3}, 0, fresh},
        // The pipe's whole 64 KiB at once, the word ending in it.
        {"a full pipe starting with a name", "Ada " + std::string(std::size_t{64} * 1024 - 4, 'x'), {}, 0, fresh},
        // Less than a pipe's worth taken before the word: no long input.
        {"40,000 blanks, then a name written once greet waits",
         std::string(40000, ' ') + "Ada rest\n",
         {40000},
         0,
         fresh},
    });
    constexpr int large = 1 << 20;
    if (!pipe_size_granted(large)) {
        GTEST_SKIP() << "the rows above passed; the row of 1 MiB of spaces did not run: this machine refuses a "
                        "1 MiB pipe (see /proc/sys/fs/pipe-max-size)";
    }
    expect_pipe_sizes({{"1 MiB of spaces, then a name", mebibyte_of_spaces() + "Ada rest", {}, 0, large}});
}

// A pipe its owner made larger than greet would never shrinks.
TEST(StreamInput, NeverShrinksAPipeItsOwnerMadeLarger)
{
    constexpr int larger = 4 << 20;
    if (!pipe_size_granted(larger)) {
        GTEST_SKIP() << "this machine refuses a 4 MiB pipe (/proc/sys/fs/pipe-max-size is below it, and the "
                        "tests lack CAP_SYS_RESOURCE)";
    }
    expect_pipe_sizes(
        {{"a long input through a pipe made larger", mebibyte_of_spaces() + "Ada rest", {}, larger, larger}});
}

// greet, run once on `input`, greeted `name` with status 0.
void expect_greets_once(int input, const std::string &name)
{
    const Outcome outcome = run_greet_reading(input);
    EXPECT_EQ(outcome.out, greeting(name));
    EXPECT_EQ(outcome.exit_status, 0);
}

// As in `printf 'Ada\nBob\n' | { greet; greet; }`: each greet gets the next
// word, also when each line is a packet of its own.
TEST(StreamInput, GreetsInARowTakeOneWordEach)
{
    for (const InputKind kind : stream_input_kinds) {
        SCOPED_TRACE(describe(kind));
        InputStream stream{kind};
        Pace in_lines;
        in_lines.breaks = {4, 8, 9};
        stream.write("Ada\nBob\n\n  Carol rest\n", in_lines);
        stream.close_writing_end();
        expect_greets_once(stream.reading_end(), "Ada");
        expect_greets_once(stream.reading_end(), "Bob");
        expect_greets_once(stream.reading_end(), "Carol");
        EXPECT_EQ(stream.read_rest(), " rest\n");
    }
}

struct RefusedCallCase {
    const char *label;
    std::string refused; // the calls a seccomp profile refuses, for strace to fail
    InputKind kind;
    std::vector<std::size_t> breaks; // where the writer starts a new write (a packet each)
    Expected expected;
    std::vector<std::string> descriptors = {}; // a limit on descriptors, if any
    std::string input = "Ada rest\n";
};

void expect_as_refused_call_case_says(const RefusedCallCase &c, const std::string &error)
{
    SCOPED_TRACE(std::string{c.label} + " with " + error + ", through a " + describe(c.kind));
    Invocation how;
    how.input = c.input;
    how.input_kind = c.kind;
    how.pace.breaks = c.breaks;
    // strace outside the limit, which would leave it no descriptor.
    how.launcher = failing_call(c.refused + ":error=" + error);
    how.launcher.insert(how.launcher.end(), c.descriptors.begin(), c.descriptors.end());
    expect_run(run_greet(how), c.expected);
}

// Where a seccomp profile refuses tee, splice or vmsplice (as one that
// predates them, or one written for other programs, may), greet reads a
// pipe as the kind below it would, and greets: tee refused, a byte at a
// time as without a scratch pipe; splice refused, the bytes used read out,
// which on a packet-mode pipe drops the rest of the packet the word ends
// in, and no other; vmsplice refused, a byte at a time with read, which
// fails rather than drop part of a packet. Where what that read needs is
// refused too (fcntl, to tell the access mode; FIONREAD or a wait, to tell
// a dropped packet), it still greets where a plain reader would: read
// checked as though the pipe were open for writing too, or in blocks. The
// input is "Ada rest\n" unless a row says otherwise.
TEST(StreamInput, WhereTeeSpliceOrVmspliceIsRefusedAPipeIsReadAsTheKindBelowReadsIt)
{
    const std::string failed_read = diagnostic("read", EMSGSIZE);
    const std::string waits = every_wait_call;
    const std::vector<RefusedCallCase> cases = {
        {"tee refused", "tee", InputKind::pipe, {}, {greeting("Ada"), "", 0, "rest\n"}},
        {"tee refused", "tee", InputKind::fifo, {}, {greeting("Ada"), "", 0, "rest\n"}},
        {"tee refused, a word across packets", "tee", InputKind::packet_pipe, {2}, {greeting("Ada"), "", 0, "rest\n"}},
        {"splice refused", "splice", InputKind::pipe, {}, {greeting("Ada"), "", 0, " rest\n"}},
        {"splice refused", "splice", InputKind::fifo, {}, {greeting("Ada"), "", 0, " rest\n"}},
        {"splice refused, a word across packets", "splice", InputKind::packet_pipe, {2}, {greeting("Ada"), "", 0, ""}},
        {"splice refused, a word across packets and a packet after",
         "splice",
         InputKind::packet_pipe,
         {2, 9},
         {greeting("Ada"), "", 0, "next\n"},
         {},
         "Ada rest\nnext\n"},
        {"tee and vmsplice refused", "tee,vmsplice", InputKind::pipe, {}, {greeting("Ada"), "", 0, "rest\n"}},
        {"tee and vmsplice refused, one packet", "tee,vmsplice", InputKind::packet_pipe, {}, {"", failed_read, 1, ""}},
        {"tee, vmsplice and fcntl refused",
         "tee,vmsplice,fcntl",
         InputKind::pipe,
         {},
         {greeting("Ada"), "", 0, "rest\n"}},
        {"tee, vmsplice and ioctl refused",
         "tee,vmsplice,ioctl",
         InputKind::pipe,
         {},
         {greeting("Ada"), "", 0, "rest\n"}},
        {"tee, vmsplice, poll and select refused",
         "tee,vmsplice," + waits,
         InputKind::pipe,
         {},
         {greeting("Ada"), "", 0, "rest\n"}},
        {"vmsplice refused, no spare descriptor",
         "vmsplice",
         InputKind::pipe,
         {},
         {greeting("Ada"), "", 0, "rest\n"},
         {"prlimit", "--nofile=4:4"}},
    };
    for (const char *error : refusal_answers) {
        for (const auto &c : cases) {
            expect_as_refused_call_case_says(c, error);
        }
    }
}

// FIONREAD failing otherwise than by a refusal, where greet must count a
// packet-mode pipe's bytes to tell a read that took more than its byte: a
// read error before anything is taken, never a read that drops what it
// cannot count.
TEST(StreamInput, AFailingCountOfAPacketPipesBytesIsAReadError)
{
    for (const char *error : {"ENOTTY", "EIO"}) {
        SCOPED_TRACE(error);
        Invocation how;
        how.input = "Ada rest\n";
        how.input_kind = InputKind::packet_pipe;
        how.pace.breaks = {2};
        how.launcher = failing_call("tee,vmsplice:error=EPERM", {"-e", std::string{"inject=ioctl:error="} + error});
        const int number = std::string_view{error} == "ENOTTY" ? ENOTTY : EIO;
        expect_run(run_greet(how), {"", diagnostic("read", number), 1, "Ada rest\n"});
    }
}

// With no descriptors to spare for a scratch pipe, greet cannot look ahead
// in a pipe and takes it a byte at a time: only the byte that ends the word
// goes with it, and on a packet-mode pipe the rest of a packet stays.
TEST(StreamInput, WithoutAWayToLookAheadTakesOnlyTheByteThatEndsTheWord)
{
    const std::vector<StreamCase> cases = {
        {"two words", "one two\n", "one", "two\n"},
        {"leading whitespace", "\n\n  one\ntwo", "one", "two"},
        {"an overlong word", "abcdefghijklmnopqrstuvwxyz two", "abcdefghijklmnopqrs", "two"},
        {"a word at the end of input", "one", "one", ""},
        {"a word across packets", "Ada Bob\n", "Ada", "Bob\n", {2, 5}},
    };
    struct Setting {
        InputKind kind;
        std::vector<std::string> launcher;
    };
    // One descriptor beyond the standard three (which the dynamic loader of
    // a sanitizer build needs) is too few for the scratch pipe.
    const std::vector<std::string> no_spare_descriptors = {"prlimit", "--nofile=4:4"};
    const std::vector<Setting> settings = {
        {InputKind::pipe, no_spare_descriptors},
        {InputKind::packet_pipe, no_spare_descriptors},
        {InputKind::packet_fifo, no_spare_descriptors},
    };
    for (const auto &setting : settings) {
        SCOPED_TRACE(setting.launcher.back());
        for (const bool nonblocking : {false, true}) {
            Invocation how;
            how.input_kind = setting.kind;
            how.launcher = setting.launcher;
            how.nonblocking = nonblocking;
            // So that greet finds the non-blocking input empty between pieces.
            how.pace.in_step_with_greet = nonblocking;
            for (const auto &c : cases) {
                expect_greets(c, how);
            }
        }
    }
}

// A /dev/null that cannot be opened, or is not the null device, does not
// get the name, and greet takes exactly the word all the same.
TEST(StreamInput, WithoutTheNullDeviceStillTakesExactlyTheWord)
{
    const std::vector<StreamCase> cases = {
        {"two words", "one two\n", "one", " two\n"},
        {"a word across packets", "Grace Hopper\n", "Grace", " Hopper\n", {2, 8}},
        {"an overlong word", "abcdefghijklmnopqrstuvwxyz two", "abcdefghijklmnopqrs", " two"},
        {"1 MiB of spaces, then a name", std::string(std::size_t{1} << 20, ' ') + "one two", "one", " two"},
    };
    const TemporaryDirectory directory{"greet-fake-null"};
    const std::string plain_file = directory.path() + "/file";
    const std::string fifo = directory.path() + "/fifo";
    ::close(::open(plain_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A mount namespace of greet's own, where /dev/null is `fake`.
    auto as_null = [](const std::string &fake) {
        return std::vector<std::string>{"unshare", "--map-root-user",
                                        "--mount", "sh",
                                        "-c",      R"(mount --bind "$1" /dev/null && shift && exec "$@")",
                                        "sh",      fake};
    };
    const std::vector<std::vector<std::string>> launchers = {
        // Only the calls on /dev/null: a sanitizer build's loader opens files too.
        failing_call("openat:error=ENOENT", {"-P", "/dev/null"}),
        {"prlimit", "--nofile=5:5"}, // enough for the scratch pipe, not for /dev/null
        as_null(plain_file),
        as_null(fifo),        // which nobody reads: opening it to write could wait for ever
        as_null("/dev/full"), // a character device, but not the null device
    };
    for (const auto &launcher : launchers) {
        SCOPED_TRACE(launcher.front());
        for (const InputKind kind : {InputKind::pipe, InputKind::packet_fifo}) {
            Invocation how;
            how.input_kind = kind;
            how.launcher = launcher;
            for (const auto &c : cases) {
                expect_greets(c, how);
            }
        }
    }
    std::ifstream file{plain_file};
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(file.peek(), std::ifstream::traits_type::eof()) << "greet wrote into a /dev/null that is a plain file";
}

int peek_offset_of(int socket)
{
    int offset = -1;
    socklen_t length = sizeof offset;
    EXPECT_EQ(::getsockopt(socket, SOL_SOCKET, SO_PEEK_OFF, &offset, &length), 0);
    return offset;
}

// A stream socket pair holding `input`, whose reading end has a peek
// offset of 0 set, as a reader that peeks with offsets sets it.
std::pair<child_process::Fd, child_process::Fd> socket_with_peek_offset(const std::string &input)
{
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        child_process::fail_system("socketpair");
    }
    std::pair<child_process::Fd, child_process::Fd> pair{child_process::Fd{ends[0]}, child_process::Fd{ends[1]}};
    const int offset = 0;
    if (::setsockopt(ends[0], SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) != 0) {
        child_process::fail_system("setsockopt SO_PEEK_OFF");
    }
    if (::write(ends[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        child_process::fail_system("write");
    }
    return pair;
}

void expect_greets_in_turn_with_peek_offset(bool writer_stays_open)
{
    SCOPED_TRACE(writer_stays_open ? "the writer stays open" : "the writer has closed");
    auto [reading, writing] = socket_with_peek_offset("Ada Bob\nCarol");
    if (!writer_stays_open) {
        writing.reset();
    }
    expect_greets_once(reading.get(), "Ada");
    expect_greets_once(reading.get(), "Bob");
    EXPECT_EQ(peek_offset_of(reading.get()), 0);
    writing.reset();
    EXPECT_EQ(read_to_end(reading.get()), "Carol");
}

// A reader of a stream socket may have set a peek offset (SO_PEEK_OFF),
// which each peek moves on: greets in a row still take one word each, also
// while the writer stays open, and leave the offset where a plain reader
// leaves it.
TEST(StreamInput, ASocketWithAPeekOffsetIsReadAsAPlainReaderReadsIt)
{
    expect_greets_in_turn_with_peek_offset(false);
    expect_greets_in_turn_with_peek_offset(true);
}

struct ReadWriteFifoCase {
    const char *label;
    bool packet_mode; // the other writer's writes are packets
    std::vector<std::string> writes;
    Expected expected;   // left: what the FIFO holds after greet
    int access = O_RDWR; // how greet's standard input is opened
    // One descriptor beyond the standard three (which the dynamic loader of
    // a sanitizer build needs) is too few for the scratch pipe.
    std::string descriptors = "--nofile=4:4";
    // A launcher outside the limit, such as strace failing a call.
    std::vector<std::string> traced = {};
    // The writes come only once greet waits for input.
    bool written_once_greet_waits = false;
};

// What a FIFO open for reading and writing holds now; its own descriptor is
// a writer, so it never ends.
std::string held_by(int fifo)
{
    int waiting = 0;
    if (::ioctl(fifo, FIONREAD, &waiting) != 0) {
        child_process::fail_system("ioctl FIONREAD");
    }
    std::string left;
    std::array<char, 64> packet{};
    while (left.size() < static_cast<std::size_t>(waiting)) {
        const ssize_t n = ::read(fifo, packet.data(), packet.size());
        if (n <= 0) {
            child_process::fail_system("read");
        }
        left.append(packet.data(), static_cast<std::size_t>(n));
    }
    return left;
}

struct ReadWriteFifo {
    child_process::Fd reader_and_writer; // as `<>fifo` opens it
    child_process::Fd writer;            // another writer's
    child_process::Fd greets;            // greet's, opened as the case says
};

// A FIFO open for reading and writing, and another writer, in packet mode
// or not, that has written `writes`, one write each; and greet's descriptor
// of it, opened for `access`.
ReadWriteFifo read_write_fifo(bool packet_mode, const std::vector<std::string> &writes, int access)
{
    const TemporaryDirectory directory{"greet-fifo"};
    const std::string path = directory.path() + "/fifo";
    if (::mkfifo(path.c_str(), 0600) != 0) {
        child_process::fail_system("mkfifo");
    }
    ReadWriteFifo fifo{child_process::Fd{::open(path.c_str(), O_RDWR | O_CLOEXEC)},
                       child_process::Fd{::open(path.c_str(), O_WRONLY | O_CLOEXEC)},
                       child_process::Fd{::open(path.c_str(), access | O_CLOEXEC)}};
    // Packet mode is set once the FIFO is open; open refuses O_DIRECT.
    if (::fcntl(fifo.writer.get(), F_SETFL, packet_mode ? O_DIRECT : 0) != 0) {
        child_process::fail_system("fcntl");
    }
    for (const auto &bytes : writes) {
        if (::write(fifo.writer.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            child_process::fail_system("write");
        }
    }
    return fifo;
}

void expect_read_write_fifo_read_as_case_says(const ReadWriteFifoCase &c)
{
    SCOPED_TRACE(c.label);
    const ReadWriteFifo fifo =
        read_write_fifo(c.packet_mode, c.written_once_greet_waits ? std::vector<std::string>{} : c.writes, c.access);
    std::vector<std::string> launcher = c.traced;
    launcher.insert(launcher.end(), {"prlimit", c.descriptors});
    const child_process::Fd out = temporary_file();
    const child_process::Fd err = temporary_file();
    RunningGreet greet{spawn_greet(fifo.greets.get(), out.get(), err.get(), {}, false, launcher)};
    if (c.written_once_greet_waits) {
        wait_until_greet_waits(greet.pid(), fifo.reader_and_writer.get());
        for (const auto &bytes : c.writes) {
            ASSERT_EQ(::write(fifo.writer.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
    }
    Outcome outcome = greet.wait();
    outcome.out = read_file_from_start(out.get());
    outcome.err = read_file_from_start(err.get());
    expect_run(outcome, c.expected, held_by(fifo.reader_and_writer.get()));
}
// A FIFO open for reading and writing (`greet <>fifo`) with no descriptor
// to spare for a scratch pipe: greet reads the word a byte at a time and
// never writes into its standard input. A read of a packet-mode FIFO takes
// a whole packet, bytes of the word too: greet fails rather than greet a
// name with bytes missing. With no descriptor at all, poll cannot watch
// even standard input, and greet waits all the same. A FIFO open for
// writing only is not read: its read fails as any reader's would, where a
// wait for input would never end.
TEST(StreamInput, AFifoOpenForWritingTooIsReadWithoutAScratchPipe)
{
    std::vector<ReadWriteFifoCase> cases = {
        {"plain writes", false, {"\n Ada Bob\n"}, {greeting("Ada"), "", 0, "Bob\n"}},
        {"packets", true, {"Ada Bob", " next\n"}, {"", diagnostic("read", EMSGSIZE), 1, " next\n"}},
        {"a packet of one byte each", true, {"A", "d", "a", " ", "B"}, {greeting("Ada"), "", 0, "B"}},
        {"open for writing only", false, {"Ada Bob\n"}, {"", diagnostic("read", EBADF), 1, "Ada Bob\n"}, O_WRONLY},
    };
    if (greet_runs_without_a_spare_descriptor()) {
        cases.push_back({"plain writes, no descriptor at all",
                         false,
                         {"\n Ada Bob\n"},
                         {greeting("Ada"), "", 0, "Bob\n"},
                         O_RDWR,
                         "--nofile=0:0"});
        // No descriptor at all: greet waits with select, which a signal
        // may interrupt; it tries again, whether the word is there already
        // or comes only once greet waits.
        for (const bool once_greet_waits : {false, true}) {
            cases.push_back({.label = once_greet_waits
                                          ? "plain writes once greet waits, no descriptor at all, the wait interrupted"
                                          : "plain writes, no descriptor at all, the wait interrupted",
                             .packet_mode = false,
                             .writes = {"\n Ada Bob\n"},
                             .expected = {greeting("Ada"), "", 0, "Bob\n"},
                             .descriptors = "--nofile=0:0",
                             .traced = failing_call("select,pselect6:error=EINTR:when=1"),
                             .written_once_greet_waits = once_greet_waits});
        }
        cases.push_back({"open for writing only, no descriptor at all",
                         false,
                         {"Ada Bob\n"},
                         {"", diagnostic("read", EBADF), 1, "Ada Bob\n"},
                         O_WRONLY,
                         "--nofile=0:0"});
    }
    // What greet asks of the FIFO refused or failing: fcntl refused, it is
    // read as open for writing too, and never written into; fcntl failing
    // otherwise, or FIONREAD refused or failing after the byte it counts,
    // a read error that names that failure.
    cases.push_back({.label = "fcntl refused",
                     .packet_mode = false,
                     .writes = {"Ada rest\n"},
                     .expected = {greeting("Ada"), "", 0, "rest\n"},
                     .traced = failing_call("fcntl:error=EPERM")});
    cases.push_back({.label = "fcntl failing with EFAULT",
                     .packet_mode = false,
                     .writes = {"Ada rest\n"},
                     .expected = {"", diagnostic("read", EFAULT), 1, "Ada rest\n"},
                     .traced = failing_call("fcntl:error=EFAULT")});
    for (const int error : {EPERM, EIO}) {
        cases.push_back(
            {.label = "FIONREAD refused or failing after the first byte",
             .packet_mode = false,
             .writes = {"Ada rest\n"},
             .expected = {"", diagnostic("read", error), 1, "da rest\n"},
             .traced = failing_call(std::string{"ioctl:error="} + (error == EPERM ? "EPERM" : "EIO") + ":when=2")});
    }
    // FIONREAD refused from the first count, or nothing can wait (poll and
    // select refused) and the word comes only once greet waits: greet reads
    // a byte at a time, as a plain reader does, and keeps what it keeps.
    cases.push_back({.label = "FIONREAD refused",
                     .packet_mode = false,
                     .writes = {"Ada rest\nnext\n"},
                     .expected = {greeting("Ada"), "", 0, "rest\nnext\n"},
                     .traced = failing_call("ioctl:error=EPERM")});
    // With a scratch pipe to spare, where tee, or the scratch pipe itself,
    // is refused along with FIONREAD, or tee and every wait: a byte at a
    // time, as a plain reader reads. Open for writing only, with fcntl and
    // tee refused, the read fails at once, as a plain reader's does, where
    // a wait for input would never end.
    const std::string enough_descriptors = "--nofile=64:64";
    for (const char *no_look_ahead : {"tee", "pipe2"}) {
        cases.push_back(
            {.label = no_look_ahead == std::string{"tee"} ? "tee and ioctl refused" : "pipe2 and ioctl refused",
             .packet_mode = false,
             .writes = {"Ada rest\nnext\n"},
             .expected = {greeting("Ada"), "", 0, "rest\nnext\n"},
             .descriptors = enough_descriptors,
             .traced = failing_call(std::string{no_look_ahead} + ",ioctl:error=EPERM")});
    }
    cases.push_back({.label = "tee, poll and select refused, the word sent once greet waits",
                     .packet_mode = false,
                     .writes = {"Ada rest\nnext\n"},
                     .expected = {greeting("Ada"), "", 0, "rest\nnext\n"},
                     .descriptors = enough_descriptors,
                     .traced = failing_call(std::string{"tee,"} + every_wait_call + ":error=EPERM"),
                     .written_once_greet_waits = true});
    for (const char *no_look_ahead : {"tee", "pipe2"}) {
        cases.push_back({.label = no_look_ahead == std::string{"tee"}
                                      ? "open for writing only, fcntl and tee refused"
                                      : "open for writing only, fcntl and pipe2 refused",
                         .packet_mode = false,
                         .writes = {"Ada Bob\n"},
                         .expected = {"", diagnostic("read", EBADF), 1, "Ada Bob\n"},
                         .access = O_WRONLY,
                         .descriptors = enough_descriptors,
                         .traced = failing_call(std::string{no_look_ahead} + ",fcntl:error=EPERM")});
    }
    cases.push_back({.label = "plain writes once greet waits, poll and select refused",
                     .packet_mode = false,
                     .writes = {"Ada rest\nnext\n"},
                     .expected = {greeting("Ada"), "", 0, "rest\nnext\n"},
                     .traced = failing_call(std::string{every_wait_call} + ":error=EPERM"),
                     .written_once_greet_waits = true});
    // A packet sent only once greet waits: its look at what is queued comes
    // after the wait, not before, when nothing was. One packet: a second,
    // written while greet reads the first, could come in between its two
    // counts, and whether it is left would depend on when.
    cases.push_back({.label = "a packet sent once greet waits",
                     .packet_mode = true,
                     .writes = {"Ada Bob"},
                     .expected = {"", diagnostic("read", EMSGSIZE), 1, ""},
                     .written_once_greet_waits = true});
    for (const auto &c : cases) {
        expect_read_write_fifo_read_as_case_says(c);
    }
    if (!greet_runs_without_a_spare_descriptor()) {
        GTEST_SKIP() << "the other rows passed; those with no descriptor at all did not run: "
                     << why_greet_needs_a_spare_descriptor();
    }
}

} // namespace
} // namespace greet_test
