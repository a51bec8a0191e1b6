// SPDX-License-Identifier: MIT
// greet: reads one word from standard input and greets it by name.
//
// The word is the user's name. It is written back as "Hi, <name>. Bye." on
// standard output. Nothing after the word is taken from standard input, so
// that another program can read on from there. Failures to read or write are
// reported on standard error and give exit status 1; everything else gives 0.

#include "input.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

// Room for 19 bytes of name and the terminating zero byte.
constexpr std::size_t name_capacity = 20;
constexpr std::size_t max_name_bytes = name_capacity - 1;

// The longest UTF-8 character is 4 bytes: at most 3 of its bytes can sit
// in front of the cut.
constexpr std::size_t max_bytes_before_cut = 3;

std::array<char, name_capacity> name{};

// Standard output's buffer is the program's own, so that starting up needs no
// allocation and no questions to the kernel about the descriptor (block size,
// terminal or not). It is BUFSIZ because the C library writes output piece by
// piece, unbuffered, through a buffer of under 128 bytes, and the greeting
// should go out in one write.
std::array<char, BUFSIZ> output_buffer;

void use_own_output_buffer()
{
    // setvbuf fails only once a stream has been used; before any output, as
    // here, it cannot, and the stream would work with its own buffer anyway.
    (void)std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size());
}

// The whitespace of the "C" locale, which the program never leaves: space,
// and tab, line feed, vertical tab, form feed and carriage return, which are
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
void cut_at_character_boundary(unsigned char first_left_out)
{
    if (!is_utf8_continuation(first_left_out)) {
        return;
    }
    for (std::size_t kept = 1; kept <= max_bytes_before_cut; ++kept) {
        const std::size_t start = max_name_bytes - kept;
        const auto byte = static_cast<unsigned char>(name[start]);
        if (!is_utf8_continuation(byte)) {
            if (utf8_length(byte) > kept) {
                std::fill(name.begin() + static_cast<std::ptrdiff_t>(start), name.end(), '\0');
            }
            return;
        }
    }
}

// Finds the name in input handed over in pieces of any size, storing it in
// `name`: skips leading whitespace, keeps at most max_name_bytes of the word
// and passes over the rest of a longer one. The word ends at whitespace or
// at the end of input; the whitespace byte is not part of what it uses.
class NameScanner {
  public:
    // Returns how many bytes at the front of `bytes` belong to the leading
    // whitespace and the word. Fewer than all of them means the word has
    // ended and the rest are not the scanner's.
    std::size_t scan(std::span<const char> bytes)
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

    [[nodiscard]] bool done() const { return phase_ == Phase::done; }

  private:
    enum class Phase { before_word, in_store, past_store, done };

    void store(char byte)
    {
        if (length_ < max_name_bytes) {
            name[length_++] = byte;
            phase_ = Phase::in_store;
        } else {
            cut_at_character_boundary(static_cast<unsigned char>(byte));
            phase_ = Phase::past_store;
        }
    }

    Phase phase_ = Phase::before_word;
    std::size_t length_ = 0;
};

// Reads the first word of standard input into `name`, and nothing after it:
// the byte that ends the word and all that follows stay for the next reader,
// as far as the kind of input allows. Returns false on a read error.
bool read_name()
{
    auto input = greet::Input::standard();
    if (!input) {
        return false;
    }
    NameScanner scanner;
    while (!scanner.done()) {
        const auto bytes = input->look_ahead();
        if (!bytes) {
            return false;
        }
        if (bytes->empty()) {
            return true; // the end of input ends the word too
        }
        if (!input->take(scanner.scan(*bytes))) {
            return false;
        }
    }
    return true;
}

// Closing standard output here, rather than at exit, is what reveals an
// error in the final flush.
bool write_greeting() { return std::printf("Hi, %s. Bye.\n", name.data()) >= 0 && std::fclose(stdout) == 0; }

int fail(const char *what)
{
    const int error = errno;
    (void)std::fprintf(stderr, "greet: %s error: %s\n", what, std::strerror(error)); // nowhere left to report to
    return EXIT_FAILURE;
}

} // namespace

int main()
{
    use_own_output_buffer();
    if (!read_name()) {
        return fail("read");
    }
    if (!write_greeting()) {
        return fail("write");
    }
    return EXIT_SUCCESS;
}
