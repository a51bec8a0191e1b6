/* SPDX-FileCopyrightText: 2026 the greet authors */
/* SPDX-License-Identifier: MIT */
/* A plain reader of a name, for the tests to pair greet with: reads
   standard input one byte at a time with read(2), skips whitespace, keeps
   at most 19 bytes of the first word and writes the greeting as greet
   does. Whatever greet must do at least as well as: where this greets,
   greet greets the same word, and keeps at least what this keeps. It
   ends with status 1 and writes nothing on a read error, as greet does.
   Linked as greet is, so that it makes the same calls to start. A helper
   for the tests, not product code. */
#include <errno.h>
#include <unistd.h>

static int is_blank(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

int main(void)
{
    char name[20] = {0};
    size_t length = 0;
    int in_word = 0;
    for (;;) {
        char byte = 0;
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return 1;
        }
        if (n == 0 || (in_word && is_blank(byte))) {
            break;
        }
        if (!is_blank(byte)) {
            in_word = 1;
            if (length < sizeof name - 1) {
                name[length++] = byte;
            }
        }
    }
    /* The name as printed ends at a zero byte, as %s would end it. */
    char line[64] = "Hi, ";
    size_t size = 4;
    for (size_t i = 0; i < length && name[i] != '\0'; ++i) {
        line[size++] = name[i];
    }
    for (const char *end = ". Bye.\n"; *end != '\0'; ++end) {
        line[size++] = *end;
    }
    return write(STDOUT_FILENO, line, size) == (ssize_t)size ? 0 : 1;
}
