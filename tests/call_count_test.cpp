// SPDX-FileCopyrightText: 2027 the greet authors
// SPDX-License-Identifier: MIT
// What greet asks of the kernel, counted: a refused call is not asked
// again, what is done once (enlarging the pipe) is not done again, the
// bytes taken from a pipe go to the null device rather than through greet,
// and a file is seeked back only where the word ended inside what was read.

#include "run_greet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace greet_test {
namespace {

// The calls strace saw greet (and whatever it runs under) make, one line
// each, in strace's words, with the paths of descriptors (-y).
struct TracedRun {
    Outcome outcome;
    std::vector<std::string> calls;
};

// Runs greet as `invocation` says, under strace as well, tracing `calls`.
TracedRun run_traced(Invocation invocation, const std::string &calls)
{
    const TemporaryDirectory directory{"greet-calls"};
    const std::string log = directory.path() + "/strace.log";
    invocation.launcher = traced(invocation.launcher, log, calls);
    TracedRun run{run_greet(invocation), {}};
    std::ifstream lines{log};
    for (std::string line; std::getline(lines, line);) {
        run.calls.push_back(line);
    }
    return run;
}

// How many of the calls are to `call` (by one of its names: _llseek,
// fcntl64) and hold each of `holding`.
long count_of(const TracedRun &run, const std::string &call, const std::vector<std::string_view> &holding = {})
{
    long count = 0;
    for (const std::string &line : run.calls) {
        // strace starts each line with the process's id, then the call.
        const std::size_t name = line.find_first_not_of("0123456789 ");
        if (name == std::string::npos) {
            continue;
        }
        const bool named = std::ranges::any_of(
            std::vector<std::string>{call, "_l" + call, call + "64"},
            [&line, name](const std::string &each) { return line.compare(name, each.size() + 1, each + "(") == 0; });
        const bool holds = std::ranges::all_of(
            holding, [&line](std::string_view part) { return line.find(part) != std::string::npos; });
        count += named && holds ? 1 : 0;
    }
    return count;
}

std::string described(const TracedRun &run)
{
    std::string all;
    for (const std::string &line : run.calls) {
        all += line + "\n";
    }
    return all;
}

// A megabyte of blanks before the word, through a pipe: many rounds of
// looking ahead and taking.
Invocation a_megabyte_through_a_pipe()
{
    Invocation invocation;
    invocation.input = std::string(std::size_t{1} << 20, ' ') + "Ada rest\n";
    invocation.input_kind = InputKind::pipe;
    return invocation;
}

// Standard input's own calls, as strace -y shows its descriptor: the
// calls of an emulator that runs greet are on descriptors of its own.
constexpr std::string_view on_standard_input = "(0<";

TEST(Calls, ARefusedMoveOutOfAPipeIsAskedOnce)
{
    for (const char *answer : refusal_answers) {
        SCOPED_TRACE(answer);
        Invocation invocation = a_megabyte_through_a_pipe();
        invocation.launcher = failing_call(std::string{"splice:error="} + answer);
        const TracedRun run = run_traced(invocation, "splice");
        expect_run(run.outcome, {greeting("Ada"), "", 0, " rest\n"});
        EXPECT_EQ(count_of(run, "splice", {on_standard_input}), 1) << described(run);
    }
}

// Asked its size once, and made larger at most once, however long the
// input.
TEST(Calls, APipeIsEnlargedOnce)
{
    const TracedRun run = run_traced(a_megabyte_through_a_pipe(), "fcntl");
    expect_run(run.outcome, {greeting("Ada"), "", 0, " rest\n"});
    EXPECT_EQ(count_of(run, "fcntl", {on_standard_input, "F_GETPIPE_SZ"}), 1) << described(run);
    // None where a pipe is that large already (64 KiB pages make it 1 MiB).
    EXPECT_LE(count_of(run, "fcntl", {on_standard_input, "F_SETPIPE_SZ"}), 1) << described(run);
}

TEST(Calls, TheBytesTakenFromAPipeGoToTheNullDevice)
{
    const TracedRun run = run_traced(a_megabyte_through_a_pipe(), "splice");
    expect_run(run.outcome, {greeting("Ada"), "", 0, " rest\n"});
    const long moves = count_of(run, "splice", {on_standard_input});
    EXPECT_GT(moves, 0) << described(run);
    EXPECT_EQ(count_of(run, "splice", {on_standard_input, "</dev/null>"}), moves) << described(run);
}

// Blanks that fill a read whole are taken whole, with no seek: only the
// read that holds the word's end is seeked back, so that a file with a
// megabyte more of blanks before the word is seeked no more often.
TEST(Calls, AFileIsSeekedNoMoreForMoreBlanksBeforeTheWord)
{
    std::vector<long> seeks;
    for (const std::size_t blanks : {std::size_t{300000}, std::size_t{1300000}}) {
        SCOPED_TRACE(blanks);
        Invocation invocation;
        invocation.input = std::string(blanks, ' ') + "Ada rest\n";
        const TracedRun run = run_traced(invocation, "lseek");
        expect_run(run.outcome, {greeting("Ada"), "", 0});
        EXPECT_EQ(run.outcome.input_offset, static_cast<off_t>(blanks + 3));
        seeks.push_back(count_of(run, "lseek", {on_standard_input}));
        EXPECT_GT(seeks.back(), 0) << described(run);
    }
    EXPECT_EQ(seeks.front(), seeks.back());
}

} // namespace
} // namespace greet_test
