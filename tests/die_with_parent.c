/* SPDX-FileCopyrightText: 2026 the greet authors */
/* SPDX-License-Identifier: MIT */
/* Runs a program that the kernel kills should the process that started it
   die first: the tests start greet through it, so that no greet outlives a
   test binary killed by ctest's timeout. The parent-death signal survives
   exec. Linked as greet is, so that it adds little to each run. A helper for
   the tests, not product code.
   usage: die_with_parent PARENT_PID PROGRAM [ARGUMENT...] */
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        return 127;
    }
    /* A parent that died before the request sends no signal. */
    char *end = NULL;
    const long parent = strtol(argv[1], &end, 10);
    if (*end != '\0' || getppid() != (pid_t)parent) {
        return 127;
    }
    execvp(argv[2], argv + 2);
    return 127;
}
