// SPDX-License-Identifier: MIT
// Read and write failures: reported on standard error with status 1.

#include "run_greet.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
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
         diagnostic("write", ENOSPC)},
        {"standard output closed", InputKind::regular_file, OutputKind::closed, diagnostic("write", EBADF)},
        {"standard input closed", InputKind::closed, OutputKind::capture, diagnostic("read", EBADF)},
        {"standard input a directory", InputKind::directory, OutputKind::capture, diagnostic("read", EISDIR)},
        {"a read error is reported before any write", InputKind::closed, OutputKind::full_device,
         diagnostic("read", EBADF)},
        {"a broken pipe while SIGPIPE is ignored", InputKind::regular_file, OutputKind::broken_pipe,
         diagnostic("write", EPIPE), true},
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
        invocation.input_kind = kind;
        invocation.nonblocking = true;
        // Nothing comes, and the writer stays open: greet has to wait.
        invocation.writer_stays_open = true;
        invocation.launcher = failing_call("poll:error=ENOMEM");
        const Outcome outcome = run_greet(invocation);
        EXPECT_EQ(outcome.err, diagnostic("read", ENOMEM));
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.exit_status, 1);
    }
}

// A signal that interrupts a read or a wait is no error: greet tries again.
// strace interrupts the first call of each on purpose.
TEST(Errors, ASignalInterruptingAReadOrAWaitIsRetried)
{
    // A file with a name, so that strace can pick out the reads of it from
    // those of a sanitizer build's loader.
    std::string directory = "/tmp/greet-interrupted-XXXXXX";
    ASSERT_NE(::mkdtemp(directory.data()), nullptr);
    const std::string path = directory + "/input";
    std::ofstream{path} << "Ada rest\n";
    {
        SCOPED_TRACE("a read of a file");
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in, 0);
        const Outcome outcome = run_greet_reading(in, failing_call("read:error=EINTR:when=1", {"-P", path}));
        EXPECT_EQ(outcome.out, greeting("Ada"));
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(::lseek(in, 0, SEEK_CUR), 3);
        ::close(in);
    }
    ::unlink(path.c_str());
    ::rmdir(directory.c_str());

    SCOPED_TRACE("a wait for an empty non-blocking pipe");
    Invocation invocation;
    invocation.input = "Ada rest\n";
    invocation.input_kind = InputKind::pipe;
    invocation.nonblocking = true;
    invocation.pace = {.breaks = {0}, .in_step_with_greet = true}; // nothing until greet waits
    invocation.launcher = failing_call("poll:error=EINTR:when=1");
    const Outcome outcome = run_greet(invocation);
    EXPECT_EQ(outcome.out, greeting("Ada"));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.left_unread, " rest\n");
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
