// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// How greet looks ahead in standard input and takes bytes from it. The aim
// everywhere is to take the name and nothing after it, so that a program
// reading the same input next, as in `{ greet; cat; } < file` or
// `... | { greet; greet; }`, starts right after the word.

#include "input.hpp"

#include "file_status.hpp"
#include "refusal.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <new>

namespace greet {
namespace {

// A way below which there is another: below() gives it, or nothing, with
// errno set, where what it needs to know cannot be told.
template <typename Way>
concept HasWayBelow = requires(const Way &way)
{
    {
        way.below()
        } -> std::convertible_to<std::optional<Input>>;
};

} // namespace

std::optional<Input> Input::standard()
{
    struct stat status {};
    if (!file_status(STDIN_FILENO, status)) {
        // Where a seccomp profile refuses every fstat, greet cannot tell
        // what its input is, and reads it as a plain reader does.
        if (is_refused(errno)) {
            return Input{input_way::ByteAtATime{}};
        }
        return std::nullopt;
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
        // A directory, say: its read says what it is.
        return Input{input_way::ReadInBlocks{}};
    }
}

// The one place where the input steps down the ladder: the way that found
// its call refused names the way below it, which takes over and looks
// again.
std::optional<std::span<const char>> Input::look_ahead()
{
    for (;;) {
        std::optional<Input> below;
        const ssize_t n = std::visit(
            [&below](auto &way) {
                ssize_t looked = way.look_ahead();
                if constexpr (HasWayBelow<std::remove_cvref_t<decltype(way)>>) {
                    if (looked == input_way::refused) {
                        std::optional<Input> next = way.below();
                        if (next) {
                            below.emplace(std::move(*next));
                        } else {
                            looked = -1;
                        }
                    }
                }
                return looked;
            },
            way_);
        if (below) {
            // Descriptors move but are not assigned, so the way below is
            // built in place of the one that stepped down, with one visit
            // each to destroy and to move rather than one per pair of ways
            // that emplace would make; nothing here can throw.
            using input_way::Any;
            way_.~Any();
            ::new (&way_) Any(std::move(below->way_));
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        return std::span<const char>{input_way::buffer.data(), static_cast<std::size_t>(n)};
    }
}

bool Input::take(std::size_t count, bool word_ended)
{
    return std::visit(
        [count, word_ended](auto &way) {
            if constexpr (requires { way.take(count, word_ended); }) {
                return way.take(count, word_ended);
            } else {
                return true; // its look-ahead took the bytes already
            }
        },
        way_);
}

void Input::finish()
{
    std::visit(
        [](auto &way) {
            if constexpr (requires { way.finish(); }) {
                way.finish();
            }
        },
        way_);
}

} // namespace greet
