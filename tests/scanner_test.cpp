// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// The name scanner on its own, fed the words of the program's tables in
// every way the input can hand them over: whole, split at every position,
// split at every pair of positions, and a byte at a time. However the
// pieces fall, the store and the bytes used must be the table's, and the
// same as for the input scanned whole.

#include "name_scanner.hpp"
#include "word_cases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace greet_test {
namespace {

struct Scanned {
    greet::NameStore store{};
    std::size_t used = 0; // bytes of leading whitespace and word taken

    bool operator==(const Scanned &) const = default;
};

// Scans `input` handed over in pieces that end at `breaks` (ascending) and
// at its end, as greet does: piece after piece, until the word has ended.
Scanned scan_in_pieces(const std::string &input, const std::vector<std::size_t> &breaks)
{
    Scanned result;
    greet::NameScanner scanner{result.store};
    std::size_t start = 0;
    auto scan_up_to = [&](std::size_t end) {
        if (!scanner.done()) {
            result.used += scanner.scan(std::span<const char>{input.data() + start, end - start});
        }
        start = end;
    };
    for (const std::size_t end : breaks) {
        scan_up_to(end);
    }
    scan_up_to(input.size());
    return result;
}

Scanned scan_whole(const std::string &input)
{
    Scanned result;
    greet::NameScanner scanner{result.store};
    result.used = scanner.scan(input);
    return result;
}

std::string printed(const greet::NameStore &store) { return store.data(); }

std::vector<GreetingCase> every_case()
{
    std::vector<GreetingCase> cases = word_cases();
    const std::vector<GreetingCase> long_words = long_word_cases();
    cases.insert(cases.end(), long_words.begin(), long_words.end());
    return cases;
}

void expect_as_table(const GreetingCase &c, const Scanned &scanned, const Scanned &whole)
{
    EXPECT_EQ(printed(scanned.store), c.name);
    EXPECT_EQ(scanned.used, static_cast<std::size_t>(c.offset));
    EXPECT_EQ(scanned, whole) << "the store or the count differs from the input scanned whole";
}

// How many bytes of the case's word the store keeps.
std::size_t bytes_kept(const GreetingCase &c)
{
    const std::string_view whitespace{" \t\n\v\f\r"};
    const std::string_view input{c.input};
    const std::size_t start = std::min(input.find_first_not_of(whitespace), input.size());
    const std::string_view word = input.substr(start, input.find_first_of(whitespace, start) - start);
    if (word.find('\0') == std::string_view::npos) {
        return c.name.size();
    }
    return std::min(word.size(), greet::max_name_bytes);
}

TEST(Scanner, ScansEachWordWholeAsTheTableSays)
{
    for (const auto &c : every_case()) {
        SCOPED_TRACE(c.label);
        const Scanned whole = scan_whole(c.input);
        EXPECT_EQ(printed(whole.store), c.name);
        EXPECT_EQ(whole.used, static_cast<std::size_t>(c.offset));
        // Nothing past the kept bytes is left in the store: the name as
        // printed, or, where the word holds a zero byte, which ends the name
        // as printed, all of the word that fits.
        for (std::size_t i = bytes_kept(c); i < whole.store.size(); ++i) {
            EXPECT_EQ(whole.store.at(i), '\0') << "byte " << i;
        }
    }
}

TEST(Scanner, GivesTheSameWhereverTheInputIsSplit)
{
    for (const auto &c : every_case()) {
        SCOPED_TRACE(c.label);
        const Scanned whole = scan_whole(c.input);
        for (std::size_t split = 0; split <= c.input.size(); ++split) {
            SCOPED_TRACE("split at " + std::to_string(split));
            expect_as_table(c, scan_in_pieces(c.input, {split}), whole);
        }
    }
}

TEST(Scanner, GivesTheSameWhereverTheInputIsSplitTwice)
{
    for (const auto &c : every_case()) {
        SCOPED_TRACE(c.label);
        const Scanned whole = scan_whole(c.input);
        for (std::size_t first = 0; first <= c.input.size(); ++first) {
            for (std::size_t second = first; second <= c.input.size(); ++second) {
                SCOPED_TRACE("split at " + std::to_string(first) + " and " + std::to_string(second));
                const Scanned scanned = scan_in_pieces(c.input, {first, second});
                ASSERT_EQ(scanned, whole);
            }
        }
    }
}

TEST(Scanner, GivesTheSameForAByteAtATime)
{
    for (const auto &c : every_case()) {
        SCOPED_TRACE(c.label);
        std::vector<std::size_t> every_byte;
        for (std::size_t end = 1; end < c.input.size(); ++end) {
            every_byte.push_back(end);
        }
        expect_as_table(c, scan_in_pieces(c.input, every_byte), scan_whole(c.input));
    }
}

// Empty pieces come from no caller, but must change nothing.
TEST(Scanner, AnEmptyPieceChangesNothing)
{
    for (const auto &c : every_case()) {
        SCOPED_TRACE(c.label);
        const std::size_t middle = c.input.size() / 2;
        expect_as_table(c, scan_in_pieces(c.input, {0, 0, middle, middle}), scan_whole(c.input));
    }
}

TEST(Scanner, IsDoneOnlyOnceWhitespaceHasEndedTheWord)
{
    struct Case {
        std::string input;
        bool done;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"   \n", false},
        {"Ada", false},
        {"Ada ", true},
        {"  Ada\n", true},
        {std::string(30, 'x'), false},
        {std::string(30, 'x') + " ", true},
    };
    for (const auto &c : cases) {
        greet::NameStore store{};
        greet::NameScanner scanner{store};
        (void)scanner.scan(c.input);
        EXPECT_EQ(scanner.done(), c.done) << '"' << c.input << '"';
    }
}

// `input` gives `name` and uses `used` bytes, whole and in the pieces that
// a break at `run` and at half of it make.
void expect_scanned(const std::string &input, std::size_t run, const std::string &name, std::size_t used)
{
    const Scanned whole = scan_whole(input);
    EXPECT_EQ(printed(whole.store), name);
    EXPECT_EQ(whole.used, used);
    EXPECT_EQ(scan_in_pieces(input, {run}), whole);
    EXPECT_EQ(scan_in_pieces(input, {run / 2}), whole);
}

// A run of `run` bytes of `space` ended by `word_byte`, and a word longer
// than the store whose run of `word_byte` is ended by `space`.
void expect_run_ends_at_its_last_byte(std::size_t run, char space, char word_byte)
{
    SCOPED_TRACE("a run of " + std::to_string(run) + ", whitespace " + std::to_string(int{space}) + ", word byte " +
                 std::to_string(static_cast<unsigned char>(word_byte)));
    const std::string kept(greet::max_name_bytes, 'w');
    expect_scanned(std::string(run, space) + word_byte + space + "rest", run,
                   word_byte == '\0' ? "" : std::string(1, word_byte), run + 1);
    expect_scanned(kept + std::string(run, word_byte) + space + "rest", run, kept, kept.size() + run);
}

// The two long scans, over leading whitespace and over the rest of a word
// longer than the store, test many bytes at a time and the last few one at
// a time: the byte that ends such a run sits at every position of a block
// and of a round of blocks, past three rounds, in an input scanned whole,
// in a piece that ends with the run, and in one that ends halfway through
// it. The word bytes are those next to a whitespace value or 0x80 away
// from one, which a signed comparison would mistake for whitespace.
TEST(Scanner, EndsALongRunWhereverItsLastByteFalls)
{
    constexpr std::size_t longest_run = 3 * 64 + 16 + 1;
    const std::string whitespace = " \t\n\v\f\r";
    const std::string word_bytes = {'\0', '\x08', '\x0e', '\x1f', '!', '\x80', '\x89', '\x8d', '\xa0', '\xff', 'x'};
    for (std::size_t run = 0; run <= longest_run; ++run) {
        for (const char space : whitespace) {
            for (const char word_byte : word_bytes) {
                expect_run_ends_at_its_last_byte(run, space, word_byte);
            }
        }
    }
}

} // namespace
} // namespace greet_test
