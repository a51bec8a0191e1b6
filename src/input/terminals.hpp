// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a character device, which is asked first whether it is a
// terminal: a terminal in canonical mode hands over a line per read, one
// that reads as raw is read a byte at a time to its line's end, and the
// master side of a pseudo-terminal a byte at a time; any other device is
// read in blocks, or a byte at a time where it may be a terminal.
#pragma once

#include "shared.hpp"

#include <sys/stat.h>

namespace greet {

class Input;

// Chooses how to read a character device, `standard_input` as fstat gave it.
Input character_device_input(const struct stat &standard_input);

namespace input_kind {

// A terminal in canonical mode, which hands over a line (or what Control-D
// pushed) per read.
struct CanonicalTerminal {
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// A terminal that reads as raw: in raw mode, where it hands over bytes as
// they are typed, or in canonical mode with EXTPROC set, where the line
// editing is done elsewhere. Read a byte at a time, and on to the end of
// the word's line. A 0 from a read is the end only once poll has said the
// terminal is readable.
struct RawTerminal {
    Descriptor blocking; // the terminal opened anew, where poll cannot wait for a byte
    // Neither poll nor a blocking read of its own can wait for a byte (VMIN
    // above 1 on a non-blocking terminal, and no terminal opened anew): a
    // read that finds nothing is tried again on a short timer.
    bool retry_on_timer = false;

    [[nodiscard]] ssize_t look_ahead() const;
    [[nodiscard]] bool take(std::size_t count, std::size_t left) const;

  private:
    [[nodiscard]] ssize_t read_byte() const;
    [[nodiscard]] int fd() const;
};

// The master side of a pseudo-terminal, which hands over whatever was
// written to the terminal, many lines at a time: read a byte at a time. In
// packet mode every read starts with a status byte, which is no part of the
// input. Once the terminal's side is closed and drained, a read fails with
// EIO: the master's end of input.
struct PtyMaster {
    bool packet_mode = false;

    [[nodiscard]] ssize_t look_ahead() const;
    static bool take(std::size_t count, std::size_t left);
};

// A character device whose terminal settings cannot be read for a reason
// other than ENOTTY (the random devices answer EINVAL): it may be a
// terminal as far as greet can tell, so greet reads no further than the
// word.
using UntoldCharacterDevice = ReadByteAtATime;

// A character device that is no terminal (ENOTTY: the null device, the
// kernel's log, which refuses reads too small for a record): read in
// blocks.
using OtherCharacterDevice = ReadInBlocks;

} // namespace input_kind
} // namespace greet
