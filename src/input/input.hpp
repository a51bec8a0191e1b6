// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input as a queue of bytes that greet can look at before it takes
// them, so that whatever follows the name stays for the next reader.
//
// What standard input is decides how, once, up front; where a way finds a
// call it needs refused, the way below it reads on. Both, the whole ladder
// of ways, stand in input.cpp. Each family of ways, in a file of its own,
// knows how its ways move bytes and what it must ask of its input: files.hpp
// (regular files and block devices), pipes.hpp (pipes and FIFOs),
// sockets.hpp, terminals.hpp. shared.hpp holds what every way shares, the
// plain reader's byte at a time among them.
#pragma once

#include "files.hpp"
#include "pipes.hpp"
#include "shared.hpp"
#include "sockets.hpp"
#include "terminals.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <variant>

namespace greet {

namespace input_way {

// Every way, in a std::variant so that nothing lives on the heap. Input
// calls look_ahead on whichever way is held, and take where the way has it.
using Any = std::variant<ReadAheadAndSeekBack, TeeIntoScratchPipe, VmspliceAByte, CountedByteReads, PeekThenTake,
                         ReceiveByteOrRecord, CanonicalTerminal, RawTerminal, PtyMaster, ByteAtATime, ReadInBlocks>;

// libstdc++ dispatches on a variant of at most 11 ways with a switch, and
// on more through tables of pointers to functions, which cost relocations
// and instructions at every start of greet.
static_assert(std::variant_size_v<Any> <= 11, "a way more makes every start of greet slower");

} // namespace input_way

class Input {
  public:
    // Chooses, once, how to read standard input, by what kind of file it
    // is. Nothing, with errno set, where standard input cannot be read at
    // all (it is closed, say) or what greet must know of it cannot be told.
    static std::optional<Input> standard();

    // Waits until at least one byte is there or the input has ended, and
    // returns the bytes at its front. An empty span is the end of input;
    // nothing, with errno set, is a read error.
    std::optional<std::span<const char>> look_ahead();

    // Takes the first `count` bytes of the last look-ahead out of the input;
    // `word_ended` says whether the word ended at the byte after them, which
    // then stays for the next reader, with all after it, as far as the way
    // allows. Returns false, with errno set, on a read error.
    bool take(std::size_t count, bool word_ended);

    // Reads standard input as `way` says; standard() chooses it.
    explicit Input(input_way::Any &&way) : way_(std::move(way)) {}

  private:
    input_way::Any way_;
};

} // namespace greet
