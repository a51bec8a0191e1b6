// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard output and standard error, written whole whatever kind of file
// they are.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

namespace greet {

// Writes all of `bytes` to `fd`, standard output or standard error, waiting
// for room when it is non-blocking and full. Returns false, with errno set,
// on a write error.
bool write_whole(int fd, std::span<const char> bytes);

// A line's format, whose one conversion is "%s", split at each "%s" when
// greet is compiled: greet's lines need no more, and the C library's
// printf would cost every start a thousand instructions and a tenth of the
// program.
class LineFormat {
  public:
    static constexpr std::size_t most_words = 2;

    template <std::size_t size>
    // NOLINTNEXTLINE(modernize-avoid-c-arrays): a string literal, as printf takes its format
    consteval LineFormat(const char (&format)[size]) // implicit: a literal stands for its format
    {
        std::string_view rest{format, size - 1};
        for (std::size_t hole = rest.find("%s"); hole != std::string_view::npos; hole = rest.find("%s")) {
            if (words_ == most_words) {
                more_words_than_a_line_holds(); // not a constant expression: fails the compilation
            }
            pieces_[words_++] = rest.substr(0, hole);
            rest.remove_prefix(hole + 2);
        }
        pieces_[words_] = rest;
    }

    [[nodiscard]] constexpr std::size_t words() const { return words_; }
    // The text before word `i`, or after the last for i == words().
    [[nodiscard]] constexpr std::string_view piece(std::size_t i) const { return pieces_[i]; }

  private:
    static void more_words_than_a_line_holds(); // never defined

    std::array<std::string_view, most_words + 1> pieces_{};
    std::size_t words_ = 0;
};

// Writes `format` to `fd` as one write_whole, each "%s" in it replaced by
// the next of `words`. A line longer than 256 bytes is cut there.
bool write_line(int fd, LineFormat format, std::initializer_list<std::string_view> words);

} // namespace greet
