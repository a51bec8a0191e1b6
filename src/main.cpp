// SPDX-License-Identifier: MIT
// greet: reads one word from standard input and greets it by name.
//
// The word is the user's name. It is written back as "Hi, <name>. Bye." on
// standard output. Nothing after the word is taken from standard input, so
// that another program can read on from there. Failures to read or write are
// reported on standard error and give exit status 1; everything else gives 0.

#include "input.hpp"
#include "name_scanner.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The name, zero until read; static, so that it takes no stack and its
// size is fixed for the program's life.
greet::NameStore name{};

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

// Reads the first word of standard input into `name`, and nothing after it:
// the byte that ends the word and all that follows stay for the next reader,
// as far as the kind of input allows. Returns false on a read error.
bool read_name()
{
    auto input = greet::Input::standard();
    greet::NameScanner scanner{name};
    while (!scanner.done()) {
        const auto bytes = input.look_ahead();
        if (!bytes) {
            return false;
        }
        if (bytes->empty()) {
            return true; // the end of input ends the word too
        }
        if (!input.take(scanner.scan(*bytes))) {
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
