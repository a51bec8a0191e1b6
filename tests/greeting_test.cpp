// SPDX-License-Identifier: MIT
// What greet writes for the words it is given, and what it leaves unread.

#include "run_greet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace greet_test {
namespace {

using namespace std::string_literals;

// The whitespace of the "C" locale: the only bytes that end a word.
constexpr std::string_view whitespace_bytes = " \t\n\v\f\r";

struct GreetingCase {
    const char *label;
    std::string input;
    std::string name;
    off_t offset; // where the next reader of the input starts
};

void expect_greets(const GreetingCase &c, InputKind kind)
{
    SCOPED_TRACE(std::string{c.label} + ", through a " + describe(kind));
    Invocation invocation;
    invocation.input = c.input;
    invocation.input_kind = kind;
    const Outcome outcome = run_greet(invocation);
    EXPECT_EQ(outcome.out, greeting(c.name));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.left_unread, c.input.substr(static_cast<std::size_t>(c.offset)));
    if (kind == InputKind::regular_file) {
        EXPECT_EQ(outcome.input_offset, c.offset);
    }
}

void expect_greets_through_every_kind(const GreetingCase &c)
{
    for (const InputKind kind : readable_input_kinds) {
        expect_greets(c, kind);
    }
}

std::vector<GreetingCase> word_cases()
{
    return {
        {"a line holding one word", "alpha\n", "alpha", 5},
        {"blank lines, spaces and tabs before the word", "\n\n   \t beta\n", "beta", 11},
        {"only the first word counts", "gamma delta\nmore\n", "gamma", 5},
        {"a word at the very end of input", "epsilon", "epsilon", 7},
        {"empty input", "", "", 0},
        {"whitespace only", " \t\n\v\f\r \n", "", 8},
        {"a word of exactly 19 bytes", "abcdefghijklmnopqrs\n", "abcdefghijklmnopqrs", 19},
        {"a UTF-8 name passes byte for byte", "Zoë\xC3\xA9 \xE6\x9D\x8E\n", "Zoë\xC3\xA9", 6},
        // Octal escapes, unlike hexadecimal ones, cannot swallow the letter after them.
        {"non-breaking space 0xA0 is part of the word", "a\240b c", "a\240b", 3},
        {"next line 0x85 is part of the word", "a\205b c", "a\205b", 3},
        {"UTF-8 ideographic space is part of the word", "a\343\200\200b c", "a\343\200\200b", 5},
        {"a zero byte ends the name but not the word", "ab\0cd ef"s, "ab", 5},
        {"a word starting with a zero byte", "\0abc\n"s, "", 4},
        {"printf conversions in a name are printed as they stand", "%s%n%d%%\n", "%s%n%d%%", 8},
        {"control bytes other than whitespace belong to the word", "\x01\x1b[0m\x7f\n", "\x01\x1b[0m\x7f", 6},
    };
}

// A file, a pipe, a FIFO and a socket each leave the next reader exactly
// what follows the word.
TEST(Greeting, GreetsTheFirstWordAndLeavesTheRest)
{
    for (const auto &c : word_cases()) {
        expect_greets_through_every_kind(c);
    }
}

TEST(Greeting, EveryWhitespaceByteSeparatesWords)
{
    for (const char space : whitespace_bytes) {
        const std::string label = "whitespace byte " + std::to_string(static_cast<int>(space));
        expect_greets({label.c_str(), space + "x"s + space + "y"s + space, "x", 2}, InputKind::regular_file);
    }
}

// Every byte but the six whitespace bytes and zero, in words that fit the
// store, comes out unchanged.
TEST(Greeting, EveryOtherByteValuePassesThrough)
{
    std::string word_bytes;
    for (int value = 1; value <= 0xFF; ++value) {
        if (whitespace_bytes.find(static_cast<char>(value)) == std::string::npos) {
            word_bytes += static_cast<char>(value);
        }
    }
    for (std::size_t start = 0; start < word_bytes.size(); start += 19) {
        const std::string word = word_bytes.substr(start, 19);
        const std::string label = "bytes from " + std::to_string(static_cast<unsigned char>(word[0]));
        expect_greets({label.c_str(), word + "\n", word, static_cast<off_t>(word.size())}, InputKind::regular_file);
    }
}

TEST(Greeting, ArgumentsChangeNothing)
{
    const std::vector<std::vector<std::string>> argument_lists = {
        {"--help"}, {"-n", "Bob"}, {"--", "Carol"}, {""}, {"--version", "-h", "%s"},
    };
    for (const auto &arguments : argument_lists) {
        SCOPED_TRACE(arguments.front());
        Invocation invocation;
        invocation.input = "Ada rest\n";
        invocation.arguments = arguments;
        const Outcome outcome = run_greet(invocation);
        EXPECT_EQ(outcome.out, greeting("Ada"));
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.exit_status, 0);
        EXPECT_EQ(outcome.input_offset, 3);
    }
}

// A name longer than the store keeps 19 bytes, less any part of a UTF-8
// character the cut would split, and the rest of the word is consumed. Only
// a character that really straddles the cut moves it: stray continuation
// bytes and lone lead bytes are kept as bytes.
TEST(Greeting, LongWordsAreCutAtACharacterBoundary)
{
    const std::string ascii18 = "abcdefghijklmnopqr";
    const std::string ascii17 = ascii18.substr(0, 17);
    const std::string ascii16 = ascii18.substr(0, 16);
    const std::string e_acute = "\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    const std::string grinning = "\xF0\x9F\x98\x80";
    std::string e_acute_times11;
    for (int i = 0; i < 11; ++i) {
        e_acute_times11 += e_acute;
    }
    const std::vector<GreetingCase> cases = {
        {"20 bytes keep 19", ascii18 + "st\n", ascii18 + "s", 20},
        {"a long word followed by more input", ascii18 + "stuvwxyz rest\n", ascii18 + "s", 26},
        {"a 2-byte character across the cut", ascii18 + e_acute + "x\n", ascii18, 21},
        {"a 2-byte character ending at the cut", ascii17 + e_acute + "x\n", ascii17 + e_acute, 20},
        {"a 3-byte character with 1 byte kept", ascii18 + euro + "\n", ascii18, 21},
        {"a 3-byte character with 2 bytes kept", ascii17 + euro + "\n", ascii17, 20},
        {"a 4-byte character with 3 bytes kept", ascii16 + grinning + "\n", ascii16, 20},
        {"a 4-byte character with 1 byte kept", ascii18 + grinning + "\n", ascii18, 22},
        {"a name of 2-byte characters only", e_acute_times11 + " x", e_acute_times11.substr(0, 18), 22},
        {"continuation bytes only", std::string(25, '\x80') + "\n", std::string(19, '\x80'), 25},
        {"a stray continuation byte after the cut", ascii18 + "s\x80\n", ascii18 + "s", 20},
        {"a whole character, then a stray continuation byte", ascii17 + e_acute + "\x80\n", ascii17 + e_acute, 20},
        {"a lone lead byte at the cut", ascii18 + "\xC3x\n", ascii18 + "\xC3", 20},
        {"a lead byte cut off from its continuation bytes", ascii16 + "\xE2xy\x82\n", ascii16 + "\xE2xy", 20},
        {"a lead byte too far back to straddle", ascii16 + "\xC3\x80\x80\x80\n", ascii16 + "\xC3\x80\x80", 20},
        {"a byte that starts no character", ascii18 + "\xF8\x80\n", ascii18 + "\xF8", 20},
        {"a long word at the very end of input", ascii18 + "stu", ascii18 + "s", 21},
        {"a zero byte past the cut", ascii18 + "st\0uv w"s, ascii18 + "s", 23},
        {"a zero byte before the cut", "ab\0"s + ascii18 + " w", "ab", 21},
    };
    for (const auto &c : cases) {
        expect_greets_through_every_kind(c);
    }
}

// Far more than a pipe or a socket holds at once.
TEST(Greeting, AWordOfManyMegabytesIsConsumedWhole)
{
    const std::string word(8 << 20, 'w');
    expect_greets_through_every_kind(
        {"8 MiB word", word + "\nnext\n", word.substr(0, 19), static_cast<off_t>(word.size())});
}

TEST(Greeting, ManyMegabytesOfWhitespaceBeforeTheName)
{
    const std::string spaces(8 << 20, ' ');
    expect_greets_through_every_kind(
        {"8 MiB of spaces", spaces + "Ada\n", "Ada", static_cast<off_t>(spaces.size() + 3)});
}

// Whatever follows the word stays, even when it is far larger than the word.
TEST(Greeting, LeavesManyMegabytesAfterTheWord)
{
    expect_greets_through_every_kind({"8 MiB after the word", "Ada " + std::string(8 << 20, 'x'), "Ada", 3});
}

} // namespace
} // namespace greet_test
