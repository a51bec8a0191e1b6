/* SPDX-FileCopyrightText: 2027 the greet authors */
/* SPDX-License-Identifier: MIT */
/* Makes the system calls its arguments name, one after another, each
   through syscall() so that it is exactly that call, and prints each one's
   answer on a line of its own: for fault_injector's own tests, which make
   them fail. A helper for the tests, not product code.
   usage: call_probe STEP...
            STEP: uname          prints "uname RESULT ERRNO"
                  open:PATH      prints "open PATH ok" or "open PATH -1 ERRNO"
                  exit:STATUS    exits with STATUS
                  signal:NUMBER  raises signal NUMBER */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

static int number_in(const char *text)
{
    return (int)strtol(text, NULL, 10);
}

static void step(const char *what)
{
    errno = 0;
    if (strcmp(what, "uname") == 0) {
        struct utsname name;
        const long result = syscall(SYS_uname, &name);
        (void)printf("uname %ld %d\n", result, result < 0 ? errno : 0);
    } else if (strncmp(what, "open:", 5) == 0) {
        const long fd = syscall(SYS_openat, AT_FDCWD, what + 5, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)printf("open %s ok\n", what + 5);
        } else {
            (void)printf("open %s -1 %d\n", what + 5, errno);
        }
    } else if (strncmp(what, "exit:", 5) == 0) {
        (void)fflush(stdout);
        exit(number_in(what + 5));
    } else if (strncmp(what, "signal:", 7) == 0) {
        (void)fflush(stdout);
        (void)signal(number_in(what + 7), SIG_DFL);
        (void)raise(number_in(what + 7));
    } else {
        (void)fprintf(stderr, "call_probe: no such step: %s\n", what);
        exit(2);
    }
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        step(argv[i]);
    }
    return fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
