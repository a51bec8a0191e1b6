// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// greet on a terminal: no prompt, blank lines keep it waiting, a word ends
// the wait; in canonical mode the rest of the word's line is taken with it,
// and lines typed ahead stay for whoever reads the terminal next, such as
// the shell.

#include "terminal_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

namespace greet_test {
namespace {

void expect_waits_without_prompt(bool nonblocking)
{
    SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
    TerminalSession terminal{{.nonblocking = nonblocking}};
    terminal.wait_until_greet_has_read_everything();
    EXPECT_EQ(terminal.screen(quiet_period), "") << "a prompt or early output";

    terminal.type("\n\n   \n");
    terminal.wait_until_greet_has_read_everything();
    EXPECT_TRUE(terminal.still_running()) << "blank lines ended the wait";
    EXPECT_EQ(terminal.screen(quiet_period), "") << "output after blank lines";

    terminal.type("Ada Lovelace\n");
    EXPECT_EQ(terminal.screen(answer_timeout, greeting("Ada")), greeting("Ada"));
    EXPECT_EQ(terminal.wait().exit_status, 0);
    EXPECT_EQ(terminal.flags() & O_NONBLOCK, nonblocking ? O_NONBLOCK : 0);
}

// A non-blocking terminal is waited on like a blocking one, and left
// non-blocking.
TEST(Terminal, WaitsWithoutPromptUntilAWordArrives)
{
    expect_waits_without_prompt(false);
    expect_waits_without_prompt(true);
}

// A word typed in two parts, the second only once greet has read the first
// and waits for more, and what the next reader gets.
struct TypedInParts {
    const char *label;
    TerminalSettings settings;
    std::string first;
    std::string second;
    std::string left;
};

std::vector<TypedInParts> words_typed_in_parts()
{
    return {
        {"pushed with Control-D", {}, std::string{"Ad"} + end_of_file, "a rest\nnext\n", "next\n"},
        {"non-blocking, pushed with Control-D",
         {.nonblocking = true},
         std::string{"Ad"} + end_of_file,
         "a rest\nnext\n",
         "next\n"},
        {"raw mode", {.mode = LineMode::raw}, "Ad", "a rest\rnext\r", "rest\rnext\r"},
        {"raw mode, non-blocking",
         {.mode = LineMode::raw, .nonblocking = true},
         "Ad",
         "a rest\rnext\r",
         "rest\rnext\r"},
        {"raw mode, VMIN 0 and VTIME 0",
         {.mode = LineMode::raw, .min_bytes = 0},
         "Ad",
         "a rest\rnext\r",
         "rest\rnext\r"},
        {"raw mode, VMIN 0 and VTIME 3",
         {.mode = LineMode::raw, .min_bytes = 0, .tenths = 3},
         "Ad",
         "a rest\rnext\r",
         "rest\rnext\r"},
        {"raw mode, VMIN 0, non-blocking",
         {.mode = LineMode::raw, .nonblocking = true, .min_bytes = 0},
         "Ad",
         "a rest\rnext\r",
         "rest\rnext\r"},
        // Fewer bytes than VMIN in all: poll would wait for the fifth.
        {"raw mode, VMIN 5", {.mode = LineMode::raw, .min_bytes = 5}, "A", "da\r", ""},
        {"raw mode, VMIN 5, non-blocking",
         {.mode = LineMode::raw, .nonblocking = true, .min_bytes = 5},
         "A",
         "da\r",
         ""},
    };
}

// greet, run under `launcher` (none where empty), puts the word together.
void expect_word_in_parts_greeted(const TypedInParts &c, const std::vector<std::string> &launcher = {})
{
    TerminalSettings settings = c.settings;
    if (!launcher.empty()) {
        settings.launcher = [launcher](const std::string & /*terminal*/) { return launcher; };
    }
    TerminalSession terminal{settings};
    terminal.type(c.first);
    terminal.wait_until_greet_has_read_everything();
    // Longer than the VTIME timer, which greet may still be waiting on.
    const std::chrono::milliseconds timer{100 * c.settings.tenths};
    EXPECT_EQ(terminal.screen(quiet_period + timer), "") << "greeted before the word had ended";
    terminal.type(c.second);
    EXPECT_EQ(terminal.screen(answer_timeout, greeting("Ada")), greeting("Ada"));
    EXPECT_EQ(terminal.wait().exit_status, 0);
    EXPECT_EQ(terminal.left_for_next_reader(), c.left);
}

// In raw mode with VMIN 0 a read finds nothing at first, at once or once
// the VTIME timer has run out; that is no end of input.
TEST(Terminal, PutsAWordTypedInPartsTogether)
{
    for (const auto &c : words_typed_in_parts()) {
        SCOPED_TRACE(c.label);
        expect_word_in_parts_greeted(c);
    }
}

// Where a seccomp profile refuses poll (EACCES here), greet waits with
// select, and where it refuses select too, it sleeps a moment and reads
// again: the word is greeted whole all the same, and a read that finds
// nothing (VMIN 0) is still no end.
TEST(Terminal, PutsAWordTypedInPartsTogetherWherePollOrSelectIsRefused)
{
    const std::vector<std::pair<const char *, std::vector<std::string>>> refusals = {
        {"poll refused", {}},
        {"poll and select refused", {"-e", "inject=" + every_name_of("select,pselect6:error=EACCES")}},
    };
    for (const auto &c : words_typed_in_parts()) {
        for (const auto &[refused, more_refused] : refusals) {
            SCOPED_TRACE(std::string{c.label} + ", " + refused);
            expect_word_in_parts_greeted(c, failing_call(std::string{wait_calls} + ":error=EACCES", more_refused));
        }
    }
}

// A terminal that hangs up throws away what greet has not read yet: before
// the word has ended, greet cannot know it has the whole of it, and that is
// a read error, however the terminal says it (a read that fails with EIO,
// or one that finds nothing).
TEST(Terminal, AHangUpBeforeTheWordHasEndedIsAReadError)
{
    const std::vector<std::tuple<const char *, TerminalSettings, std::string>> cases = {
        {"canonical, nothing handed over yet", {.output_to_file = true}, "Grace"},
        {"canonical, part of the word pushed with Control-D",
         {.output_to_file = true},
         std::string{"Gr"} + end_of_file},
        {"canonical, non-blocking", {.nonblocking = true, .output_to_file = true}, std::string{"Gr"} + end_of_file},
        {"raw mode", {.mode = LineMode::raw, .output_to_file = true}, "Grace"},
        {"raw mode, VMIN 0", {.mode = LineMode::raw, .min_bytes = 0, .output_to_file = true}, "Grace"},
        {"raw mode, non-blocking", {.mode = LineMode::raw, .nonblocking = true, .output_to_file = true}, "Grace"},
        {"canonical with EXTPROC", {.output_to_file = true, .extproc = true}, "Grace"},
        // Nothing can wait: a read that finds nothing is tried again after
        // a pause, and the hang-up told by the terminal's settings.
        {"raw mode, VMIN 0, poll and select refused",
         {.mode = LineMode::raw,
          .min_bytes = 0,
          .output_to_file = true,
          .launcher =
              [](const std::string & /*terminal*/) {
                  return failing_call(std::string{every_wait_call} + ":error=EPERM");
              }},
         "Grace"},
    };
    for (const auto &[label, settings, typed] : cases) {
        SCOPED_TRACE(label);
        TerminalSession terminal{settings};
        terminal.type(typed);
        terminal.wait_until_greet_has_read_everything();
        terminal.hang_up();
        const Outcome outcome = terminal.wait();
        // Standard output and standard error, both in the file: no greeting.
        EXPECT_EQ(terminal.output(), diagnostic("read", EIO));
        EXPECT_EQ(outcome.exit_status, 1);
    }
}

// In raw mode with VMIN 0 a read that finds nothing counts as the end only
// once a wait has said the terminal is readable: a wait that fails (poll
// failing with ENOMEM) is a read error, not the end of a word cut short.
TEST(Terminal, WhereAReadFindsNothingAFailedWaitIsAReadError)
{
    TerminalSession terminal{{.mode = LineMode::raw,
                              .min_bytes = 0,
                              .output_to_file = true,
                              .typed_before_start = "Ad",
                              .launcher = [](const std::string & /*terminal*/) {
                                  return failing_call(std::string{wait_calls} + ":error=ENOMEM");
                              }}};
    const Outcome outcome = terminal.wait();
    EXPECT_EQ(terminal.output(), diagnostic("read", ENOMEM));
    EXPECT_EQ(outcome.exit_status, 1);
}

// In raw mode with VMIN 0, where nothing can wait or sleep, a read that
// finds nothing tells nothing greet can wait on: it is the end, as it is to
// a plain reader, rather than a spin.
TEST(Terminal, WhereNothingCanWaitOrSleepARawTerminalsEmptyReadIsTheEnd)
{
    for (const bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
        TerminalSession terminal{
            {.mode = LineMode::raw,
             .nonblocking = nonblocking,
             .min_bytes = 0,
             .output_to_file = true,
             .typed_before_start = "A",
             .launcher = [](const std::string & /*terminal*/) { return nothing_can_wait_or_sleep(); }}};
        const Outcome outcome = terminal.wait();
        EXPECT_EQ(terminal.output(), greeting("A"));
        EXPECT_EQ(outcome.exit_status, 0);
    }
}

// Control-D typed on a line of its own stays the end of input, the
// terminal still there; with EXTPROC too, where a read of a byte then finds
// nothing and poll says nothing is there.
TEST(Terminal, ControlDOnALineOfItsOwnIsTheEndOfInput)
{
    const std::vector<std::tuple<bool, std::string, std::string>> cases = {
        {false, std::string{"\n"} + end_of_file, ""},    {false, std::string{"Ada"} + end_of_file + end_of_file, "Ada"},
        {true, std::string{"Ada"} + end_of_file, "Ada"}, {true, std::string{end_of_file}, ""},
        {true, std::string{" \n"} + end_of_file, ""},
    };
    for (const auto &[extproc, typed, name] : cases) {
        SCOPED_TRACE(std::string{extproc ? "EXTPROC, " : ""} + "greeting \"" + name + "\"");
        TerminalSession terminal{{.output_to_file = true, .extproc = extproc}};
        terminal.type(typed);
        const Outcome outcome = terminal.wait();
        EXPECT_EQ(terminal.output(), greeting(name));
        EXPECT_EQ(outcome.exit_status, 0);
    }
}

struct TypedCase {
    const char *label;
    TerminalSettings settings;
    std::string typed; // all typed before greet starts
    std::string name;
    std::string left; // what the next reader of the terminal gets
};

// A terminal in canonical mode hands over a line per read, or what
// Control-D pushed, or a line ended by the extra end-of-line byte: what
// that read handed over goes with the word, so that the shell does not run
// the rest of the word's line as a command, and greet reads no more. In raw
// mode, and with EXTPROC, greet reads no further than the byte that ends
// the word.
TEST(Terminal, TakesTheRestOfTheWordsLineAndLeavesTheLinesAfterIt)
{
    const TerminalSettings raw{.mode = LineMode::raw};
    const std::vector<TypedCase> cases = {
        {"a line of two words", {}, "theta iota\n", "theta", ""},
        {"lines typed ahead", {}, "theta iota\nkappa\nlambda mu\n", "theta", "kappa\nlambda mu\n"},
        {"the word ends its line", {}, "theta\nkappa\n", "theta", "kappa\n"},
        {"blank lines before the word's line", {}, "\n  \ntheta iota\nkappa\n", "theta", "kappa\n"},
        {"a line pushed with Control-D after the word",
         {},
         std::string{"theta "} + end_of_file + "kappa\n",
         "theta",
         "kappa\n"},
        {"the word's line pushed in two parts",
         {},
         std::string{"theta io"} + end_of_file + "ta\nkappa\n",
         "theta",
         "ta\nkappa\n"},
        {"a line ended by the extra end-of-line byte", {.end_of_line = ','}, "theta iota,kappa\n", "theta", "kappa\n"},
        {"an overlong word's line", {}, "abcdefghijklmnopqrstuvwxyz iota\nkappa\n", "abcdefghijklmnopqrs", "kappa\n"},
        {"raw mode, Enter sending a carriage return", raw, "theta iota\rkappa\r", "theta", "iota\rkappa\r"},
        {"raw mode, the word ends its line", raw, "theta\rkappa\r", "theta", "kappa\r"},
        {"raw mode, line feeds", raw, "theta iota\nkappa\n", "theta", "iota\nkappa\n"},
        // A terminal is readable to poll only once VMIN bytes have come;
        // a read of one byte returns as soon as there is one.
        {"raw mode, VMIN 5, fewer bytes typed", {.mode = LineMode::raw, .min_bytes = 5}, "Al\r", "Al", ""},
        {"raw mode, VMIN 5, non-blocking, fewer bytes typed",
         {.mode = LineMode::raw, .nonblocking = true, .min_bytes = 5},
         "Al\r",
         "Al",
         ""},
        {"canonical with EXTPROC, lines typed ahead",
         {.extproc = true},
         "theta iota\nkappa\nlambda mu\n",
         "theta",
         "iota\nkappa\nlambda mu\n"},
        {"canonical with EXTPROC, the word ends its line", {.extproc = true}, "theta\nkappa\n", "theta", "kappa\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TerminalSettings settings = c.settings;
        settings.typed_before_start = c.typed;
        TerminalSession terminal{settings};
        EXPECT_EQ(terminal.screen(answer_timeout, greeting(c.name)), greeting(c.name));
        const Outcome outcome = terminal.wait();
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(terminal.left_for_next_reader(), c.left);
    }
}

// In raw mode, and with EXTPROC, greet ends once the word has, before its
// line does: it never waits after the greeting, and what was typed after
// the byte that ended the word stays for the next reader.
TEST(Terminal, InRawModeEndsOnceTheWordHasEndedBeforeItsLineHas)
{
    const std::vector<std::pair<const char *, TerminalSettings>> settings = {
        {"raw mode", {.mode = LineMode::raw}},
        {"raw mode, non-blocking", {.mode = LineMode::raw, .nonblocking = true}},
        {"raw mode, VMIN 0", {.mode = LineMode::raw, .min_bytes = 0}},
        {"canonical with EXTPROC", {.extproc = true}},
    };
    for (const auto &[label, setting] : settings) {
        SCOPED_TRACE(label);
        TerminalSession terminal{setting};
        terminal.type("theta iota");
        EXPECT_EQ(terminal.screen(answer_timeout, greeting("theta")), greeting("theta"));
        EXPECT_EQ(terminal.wait().exit_status, 0);
        EXPECT_EQ(terminal.left_for_next_reader(), "iota");
    }
}

// A non-blocking raw terminal whose reads wait for 5 bytes, and no timer:
// poll says it is readable only once 5 bytes have come.
TerminalSettings waiting_for_five_bytes() { return {.mode = LineMode::raw, .nonblocking = true, .min_bytes = 5}; }

// Runs greet in a mount namespace of its own, where /proc is `directory`,
// made by the test: /proc/self/fd/0 is then whatever the test put there.
std::vector<std::string> with_proc_from(const std::string &directory)
{
    return {"unshare", "--mount", "sh", "-c", R"(mount --bind "$0" /proc && exec "$@")", directory};
}

// A folder to mount as /proc whose self/fd/0 is not the terminal: a file
// holding another name, or a FIFO, whose opening for reading would wait for
// a writer.
class FakeProc {
  public:
    explicit FakeProc(bool fifo)
    {
        if (::mkdtemp(root_.data()) == nullptr) {
            child_process::fail_system("mkdtemp");
        }
        std::filesystem::create_directories(root_ + "/self/fd");
        const std::string standard_input = root_ + "/self/fd/0";
        if (fifo) {
            if (::mkfifo(standard_input.c_str(), 0600) != 0) {
                child_process::fail_system("mkfifo");
            }
        } else {
            std::ofstream{standard_input} << "Mallory\n";
        }
    }
    FakeProc(const FakeProc &) = delete;
    FakeProc &operator=(const FakeProc &) = delete;
    FakeProc(FakeProc &&) = delete;
    FakeProc &operator=(FakeProc &&) = delete;
    ~FakeProc() { std::filesystem::remove_all(root_); }

    [[nodiscard]] const std::string &root() const { return root_; }

  private:
    std::string root_ = "/tmp/greet-proc-XXXXXX";
};

bool can_unshare_mounts()
{
    const child_process::Fd none{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    const std::array<int, 3> standard = {none.get(), none.get(), none.get()};
    const pid_t pid = child_process::spawn({"unshare", "--mount", "true"}, standard);
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// greet opens such a terminal anew for a blocking read of its own, and
// keeps the file only if it is its standard input; where it cannot have
// one, a read that finds nothing is tried again on a short timer. Either
// way a short word typed once greet waits is greeted once it has ended.
TEST(Terminal, GreetsAShortWordWhereTheTerminalCannotBeOpenedAnew)
{
    if (GREET_SANITIZED != 0) {
        GTEST_SKIP() << "a sanitizer build's greet needs a descriptor to load its runtime, and a /proc of its own";
    }
    const FakeProc other_file{false};
    const FakeProc fifo{true};
    struct Case {
        const char *label;
        std::vector<std::string> launcher;
    };
    // With no descriptor at all, poll cannot watch even standard input.
    std::vector<Case> cases;
    if (greet_runs_without_a_spare_descriptor()) {
        cases.push_back({"no spare descriptor", {"prlimit", "--nofile=3:3"}});
        cases.push_back({"no descriptor at all", {"prlimit", "--nofile=0:0"}});
    }
    const bool private_proc = can_unshare_mounts();
    if (private_proc) {
        cases.push_back({"/proc/self/fd/0 another file", with_proc_from(other_file.root())});
        cases.push_back({"/proc/self/fd/0 a FIFO", with_proc_from(fifo.root())});
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TerminalSettings settings = waiting_for_five_bytes();
        settings.launcher = [&c](const std::string & /*terminal*/) { return c.launcher; };
        TerminalSession terminal{settings};
        terminal.wait_until_greet_has_read_everything();
        terminal.type("A\rB\r");
        EXPECT_EQ(terminal.screen(answer_timeout, greeting("A")), greeting("A"));
        EXPECT_EQ(terminal.wait().exit_status, 0);
        EXPECT_EQ(terminal.left_for_next_reader(), "B\r");
    }
    std::vector<std::string> not_run;
    if (!private_proc) {
        not_run.emplace_back("the rows with a /proc of greet's own: this machine does not allow `unshare --mount`");
    }
    if (!greet_runs_without_a_spare_descriptor()) {
        not_run.push_back("the rows with no spare descriptor or none at all: " + why_greet_needs_a_spare_descriptor());
    }
    if (!not_run.empty()) {
        GTEST_SKIP() << "the other rows passed; these did not run: " << testing::PrintToString(not_run);
    }
}

// With VMIN 1 a non-blocking raw terminal is readable to poll once a byte
// has come, so greet waits there, asleep, whether or not it can open the
// terminal anew; it wakes only once a key comes.
TEST(Terminal, ANonBlockingRawTerminalReadingAByteAtATimeIsWaitedOnInTheKernel)
{
    if (GREET_SANITIZED != 0) {
        GTEST_SKIP() << "a sanitizer build's greet needs a /proc of its own to load its runtime";
    }
    if (!can_unshare_mounts()) {
        GTEST_SKIP() << "this machine does not allow `unshare --mount`, for a /proc of greet's own";
    }
    const FakeProc fifo{true};
    TerminalSettings settings{.mode = LineMode::raw, .nonblocking = true, .min_bytes = 1};
    settings.launcher = [&fifo](const std::string & /*terminal*/) { return with_proc_from(fifo.root()); };
    TerminalSession terminal{settings};
    terminal.wait_until_greet_has_read_everything();
    expect_sleeps_while_waiting(terminal.greet_pid(), true);
    terminal.type("Ada\r");
    EXPECT_EQ(terminal.screen(answer_timeout, greeting("Ada")), greeting("Ada"));
    EXPECT_EQ(terminal.wait().exit_status, 0);
}

// The number strace wrote after `field` in `call` (`tv_sec=`); none where
// it wrote no such field.
std::optional<long> number_after(const std::string &call, const std::string &field)
{
    const std::size_t at = call.find(field);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::stol(call.substr(at + field.size()));
}

// The timeouts of the selects strace logged to `log`, in milliseconds:
// select's in microseconds, pselect6's in nanoseconds.
std::vector<long> select_timeouts(const std::string &log)
{
    std::ifstream calls{log};
    std::vector<long> waits;
    for (std::string call; std::getline(calls, call);) {
        const std::optional<long> seconds = number_after(call, "tv_sec=");
        const std::optional<long> micro = number_after(call, "tv_usec=");
        const std::optional<long> nano = number_after(call, "tv_nsec=");
        if (call.find("select") == std::string::npos || !seconds || (!micro && !nano)) {
            continue;
        }
        waits.push_back(*seconds * 1000 + (micro ? *micro / 1000 : *nano / 1000000));
    }
    return waits;
}

// The first wait 20 ms, each after it no shorter, none over a second.
void expect_backs_off(const std::vector<long> &waits)
{
    ASSERT_FALSE(waits.empty()) << "greet never waited with select";
    EXPECT_EQ(waits.front(), 20) << "the first wait";
    for (std::size_t i = 1; i < waits.size(); ++i) {
        EXPECT_GE(waits[i], waits[i - 1]) << "wait " << i << " shorter than the one before";
        EXPECT_LE(waits[i], 1000) << "wait " << i;
    }
}

// Where greet can have no descriptor of its own, and poll cannot watch even
// standard input (RLIMIT_NOFILE 0), it waits with select, on a timer that
// starts at 20 ms, no shorter, or it would wake thousands of times a second
// while no key comes, and backs off, each wait no shorter than the last, to
// at most a second.
TEST(Terminal, WithNoDescriptorAtAllWaitsOnSelectsTimerThatBacksOff)
{
    if (!greet_runs_without_a_spare_descriptor()) {
        GTEST_SKIP() << why_greet_needs_a_spare_descriptor();
    }
    const std::string log = "/tmp/greet-select-" + std::to_string(::getpid()) + ".strace";
    TerminalSettings settings = waiting_for_five_bytes();
    settings.launcher = [&log](const std::string & /*terminal*/) {
        // strace outside the limit, which would leave it no descriptor.
        return std::vector<std::string>{
            "strace", "-o", log, "-e", "trace=" + every_name_of("select,pselect6"), "prlimit", "--nofile=0:0"};
    };
    TerminalSession terminal{settings};
    terminal.wait_until_greet_has_read_everything();
    terminal.type("A\r");
    EXPECT_EQ(terminal.screen(answer_timeout, greeting("A")), greeting("A"));
    EXPECT_EQ(terminal.wait().exit_status, 0);
    const std::vector<long> waits = select_timeouts(log);
    ::unlink(log.c_str());
    expect_backs_off(waits);
}

// The seventh field of /proc/PID/stat: the controlling terminal's device
// number, 0 for none.
long controlling_terminal(pid_t pid)
{
    std::ifstream file{"/proc/" + std::to_string(pid) + "/stat"};
    std::string line;
    std::getline(file, line);
    std::istringstream fields{line.substr(line.rfind(')') + 1)};
    std::string state;
    long parent = 0;
    long group = 0;
    long session = 0;
    long terminal = -1;
    fields >> state >> parent >> group >> session >> terminal;
    return terminal;
}

// Started in a session of its own, which has no controlling terminal, greet
// opens the terminal anew without making it its controlling terminal: it
// holds it only to read its word. It does so for a terminal its caller
// opened for reading, whether for writing too or not.
void expect_opened_anew_not_as_controlling_terminal(bool read_only)
{
    SCOPED_TRACE(read_only ? "opened for reading only" : "opened for reading and writing");
    TerminalSettings settings = waiting_for_five_bytes();
    settings.read_only = read_only;
    settings.launcher = [](const std::string & /*terminal*/) { return std::vector<std::string>{"setsid"}; };
    TerminalSession terminal{settings};
    terminal.wait_until_greet_has_read_everything();
    const std::string opened_anew = "/proc/" + std::to_string(terminal.greet_pid()) + "/fd/3";
    std::error_code none;
    EXPECT_EQ(std::filesystem::read_symlink(opened_anew, none), terminal.name()) << "the terminal was not opened anew";
    EXPECT_EQ(controlling_terminal(terminal.greet_pid()), 0);
    terminal.type("A\r");
    EXPECT_EQ(terminal.screen(answer_timeout, greeting("A")), greeting("A"));
    EXPECT_EQ(terminal.wait().exit_status, 0);
}

TEST(Terminal, OpenedAnewIsNotTakenAsTheControllingTerminal)
{
    expect_opened_anew_not_as_controlling_terminal(false);
    expect_opened_anew_not_as_controlling_terminal(true);
}

// A character device whose terminal settings cannot be read, for a reason
// but ENOTTY and EIO, may be a terminal as far as greet can tell: it reads
// no further than the word. Here strace fails the request on a terminal in
// canonical mode, which would hand over the word's whole line. EIO is a
// hung-up terminal's answer: what was typed on it is gone, and its reads
// would find nothing, so it is a read error.
TEST(Terminal, WhoseSettingsCannotBeReadIsReadNoFurtherThanTheWord)
{
    struct Case {
        const char *error;
        std::string screen;
        int exit_status;
        std::string left;
    };
    const std::vector<Case> cases = {
        {"EINVAL", greeting("Al"), 0, "rest\nnext\n"},
        {"EPERM", greeting("Al"), 0, "rest\nnext\n"},
        {"EIO", diagnostic("read", EIO), 1, "Al rest\nnext\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        TerminalSettings settings{.typed_before_start = "Al rest\nnext\n"};
        settings.launcher = [error = std::string{c.error}](const std::string &terminal) {
            return failing_call("ioctl:error=" + error, {"-P", terminal});
        };
        TerminalSession terminal{settings};
        EXPECT_EQ(terminal.screen(answer_timeout, c.screen), c.screen);
        EXPECT_EQ(terminal.wait().exit_status, c.exit_status);
        EXPECT_EQ(terminal.left_for_next_reader(), c.left);
    }
}

// A terminal handed over for writing only is not read: greet reads through
// no descriptor its caller did not open for reading, nor opens the terminal
// anew to read it where poll cannot wait for a byte. Its read fails as any
// reader's would, and what was typed stays.
TEST(Terminal, HandedOverForWritingOnlyIsNotRead)
{
    const std::vector<std::pair<const char *, TerminalSettings>> cases = {
        {"canonical", {}},
        {"raw", {.mode = LineMode::raw}},
        {"raw, non-blocking, VMIN 5", waiting_for_five_bytes()},
    };
    for (auto [label, settings] : cases) {
        SCOPED_TRACE(label);
        settings.write_only = true;
        settings.output_to_file = true;
        settings.typed_before_start = "Al\n";
        TerminalSession terminal{settings};
        EXPECT_EQ(terminal.wait().exit_status, 1);
        // Its standard output and error both: the diagnostic alone.
        EXPECT_EQ(terminal.output(), diagnostic("read", EBADF));
        EXPECT_EQ(terminal.left_for_next_reader(), "Al\n");
    }
}

} // namespace
} // namespace greet_test
