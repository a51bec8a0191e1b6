// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Finds the name in input handed over in pieces of any size: skips leading
// whitespace, keeps at most 19 bytes of the first word without splitting a
// UTF-8 character, and passes over the rest of a longer one. No system
// calls: what it scans comes from whoever reads the input.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace greet {

// Room for 19 bytes of name and the terminating zero byte.
inline constexpr std::size_t name_capacity = 20;
inline constexpr std::size_t max_name_bytes = name_capacity - 1;

using NameStore = std::array<char, name_capacity>;

class NameScanner {
  public:
    // Stores the name in `store`, which must be all zero and outlive the
    // scanner.
    explicit NameScanner(NameStore &store) : store_(store) {}

    // Returns how many bytes at the front of `bytes` belong to the leading
    // whitespace and the word. Fewer than all of them means the word has
    // ended at the first byte not used, which is whitespace, and the rest
    // are not the scanner's. The end of input ends the word too, with no
    // call to say so.
    std::size_t scan(std::span<const char> bytes);

    // The word has ended at whitespace: nothing more is to be scanned.
    [[nodiscard]] bool done() const { return phase_ == Phase::done; }

  private:
    enum class Phase { before_word, in_store, past_store, done };

    void store(char byte);

    NameStore &store_;
    Phase phase_ = Phase::before_word;
    std::size_t length_ = 0;
};

} // namespace greet
