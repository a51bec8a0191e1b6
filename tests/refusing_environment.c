/* SPDX-FileCopyrightText: 2026 the greet authors */
/* SPDX-License-Identifier: MIT */
/* Runs a program in an environment that refuses what greet confines itself
   with, as containers and service managers may: a seccomp filter that
   answers one system call with an error, as a profile written before
   Landlock answers the calls it does not list; or a stack of Landlock
   layers that the caller already holds, up to the kernel's most. A helper
   for the tests, not product code.
   usage: refusing_environment refuse CALL ERRNO PROGRAM [ARGUMENT...]
            CALL: landlock_create_ruleset, landlock_add_rule,
            landlock_restrict_self or prctl; ERRNO a number
          refusing_environment layers COUNT PROGRAM [ARGUMENT...]
   Exits 125 where the environment cannot be made, 127 where the program
   cannot be run, saying why on standard error. */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

static int fail(const char *what)
{
    (void)fprintf(stderr, "refusing_environment: %s: %s\n", what, strerror(errno)); /* nowhere else to say it */
    return 125;
}

/* The architecture whose calls the filter refuses: this helper's own, as
   greet's are on a machine of its kind, and under qemu-user, whose calls
   for an emulated greet are this machine's. */
#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define NATIVE_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__)
#define NATIVE_ARCH AUDIT_ARCH_ARM
#elif defined(__s390x__)
#define NATIVE_ARCH AUDIT_ARCH_S390X
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define NATIVE_ARCH AUDIT_ARCH_PPC64LE
#elif defined(__mips__) && defined(__LP64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define NATIVE_ARCH AUDIT_ARCH_MIPSEL64
#elif defined(__mips__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define NATIVE_ARCH AUDIT_ARCH_MIPSEL
#elif defined(__riscv) && __riscv_xlen == 64
#define NATIVE_ARCH AUDIT_ARCH_RISCV64
#else
#error "refusing_environment knows no audit architecture for this processor"
#endif

/* An x86-64 kernel runs an i386 greet natively, whose calls are i386's:
   the Landlock calls have the same numbers there, prctl another. */
#if defined(__x86_64__)
#define COMPAT_ARCH AUDIT_ARCH_I386
#define COMPAT_PRCTL 172
#else
#define COMPAT_ARCH NATIVE_ARCH /* no second architecture: the native one again */
#define COMPAT_PRCTL SYS_prctl
#endif

static long call_number(const char *name)
{
    static const struct {
        const char *name;
        long number;
    } calls[] = {
        {"landlock_create_ruleset", SYS_landlock_create_ruleset},
        {"landlock_add_rule", SYS_landlock_add_rule},
        {"landlock_restrict_self", SYS_landlock_restrict_self},
        {"prctl", SYS_prctl},
    };
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
        if (strcmp(calls[i].name, name) == 0) {
            return calls[i].number;
        }
    }
    return -1;
}

/* Installing a filter takes CAP_SYS_ADMIN or no new privileges. A caller
   with the capability keeps its privileges, as a container's root does,
   so that the program finds them as such a caller leaves them. */
static int install_filter(struct sock_fprog *program)
{
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, program) == 0) {
        return 0;
    }
    if (errno != EACCES || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return -1;
    }
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, program);
}

/* Every other call, and every call of another architecture, is allowed. */
static int refuse(const char *call, int error)
{
    const long number = call_number(call);
    if (number < 0) {
        errno = EINVAL;
        return fail(call);
    }
    const long compat_number = number == SYS_prctl ? COMPAT_PRCTL : number;
    const unsigned refusal = SECCOMP_RET_ERRNO | ((unsigned)error & SECCOMP_RET_DATA);
    struct sock_filter filter[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 0, 2),
        /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)number, 3, 4),
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, COMPAT_ARCH, 0, 3),
        /* 5 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)compat_number, 0, 1),
        /* 7 */ BPF_STMT(BPF_RET | BPF_K, refusal),
        /* 8 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    return install_filter(&program) == 0 ? 0 : fail("seccomp filter");
}

/* Each layer handles the right to make block devices and grants none: it
   takes no right the program needs, execution included. */
static int stack_layers(int count)
{
    struct landlock_ruleset_attr handled = {.handled_access_fs = LANDLOCK_ACCESS_FS_MAKE_BLOCK};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return fail("no new privileges");
    }
    const int ruleset = (int)syscall(SYS_landlock_create_ruleset, &handled, sizeof handled, 0U);
    if (ruleset < 0) {
        return fail("landlock_create_ruleset");
    }
    for (int layer = 0; layer < count; ++layer) {
        if (syscall(SYS_landlock_restrict_self, ruleset, 0U) != 0) {
            return fail("landlock_restrict_self");
        }
    }
    close(ruleset);
    return 0;
}

int main(int argc, char **argv)
{
    int made = 125;
    int program = 0;
    if (argc >= 5 && strcmp(argv[1], "refuse") == 0) {
        made = refuse(argv[2], (int)strtol(argv[3], NULL, 10));
        program = 4;
    } else if (argc >= 4 && strcmp(argv[1], "layers") == 0) {
        made = stack_layers((int)strtol(argv[2], NULL, 10));
        program = 3;
    } else {
        (void)fputs("usage: refusing_environment refuse CALL ERRNO PROGRAM [ARGUMENT...]\n"
              "       refusing_environment layers COUNT PROGRAM [ARGUMENT...]\n",
              stderr);
    }
    if (made != 0) {
        return made;
    }
    execvp(argv[program], argv + program);
    (void)fprintf(stderr, "refusing_environment: %s: %s\n", argv[program], strerror(errno));
    return 127;
}
