// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// What greet writes for the words it is given, and what it leaves unread.

#include "run_greet.hpp"
#include "word_cases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace greet_test {
namespace {

using namespace std::string_literals;

// The whitespace of the "C" locale: the only bytes that end a word.
constexpr std::string_view whitespace_bytes = " \t\n\v\f\r";

void expect_greets(const GreetingCase &c, InputKind kind)
{
    SCOPED_TRACE(std::string{c.label} + ", through a " + describe(kind));
    Invocation invocation;
    invocation.input = c.input;
    invocation.input_kind = kind;
    const Outcome outcome = run_greet(invocation);
    expect_run(outcome, {greeting(c.name), "", 0, c.input.substr(static_cast<std::size_t>(c.offset))});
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
        expect_run(outcome, {greeting("Ada"), "", 0});
        EXPECT_EQ(outcome.input_offset, 3);
    }
}

// A name longer than the store keeps 19 bytes, less any part of a UTF-8
// character the cut would split, and the rest of the word is consumed. Only
// a character that really straddles the cut moves it: stray continuation
// bytes and lone lead bytes are kept as bytes.
TEST(Greeting, LongWordsAreCutAtACharacterBoundary)
{
    for (const auto &c : long_word_cases()) {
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
