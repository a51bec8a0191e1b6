// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "word_cases.hpp"

namespace greet_test {

using namespace std::string_literals;

// Each offset counts the input's bytes up to the end of the first word, leaving the whitespace
// that ends it unread. In "\n\n   \t beta\n" seven whitespace bytes and four letters give 11. With
// no word at all, the whole input is consumed: eight whitespace bytes give offset 8 and an empty
// name.
std::vector<GreetingCase> word_cases()
{
    // Inputs with a zero byte inside need the s suffix, since a plain literal converted to
    // std::string would stop at that byte. For "ab\0cd ef"s the name is "ab", yet the offset is 5
    // because the word runs on to the space.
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

// The offset here still covers the whole word, not just the 19 bytes kept: 18 letters and
// "stuvwxyz" make 26, though the name ends at "s".
std::vector<GreetingCase> long_word_cases()
{
    // The digits in these names are byte lengths, chosen against the 19-byte cut: what follows 18
    // letters has one byte kept, after 17 letters two, and after 16 letters three.
    const std::string ascii18 = "abcdefghijklmnopqr";
    const std::string ascii17 = ascii18.substr(0, 17);
    const std::string ascii16 = ascii18.substr(0, 16);
    const std::string e_acute = "\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    const std::string grinning = "\xF0\x9F\x98\x80";
    // Eleven 2-byte characters make 22 bytes. The cut after byte 19 falls inside the tenth, so
    // nine whole ones, 18 bytes, are expected.
    std::string e_acute_times11;
    for (int i = 0; i < 11; ++i) {
        e_acute_times11 += e_acute;
    }
    // A name becomes shorter than 19 bytes at the cut only if a lead byte before it announces more
    // bytes than were kept, and the bytes after that lead, including the first one past the cut,
    // are continuation bytes. So 17 letters and the euro sign keep 17, while 18 letters, \xC3 and
    // "x" keep all 19, lone lead byte included. When adding a row, count the offset in bytes to
    // the end of the word: 17 + 3 = 20 for that euro row.
    return {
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
        // The ends of the lead byte ranges: C0 to DF start 2 bytes, E0 to
        // EF 3, F0 to F7 4.
        {"a 2-byte character led by DF across the cut", ascii18 + "\xDF\xBF\n", ascii18, 20},
        {"a 3-byte character led by E0 with 2 bytes kept", ascii17 + "\xE0\xA0\x80\n", ascii17, 20},
        {"a 3-byte character led by EF across the cut", ascii18 + "\xEF\xBB\xBF\n", ascii18, 21},
        {"a 4-byte lead byte F7 across the cut", ascii18 + "\xF7\x80\n", ascii18, 20},
        {"a 4-byte lead byte 3 back, cut off by ASCII", ascii16 + "\xF0xy\x80\n", ascii16 + "\xF0xy", 20},
        // ASCII right after a lead byte ends its character: a continuation
        // byte after the cut starts nothing the lead byte began.
        {"a 2-byte lead byte, ASCII, then a continuation byte after the cut", ascii17 + "\xC3x\x80\n",
         ascii17 + "\xC3x", 20},
        {"a 3-byte lead byte, ASCII, then a continuation byte after the cut", ascii17 + "\xE0x\x80\n",
         ascii17 + "\xE0x", 20},
        {"a long word at the very end of input", ascii18 + "stu", ascii18 + "s", 21},
        {"a zero byte past the cut", ascii18 + "st\0uv w"s, ascii18 + "s", 23},
        {"a zero byte before the cut", "ab\0"s + ascii18 + " w", "ab", 21},
    };
}

} // namespace greet_test
