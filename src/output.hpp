// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard output and standard error, written whole whatever kind of file
// they are.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

namespace greet {

// Writes all of `bytes` to `fd`, standard output or standard error, waiting
// for room when it is non-blocking and full. Returns false, with errno set,
// on a write error.
bool write_whole(int fd, std::span<const char> bytes);

// Writes `format` to `fd` as one write_whole, each "%s" in it replaced by
// the next of `words`: the one conversion greet's lines need, without the
// C library's printf, which would cost every start a thousand instructions
// and a tenth of the program. A line longer than 256 bytes is cut there.
bool write_line(int fd, std::string_view format, std::initializer_list<std::string_view> words);

} // namespace greet
