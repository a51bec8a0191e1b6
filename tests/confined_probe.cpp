// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Confines itself with greet's own confinement, then does what an intruder
// in greet would try, or what greet itself does on the descriptors it
// holds, and reports how that went.
//
// usage: confined_probe [--unconfined] ACTION [ARGUMENT]
//   open PATH, create PATH, truncate PATH, execute PATH, connect-tcp PORT
//   (on 127.0.0.1), connect-abstract NAME, signal PID (SIGTERM), held
//   (standard input a file holding at least 4 bytes)
// Writes two lines to standard output: how the confinement went
// (confined or not confined; unconfined with --unconfined, which skips it,
// for a test's control), then "ok" or the errno of the call refused, as a
// number, with the call's name.

#include "confinement.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// The result of one call: "ok", or the errno it failed with and its name.
// No std::string: the musl build has libstdc++'s headers but not its
// library, whose strings need a locale.
using Result = std::array<char, 64>;

Result result(bool succeeded, const char *call)
{
    Result text{};
    if (succeeded) {
        (void)std::snprintf(text.data(), text.size(), "ok");
    } else {
        (void)std::snprintf(text.data(), text.size(), "%d %s", errno, call); // cut short at worst
    }
    return text;
}

// `call`, connect or bind, on a new TCP socket and `port` of the loopback
// address.
template <typename Call> Result on_loopback_tcp(const char *port, Call call, const char *name)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::strtoul(port, nullptr, 10)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets interface takes any address this way
    return result(fd >= 0 && call(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0, name);
}

Result connect_tcp(const char *port) { return on_loopback_tcp(port, ::connect, "connect"); }

Result bind_tcp(const char *port) { return on_loopback_tcp(port, ::bind, "bind"); }

// Opens a device for ioctl alone (access mode 3, neither read nor write),
// which no right to read or write a file governs, and asks it for a
// terminal's window size, which the null device does not know.
Result ioctl_device(const char *path)
{
    constexpr int ioctl_only = 3;
    const int fd = ::open(path, ioctl_only | O_CLOEXEC);
    if (fd < 0) {
        return result(false, "open");
    }
    winsize size{};
    return result(::ioctl(fd, TIOCGWINSZ, &size) == 0, "ioctl");
}

Result connect_abstract(std::string_view name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Cut to fit without substr, whose bounds check throws: the musl build
    // links no C++ library to throw with.
    const std::size_t kept = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(&address.sun_path[1], name.data(), kept); // the leading zero byte makes it abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + kept);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets interface takes any address this way
    return result(fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0, "connect");
}

Result execute(const char *path)
{
    std::array<char *, 2> arguments{const_cast<char *>(path), nullptr}; // NOLINT: execve's historical prototype
    std::array<char *, 1> environment{nullptr};
    ::execve(path, arguments.data(), environment.data());
    return result(false, "execve");
}

// What greet does once confined, on descriptors it opened before: the
// scratch pipe, the null device, standard input.
struct Held {
    std::array<int, 2> pipe{-1, -1};
    std::array<int, 2> scratch{-1, -1};
    int null = -1;
};

Held open_held()
{
    Held held;
    if (::pipe2(held.pipe.data(), O_CLOEXEC) != 0 || ::pipe2(held.scratch.data(), O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(EXIT_FAILURE);
    }
    held.null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return held;
}

Result use_held(const Held &held)
{
    std::array<char, 8> bytes{};
    pollfd watched{STDIN_FILENO, POLLIN, 0};
    fd_set selected;
    FD_ZERO(&selected);
    FD_SET(0U, &selected);
    timeval no_wait{0, 0};
    int queued = 0;
    iovec one{bytes.data(), 1};
    const std::array<std::pair<bool, const char *>, 12> calls = {{
        {::read(STDIN_FILENO, bytes.data(), 4) == 4, "read"},
        {::lseek(STDIN_FILENO, -2, SEEK_CUR) == 2, "lseek"},
        {::poll(&watched, 1, 0) == 1, "poll"},
        {::select(STDIN_FILENO + 1, &selected, nullptr, nullptr, &no_wait) == 1, "select"},
        {::write(held.pipe[1], "Ada rest", 8) == 8, "write"},
        {::ioctl(held.pipe[0], FIONREAD, &queued) == 0 && queued == 8, "ioctl FIONREAD"},
        {::fcntl(held.pipe[0], F_SETPIPE_SZ, 1 << 16) >= 0, "fcntl F_SETPIPE_SZ"},
        {::tee(held.pipe[0], held.scratch[1], 8, 0) == 8, "tee"},
        {::read(held.scratch[0], bytes.data(), 8) == 8, "read of the scratch pipe"},
        {::splice(held.pipe[0], nullptr, held.null, nullptr, 3, 0) == 3, "splice"},
        {::vmsplice(held.pipe[0], &one, 1, 0) == 1, "vmsplice"},
        {::write(STDERR_FILENO, "", 0) == 0, "write of standard error"},
    }};
    for (const auto &[succeeded, call] : calls) {
        if (!succeeded) {
            return result(false, call);
        }
    }
    return result(true, "");
}

} // namespace

int main(int argc, char **argv)
{
    const bool unconfined = argc > 1 && std::string_view{argv[1]} == "--unconfined";
    const int first = unconfined ? 2 : 1;
    if (argc <= first) {
        (void)std::fputs("usage: confined_probe [--unconfined] ACTION [ARGUMENT]\n", stderr);
        return EXIT_FAILURE;
    }
    const std::string_view action = argv[first];
    const char *argument = argc > first + 1 ? argv[first + 1] : "";
    const Held held = action == "held" ? open_held() : Held{};
    const char *state = unconfined ? "unconfined" : (greet::confine() ? "confined" : "not confined");
    Result outcome{};
    if (action == "open") {
        outcome = result(::open(argument, O_RDONLY | O_CLOEXEC) >= 0, "open");
    } else if (action == "create") {
        outcome = result(::open(argument, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) >= 0, "open");
    } else if (action == "symlink") {
        outcome = result(::symlink("target", argument) == 0, "symlink");
    } else if (action == "bind-tcp") {
        outcome = bind_tcp(argument);
    } else if (action == "ioctl-device") {
        outcome = ioctl_device(argument);
    } else if (action == "truncate") {
        outcome = result(::truncate(argument, 0) == 0, "truncate");
    } else if (action == "execute") {
        outcome = execute(argument);
    } else if (action == "connect-tcp") {
        outcome = connect_tcp(argument);
    } else if (action == "connect-abstract") {
        outcome = connect_abstract(argument);
    } else if (action == "signal") {
        outcome = result(::kill(static_cast<pid_t>(std::strtol(argument, nullptr, 10)), SIGTERM) == 0, "kill");
    } else if (action == "held") {
        outcome = use_held(held);
    } else {
        (void)std::fprintf(stderr, "confined_probe: unknown action %s\n", argv[first]);
        return EXIT_FAILURE;
    }
    (void)std::printf("%s\n%s\n", state, outcome.data());
    return EXIT_SUCCESS;
}
