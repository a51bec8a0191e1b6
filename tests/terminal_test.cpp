// greet on a terminal: no prompt, blank lines keep it waiting, a word ends
// the wait.

#include "run_greet.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

namespace greet_test {
namespace {

// Long enough for a prompt to have shown up, short enough to keep the suite
// quick. This bounds a wait for output that must not come; it times nothing.
constexpr std::chrono::milliseconds quiet_period{300};
constexpr std::chrono::milliseconds answer_timeout{10000};

// Everything the terminal shows until `expected` has been seen or nothing
// more came for `timeout`.
std::string read_terminal(int master, std::chrono::milliseconds timeout, const std::string &expected = {})
{
    std::string seen;
    pollfd watch{master, POLLIN, 0};
    while ((expected.empty() || seen.find(expected) == std::string::npos) &&
           ::poll(&watch, 1, static_cast<int>(timeout.count())) > 0) {
        std::array<char, 256> buffer{};
        const ssize_t n = ::read(master, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        seen.append(buffer.data(), static_cast<std::size_t>(n));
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

    EXPECT_EQ(read_terminal(master, quiet_period), "") << "a prompt or early output";

    ASSERT_EQ(::write(master, "\n\n   \n", 6), 6);
    EXPECT_EQ(read_terminal(master, quiet_period), "") << "output after blank lines";
    EXPECT_TRUE(still_running(pid)) << "blank lines ended the wait";

    ASSERT_EQ(::write(master, "Ada Lovelace\n", 13), 13);
    EXPECT_EQ(read_terminal(master, answer_timeout, greeting("Ada")), greeting("Ada"));

    Outcome outcome;
    wait_for(pid, outcome);
    EXPECT_EQ(outcome.exit_status, 0);
    ::close(master);
}

} // namespace
} // namespace greet_test
