// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// The words greet is tried on, with the name it must keep and where the
// next reader of the input starts: shared by the tests of the whole
// program and those of its name scanner.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace greet_test {

struct GreetingCase {
    const char *label;
    std::string input;
    std::string name; // as printed: up to its first zero byte
    off_t offset;     // where the next reader of the input starts
};

// Words that fit the store, whitespace and the bytes that belong to a word.
std::vector<GreetingCase> word_cases();

// Words longer than the store: cut to 19 bytes, less any part of a UTF-8
// character the cut would split.
std::vector<GreetingCase> long_word_cases();

} // namespace greet_test
