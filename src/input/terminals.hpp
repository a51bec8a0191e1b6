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

#include <optional>

namespace greet {

class Input;

// Chooses how to read a character device, `standard_input` as fstat gave it.
// Nothing, with errno set, where it cannot be read: a terminal that hung up
// before greet started, or a pseudo-terminal master whose packet mode
// cannot be told.
std::optional<Input> character_device_input(const struct stat &standard_input);

namespace input_way {

// A terminal in canonical mode, which hands over a line (or what Control-D
// pushed) per read.
struct CanonicalTerminal {
    static ssize_t look_ahead();
};

// A terminal that reads as raw: in raw mode, where it hands over bytes as
// they are typed, or in canonical mode with EXTPROC set, where the line
// editing is done elsewhere. Read a byte at a time; once the word is
// greeted, on to the end of the word's line. A 0 from a read is the end
// only once poll has said the terminal is readable.
struct RawTerminal {
    Descriptor blocking; // the terminal opened anew, where poll cannot wait for a byte
    // Neither poll nor a blocking read of its own can wait for a byte (VMIN
    // above 1 on a non-blocking terminal, and no terminal opened anew): a
    // read that finds nothing is tried again on a short timer.
    bool retry_on_timer = false;
    // The word ended before its line did.
    bool line_goes_on = false;

    [[nodiscard]] ssize_t look_ahead() const;
    bool take(std::size_t count, bool word_ended);
    void finish();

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
};

} // namespace input_way
} // namespace greet
