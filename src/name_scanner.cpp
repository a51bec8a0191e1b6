// SPDX-License-Identifier: MIT
#include "name_scanner.hpp"

#include <algorithm>

namespace greet {
namespace {

// The longest UTF-8 character is 4 bytes: at most 3 of its bytes can sit
// in front of the cut.
constexpr std::size_t max_bytes_before_cut = 3;

// The whitespace of the "C" locale, which greet never leaves: space, and
// tab, line feed, vertical tab, form feed and carriage return, which are
// contiguous.
bool is_whitespace(char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// How many bytes the UTF-8 character that `byte` starts needs; 1 for a byte
// that starts no longer character (ASCII, a continuation byte, 0xF8-0xFF).
std::size_t utf8_length(unsigned char byte)
{
    if (byte >= 0xC0U && byte <= 0xDFU) {
        return 2;
    }
    if (byte >= 0xE0U && byte <= 0xEFU) {
        return 3;
    }
    if (byte >= 0xF0U && byte <= 0xF7U) {
        return 4;
    }
    return 1;
}

// The store is full and `first_left_out` is the byte after it. Moves the cut
// back to the start of a character that straddles it: one whose lead byte
// is among the last few kept and that needs more bytes than are kept, with
// a continuation byte after the cut. Stray continuation bytes and invalid
// sequences are kept as the bytes they are.
void cut_at_character_boundary(NameStore &store, unsigned char first_left_out)
{
    if (!is_utf8_continuation(first_left_out)) {
        return;
    }
    for (std::size_t kept = 1; kept <= max_bytes_before_cut; ++kept) {
        const std::size_t start = max_name_bytes - kept;
        const auto byte = static_cast<unsigned char>(store[start]);
        if (!is_utf8_continuation(byte)) {
            if (utf8_length(byte) > kept) {
                std::fill(store.begin() + static_cast<std::ptrdiff_t>(start), store.end(), '\0');
            }
            return;
        }
    }
}

} // namespace

std::size_t NameScanner::scan(std::span<const char> bytes)
{
    auto at = bytes.begin();
    if (phase_ == Phase::before_word) {
        at = std::find_if_not(at, bytes.end(), is_whitespace);
    }
    while (at != bytes.end() && phase_ != Phase::past_store && !is_whitespace(*at)) {
        store(*at++);
    }
    if (phase_ == Phase::past_store) {
        at = std::find_if(at, bytes.end(), is_whitespace);
    }
    // Only whitespace after the word's first byte stops the scan short.
    if (at != bytes.end()) {
        phase_ = Phase::done;
    }
    return static_cast<std::size_t>(at - bytes.begin());
}

void NameScanner::store(char byte)
{
    if (length_ < max_name_bytes) {
        store_[length_++] = byte;
        phase_ = Phase::in_store;
    } else {
        cut_at_character_boundary(store_, static_cast<unsigned char>(byte));
        phase_ = Phase::past_store;
    }
}

} // namespace greet
