// SPDX-License-Identifier: MIT
// Read and write failures: reported on standard error with status 1.

#include "run_greet.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace greet_test {
namespace {

struct FailureCase {
    const char *label;
    InputKind input_kind;
    OutputKind output_kind;
    std::string message;
    bool ignore_sigpipe = false;
};

TEST(Errors, AreReportedWithStatusOne)
{
    const std::vector<FailureCase> cases = {
        {"standard output on a full device", InputKind::regular_file, OutputKind::full_device,
         "greet: write error: No space left on device\n"},
        {"standard output closed", InputKind::regular_file, OutputKind::closed,
         "greet: write error: Bad file descriptor\n"},
        {"standard input closed", InputKind::closed, OutputKind::capture, "greet: read error: Bad file descriptor\n"},
        {"standard input a directory", InputKind::directory, OutputKind::capture,
         "greet: read error: Is a directory\n"},
        {"a read error is reported before any write", InputKind::closed, OutputKind::full_device,
         "greet: read error: Bad file descriptor\n"},
        {"a broken pipe while SIGPIPE is ignored", InputKind::regular_file, OutputKind::broken_pipe,
         "greet: write error: Broken pipe\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Invocation invocation;
        invocation.input = "Ada\n";
        invocation.input_kind = c.input_kind;
        invocation.output_kind = c.output_kind;
        invocation.ignore_sigpipe = c.ignore_sigpipe;
        const Outcome outcome = run_greet(invocation);
        EXPECT_EQ(outcome.err, c.message);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.exit_status, 1);
    }
}

// Waiting for a non-blocking input can fail only where the system fails
// poll(2), which strace does on purpose here.
TEST(Errors, AFailedWaitForANonBlockingInputIsAReadError)
{
    for (const InputKind kind : stream_input_kinds) {
        SCOPED_TRACE(describe(kind));
        Invocation invocation;
        invocation.input = "Ada\n";
        invocation.input_kind = kind;
        invocation.nonblocking = true;
        // Nothing there when greet first reads.
        invocation.pace.breaks = {0};
        invocation.pace.pause = std::chrono::milliseconds{300};
        invocation.launcher = failing_call("poll:error=ENOMEM");
        const Outcome outcome = run_greet(invocation);
        EXPECT_EQ(outcome.err, "greet: read error: Cannot allocate memory\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.exit_status, 1);
    }
}

TEST(Errors, ABrokenPipeEndsTheProgramBySigpipeByDefault)
{
    Invocation invocation;
    invocation.input = "Ada\n";
    invocation.output_kind = OutputKind::broken_pipe;
    const Outcome outcome = run_greet(invocation);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.signal, SIGPIPE);
}

} // namespace
} // namespace greet_test
