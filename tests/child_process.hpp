// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// What the tests and the bench both need to run a program as a child: a
// descriptor that closes itself, system errors as exceptions, and a spawn
// that hands the child exactly the descriptors it should have.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <vector>

namespace child_process {

// Throws std::runtime_error with `what` and the description of errno.
[[noreturn]] void fail_system(const std::string &what);

// Owns one descriptor.
class Fd {
  public:
    Fd() = default;
    // Throws when `fd` is negative, as open and the like return on failure.
    explicit Fd(int fd);
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    int release();
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Starts `arguments` (the program looked up on PATH) with `descriptors[i]`
// as its descriptor i, -1 leaving that one closed, and no other descriptor.
// The caller ignores SIGPIPE from here on, to outlive writing to a pipe the
// child no longer reads; the child gets SIGPIPE's usual action back unless
// `child_ignores_sigpipe`.
pid_t spawn(const std::vector<std::string> &arguments, std::span<const int> descriptors,
            bool child_ignores_sigpipe = false);

} // namespace child_process
