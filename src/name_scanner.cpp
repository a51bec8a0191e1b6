// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "name_scanner.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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
// longer than the store, may cover megabytes: they test 16 bytes at a time,
// in the compiler's vector types: SSE2 instructions on x86-64, Advanced
// SIMD (NEON) on aarch64, and VMX with VSX loads on ppc64el (POWER8), each
// its Debian baseline, so no dispatch is needed. Where Debian's baseline
// has no vector unit, the compiler turns them into scalar code, a word at a
// time: s390x (z196), i386 (i686, no SSE), armhf (ARMv7 without NEON),
// armel, mipsel, mips64el and riscv64 (RV64GC, no vector extension). Then
// the bytes after the last whole block one at a time. Vector types rather
// than intrinsics, whose headers are each compiler's own: the same source
// builds with g++ against musl and is read by clang's tools.
using Block = unsigned char __attribute__((vector_size(16)));
using Lanes = std::array<std::uint64_t, 2>; // a block's comparison, each byte 0x00 or 0xFF

// Each byte 0xFF where the block's byte is whitespace, else 0: space, or
// tab to carriage return (9 to 13), whose difference from tab is at most 4
// as an unsigned byte; comparisons of unsigned vectors are unsigned.
Lanes whitespace_lanes(const char *at)
{
    // No function takes or returns a Block: on a processor without vector
    // registers (i386's baseline) that would change the calling convention.
    Block bytes;
    std::memcpy(&bytes, at, sizeof bytes); // any alignment; one unaligned load once optimised
    const auto flags =
        (bytes == ' ') | ((bytes - static_cast<unsigned char>('\t')) <= static_cast<unsigned char>('\r' - '\t'));
    static_assert(sizeof flags == sizeof(Lanes));
    Lanes lanes{};
    std::memcpy(lanes.data(), &flags, sizeof lanes);
    return lanes;
}

Lanes operator|(const Lanes &a, const Lanes &b) { return {a[0] | b[0], a[1] | b[1]}; }

// The offset of the first flagged byte in a lane: on a little-endian
// processor such as x86-64 the first byte holds the lowest bits.
std::size_t first_flagged(std::uint64_t lane)
{
    constexpr int bits_per_byte = 8;
    const int bits_before =
        std::endian::native == std::endian::little ? std::countr_zero(lane) : std::countl_zero(lane);
    return static_cast<std::size_t>(bits_before / bits_per_byte);
}

// The offset of the first flagged byte of a block with one.
std::size_t first_flagged(const Lanes &lanes)
{
    return lanes[0] != 0 ? first_flagged(lanes[0]) : sizeof lanes[0] + first_flagged(lanes[1]);
}

bool any_flagged(const Lanes &lanes) { return (lanes[0] | lanes[1]) != 0; }

// The first byte in [at, end) that is whitespace (`wanted` true) or is not
// (false); `end` if there is none. Four blocks go by per round while the
// bytes are all of the other kind, as a long run is.
template <bool wanted> const char *find_first(const char *at, const char *end)
{
    constexpr std::size_t block_size = sizeof(Block);
    const auto matches = [](const char *bytes) {
        const Lanes flags = whitespace_lanes(bytes);
        return wanted ? flags : Lanes{~flags[0], ~flags[1]};
    };
    constexpr std::size_t round = 4 * block_size;
    while (static_cast<std::size_t>(end - at) >= round) {
        if (any_flagged(matches(at) | matches(at + block_size) | matches(at + 2 * block_size) |
                        matches(at + 3 * block_size))) {
            break;
        }
        at += round;
    }
    while (static_cast<std::size_t>(end - at) >= block_size) {
        const Lanes found = matches(at);
        if (any_flagged(found)) {
            return at + first_flagged(found);
        }
        at += block_size;
    }
    return std::find_if(at, end, [](char byte) { return is_whitespace(byte) == wanted; });
}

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
