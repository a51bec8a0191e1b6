// SPDX-License-Identifier: MIT
// greet on a terminal: no prompt, blank lines keep it waiting, a word ends
// the wait; the rest of the word's line is taken with it, and lines typed
// ahead stay for whoever reads the terminal next, such as the shell.

#include "run_greet.hpp"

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
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace greet_test {
namespace {

// Long enough for a prompt to have shown up, short enough to keep the suite
// quick. This bounds a wait for output that must not come; it times nothing.
constexpr std::chrono::milliseconds quiet_period{300};
constexpr std::chrono::milliseconds answer_timeout{10000};
constexpr std::chrono::milliseconds typed_bytes_settle{100};

enum class LineMode {
    canonical, // line at a time, as a shell leaves the terminal for a command
    raw,       // byte at a time, Enter sending a carriage return
};

struct TerminalSettings {
    LineMode mode = LineMode::canonical;
    char end_of_line = '\0';  // an extra byte that ends a line, as `stty eol` sets
    bool nonblocking = false; // greet's side of the terminal opened O_NONBLOCK
    // Raw mode: a read waits for this many bytes (VMIN), or with 0 returns
    // what has come once `tenths` of a second (VTIME) have passed, at once
    // with 0 tenths, as `stty -icanon min 0 time 0` sets.
    cc_t min_bytes = 1;
    cc_t tenths = 0;
    // greet writes to a file instead of the terminal, which a hang-up
    // would take away.
    bool output_to_file = false;
    // Canonical mode with EXTPROC: the line editing is done elsewhere (as
    // by a telnet client), and a read may hand over several lines.
    bool extproc = false;
};

const char end_of_file = '\x04'; // Control-D: hands over what was typed of a line

// A pseudo-terminal with greet reading and writing its slave side; the test
// types on the master side and reads what the terminal shows.
class TerminalSession {
  public:
    explicit TerminalSession(const TerminalSettings &wanted = {})
    {
        termios settings{};
        ::cfmakeraw(&settings); // no echo, so the terminal shows only greet's output
        settings.c_cc[VMIN] = wanted.min_bytes;
        settings.c_cc[VTIME] = wanted.tenths;
        if (wanted.mode == LineMode::canonical) {
            settings.c_lflag |= ICANON;
            settings.c_cc[VEOF] = static_cast<cc_t>(end_of_file);
            settings.c_cc[VEOL] = static_cast<cc_t>(wanted.end_of_line);
        }
        if (wanted.extproc) {
            settings.c_lflag |= EXTPROC;
        }
        if (::openpty(&master_, &slave_, nullptr, &settings, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        if (wanted.nonblocking && ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK) != 0) {
            throw std::runtime_error("fcntl failed");
        }
        if (wanted.output_to_file) {
            output_ = temporary_file();
        }
        const int out = wanted.output_to_file ? output_.get() : slave_;
        greet_.emplace(spawn_greet(slave_, out, out));
    }
    TerminalSession(const TerminalSession &) = delete;
    TerminalSession &operator=(const TerminalSession &) = delete;
    TerminalSession(TerminalSession &&) = delete;
    TerminalSession &operator=(TerminalSession &&) = delete;
    // greet_, should the test not have waited for it, is killed and reaped
    // after this.
    ~TerminalSession()
    {
        hang_up();
        ::close(slave_);
    }

    void type(const std::string &keys) const
    {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Everything the terminal shows until `expected` has been seen or nothing
    // more came for `timeout`.
    [[nodiscard]] std::string screen(std::chrono::milliseconds timeout, const std::string &expected = {}) const
    {
        std::string seen;
        pollfd watch{master_, POLLIN, 0};
        while ((expected.empty() || seen.find(expected) == std::string::npos) &&
               ::poll(&watch, 1, static_cast<int>(timeout.count())) > 0) {
            std::array<char, 256> buffer{};
            const ssize_t n = ::read(master_, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            seen.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return seen;
    }

    [[nodiscard]] int flags() const { return ::fcntl(slave_, F_GETFL); }

    // Waits until greet has read every byte typed so far and sleeps waiting
    // for more, or has ended.
    void wait_until_greet_has_read_everything() const
    {
        // A poll of the terminal hands the typed bytes on to the line
        // discipline, where FIONREAD counts those greet has still to read.
        pollfd watch{slave_, POLLIN, 0};
        (void)::poll(&watch, 1, 0);
        wait_until_greet_waits(greet_->pid(), slave_);
    }

    // Closes the master side, as when a terminal window is closed: greet's
    // side of the terminal hangs up.
    void hang_up()
    {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

    // What greet wrote, with output_to_file.
    [[nodiscard]] std::string output() const
    {
        std::string bytes(256, '\0');
        const ssize_t n = ::pread(output_.get(), bytes.data(), bytes.size(), 0);
        bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        return bytes;
    }

    // Looks without reaping, so that wait() can still tell how greet ended.
    [[nodiscard]] bool still_running() const
    {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(greet_->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    Outcome wait() { return greet_->wait(); }

    // What the next program to read the terminal would get, once greet has
    // ended: every line still queued.
    [[nodiscard]] std::string left_for_next_reader() const
    {
        std::string left;
        std::array<char, 256> buffer{};
        pollfd watch{slave_, POLLIN, 0};
        // A terminal hands typed bytes on to its reader with a short delay.
        while (::poll(&watch, 1, static_cast<int>(typed_bytes_settle.count())) > 0) {
            const ssize_t n = ::read(slave_, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            left.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return left;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    child_process::Fd output_; // with output_to_file
    std::optional<RunningGreet> greet_;
};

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

// The second part is typed only once greet has read the first and waits
// for more. In raw mode with VMIN 0 a read finds nothing at first, at once
// or once the VTIME timer has run out; that is no end of input.
TEST(Terminal, PutsAWordTypedInPartsTogether)
{
    struct Parts {
        const char *label;
        TerminalSettings settings;
        std::string first;
        std::string second;
        std::string left;
    };
    const std::vector<Parts> cases = {
        {"pushed with Control-D", {}, std::string{"Ad"} + end_of_file, "a rest\nnext\n", "next\n"},
        {"non-blocking, pushed with Control-D",
         {.nonblocking = true},
         std::string{"Ad"} + end_of_file,
         "a rest\nnext\n",
         "next\n"},
        {"raw mode", {.mode = LineMode::raw}, "Ad", "a rest\rnext\r", "next\r"},
        {"raw mode, non-blocking", {.mode = LineMode::raw, .nonblocking = true}, "Ad", "a rest\rnext\r", "next\r"},
        {"raw mode, VMIN 0 and VTIME 0", {.mode = LineMode::raw, .min_bytes = 0}, "Ad", "a rest\rnext\r", "next\r"},
        {"raw mode, VMIN 0 and VTIME 3",
         {.mode = LineMode::raw, .min_bytes = 0, .tenths = 3},
         "Ad",
         "a rest\rnext\r",
         "next\r"},
        {"raw mode, VMIN 0, non-blocking",
         {.mode = LineMode::raw, .nonblocking = true, .min_bytes = 0},
         "Ad",
         "a rest\rnext\r",
         "next\r"},
        // Fewer bytes than VMIN in all: poll would wait for the fifth.
        {"raw mode, VMIN 5", {.mode = LineMode::raw, .min_bytes = 5}, "A", "da\r", ""},
        {"raw mode, VMIN 5, non-blocking",
         {.mode = LineMode::raw, .nonblocking = true, .min_bytes = 5},
         "A",
         "da\r",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TerminalSession terminal{c.settings};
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
}

// In raw mode greet reads on past the word to the end of its line. The word
// is whole by then: a terminal that hangs up first (the read fails, or
// finds the end) takes nothing from the greeting.
TEST(Terminal, GreetsAWholeWordThoughTheTerminalHangsUpBeforeTheLineEnds)
{
    const std::vector<std::pair<const char *, TerminalSettings>> settings = {
        {"raw mode", {.mode = LineMode::raw, .output_to_file = true}},
        {"raw mode, VMIN 0", {.mode = LineMode::raw, .min_bytes = 0, .output_to_file = true}},
        {"raw mode, non-blocking", {.mode = LineMode::raw, .nonblocking = true, .output_to_file = true}},
    };
    for (const auto &[label, setting] : settings) {
        SCOPED_TRACE(label);
        TerminalSession terminal{setting};
        terminal.type("Ada rest");
        terminal.wait_until_greet_has_read_everything();
        terminal.hang_up();
        const Outcome outcome = terminal.wait();
        EXPECT_EQ(terminal.output(), greeting("Ada"));
        EXPECT_EQ(outcome.exit_status, 0);
    }
}

struct TypedCase {
    const char *label;
    TerminalSettings settings;
    std::string typed; // all typed before greet reads a byte
    std::string name;
    std::string left; // what the next reader of the terminal gets
};

// A terminal in canonical mode hands over a line per read, or what
// Control-D pushed, or a line ended by the extra end-of-line byte: what
// that read handed over goes with the word, so that the shell does not run
// the rest of the word's line as a command, and greet reads no more. In raw
// mode greet reads on to the end of the word's line.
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
        {"raw mode, Enter sending a carriage return", raw, "theta iota\rkappa\r", "theta", "kappa\r"},
        {"raw mode, the word ends its line", raw, "theta\rkappa\r", "theta", "kappa\r"},
        {"raw mode, line feeds", raw, "theta iota\nkappa\n", "theta", "kappa\n"},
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
         "kappa\nlambda mu\n"},
        {"canonical with EXTPROC, the word ends its line", {.extproc = true}, "theta\nkappa\n", "theta", "kappa\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TerminalSession terminal{c.settings};
        terminal.type(c.typed);
        EXPECT_EQ(terminal.screen(answer_timeout, greeting(c.name)), greeting(c.name));
        const Outcome outcome = terminal.wait();
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(terminal.left_for_next_reader(), c.left);
    }
}

// A pty master answers for its terminal's settings (canonical here) but
// hands over whatever was written to the terminal, many lines per read:
// greet takes the word and the byte after it, and leaves the lines after.
TEST(Terminal, AMasterSideGivesUpNoMoreThanTheWord)
{
    termios settings{};
    ::cfmakeraw(&settings);
    settings.c_lflag |= ICANON;
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, &settings, nullptr), 0);
    const child_process::Fd master_side{master};
    const child_process::Fd slave_side{slave};
    const std::string written = "Ada\nBob\n";
    ASSERT_EQ(::write(slave, written.data(), written.size()), static_cast<ssize_t>(written.size()));
    const Outcome outcome = run_greet_reading(master);
    EXPECT_EQ(outcome.out, greeting("Ada"));
    EXPECT_EQ(outcome.exit_status, 0);
    std::array<char, 64> left{};
    pollfd watch{master, POLLIN, 0};
    ASSERT_EQ(::poll(&watch, 1, static_cast<int>(answer_timeout.count())), 1);
    const ssize_t n = ::read(master, left.data(), left.size());
    EXPECT_EQ(std::string(left.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "Bob\n");
}

} // namespace
} // namespace greet_test
