// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input a pipe or FIFO: looked at through a scratch pipe of
// greet's own, which tee(2) copies the waiting bytes into without taking
// them; or, where no scratch pipe can be had or tee is refused, taken a
// byte at a time, as exactly as its access mode allows.
#pragma once

#include "shared.hpp"

#include <optional>

namespace greet {

class Input;

// Chooses how to read a pipe or FIFO; nothing, with errno set, where its
// access mode is needed and cannot be told.
std::optional<Input> pipe_input();

namespace input_way {

// A pipe or FIFO with a scratch pipe: copy its bytes into the scratch pipe,
// leaving them in place, then take only those used, spliced into the null
// device (or, without one, through the scratch pipe). Where splice is
// refused, the bytes used are read out instead. Below it, where tee is
// refused: the way a pipe without a scratch pipe is read.
struct TeeIntoScratchPipe {
    Descriptor scratch_read;  // the scratch pipe, which shows the bytes
    Descriptor scratch_write; // looked at
    Descriptor sink;          // the null device, where the bytes taken go, if it could be opened
    bool enlarged = false;
    bool splice_refused = false;

    [[nodiscard]] ssize_t look_ahead() const;
    bool take(std::size_t count, bool word_ended);
    [[nodiscard]] static std::optional<Input> below();
};

// A pipe open for reading only: taken a byte at a time with vmsplice(2),
// which leaves the rest of a packet in place. Only the byte that ends the
// word goes with it. Below it, where vmsplice is refused: CountedByteReads,
// as a FIFO open for writing too (`<>`), on which vmsplice would write, is
// read.
struct VmspliceAByte {
    static ssize_t look_ahead();
    [[nodiscard]] static Input below();
};

} // namespace input_way
} // namespace greet
