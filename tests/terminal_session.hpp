// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// A pseudo-terminal with greet reading and writing its slave side, set as a
// test asks; the test types on the master side and reads what the terminal
// shows.
#pragma once

#include "run_greet.hpp"

#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace greet_test {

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
    // by a telnet client), and the terminal reads as a raw one.
    bool extproc = false;
    // Typed before greet starts, so that it is all there at greet's first
    // read.
    std::string typed_before_start{};
    // greet's standard input is the terminal opened for writing only (and
    // non-blocking as `nonblocking` says), as a caller may hand it over.
    bool write_only = false;
    // greet's standard input is the terminal opened for reading only,
    // likewise.
    bool read_only = false;
    // Runs greet under the command this gives for the terminal's name (its
    // slave side, such as /dev/pts/3), as Invocation::launcher.
    std::function<std::vector<std::string>(const std::string &terminal)> launcher{};
};

inline constexpr char end_of_file = '\x04'; // Control-D: hands over what was typed of a line

// Long enough for a prompt to have shown up, short enough to keep the suite
// quick. This bounds a wait for output that must not come; it times nothing.
inline constexpr std::chrono::milliseconds quiet_period{300};
inline constexpr std::chrono::milliseconds answer_timeout{10000};

// Everything `fd`, one side of a terminal, hands over until nothing more
// comes for a short while, or it ends or fails (a master's EIO once its
// terminal has closed and it is drained).
std::string read_until_quiet(int fd);

class TerminalSession {
  public:
    explicit TerminalSession(const TerminalSettings &wanted = {});
    TerminalSession(const TerminalSession &) = delete;
    TerminalSession &operator=(const TerminalSession &) = delete;
    TerminalSession(TerminalSession &&) = delete;
    TerminalSession &operator=(TerminalSession &&) = delete;
    // greet, should the test not have waited for it, is killed and reaped
    // after this.
    ~TerminalSession();

    void type(const std::string &keys) const;

    // Everything the terminal shows until `expected` has been seen or nothing
    // more came for `timeout`.
    [[nodiscard]] std::string screen(std::chrono::milliseconds timeout, const std::string &expected = {}) const;

    [[nodiscard]] int flags() const;
    [[nodiscard]] pid_t greet_pid() const { return greet_->pid(); }
    // The slave side's name, such as /dev/pts/3.
    [[nodiscard]] const std::string &name() const { return name_; }

    // Waits until greet has read every byte typed so far and sleeps waiting
    // for more, or has ended.
    void wait_until_greet_has_read_everything() const;

    // Closes the master side, as when a terminal window is closed: greet's
    // side of the terminal hangs up.
    void hang_up();

    // What greet wrote, with output_to_file.
    [[nodiscard]] std::string output() const;

    // Looks without reaping, so that wait() can still tell how greet ended.
    [[nodiscard]] bool still_running() const;

    Outcome wait() { return greet_->wait(); }

    // What the next program to read the terminal would get, once greet has
    // ended: every line still queued.
    [[nodiscard]] std::string left_for_next_reader() const;

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
    child_process::Fd output_; // with output_to_file
    std::optional<RunningGreet> greet_;
};

} // namespace greet_test
