// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a pipe or FIFO: looked at through a scratch pipe of
// greet's own, which tee(2) copies the waiting bytes into without taking
// them; or taken a byte at a time, as exactly as its access mode allows.
#pragma once

#include "shared.hpp"

#include <optional>

namespace greet {
namespace input_way {

// A pipe or FIFO with a scratch pipe: copy its bytes into the scratch pipe,
// leaving them in place, then take only those used, spliced into the null
// device (or, without one, through the scratch pipe). Where splice is
// refused, the bytes used are read out instead.
struct TeeIntoScratchPipe {
    Descriptor scratch_read;  // the scratch pipe, which shows the bytes
    Descriptor scratch_write; // looked at
    Descriptor sink;          // the null device, where the bytes taken go, if it could be opened
    bool enlarged = false;

    [[nodiscard]] ssize_t look_ahead() const;
    bool take(std::size_t count, bool word_ended);
};

// A pipe open for reading only: taken a byte at a time with vmsplice(2),
// which leaves the rest of a packet in place. Only the byte that ends the
// word goes with it.
struct VmspliceAByte {
    static ssize_t look_ahead();
};

} // namespace input_way

// The scratch pipe that tee(2) copies standard input's bytes into, with
// the null device to splice the bytes taken into; nothing where greet
// cannot have a pipe of its own (no descriptors left, say).
std::optional<input_way::TeeIntoScratchPipe> tee_into_scratch_pipe();

// How a pipe is open, which says whether vmsplice may be used on it: only
// on one open for reading alone, on which it cannot write.
enum class PipeAccess : unsigned char {
    reading,
    reading_and_writing,
    // Open for writing only, or a seccomp profile refuses fcntl: a plain
    // reader's read then says what it can.
    other,
};

// Nothing, with errno set, where fcntl fails other than by a refusal.
std::optional<PipeAccess> pipe_access();

} // namespace greet
