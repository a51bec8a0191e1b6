// SPDX-FileCopyrightText: 2027 the greet authors
// SPDX-License-Identifier: MIT
// The tests' fault injector makes each kind of fault the tests ask of it,
// whether or not strace's injection works here: checked against call_probe,
// a program built as the injector is, that makes the calls and prints what
// each answered.

#include "run_greet.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

namespace greet_test {
namespace {

struct Probed {
    std::string out;
    int exit_status = -1; // -1: ended by a signal
    int signal = 0;
};

// call_probe with `steps`, run by the injector with `faults`.
Probed probe_under(const std::vector<std::string> &faults, const std::vector<std::string> &steps)
{
    std::vector<std::string> command = {FAULT_INJECTOR_PATH};
    command.insert(command.end(), faults.begin(), faults.end());
    command.emplace_back(CALL_PROBE_PATH);
    command.insert(command.end(), steps.begin(), steps.end());
    const child_process::Fd out = temporary_file();
    const child_process::Fd none{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    const std::vector<int> descriptors = {none.get(), out.get(), STDERR_FILENO};
    RunningGreet probe{child_process::spawn(command, descriptors)};
    const Outcome outcome = probe.wait();
    return {read_file_from_start(out.get()), outcome.exit_status.value_or(-1), outcome.signal.value_or(0)};
}

std::string failed(const std::string &step, int error) { return step + " -1 " + std::to_string(error) + "\n"; }

struct InjectorCase {
    const char *label;
    std::vector<std::string> faults;
    std::vector<std::string> steps;
    std::string out;
};

TEST(FaultInjector, MakesEachKindOfFaultAsStraceWould)
{
    const TemporaryDirectory directory{"greet-injector"};
    const std::string one = directory.path() + "/one";
    const std::string other = directory.path() + "/other";
    ::close(::open(one.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ::close(::open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::vector<InjectorCase> cases = {
        {"an error, every time",
         {"-e", "inject=uname:error=EXDEV"},
         {"uname", "uname"},
         failed("uname", EXDEV) + failed("uname", EXDEV)},
        {"an error by its number", {"-e", "inject=uname:error=18"}, {"uname"}, failed("uname", 18)},
        {"a value returned", {"-e", "inject=uname:retval=7"}, {"uname", "uname"}, "uname 7 0\nuname 7 0\n"},
        {"the second call alone",
         {"-e", "inject=uname:error=EXDEV:when=2"},
         {"uname", "uname", "uname"},
         "uname 0 0\n" + failed("uname", EXDEV) + "uname 0 0\n"},
        {"a call not named is made", {"-e", "inject=uname:error=EXDEV"}, {"open:" + one}, "open " + one + " ok\n"},
        {"one path alone",
         {"-P", one, "-e", "inject=openat:error=EACCES"},
         {"open:" + other, "open:" + one},
         "open " + other + " ok\n" + failed("open " + one, EACCES)},
        {"one path alone, counted on it alone",
         {"-P", one, "-e", "inject=openat:error=EACCES:when=2"},
         {"open:" + other, "open:" + one, "open:" + other, "open:" + one},
         "open " + other + " ok\nopen " + one + " ok\nopen " + other + " ok\n" + failed("open " + one, EACCES)},
        {"several at once",
         {"-e", "inject=uname:error=EXDEV", "-e", "inject=openat:error=ENOENT"},
         {"uname", "open:" + one},
         failed("uname", EXDEV) + failed("open " + one, ENOENT)},
        {"several calls in one",
         {"-e", "inject=uname,openat:error=EPERM"},
         {"open:" + one, "uname"},
         failed("open " + one, EPERM) + failed("uname", EPERM)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const Probed probed = probe_under(c.faults, c.steps);
        EXPECT_EQ(probed.out, c.out);
        EXPECT_EQ(probed.exit_status, 0);
    }
}

// The injector ends as the program does, by its status or its signal,
// whether it runs the program in its own place (errors alone) or watches it
// as its parent.
void expect_ends_as_the_program_ends(const std::string &fault)
{
    SCOPED_TRACE(fault);
    const Probed exited = probe_under({"-e", fault}, {"uname", "exit:3"});
    EXPECT_EQ(exited.out, failed("uname", EXDEV));
    EXPECT_EQ(exited.exit_status, 3);
    const Probed killed = probe_under({"-e", fault}, {"signal:" + std::to_string(SIGTERM)});
    EXPECT_EQ(killed.exit_status, -1);
    EXPECT_EQ(killed.signal, SIGTERM);
}

TEST(FaultInjector, EndsAsTheProgramEnds)
{
    expect_ends_as_the_program_ends("inject=uname:error=EXDEV");
    expect_ends_as_the_program_ends("inject=uname:error=EXDEV:when=1");
}

} // namespace
} // namespace greet_test
