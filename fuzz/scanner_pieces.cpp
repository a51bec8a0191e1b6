// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Fuzz target for the name scanner alone: scans the input whole, then
// again in pieces, and aborts when the stored name or the bytes used differ.
// The entry point is libFuzzer's, LLVMFuzzerTestOneInput, which AFL++ runs
// in persistent mode through its libFuzzer driver (fuzz/run), libFuzzer
// itself runs, and fuzz/run_inputs.cpp runs once per file where neither is
// linked.
//
// Input: one byte whose value modulo 8 is a count n, then n bytes that give
// the lengths of the pieces (each modulo 64, so empty pieces too), used in
// turn until the text runs out; the rest is the text. With n = 0, or only
// empty pieces, the text goes a byte at a time.

#include "fuzz_target.hpp"
#include "name_scanner.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

constexpr std::size_t max_piece_lengths = 8;
constexpr std::size_t max_piece_length = 64;

struct Scanned {
    greet::NameStore store{};
    std::size_t used = 0;
};

Scanned scan_whole(std::span<const char> text)
{
    Scanned result;
    greet::NameScanner scanner{result.store};
    result.used = scanner.scan(text);
    return result;
}

std::size_t piece_length(char byte) { return static_cast<unsigned char>(byte) % max_piece_length; }

Scanned scan_in_pieces(std::span<const char> text, std::span<const char> lengths)
{
    if (std::ranges::none_of(lengths, piece_length)) {
        lengths = {}; // empty pieces alone would never get through the text
    }
    Scanned result;
    greet::NameScanner scanner{result.store};
    std::size_t start = 0;
    for (std::size_t piece = 0; start < text.size() && !scanner.done(); ++piece) {
        const std::size_t wanted = lengths.empty() ? 1 : piece_length(lengths[piece % lengths.size()]);
        const std::size_t length = std::min(wanted, text.size() - start);
        result.used += scanner.scan(text.subspan(start, length));
        start += length;
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The scanner takes bytes as char, as greet reads them.
    const std::span<const char> bytes{reinterpret_cast<const char *>(data), size};
    const std::size_t count =
        std::min<std::size_t>(static_cast<unsigned char>(bytes[0]) % max_piece_lengths, bytes.size() - 1);
    const std::span<const char> lengths = bytes.subspan(1, count);
    const std::span<const char> text = bytes.subspan(1 + count);

    const Scanned whole = scan_whole(text);
    const Scanned pieces = scan_in_pieces(text, lengths);
    if (whole.store != pieces.store || whole.used != pieces.used) {
        std::abort(); // what a fuzzer records as a crash
    }
    return 0;
}
