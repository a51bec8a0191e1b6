// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Read and write failures, reported on standard error with status 1; the
// failures and refusals greet reads on past (Fallbacks), and the signals it
// tries again after (Interruptions).

#include "run_greet.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace greet_test {
namespace {

struct FailureCase {
    const char *label;
    InputKind input_kind;
    OutputKind output_kind;
    std::string message;
    bool ignore_sigpipe = false;
    std::vector<std::string> launcher{};
    std::string written{}; // what reached standard output before the failure
};

// Runs greet with SIGXFSZ ignored and files limited to `bytes`, so that a
// write past the limit fails with EFBIG instead of ending greet. Its
// standard error goes through a pipe, which the limit does not cut short,
// and on through cat to the harness; its status is greet's.
std::vector<std::string> file_size_limit(std::size_t bytes)
{
    return {"bash", "-c",
            R"(trap '' XFSZ && set -o pipefail && { prlimit --fsize=)" + std::to_string(bytes) +
                R"( "$@" 2>&1 >&3 3>&- | cat >&2 3>&-; } 3>&1)",
            "bash"};
}

TEST(Errors, AreReportedWithStatusOne)
{
    const std::vector<FailureCase> cases = {
        {"standard output on a full device", InputKind::regular_file, OutputKind::full_device,
         diagnostic("write", ENOSPC)},
        {"standard output closed", InputKind::regular_file, OutputKind::closed, diagnostic("write", EBADF)},
        {"standard input closed", InputKind::closed, OutputKind::capture, diagnostic("read", EBADF)},
        // The confinement's refused calls leave errno behind them: the
        // reason told is the input's.
        {"standard input closed, Landlock refused",
         InputKind::closed,
         OutputKind::capture,
         diagnostic("read", EBADF),
         false,
         {REFUSING_ENVIRONMENT_PATH, "refuse", "landlock_create_ruleset", std::to_string(EPERM)}},
        {"standard input closed, prctl refused",
         InputKind::closed,
         OutputKind::capture,
         diagnostic("read", EBADF),
         false,
         {REFUSING_ENVIRONMENT_PATH, "refuse", "prctl", std::to_string(EACCES)}},
        {"standard input a directory", InputKind::directory, OutputKind::capture, diagnostic("read", EISDIR)},
        {"a read error is reported before any write", InputKind::closed, OutputKind::full_device,
         diagnostic("read", EBADF)},
        {"a broken pipe while SIGPIPE is ignored", InputKind::regular_file, OutputKind::broken_pipe,
         diagnostic("write", EPIPE), true},
        // The first write takes 10 bytes; the rest is a write of its own,
        // which fails.
        {"a file that takes only part of the greeting", InputKind::regular_file, OutputKind::capture,
         diagnostic("write", EFBIG), false, file_size_limit(10), "Hi, Ada. B"},
        // As a FUSE file or a kernel attribute may: trying again would spin.
        {"a write that takes nothing and reports no error", InputKind::regular_file, OutputKind::capture,
         diagnostic("write", ENOSPC), false, failing_call("write:retval=0:when=1")},
        // Standard error on such a file too (2>&1): the report of the
        // failed greeting takes nothing either, and greet gives up on it.
        {"standard output and standard error on a file whose writes take nothing", InputKind::regular_file,
         OutputKind::capture, "", false, failing_call("write,writev:retval=0")},
    };
    bool skipped_closed_input = false;
    for (const auto &c : cases) {
        if (c.input_kind == InputKind::closed && greet_is_emulated()) {
            skipped_closed_input = true;
            continue;
        }
        SCOPED_TRACE(c.label);
        Invocation invocation;
        invocation.input = "Ada\n";
        invocation.input_kind = c.input_kind;
        invocation.output_kind = c.output_kind;
        invocation.ignore_sigpipe = c.ignore_sigpipe;
        invocation.launcher = c.launcher;
        const Outcome outcome = run_greet(invocation);
        expect_run(outcome, {c.written, c.message, 1});
    }
    if (skipped_closed_input) {
        GTEST_SKIP() << "the other rows passed; those with standard input closed did not run: "
                     << under_emulation(closed_input_under_emulation);
    }
}

// A named file, for strace to pick out the calls on it (-P) from those of
// a sanitizer build's loader; removed with its folder at the end.
class NamedInput {
  public:
    explicit NamedInput(const std::string &contents)
    {
        if (::mkdtemp(directory_.data()) == nullptr) {
            child_process::fail_system("mkdtemp");
        }
        path_ = directory_ + "/input";
        std::ofstream{path_} << contents;
    }
    NamedInput(const NamedInput &) = delete;
    NamedInput &operator=(const NamedInput &) = delete;
    NamedInput(NamedInput &&) = delete;
    NamedInput &operator=(NamedInput &&) = delete;
    ~NamedInput()
    {
        ::unlink(path_.c_str());
        ::rmdir(directory_.c_str());
    }

    [[nodiscard]] const std::string &path() const { return path_; }

  private:
    std::string directory_ = "/tmp/greet-named-XXXXXX";
    std::string path_;
};

struct UnexaminableCase {
    const char *label;
    std::string path; // the input, named so that strace picks out the calls on it
    std::string injection;
    off_t offset_after; // -1: not looked at
};

void expect_read_error(const UnexaminableCase &c)
{
    SCOPED_TRACE(c.label);
    const child_process::Fd in{::open(c.path.c_str(), O_RDONLY | O_CLOEXEC)};
    const Outcome outcome = run_greet_reading(in.get(), failing_call(c.injection, {"-P", c.path}));
    expect_run(outcome, {"", diagnostic("read", EIO), 1});
    if (c.offset_after >= 0) {
        EXPECT_EQ(::lseek(in.get(), 0, SEEK_CUR), c.offset_after);
    }
}

// Standard input that cannot be looked at, or a seek back that fails after
// greet has read ahead, is a read error: nothing is greeted, and where
// nothing was read ahead, nothing is taken.
TEST(Errors, AnInputThatCannotBeExaminedOrSeekedBackIsAReadError)
{
    const NamedInput named{"Ada rest\n"};
    const std::vector<UnexaminableCase> cases = {
        {"fstat fails", named.path(), "%fstat:error=EIO", 0},
        {"the seek back after reading ahead fails", named.path(), "lseek:error=EIO:when=2", -1},
    };
    for (const auto &c : cases) {
        expect_read_error(c);
    }
}

// Without a scratch pipe, or where tee is refused, greet asks how a pipe
// was opened before it reads it a byte at a time: a FIFO open for writing
// too is read otherwise. When that cannot be told, nothing is read.
TEST(Errors, APipeWhoseModeCannotBeToldIsNotRead)
{
    const std::vector<std::pair<const char *, std::string>> ways_to_read_without_scratch = {
        {"no scratch pipe", "pipe2:error=EMFILE"},
        {"tee refused", "tee:error=EPERM"},
    };
    for (const auto &[label, injection] : ways_to_read_without_scratch) {
        SCOPED_TRACE(label);
        Invocation invocation;
        invocation.input = "Ada rest\n";
        invocation.input_kind = InputKind::pipe;
        invocation.launcher = failing_call(injection, {"-e", "inject=" + every_name_of("fcntl:error=EIO")});
        const Outcome outcome = run_greet(invocation);
        expect_run(outcome, {"", diagnostic("read", EIO), 1, "Ada rest\n"});
    }
}

// A file that refuses to seek (a kernel interface such as a trace pipe;
// here, any file whose seeks fail) is read without reading ahead: only the
// byte that ends the word goes with it.
TEST(Fallbacks, AFileThatCannotSeekIsReadNoFurtherThanTheWord)
{
    const NamedInput named{"\n  Ada rest\n"};
    const child_process::Fd in{::open(named.path().c_str(), O_RDONLY | O_CLOEXEC)};
    const Outcome outcome = run_greet_reading(in.get(), failing_call("lseek:error=ESPIPE", {"-P", named.path()}));
    expect_run(outcome, {greeting("Ada"), "", 0});
    EXPECT_EQ(::lseek(in.get(), 0, SEEK_CUR), 7);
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
        invocation.launcher = failing_call(std::string{wait_calls} + ":error=ENOMEM");
        const Outcome outcome = run_greet(invocation);
        expect_run(outcome, {"", diagnostic("read", ENOMEM), 1});
    }
}

// Taking the word out of a pipe, once looked at, can fail too: a failed
// splice is a read error, with nothing taken; one that takes nothing finds
// the end (another reader took the bytes), and greet stops, greeting what it
// saw rather than trying for ever.
struct FailedMoveCase {
    const char *label;
    std::string fault;
    Expected expected;
};

void expect_as_failed_move_case_says(const FailedMoveCase &c)
{
    SCOPED_TRACE(c.label);
    Invocation invocation;
    invocation.input = "Ada rest\n";
    invocation.input_kind = InputKind::pipe;
    invocation.launcher = failing_call(c.fault);
    expect_run(run_greet(invocation), c.expected);
}

TEST(Errors, AFailedMoveOfTheWordOutOfAPipeIsAReadError)
{
    expect_as_failed_move_case_says(
        {"splice fails", "splice:error=EIO", {"", diagnostic("read", EIO), 1, "Ada rest\n"}});
}

// A move that takes nothing has found the end of the pipe, which another
// reader emptied: it stops short, and the word it looked at is greeted.
TEST(Fallbacks, AMoveOfTheWordThatTakesNothingStopsShortAndGreets)
{
    expect_as_failed_move_case_says(
        {"splice takes nothing", "splice:retval=0", {greeting("Ada"), "", 0, "Ada rest\n"}});
}

// A wait that poll refuses for a reason of its own (a seccomp profile that
// answers it with EPERM, EACCES or ENOSYS; RLIMIT_NOFILE 0, EINVAL) is made
// with select; where select is refused too, greet sleeps a moment and tries
// again, as a plain reader tries again, and greets.
// greet on a non-blocking input that the word reaches in two writes, each
// once greet waits (a greet that spun would never be seen to wait), with
// poll refused with `poll_error`, and select with `select_error` unless it
// is empty.
Outcome run_with_waits_refused(InputKind kind, const std::string &poll_error, const std::string &select_error)
{
    Invocation invocation;
    invocation.input = "Ada rest\n";
    invocation.input_kind = kind;
    invocation.nonblocking = true;
    invocation.pace = {.breaks = {0, 2}, .in_step_with_greet = true};
    const std::vector<std::string> and_select = {"-e",
                                                 "inject=" + every_name_of("select,pselect6:error=" + select_error)};
    invocation.launcher = failing_call(std::string{wait_calls} + ":error=" + poll_error,
                                       select_error.empty() ? std::vector<std::string>{} : and_select);
    return run_greet(invocation);
}

void expect_greeted_with_waits_refused(InputKind kind, const std::string &poll_error, const std::string &select_error)
{
    SCOPED_TRACE(std::string{describe(kind)} + ", poll refused with " + poll_error +
                 (select_error.empty() ? "" : ", select with " + select_error));
    const Outcome outcome = run_with_waits_refused(kind, poll_error, select_error);
    expect_run(outcome, {greeting("Ada"), "", 0, " rest\n"});
}

TEST(Fallbacks, AWaitThatPollRefusesIsMadeWithSelectOrASleep)
{
    for (const std::string poll_error : refusal_answers) {
        for (const InputKind kind : {InputKind::pipe, InputKind::fifo, InputKind::socket}) {
            expect_greeted_with_waits_refused(kind, poll_error, "");
            for (const std::string select_error : refusal_answers) {
                expect_greeted_with_waits_refused(kind, poll_error, select_error);
            }
        }
    }
}

// A select that fails for another reason than a refusal, once poll is
// refused, is a failed wait: a read error, not a reason to sleep instead.
TEST(Errors, ASelectThatFailsWherePollIsRefusedIsAReadError)
{
    const Outcome outcome = run_with_waits_refused(InputKind::pipe, "EPERM", "ENOMEM");
    expect_run(outcome, {"", diagnostic("read", ENOMEM), 1});
}

// On the 32-bit targets the C library's fstat asks statx first and takes a
// refusal of it for its answer, as a seccomp profile older than statx
// gives one (EPERM, EACCES, EINVAL); greet then asks the kernel's older
// call, and reads every kind of input as it would have. (Elsewhere no
// statx is made, and these run as any other.)
TEST(Fallbacks, WhereStatxIsRefusedGreetStillTellsWhatItsInputIs)
{
    if (!greet_asks_statx()) {
        GTEST_SKIP() << why_greet_asks_no_statx();
    }
    for (const char *error : {"EPERM", "EACCES", "EINVAL"}) {
        SCOPED_TRACE(std::string{"statx refused with "} + error);
        for (const InputKind kind : readable_input_kinds) {
            expect_greets_ada(kind, failing_call(std::string{"statx:error="} + error));
        }
    }
}

// Where a seccomp profile refuses fstat in every form the C library and
// greet ask it (fstat, newfstatat, statx, fstat64), greet cannot tell what
// its input is and reads it as a plain reader does: a byte at a time, and
// greets, leaving everything after the byte that ends the word.
void expect_file_read_as_a_plain_reader(const std::vector<std::string> &launcher)
{
    SCOPED_TRACE("a file");
    const NamedInput named{"Ada rest\n"};
    const child_process::Fd in{::open(named.path().c_str(), O_RDONLY | O_CLOEXEC)};
    const Outcome outcome = run_greet_reading(in.get(), launcher);
    expect_run(outcome, {greeting("Ada"), "", 0});
    EXPECT_EQ(::lseek(in.get(), 0, SEEK_CUR), 4);
}

void expect_pipe_read_as_a_plain_reader(const std::vector<std::string> &launcher)
{
    SCOPED_TRACE("a pipe");
    Invocation invocation;
    invocation.input = "Ada rest\n";
    invocation.input_kind = InputKind::pipe;
    invocation.launcher = launcher;
    const Outcome outcome = run_greet(invocation);
    expect_run(outcome, {greeting("Ada"), "", 0, "rest\n"});
}

TEST(Fallbacks, WhereEveryFstatIsRefusedGreetReadsAsAPlainReader)
{
    if (!greet_starts_without_open_or_fstat()) {
        GTEST_SKIP() << why_greet_needs_open_and_fstat();
    }
    for (const char *error : refusal_answers) {
        SCOPED_TRACE(std::string{"fstat refused with "} + error);
        const auto launcher = failing_call(std::string{"fstat,newfstatat,statx,fstat64:error="} + error);
        expect_file_read_as_a_plain_reader(launcher);
        expect_pipe_read_as_a_plain_reader(launcher);
    }
}

// greet on a pipe holding "Ada rest\n", run as `how` says, with the first
// call of `system_call` interrupted: it greets and takes only the word.
void expect_interrupted_call_retried(Invocation how, const std::string &system_call)
{
    how.input = "Ada rest\n";
    how.input_kind = InputKind::pipe;
    how.launcher = failing_call(system_call + ":error=EINTR:when=1");
    const Outcome outcome = run_greet(how);
    expect_run(outcome, {greeting("Ada"), "", 0, " rest\n"});
}

// A signal that interrupts a read or a wait is no error: greet tries again.
// strace interrupts the first call of each on purpose.
TEST(Interruptions, ASignalInterruptingAReadOrAWaitIsRetried)
{
    {
        SCOPED_TRACE("a read of a file");
        const NamedInput named{"Ada rest\n"};
        const child_process::Fd in{::open(named.path().c_str(), O_RDONLY | O_CLOEXEC)};
        const Outcome outcome =
            run_greet_reading(in.get(), failing_call("read:error=EINTR:when=1", {"-P", named.path()}));
        EXPECT_EQ(outcome.out, greeting("Ada"));
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(::lseek(in.get(), 0, SEEK_CUR), 3);
    }

    Invocation invocation;
    invocation.nonblocking = true;
    invocation.pace = {.breaks = {0}, .in_step_with_greet = true}; // nothing until greet waits
    {
        SCOPED_TRACE("a wait for an empty non-blocking pipe");
        expect_interrupted_call_retried(invocation, wait_calls);
    }
    SCOPED_TRACE("a wait in select for an empty non-blocking pipe, poll refused");
    invocation.input = "Ada rest\n";
    invocation.input_kind = InputKind::pipe;
    invocation.launcher = failing_call(std::string{wait_calls} + ":error=EPERM",
                                       {"-e", "inject=" + every_name_of("select,pselect6:error=EINTR:when=1")});
    expect_run(run_greet(invocation), {greeting("Ada"), "", 0, " rest\n"});
}

// greet's first read from a pipe is of its scratch pipe, after tee; only
// in the static build is it the process's first read at all: a sanitizer
// build's loader reads its libraries first.
TEST(Interruptions, AnInterruptedReadOfTheScratchPipeIsRetried)
{
    if (GREET_SANITIZED != 0) {
        GTEST_SKIP() << "in a sanitizer build the loader's reads come first, and strace cannot pick greet's out";
    }
    if (greet_is_emulated()) {
        GTEST_SKIP() << under_emulation("reads files of its own before greet starts, and strace cannot pick "
                                        "greet's reads out");
    }
    expect_interrupted_call_retried({}, "read");
    if (!strace_injects_errors()) {
        GTEST_SKIP() << "the read was retried; which read was interrupted is told by strace's log, and strace's "
                        "injection makes no call fail here";
    }
    // The read interrupted is the scratch pipe's, after tee, not standard
    // input's.
    const TemporaryDirectory directory{"greet-scratch-read"};
    const std::string log = directory.path() + "/strace.log";
    Invocation how;
    how.input = "Ada rest\n";
    how.input_kind = InputKind::pipe;
    how.launcher = {"strace", "-y", "-o", log, "-e", "trace=read,tee", "-e", "inject=read:error=EINTR:when=1"};
    expect_run(run_greet(how), {greeting("Ada"), "", 0, " rest\n"});
    std::ifstream lines{log};
    std::string tee;
    std::string interrupted;
    std::getline(lines, tee);
    std::getline(lines, interrupted);
    EXPECT_TRUE(tee.starts_with("tee(0<pipe:")) << tee;
    EXPECT_TRUE(interrupted.starts_with("read(") && !interrupted.starts_with("read(0<") &&
                interrupted.find("<pipe:") != std::string::npos && interrupted.find("(INJECTED)") != std::string::npos)
        << interrupted;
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
