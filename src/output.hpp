// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard output and standard error, written whole whatever kind of file
// they are.
#pragma once

#include <span>

namespace greet {

// Writes all of `bytes` to `fd`, standard output or standard error, waiting
// for room when it is non-blocking and full. Returns false, with errno set,
// on a write error.
bool write_whole(int fd, std::span<const char> bytes);

} // namespace greet
