// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a pipe or FIFO: looked at through a scratch pipe of
// greet's own, which tee(2) copies the waiting bytes into without taking
// them; or, where no scratch pipe can be had, taken a byte at a time as its
// access mode allows.
#pragma once

#include "shared.hpp"

namespace greet {

class Input;

// Chooses how to read a pipe or FIFO.
Input pipe_input();

namespace input_kind {

// A pipe or FIFO with a scratch pipe: copy its bytes into the scratch pipe,
// leaving them in place, then take only those used, spliced into the null
// device (or, without one, through the scratch pipe). Where a seccomp
// profile refuses tee, it is read as the kinds without a scratch pipe read
// it; where it refuses splice, the bytes used are read out instead.
struct PipeWithScratch {
    Descriptor scratch_read;  // the scratch pipe, which shows the bytes
    Descriptor scratch_write; // looked at
    Descriptor sink;          // the null device, where the bytes taken go, if it could be opened
    bool enlarged = false;
    bool tee_refused = false;
    int access_mode_below = -1; // of standard input, once tee is refused

    [[nodiscard]] ssize_t look_ahead();
    bool take(std::size_t count, std::size_t left);

  private:
    [[nodiscard]] ssize_t look_ahead_without_scratch();
};

// A pipe open for reading only, with no scratch pipe: taken a byte at a
// time with vmsplice(2), which leaves the rest of a packet in place. Only
// the byte that ends the word goes with it. Where a seccomp profile refuses
// vmsplice, it is read as a FIFO open for writing too is.
struct ReadOnlyPipeWithoutScratch {
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// A FIFO open for writing too (`<>`), with no scratch pipe: vmsplice would
// write into it, so it is read a byte at a time, watching that each read
// takes no more than that byte. On a packet-mode FIFO a read drops the
// rest of its packet, which greet cannot prevent here; it fails instead of
// greeting a name with bytes missing.
struct ReadWriteFifoWithoutScratch {
    static ssize_t look_ahead();
    static bool take(std::size_t count, std::size_t left);
};

// A pipe open for writing only, with no scratch pipe: its read fails as any
// reader's would, where a wait for input would wait for ever.
using WriteOnlyPipe = ReadByteAtATime;

} // namespace input_kind
} // namespace greet
