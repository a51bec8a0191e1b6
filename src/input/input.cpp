// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// How greet looks ahead in standard input and takes bytes from it. The aim
// everywhere is to take the name and nothing after it, so that a program
// reading the same input next, as in `{ greet; cat; } < file` or
// `... | { greet; greet; }`, starts right after the word.

#include "input.hpp"

#include "file_status.hpp"

#include <sys/stat.h>

#include <cassert>
#include <cerrno>

namespace greet {

Input Input::standard()
{
    struct stat status {};
    if (!file_status(STDIN_FILENO, status)) {
        return Input{input_kind::Unexaminable{errno}};
    }
    switch (status.st_mode & S_IFMT) {
    case S_IFREG:
    case S_IFBLK:
        return file_input();
    case S_IFIFO:
        return pipe_input();
    case S_IFSOCK:
        return socket_input();
    case S_IFCHR:
        return character_device_input(status);
    default:
        return Input{input_kind::OtherFile{}};
    }
}

std::optional<std::span<const char>> Input::look_ahead()
{
    const ssize_t n = std::visit([](auto &kind) { return kind.look_ahead(); }, kind_);
    if (n < 0) {
        return std::nullopt;
    }
    looked_at_ = static_cast<std::size_t>(n);
    return std::span<const char>{input_kind::buffer.data(), looked_at_};
}

bool Input::take(std::size_t count)
{
    assert(count <= looked_at_);
    const std::size_t left = looked_at_ - count;
    return std::visit([count, left](auto &kind) { return kind.take(count, left); }, kind_);
}

} // namespace greet
