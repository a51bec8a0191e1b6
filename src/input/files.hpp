// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a regular file or a block device: read ahead, then move
// the offset back to just after the word.
#pragma once

#include "shared.hpp"

namespace greet {

// Whether standard input can seek, as a file read ahead must: not where it
// is a kernel interface such as a trace pipe, or lseek is refused.
bool seeks();

namespace input_way {

// A file that can seek: read in blocks, then move the offset back over the
// bytes after the word. One opened with O_DIRECT is read from the start of
// a block where another reader left the offset inside one.
struct ReadAheadAndSeekBack {
    std::size_t looked_at = 0; // bytes of the last look-ahead

    [[nodiscard]] ssize_t look_ahead();
    [[nodiscard]] bool take(std::size_t count, bool word_ended) const;
};

} // namespace input_way
} // namespace greet
