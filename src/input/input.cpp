// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// How greet looks ahead in standard input and takes bytes from it. The aim
// everywhere is to take the name and nothing after it, so that a program
// reading the same input next, as in `{ greet; cat; } < file` or
// `... | { greet; greet; }`, starts right after the word.

#include "input.hpp"

#include "file_status.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <new>

namespace greet {
namespace {

using input_way::Any;
using input_way::ByteAtATime;
using input_way::CanonicalTerminal;
using input_way::CountedByteReads;
using input_way::PeekThenTake;
using input_way::ReadAheadAndSeekBack;
using input_way::ReadInBlocks;
using input_way::ReceiveByteOrRecord;
using input_way::TeeIntoScratchPipe;
using input_way::VmspliceAByte;

// The ladder of ways, from the most exact down to the plain reader's byte
// at a time. Each function below chooses the first way for a kind of input
// from what its family tells of it; each `below` names the way that reads
// on where a call of the way above is refused (none: the refusal is a read
// error). Nothing, with errno set, where what greet must know cannot be
// told.

// A pipe without a scratch pipe: vmsplice only on one open for reading
// alone, on which it cannot write.
std::optional<Any> pipe_by_access_mode()
{
    const std::optional<PipeAccess> access = pipe_access();
    if (!access) {
        return std::nullopt;
    }
    switch (*access) {
    case PipeAccess::reading:
        return VmspliceAByte{};
    case PipeAccess::reading_and_writing:
        return CountedByteReads{};
    case PipeAccess::other:
        break;
    }
    return ByteAtATime{};
}

std::optional<Any> pipe_way()
{
    if (std::optional<TeeIntoScratchPipe> tee = tee_into_scratch_pipe()) {
        return std::move(*tee);
    }
    return pipe_by_access_mode();
}

// Peeks are used only where they see what reads take: on a socket whose
// type and peek offset are told.
Any socket_way()
{
    const SocketFacts facts = socket_facts();
    const bool records = facts.type == SocketType::records;
    if (facts.type != SocketType::untold && !facts.peek_offset) {
        return PeekThenTake{.records = records, .low_water_mark = facts.low_water_mark};
    }
    if (facts.type == SocketType::stream) {
        return ByteAtATime{.past_low_water_mark = facts.low_water_mark};
    }
    return ReceiveByteOrRecord{.records = records, .low_water_mark = facts.low_water_mark};
}

std::optional<Any> character_device_way(const struct stat &standard_input)
{
    if (is_pty_master(standard_input)) {
        return pty_master();
    }
    termios settings{};
    switch (terminal_settings(settings)) {
    case TerminalSettings::told:
        break;
    case TerminalSettings::not_a_terminal:
        return ReadInBlocks{};
    case TerminalSettings::hung_up:
        return std::nullopt;
    case TerminalSettings::untold:
        return ByteAtATime{};
    }
    if (!reads_as_raw(settings)) {
        return CanonicalTerminal{};
    }
    return raw_terminal(settings, standard_input);
}

// A file is read ahead and the offset moved back, which needs a file that
// can seek, and whose reads follow its offset: a regular file of size 0
// may be one of /proc, whose reads need not (/proc/kmsg hands over what it
// has, whatever the offset says), and is read as a plain reader reads it.
Any file_way(const struct stat &standard_input)
{
    if ((S_ISREG(standard_input.st_mode) && standard_input.st_size == 0) || !seeks()) {
        return ByteAtATime{};
    }
    return ReadAheadAndSeekBack{};
}

std::optional<Any> first_way()
{
    struct stat status {};
    switch (file_status(STDIN_FILENO, status)) {
    case 0:
        break;
    case refused:
        // What standard input is cannot be told.
        return ByteAtATime{};
    default:
        return std::nullopt;
    }
    switch (status.st_mode & S_IFMT) {
    case S_IFREG:
    case S_IFBLK:
        return file_way(status);
    case S_IFIFO:
        return pipe_way();
    case S_IFSOCK:
        return socket_way();
    case S_IFCHR:
        return character_device_way(status);
    default:
        // A directory, say: its read says what it is.
        return ReadInBlocks{};
    }
}

// tee refused: the way a pipe without a scratch pipe is read.
std::optional<Any> below(const TeeIntoScratchPipe & /*way*/) { return pipe_by_access_mode(); }

// vmsplice refused: read as a FIFO open for writing too (`<>`), on which
// vmsplice would write, is read.
std::optional<Any> below(const VmspliceAByte & /*way*/) { return CountedByteReads{}; }

// FIONREAD refused.
std::optional<Any> below(const CountedByteReads &way) { return ByteAtATime{way.past_low_water_mark}; }

// A peek refused: a stream a byte at a time, records in blocks, a record
// each.
std::optional<Any> below(const PeekThenTake &way)
{
    if (way.records) {
        return ReadInBlocks{.records = true};
    }
    return ByteAtATime{.past_low_water_mark = way.low_water_mark};
}

// recvmsg refused: records in blocks, a record each; a socket of untold
// type a byte at a time, the count telling a record cut short.
std::optional<Any> below(const ReceiveByteOrRecord &way)
{
    if (way.records) {
        return ReadInBlocks{.records = true};
    }
    return CountedByteReads{.past_low_water_mark = way.low_water_mark};
}

// The floor, and the ways with nothing plainer below them: there a refusal
// is a read error.
template <typename Way> std::optional<Any> below(const Way & /*way*/) { return std::nullopt; }

} // namespace

std::optional<Input> Input::standard()
{
    std::optional<Any> way = first_way();
    if (!way) {
        return std::nullopt;
    }
    // Built in place: each move of a way costs a visit, and of its
    // descriptors, at every start.
    return std::optional<Input>{std::in_place, std::move(*way)};
}

// The one place where the input steps down the ladder: the way below the
// one that found its call refused takes over and looks again.
std::optional<std::span<const char>> Input::look_ahead()
{
    for (;;) {
        const ssize_t n = std::visit([](auto &way) { return way.look_ahead(); }, way_);
        if (n >= 0) {
            return std::span<const char>{input_way::buffer.data(), static_cast<std::size_t>(n)};
        }
        if (n != refused) {
            return std::nullopt;
        }
        std::optional<Any> next = std::visit([](const auto &way) { return below(way); }, way_);
        if (!next) {
            return std::nullopt;
        }
        // Descriptors move but are not assigned, so the way below is built
        // in place of the one that stepped down, with one visit each to
        // destroy and to move rather than one per pair of ways that emplace
        // would make; nothing here can throw.
        way_.~Any();
        ::new (&way_) Any(std::move(*next));
    }
}

bool Input::take(std::size_t count, bool word_ended)
{
    return std::visit(
        [count, word_ended](auto &way) {
            if constexpr (requires { way.take(count, word_ended); }) {
                return way.take(count, word_ended);
            } else {
                return true; // its look-ahead took the bytes already
            }
        },
        way_);
}

} // namespace greet
