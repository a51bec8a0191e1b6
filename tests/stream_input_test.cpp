// SPDX-License-Identifier: MIT
// greet on pipes, FIFOs and sockets: it takes the word and no more, however
// the bytes arrive, and never waits for input the word does not need.

#include "run_greet.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace greet_test {
namespace {

constexpr std::array stream_kinds = {InputKind::pipe, InputKind::fifo, InputKind::socket};

struct StreamCase {
    const char *label;
    std::string input;
    std::string name;
    std::string left;
};

// Hands greet the case's input as `how` says.
void expect_greets(const StreamCase &c, Invocation how)
{
    SCOPED_TRACE(std::string{c.label} + ", through a " + describe(how.input_kind));
    how.input = c.input;
    const Outcome outcome = run_greet(how);
    EXPECT_FALSE(outcome.killed_after_hang_limit) << "greet waited for more input than the word needs";
    EXPECT_EQ(outcome.out, greeting(c.name));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.left_unread, c.left);
}

void expect_greets_through_every_stream(const std::vector<StreamCase> &cases, Invocation how)
{
    for (const InputKind kind : stream_kinds) {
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
    Invocation how;
    how.writer_stays_open = true;
    expect_greets_through_every_stream(cases, how);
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
    Invocation how;
    how.pace = Pace::byte_at_a_time;
    expect_greets_through_every_stream(cases, how);
}

// One greeting, read back from a pipe of its own, for a greet that reads
// `input`.
std::string greet_once(int input)
{
    std::array<int, 2> output{};
    EXPECT_EQ(::pipe2(output.data(), O_CLOEXEC), 0);
    const pid_t pid = spawn_greet(input, output[1], STDERR_FILENO);
    ::close(output[1]);
    Outcome outcome;
    wait_for(pid, outcome);
    EXPECT_EQ(outcome.exit_status, 0);
    std::array<char, 256> buffer{};
    const ssize_t n = ::read(output[0], buffer.data(), buffer.size());
    ::close(output[0]);
    return {buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0))};
}

// As in `printf 'Ada\nBob\n' | { greet; greet; }`: each greet gets the next
// word.
TEST(StreamInput, GreetsInARowTakeOneWordEach)
{
    for (const InputKind kind : stream_kinds) {
        SCOPED_TRACE(describe(kind));
        InputStream stream{kind};
        stream.write("Ada\nBob\n\n  Carol rest\n");
        stream.close_writing_end();
        EXPECT_EQ(greet_once(stream.reading_end()), greeting("Ada"));
        EXPECT_EQ(greet_once(stream.reading_end()), greeting("Bob"));
        EXPECT_EQ(greet_once(stream.reading_end()), greeting("Carol"));
        EXPECT_EQ(stream.read_rest(), " rest\n");
    }
}

// With no descriptors to spare for a scratch pipe and /dev/null, greet
// cannot look ahead in a pipe and reads it a byte at a time: only the byte
// that ends the word is taken with it.
TEST(StreamInput, WithoutAScratchPipeTakesOnlyTheByteThatEndsTheWord)
{
    const std::vector<StreamCase> cases = {
        {"two words", "one two\n", "one", "two\n"},
        {"leading whitespace", "\n\n  one\ntwo", "one", "two"},
        {"an overlong word", "abcdefghijklmnopqrstuvwxyz two", "abcdefghijklmnopqrs", "two"},
        {"a word at the end of input", "one", "one", ""},
    };
    // One descriptor beyond the standard three (which the dynamic loader of
    // a sanitizer build needs) is too few for the scratch pipe; two are too
    // few for the pipe and /dev/null.
    for (const char *limit : {"--nofile=4:4", "--nofile=5:5"}) {
        SCOPED_TRACE(limit);
        Invocation how;
        how.input_kind = InputKind::pipe;
        how.launcher = {"prlimit", limit};
        for (const auto &c : cases) {
            expect_greets(c, how);
        }
    }
}

} // namespace
} // namespace greet_test
