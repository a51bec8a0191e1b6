// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard output, written whole whatever kind of file it is.
#pragma once

#include <span>

namespace greet {

// Writes all of `bytes` to standard output, waiting for room when it is
// non-blocking and full. Returns false, with errno set, on a write error.
bool write_standard_output(std::span<const char> bytes);

} // namespace greet
