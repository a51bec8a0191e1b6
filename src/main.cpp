// greet: reads one word from standard input and greets it by name.
//
// The word is the user's name. It is written back as "Hi, <name>. Bye." on
// standard output. Failures to read or write are reported on standard error
// and give exit status 1; everything else gives 0.

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Room for 19 bytes of name and the terminating zero byte.
constexpr std::size_t name_capacity = 20;
constexpr std::size_t max_name_bytes = name_capacity - 1;

// The longest UTF-8 character is 4 bytes, so at most 3 of its continuation
// bytes can sit in front of the cut.
constexpr int max_cut_moves = 3;

std::array<char, name_capacity> name{};

// The streams' buffers are the program's own, so that starting up needs no
// allocation and no questions to the kernel about the descriptors (block
// size, terminal or not). Standard input's is large, so that skipping a long
// run of whitespace or an overlong word takes few reads. Standard output's
// is BUFSIZ because the C library writes output piece by piece, unbuffered,
// through a buffer of under 128 bytes, and the greeting should go out in one
// write.
std::array<char, std::size_t{64} * 1024> input_buffer;
std::array<char, BUFSIZ> output_buffer;

void use_own_stream_buffers()
{
    // setvbuf fails only once a stream has been used; before any I/O, as
    // here, it cannot, and the stream would work with its own buffer anyway.
    (void)std::setvbuf(stdin, input_buffer.data(), _IOFBF, input_buffer.size());
    (void)std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size());
}

// The whitespace of the "C" locale, which the program never leaves: space,
// and tab, line feed, vertical tab, form feed and carriage return, which are
// contiguous. These are exactly the bytes scanf's "%s" stops at.
bool is_whitespace(int byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

// Puts back the whitespace byte that ended the word, for whoever reads
// standard input next. Pushing back the byte just read cannot fail.
void leave_in_stream(int byte)
{
    if (byte != EOF) {
        (void)std::ungetc(byte, stdin);
    }
}

bool is_utf8_continuation(int byte) { return (byte & 0xC0) == 0x80; }

// The store is full and `first_left_out` is the byte after it. Shortens the
// name so that it does not end inside a UTF-8 character.
void cut_at_character_boundary(int first_left_out)
{
    std::size_t cut = max_name_bytes;
    for (int moves = 0; moves < max_cut_moves && is_utf8_continuation(first_left_out); ++moves) {
        --cut;
        first_left_out = static_cast<unsigned char>(name[cut]);
        name[cut] = '\0';
    }
}

// Consumes the rest of an overlong word, up to the whitespace after it.
void skip_rest_of_word()
{
    int byte = 0;
    do {
        // The program has one thread, so the stream needs no lock.
        byte = getchar_unlocked();
    } while (byte != EOF && !is_whitespace(byte));
    leave_in_stream(byte);
}

// Reads the first word of standard input into `name`, keeping at most
// max_name_bytes of it and consuming the rest of a longer word. The byte
// after the word stays in the stream. Returns false on a read error.
//
// Standard input is buffered, so its descriptor's offset runs ahead of what
// was used. At exit the C library moves the offset of a seekable input back
// to the stream's position, as POSIX asks, so the next reader of a shared
// file, as in `{ greet; cat; } < file`, starts right after the word.
bool read_name()
{
    // No word at all is either the end of input, which leaves the name
    // empty, or an error; the stream's flags tell which.
    if (std::scanf("%19s", name.data()) == 1) {
        // "%19s" stops at the store's size, so the byte that follows tells
        // whether the word went on past it.
        const int next = std::getchar();
        if (next != EOF && !is_whitespace(next)) {
            cut_at_character_boundary(next);
            skip_rest_of_word();
        } else {
            leave_in_stream(next);
        }
    }
    return std::ferror(stdin) == 0;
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
    use_own_stream_buffers();
    if (!read_name()) {
        return fail("read");
    }
    if (!write_greeting()) {
        return fail("write");
    }
    return EXIT_SUCCESS;
}
