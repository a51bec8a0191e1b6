// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "terminal_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace greet_test {
namespace {

// A terminal hands typed bytes on to its reader with a short delay; this
// bounds the wait for bytes that may not be there, it times nothing.
constexpr std::chrono::milliseconds typed_bytes_settle{100};

} // namespace

TerminalSession::TerminalSession(const TerminalSettings &wanted)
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
    std::array<char, 64> name{};
    if (::openpty(&master_, &slave_, name.data(), &settings, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    name_ = name.data();
    if (wanted.nonblocking && ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK) != 0) {
        throw std::runtime_error("fcntl failed");
    }
    if (wanted.output_to_file) {
        output_ = temporary_file();
    }
    if (!wanted.typed_before_start.empty()) {
        type(wanted.typed_before_start);
        // Handed on to the line discipline before greet starts.
        pollfd watch{slave_, POLLIN, 0};
        (void)::poll(&watch, 1, static_cast<int>(typed_bytes_settle.count()));
    }
    const int out = wanted.output_to_file ? output_.get() : slave_;
    const std::vector<std::string> launcher = wanted.launcher ? wanted.launcher(name_) : std::vector<std::string>{};
    child_process::Fd one_way;
    if (wanted.write_only || wanted.read_only) {
        one_way.reset(::open(name_.c_str(), (wanted.write_only ? O_WRONLY : O_RDONLY) | O_NOCTTY | O_CLOEXEC |
                                                (wanted.nonblocking ? O_NONBLOCK : 0)));
        if (one_way.get() < 0) {
            throw std::runtime_error("open of the terminal for one way only failed");
        }
    }
    greet_.emplace(spawn_greet(one_way.get() >= 0 ? one_way.get() : slave_, out, out, {}, false, launcher));
}

TerminalSession::~TerminalSession()
{
    hang_up();
    ::close(slave_);
}

void TerminalSession::type(const std::string &keys) const
{
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

std::string TerminalSession::screen(std::chrono::milliseconds timeout, const std::string &expected) const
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

int TerminalSession::flags() const { return ::fcntl(slave_, F_GETFL); }

void TerminalSession::wait_until_greet_has_read_everything() const
{
    // A poll of the terminal hands the typed bytes on to the line
    // discipline, where FIONREAD counts those greet has still to read.
    pollfd watch{slave_, POLLIN, 0};
    (void)::poll(&watch, 1, 0);
    wait_until_greet_waits(greet_->pid(), slave_);
}

void TerminalSession::hang_up()
{
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

std::string TerminalSession::output() const
{
    std::string bytes(256, '\0');
    const ssize_t n = ::pread(output_.get(), bytes.data(), bytes.size(), 0);
    bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return bytes;
}

bool TerminalSession::still_running() const { return greet_->still_running(); }

std::string TerminalSession::left_for_next_reader() const
{
    // A terminal that waits for more than one byte is readable to poll only
    // once that many have come; greet is done with it, so the test reads
    // what is left a byte at a time, as far as it goes.
    termios settings{};
    if (::tcgetattr(slave_, &settings) != 0) {
        child_process::fail_system("tcgetattr");
    }
    settings.c_cc[VMIN] = std::min(settings.c_cc[VMIN], cc_t{1});
    if (::tcsetattr(slave_, TCSANOW, &settings) != 0) {
        child_process::fail_system("tcsetattr");
    }
    return read_until_quiet(slave_);
}

std::string read_until_quiet(int fd)
{
    std::string bytes;
    std::array<char, 256> buffer{};
    pollfd watch{fd, POLLIN, 0};
    while (::poll(&watch, 1, static_cast<int>(typed_bytes_settle.count())) > 0) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return bytes;
}

} // namespace greet_test
