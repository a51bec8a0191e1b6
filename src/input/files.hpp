// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a regular file or a block device: read ahead, then move
// the offset back to just after the word.
#pragma once

#include "shared.hpp"

namespace greet {

class Input;

// Chooses how to read a regular file or block device.
Input file_input();

namespace input_kind {

// A file that can seek: read in blocks, then move the offset back over the
// bytes after the word. One opened with O_DIRECT is read from the start of
// a block where another reader left the offset inside one.
struct SeekableFile {
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// A file that cannot seek (a kernel interface such as a trace pipe): only
// the byte that ends the word goes with it.
using UnseekableFile = ReadByteAtATime;

} // namespace input_kind
} // namespace greet
