// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard input as a queue of bytes that greet can look at before it takes
// them, so that whatever follows the name stays for the next reader.
//
// What standard input is decides how: Input::standard() tells its file type
// and hands the rest of the choice to the family of that type, each in a
// file of its own with the kinds it picks: files.hpp (regular files and
// block devices), pipes.hpp (pipes and FIFOs), sockets.hpp, terminals.hpp
// (character devices, terminals among them). shared.hpp holds what every
// kind shares.
#pragma once

#include "files.hpp"
#include "pipes.hpp"
#include "shared.hpp"
#include "sockets.hpp"
#include "terminals.hpp"

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <variant>

namespace greet {

namespace input_kind {

// Every kind, in a std::variant so that nothing lives on the heap. Input
// calls look_ahead or take on whichever kind is held, so a kind without
// both does not compile. The kinds that read as a plain reader does
// (ReadByteAtATime, ReadInBlocks) stand for several inputs each, under the
// names their families give them.
using Any = std::variant<SeekableFile, PipeWithScratch, ReadOnlyPipeWithoutScratch, ReadWriteFifoWithoutScratch, Socket,
                         CanonicalTerminal, RawTerminal, PtyMaster, ReadByteAtATime, ReadInBlocks, Unexaminable>;

// libstdc++ dispatches on a variant of at most 11 kinds with a switch, and
// on more through a table of pointers to functions, each of which costs a
// relocation every time greet starts.
static_assert(std::variant_size_v<Any> <= 11, "a kind more makes every start of greet slower");

} // namespace input_kind

class Input {
  public:
    // Chooses, once, how to look ahead in standard input and how to take
    // bytes from it, by what kind of file it is.
    static Input standard();

    // Reads standard input as `kind` says. Built from one kind rather than
    // a whole variant, and returned without being moved, so that no
    // variant is ever moved: GCC takes the move of an alternative not
    // held for a read of uninitialised bytes.
    template <typename Kind>
    requires std::constructible_from<input_kind::Any, Kind>
    explicit Input(Kind kind) : kind_(std::move(kind)) {}

    // Waits until at least one byte is there or the input has ended, and
    // returns the bytes at its front. An empty span is the end of input;
    // nothing, with errno set, is a read error.
    std::optional<std::span<const char>> look_ahead();

    // Takes the first `count` bytes of the last look-ahead out of the input.
    // Fewer than were looked at means the reading is over: the bytes after
    // them are left for the next reader, as far as the kind of input allows.
    // Returns false, with errno set, on a read error.
    bool take(std::size_t count);

  private:
    input_kind::Any kind_;
    std::size_t looked_at_ = 0; // size of the last look-ahead
};

} // namespace greet
