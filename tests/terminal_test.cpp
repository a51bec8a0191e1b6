// greet on a terminal: no prompt, blank lines keep it waiting, a word ends
// the wait.

#include "run_greet.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace greet_test {
namespace {

// Long enough for a prompt to have shown up, short enough to keep the suite
// quick. This bounds a wait for output that must not come; it times nothing.
constexpr int quiet_period_ms = 300;
constexpr int answer_timeout_ms = 10000;

// Everything the terminal shows within `timeout_ms`, until `expected` has
// been seen or the timeout passes.
std::string read_terminal(int master, int timeout_ms, const std::string &expected = {})
{
    std::string seen;
    pollfd watch{master, POLLIN, 0};
    while ((expected.empty() || seen.find(expected) == std::string::npos) && ::poll(&watch, 1, timeout_ms) > 0) {
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
}

bool still_running(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

TEST(Terminal, WaitsWithoutPromptUntilAWordArrives)
{
    int master = -1;
    int slave = -1;
    termios settings{};
    ::cfmakeraw(&settings);
    settings.c_lflag |= ICANON; // line at a time, as a user types, but no echo
    ASSERT_EQ(::openpty(&master, &slave, nullptr, &settings, nullptr), 0);

    const pid_t pid = spawn_greet(slave, slave, slave);
    ::close(slave);

    EXPECT_EQ(read_terminal(master, quiet_period_ms), "") << "a prompt or early output";

    ASSERT_EQ(::write(master, "\n\n   \n", 6), 6);
    EXPECT_EQ(read_terminal(master, quiet_period_ms), "") << "output after blank lines";
    EXPECT_TRUE(still_running(pid)) << "blank lines ended the wait";

    ASSERT_EQ(::write(master, "Ada Lovelace\n", 13), 13);
    EXPECT_EQ(read_terminal(master, answer_timeout_ms, greeting("Ada")), greeting("Ada"));

    Outcome outcome;
    wait_for(pid, outcome);
    EXPECT_EQ(outcome.exit_status, 0);
    ::close(master);
}

} // namespace
} // namespace greet_test
