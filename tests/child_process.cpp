// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "child_process.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace child_process {

void fail_system(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

Fd::Fd(int fd) : fd_(fd)
{
    if (fd_ < 0) {
        fail_system("open");
    }
}

Fd &Fd::operator=(Fd &&other) noexcept
{
    // The other object is emptied before this one takes the number, so one owner is left to close
    // it. Moving an object onto itself is harmless too: release leaves -1 behind, and reset then
    // finds nothing to close and puts the number back.
    reset(other.release());
    return *this;
}

int Fd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset(int fd)
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

pid_t spawn(const std::vector<std::string> &arguments, std::span<const int> descriptors, bool child_ignores_sigpipe)
{
    // argv needs writable pointers, so they point into this copy, which has to live until
    // posix_spawnp returns.
    std::vector<std::string> argument_storage{arguments};
    std::vector<char *> argv;
    argv.reserve(argument_storage.size() + 1);
    for (auto &argument : argument_storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // posix_spawn rather than fork: copying the page tables of a parent
    // built with AddressSanitizer would cost more than running the child.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (std::size_t target = 0; target < descriptors.size(); ++target) {
        if (descriptors[target] < 0) {
            posix_spawn_file_actions_addclose(&actions, static_cast<int>(target));
        } else {
            // The actions run in order, so an entry naming a lower target gets what that target
            // has become: with {5, 0}, both 0 and 1 end up as the caller's 5.
            posix_spawn_file_actions_adddup2(&actions, descriptors[target], static_cast<int>(target));
        }
    }
    // Whatever the test runner or the shell left open stays out.
    posix_spawn_file_actions_addclosefrom_np(&actions, static_cast<int>(descriptors.size()));
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        fail_system("signal");
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An ignored signal stays ignored across exec, so without this reset the child would inherit
    // the SIG_IGN set above.
    if (!child_ignores_sigpipe) {
        sigset_t reset;
        sigemptyset(&reset);
        sigaddset(&reset, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &reset);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        // posix_spawnp returns its error number instead of setting errno, which is where
        // fail_system looks.
        errno = error;
        fail_system("posix_spawn " + arguments.front());
    }
    return pid;
}

} // namespace child_process
