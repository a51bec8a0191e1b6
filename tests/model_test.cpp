// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Random inputs compared byte for byte with a reference model of greet.

#include "run_greet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace greet_test {
namespace {

constexpr int input_count = 3000;
// Under qemu-user each run costs several times a native one, and CI builds
// eight emulated targets: a third as many inputs there, from the same seed,
// so the same first thousand, which cover every kind of row.
constexpr int emulated_input_count = 1000;
constexpr std::uint32_t seed = 20261215;

bool is_c_whitespace(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U; }

// How many bytes a UTF-8 character starting with `byte` takes.
std::size_t sequence_length(char byte)
{
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0xC0 && value <= 0xDF   ? 2
           : value >= 0xE0 && value <= 0xEF ? 3
           : value >= 0xF0 && value <= 0xF7 ? 4
                                            : 1;
}

// Where a word of more than 19 bytes is cut: before a character that starts
// in the last 3 bytes kept, runs past them, and is followed by nothing but
// continuation bytes up to and including the first byte left out.
std::size_t cut(const std::string &word)
{
    for (std::size_t start = 18; start >= 16; --start) {
        const bool runs_past_the_cut = start + sequence_length(word[start]) > 19;
        const bool continued =
            std::all_of(word.begin() + static_cast<std::ptrdiff_t>(start) + 1, word.begin() + 20, is_continuation);
        if (sequence_length(word[start]) > 1 && runs_past_the_cut && continued) {
            return start;
        }
    }
    return 19;
}

struct Modelled {
    std::string out;
    off_t offset; // where the next reader starts
};

// What greet should do, written from the description of its behaviour:
// first word, at most 19 bytes kept, never ending inside a UTF-8 character,
// printed up to its first zero byte.
Modelled model(const std::string &input)
{
    std::size_t start = 0;
    while (start < input.size() && is_c_whitespace(input[start])) {
        ++start;
    }
    std::size_t end = start;
    while (end < input.size() && !is_c_whitespace(input[end])) {
        ++end;
    }
    std::string kept = input.substr(start, end - start);
    if (kept.size() > 19) {
        kept.resize(cut(kept));
    }
    const std::string printed = kept.substr(0, kept.find('\0'));
    return {"Hi, " + printed + ". Bye.\n", static_cast<off_t>(end)};
}

// Inputs rich in what matters: whitespace, zero bytes, UTF-8 lead and
// continuation bytes, and words around the store's size.
std::string random_input(std::mt19937 &random)
{
    const std::string whitespace = " \t\n\v\f\r";
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>{low, high}(random); };
    std::string input;
    const int pieces = pick(0, 8);
    for (int i = 0; i < pieces; ++i) {
        switch (pick(0, 6)) {
        case 0:
        case 1:
            input += whitespace[static_cast<std::size_t>(pick(0, 5))];
            break;
        case 2:
            input += '\0';
            break;
        case 3:
            input += static_cast<char>(pick(0xC2, 0xF4)); // UTF-8 lead byte
            break;
        case 4:
            input.append(static_cast<std::size_t>(pick(1, 3)), static_cast<char>(pick(0x80, 0xBF)));
            break;
        case 5:
            input.append(static_cast<std::size_t>(pick(18, 21)) - static_cast<std::size_t>(pick(0, 3)),
                         static_cast<char>(pick('a', 'z')));
            break;
        default:
            input += static_cast<char>(pick(1, 0xFF));
            break;
        }
    }
    return input;
}

// Writes of random sizes with short pauses between them, so that what greet
// looks at and what has arrived do not line up by luck; on a packet-mode
// pipe each write is a packet.
Pace random_pieces(std::mt19937 &random, std::size_t input_size)
{
    Pace pace;
    if (input_size < 2) {
        return pace;
    }
    const int breaks = std::uniform_int_distribution<int>{0, 3}(random);
    std::uniform_int_distribution<std::size_t> offset{1, input_size - 1};
    for (int i = 0; i < breaks; ++i) {
        pace.breaks.push_back(offset(random));
    }
    std::ranges::sort(pace.breaks);
    pace.breaks.erase(std::unique(pace.breaks.begin(), pace.breaks.end()), pace.breaks.end());
    pace.pause = std::chrono::milliseconds{1};
    return pace;
}

std::string printable(const std::string &bytes)
{
    constexpr std::string_view digits = "0123456789abcdef";
    std::string shown;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        shown += "\\x";
        shown += digits[value >> 4U];
        shown += digits[value & 0xFU];
    }
    return shown;
}

// The same inputs go through every kind of input that holds bytes, in
// random pieces and blocking or not where a writer hands them over; each
// must greet the same and leave the next reader the same bytes.
class Model : public testing::TestWithParam<InputKind> {};

TEST_P(Model, RandomInputsMatchTheReferenceModel)
{
    const InputKind kind = GetParam();
    // A fixed seed, printed with any failure, so that a failure can be replayed.
    std::mt19937 random{seed}; // NOLINT(cert-msc32-c,cert-msc51-cpp)
    const int inputs = greet_is_emulated() ? emulated_input_count : input_count;
    for (int i = 0; i < inputs; ++i) {
        Invocation invocation;
        invocation.input = random_input(random);
        invocation.input_kind = kind;
        if (kind != InputKind::regular_file) {
            invocation.pace = random_pieces(random, invocation.input.size());
            invocation.nonblocking = std::bernoulli_distribution{0.5}(random);
        }
        const Modelled expected = model(invocation.input);
        const std::string expected_left = invocation.input.substr(static_cast<std::size_t>(expected.offset));
        const Outcome outcome = run_greet(invocation);
        const bool matches = outcome.out == expected.out && outcome.left_unread == expected_left &&
                             outcome.exit_status == 0 && outcome.err.empty();
        ASSERT_TRUE(matches) << "seed " << seed << ", input " << i << " through a " << describe(kind)
                             << (invocation.nonblocking ? ", non-blocking" : "") << ", "
                             << invocation.pace.breaks.size() << " breaks: \"" << printable(invocation.input)
                             << "\"\n  expected \"" << printable(expected.out) << "\" leaving \""
                             << printable(expected_left) << "\"\n  got      \"" << printable(outcome.out)
                             << "\" leaving \"" << printable(outcome.left_unread.value_or("(nothing)")) << "\" status "
                             << outcome.exit_status.value_or(-1) << " stderr \"" << outcome.err << "\"";
        if (kind == InputKind::regular_file) {
            ASSERT_EQ(outcome.input_offset, expected.offset) << "input " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryInputKind, Model, testing::ValuesIn(readable_input_kinds),
                         [](const testing::TestParamInfo<InputKind> &kind) {
                             std::string label = describe(kind.param);
                             std::ranges::replace_if(
                                 label, [](char c) { return c == ' ' || c == '-'; }, '_');
                             return label;
                         });

} // namespace
} // namespace greet_test
