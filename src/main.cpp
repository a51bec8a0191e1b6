// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// greet: reads one word from standard input and greets it by name.
//
// The word is the user's name. It is written back as "Hi, <name>. Bye." on
// standard output. Nothing after the word is taken from standard input, so
// that another program can read on from there. Failures to read or write are
// reported on standard error and give exit status 1; everything else gives 0.

#if GREET_CONFINES
#include "confinement.hpp"
#endif
#include "input/input.hpp"
#include "name_scanner.hpp"
#include "output.hpp"
#if GREET_PROTECTS_RELRO
#include "relro.hpp"
#endif

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// The name, zero until read; static, so that it takes no stack and its
// size is fixed for the program's life.
greet::NameStore name{};

// Reads the first word of `input` into `name`, and nothing after it: the
// byte that ends the word and all that follows stay for the next reader, as
// far as the kind of input allows. Returns false on a read error.
bool read_name(greet::Input &input)
{
    greet::NameScanner scanner{name};
    while (!scanner.done()) {
        const auto bytes = input.look_ahead();
        if (!bytes) {
            return false;
        }
        if (bytes->empty()) {
            return true; // the end of input ends the word too
        }
        const std::size_t used = scanner.scan(*bytes);
        if (!input.take(used, scanner.done())) {
            return false;
        }
    }
    return true;
}

// Written with greet's own loop, which waits for room where the C library's
// standard output would lose the line.
bool write_greeting() { return greet::write_line(STDOUT_FILENO, "Hi, %s. Bye.\n", {name.data()}); }

// One line on standard error: what failed, and the C library's words for
// errno. Written with greet's own loop, as the greeting is: the C library's
// standard error tries a write that takes nothing again for ever.
void report(const char *what)
{
    const int error = errno;
    // Nowhere left to report a failure to.
    (void)greet::write_line(STDERR_FILENO, "greet: %s: %s\n", {what, std::strerror(error)});
}

int fail(const char *what)
{
    report(what);
    return EXIT_FAILURE;
}

// Standard input as greet reads it, kept to the end: the kernel closes its
// descriptors as the process ends, which would otherwise cost every start
// a call each.
union KeptInput {
    KeptInput() : input(greet::Input::standard()) {}
    KeptInput(const KeptInput &) = delete;
    KeptInput &operator=(const KeptInput &) = delete;
    KeptInput(KeptInput &&) = delete;
    KeptInput &operator=(KeptInput &&) = delete;
    ~KeptInput() // NOLINT(modernize-use-equals-default): a defaulted one would be deleted
    {
#if GREET_CLOSES_AT_EXIT
        input.~optional();
#endif
    }

    std::optional<greet::Input> input;
};

} // namespace

int main()
{
#if GREET_PROTECTS_RELRO
    // The C library's static start-up leaves the relocated data writable;
    // it becomes read-only here, before any input is read. Like a loader
    // that cannot apply it, greet does not run on without it, but says why.
    if (!greet::protect_relocated_data()) {
        report("cannot make the relocated data read-only");
        std::abort();
    }
#endif
    // Every descriptor greet reads through is open once it has chosen how to
    // read: from here on it needs no right but to use them. The ruleset's
    // descriptor comes last, so that it never takes the place of one that
    // reads more exactly. Where the confinement cannot be had, greet runs
    // as it would without it.
    KeptInput kept;
    auto &input = kept.input;
    const int unreadable = errno; // why, where there is no input to read
#if GREET_CONFINES
    (void)greet::confine(); // best effort; whether it holds changes nothing here
#endif
    if (!input) {
        errno = unreadable;
        return fail("read error");
    }
    if (!read_name(*input)) {
        return fail("read error");
    }
    if (!write_greeting()) {
        return fail("write error");
    }
    return EXIT_SUCCESS;
}
