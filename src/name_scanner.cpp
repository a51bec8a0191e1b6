// SPDX-License-Identifier: MIT
#include "name_scanner.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace greet {
namespace {

// The longest UTF-8 character is 4 bytes: at most 3 of its bytes can sit
// in front of the cut.
constexpr std::size_t max_bytes_before_cut = 3;

// The whitespace of the "C" locale, which greet never leaves: space, and
// tab, line feed, vertical tab, form feed and carriage return, which are
// contiguous.
bool is_whitespace(char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

// The two long scans, over leading whitespace and over the rest of a word
// longer than the store, may cover megabytes: they test 16 bytes at a time
// with SSE2, which every x86-64 processor has, and the bytes after the last
// whole block one at a time. Elsewhere they take a byte at a time.
#if defined(__SSE2__)

constexpr std::size_t block_size = sizeof(__m128i);

// Bit i is set where the block's byte i is whitespace. The bytes from tab
// to carriage return, less 9, are 0 to 4; as unsigned bytes, the minimum of
// such a difference and 4 is the difference itself only for them. SSE2 has
// no unsigned comparison, but it has an unsigned minimum.
unsigned whitespace_mask(const char *block)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): an unaligned load takes any address
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
    const __m128i space = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
    const __m128i from_tab = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
    const __m128i tab_to_return = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8('\r' - '\t')), from_tab);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(space, tab_to_return)));
}

// The first byte in [at, end) that is whitespace (`wanted` true) or is not
// (false); `end` if there is none. Four blocks go by per round while the
// bytes are all of the other kind, as a long run is.
template <bool wanted> const char *find_first(const char *at, const char *end)
{
    constexpr unsigned all_of_block = (1U << block_size) - 1;
    const auto matches = [](const char *block) {
        const unsigned mask = whitespace_mask(block);
        return wanted ? mask : ~mask & all_of_block;
    };
    constexpr std::size_t round = 4 * block_size;
    while (static_cast<std::size_t>(end - at) >= round) {
        if ((matches(at) | matches(at + block_size) | matches(at + 2 * block_size) | matches(at + 3 * block_size)) !=
            0) {
            break;
        }
        at += round;
    }
    while (static_cast<std::size_t>(end - at) >= block_size) {
        const unsigned found = matches(at);
        if (found != 0) {
            return at + std::countr_zero(found);
        }
        at += block_size;
    }
    return std::find_if(at, end, [](char byte) { return is_whitespace(byte) == wanted; });
}

#else

template <bool wanted> const char *find_first(const char *at, const char *end)
{
    return std::find_if(at, end, [](char byte) { return is_whitespace(byte) == wanted; });
}

#endif

const char *skip_whitespace(const char *at, const char *end) { return find_first<false>(at, end); }

const char *find_whitespace(const char *at, const char *end) { return find_first<true>(at, end); }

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
    const char *const end = bytes.data() + bytes.size();
    const char *at = bytes.data();
    if (phase_ == Phase::before_word) {
        at = skip_whitespace(at, end);
    }
    while (at != end && phase_ != Phase::past_store && !is_whitespace(*at)) {
        store(*at++);
    }
    if (phase_ == Phase::past_store) {
        at = find_whitespace(at, end);
    }
    // Only whitespace after the word's first byte stops the scan short.
    if (at != end) {
        phase_ = Phase::done;
    }
    return static_cast<std::size_t>(at - bytes.data());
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
