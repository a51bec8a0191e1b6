// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a terminal: one in canonical mode hands over a line per
// read, one that reads as raw is read a byte at a time, and the master side
// of a pseudo-terminal a byte at a time.
#pragma once

#include "shared.hpp"

#include <sys/stat.h>
#include <termios.h>

#include <optional>

namespace greet {
namespace input_way {

// A terminal in canonical mode, which hands over a line (or what Control-D
// pushed) per read.
struct CanonicalTerminal {
    static ssize_t look_ahead();
};

// A terminal that reads as raw: in raw mode, where it hands over bytes as
// they are typed, or in canonical mode with EXTPROC set (`canonical`),
// where the line editing is done elsewhere. Read a byte at a time, and so
// no further than the byte that ends the word. A 0 from a read is the end
// in canonical mode (Control-D), and in raw mode only once poll has said
// the terminal is readable.
struct RawTerminal {
    Descriptor blocking; // the terminal opened anew, where poll cannot wait for a byte
    // Neither poll nor a blocking read of its own can wait for a byte (VMIN
    // above 1 on a non-blocking terminal, and no terminal opened anew): a
    // read that finds nothing is tried again on a RetryTimer.
    bool retry_on_timer = false;
    bool canonical = false;

    [[nodiscard]] ssize_t look_ahead() const;

  private:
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

// The master side of a pseudo-terminal is told by its device number, which
// fstat gave and which cannot fail: /dev/ptmx is 5:2, and the old BSD
// masters (/dev/ptyp0 and so on) have major 2. It answers for its
// terminal's settings, and is no terminal to read as one.
bool is_pty_master(const struct stat &standard_input);

// Standard input as a pseudo-terminal master, in packet mode or not;
// nothing, with errno set, where that cannot be told: a read of a
// packet-mode master a byte at a time would never end.
std::optional<input_way::PtyMaster> pty_master();

// What asking a character device for its terminal settings told.
enum class TerminalSettings : unsigned char {
    told,
    // No terminal: the null device, say, or the kernel's log, which refuses
    // reads too small for a record.
    not_a_terminal,
    // A terminal that hung up before greet started: what was typed on it is
    // gone, and its reads would find nothing, as at the end of input.
    hung_up,
    // Settings that cannot be read for another reason (the random devices
    // answer EINVAL; ioctl may be refused): a terminal as far as greet can
    // tell.
    untold,
};

TerminalSettings terminal_settings(termios &settings);

// Whether a terminal with `settings` could hand over the lines typed ahead
// in any read, and so must be read a byte at a time: in raw mode, or with
// EXTPROC, where the line editing is done elsewhere (by a telnet server,
// say) and the terminal reads as a raw one, whatever ICANON says, VMIN and
// VTIME included.
bool reads_as_raw(const termios &settings);

// Standard input, a terminal with `settings` that reads as raw, as greet
// reads it: through a blocking open file of greet's own where poll cannot
// wait for a byte, or on a timer where there can be none.
input_way::RawTerminal raw_terminal(const termios &settings, const struct stat &standard_input);

} // namespace greet
