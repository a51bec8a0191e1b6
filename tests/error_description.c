/* SPDX-FileCopyrightText: 2026 the greet authors */
/* SPDX-License-Identifier: MIT */
/* Prints how the C library greet is linked with describes an error number,
   as greet's diagnostics do: the tests run on the system's C library, whose
   wording may differ (musl says "Out of memory" where glibc says "Cannot
   allocate memory"). A helper for the tests, not product code.
   usage: error_description ERRNO */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        return EXIT_FAILURE;
    }
    char *end = NULL;
    const long error = strtol(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || error < 0 || error > INT_MAX) {
        return EXIT_FAILURE;
    }
    return printf("%s", strerror((int)error)) < 0 ? EXIT_FAILURE : EXIT_SUCCESS;
}
