/* SPDX-FileCopyrightText: 2026 the greet authors */
/* SPDX-License-Identifier: MIT */
/* Runs a program in an environment that refuses what greet confines itself
   with, as containers and service managers may: a seccomp filter that
   answers one system call with an error, as a profile written before
   Landlock answers the calls it does not list; or a stack of Landlock
   layers that the caller already holds, up to the kernel's most. A helper
   for the tests, not product code.
   usage: refusing_environment refuse CALLS ERRNO [refuse CALLS ERRNO...]
                                   PROGRAM [ARGUMENT...]
            CALLS: one call or several, comma-separated, by strace's
            names (those this processor lacks passed over); ERRNO a
            number. The tests also refuse calls so where strace's
            injection does not work.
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

/* Every call a test may refuse, by the name strace gives it, where this
   processor has it. */
static const struct {
    const char *name;
    long number;
} calls[] = {
    {"landlock_create_ruleset", SYS_landlock_create_ruleset},
    {"landlock_add_rule", SYS_landlock_add_rule},
    {"landlock_restrict_self", SYS_landlock_restrict_self},
    {"prctl", SYS_prctl},
    {"read", SYS_read},
    {"write", SYS_write},
    {"tee", SYS_tee},
    {"splice", SYS_splice},
    {"vmsplice", SYS_vmsplice},
    {"pipe2", SYS_pipe2},
    {"ioctl", SYS_ioctl},
    {"recvmsg", SYS_recvmsg},
    {"getsockopt", SYS_getsockopt},
    {"openat", SYS_openat},
    {"mprotect", SYS_mprotect},
    {"uname", SYS_uname},
#ifdef SYS_fcntl
    {"fcntl", SYS_fcntl},
#endif
#ifdef SYS_fcntl64
    {"fcntl64", SYS_fcntl64},
#endif
#ifdef SYS_lseek
    {"lseek", SYS_lseek},
#endif
#ifdef SYS__llseek
    {"_llseek", SYS__llseek},
#endif
#ifdef SYS_fstat
    {"fstat", SYS_fstat},
#endif
#ifdef SYS_fstat64
    {"fstat64", SYS_fstat64},
#endif
#ifdef SYS_newfstatat
    {"newfstatat", SYS_newfstatat},
#endif
#ifdef SYS_fstatat64
    {"fstatat64", SYS_fstatat64},
#endif
#ifdef SYS_statx
    {"statx", SYS_statx},
#endif
#ifdef SYS_poll
    {"poll", SYS_poll},
#endif
#ifdef SYS_ppoll
    {"ppoll", SYS_ppoll},
#endif
#ifdef SYS_ppoll_time64
    {"ppoll_time64", SYS_ppoll_time64},
#endif
#ifdef SYS_select
    {"select", SYS_select},
#endif
#ifdef SYS__newselect
    {"_newselect", SYS__newselect},
#endif
#ifdef SYS_pselect6
    {"pselect6", SYS_pselect6},
#endif
#ifdef SYS_pselect6_time64
    {"pselect6_time64", SYS_pselect6_time64},
#endif
#ifdef SYS_nanosleep
    {"nanosleep", SYS_nanosleep},
#endif
#ifdef SYS_clock_nanosleep
    {"clock_nanosleep", SYS_clock_nanosleep},
#endif
#ifdef SYS_clock_nanosleep_time64
    {"clock_nanosleep_time64", SYS_clock_nanosleep_time64},
#endif
#ifdef SYS_rt_sigtimedwait
    {"rt_sigtimedwait", SYS_rt_sigtimedwait},
#endif
#ifdef SYS_rt_sigtimedwait_time64
    {"rt_sigtimedwait_time64", SYS_rt_sigtimedwait_time64},
#endif
#ifdef SYS_open
    {"open", SYS_open},
#endif
};

/* This processor's number for `name`; -1 where it has no such call. */
static long call_number(const char *name)
{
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

/* The calls of one architecture that a filter refuses. */
struct refused_calls {
    unsigned arch;
    const long *numbers;
    size_t count;
};

/* Appends to `filter`, at `*at`, with the architecture loaded: the calls of
   `calls.arch` among `calls.numbers` are refused with `refusal`, its other
   calls allowed; calls of another architecture go on past it. */
static void refuse_of_architecture(struct sock_filter *filter, size_t *at, struct refused_calls calls,
                                   unsigned refusal)
{
    const size_t check = (*at)++; /* its jump is set once the block's length is known */
    filter[(*at)++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
    for (size_t i = 0; i < calls.count; ++i) {
        filter[(*at)++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)calls.numbers[i], 0, 1);
        filter[(*at)++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, refusal);
    }
    filter[(*at)++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    filter[check] =
        (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls.arch, 0, (unsigned char)(*at - check - 1));
}

/* The filter refuses each of the calls named in `names` (a comma-separated
   list; names this processor lacks are passed over) with `error`: of this
   processor's architecture, and of the compat one on x86-64 for the calls
   whose i386 numbers are known (the Landlock calls share them, prctl has
   its own). Every other call is allowed. */
#define MOST_CALLS 32

static int refuse(char *names, int error)
{
    long native[MOST_CALLS];
    long compat[MOST_CALLS];
    size_t natives = 0;
    size_t compats = 0;
    for (char *name = strtok(names, ","); name != NULL; name = strtok(NULL, ",")) {
        const long number = call_number(name);
        if (number < 0 || natives == MOST_CALLS) {
            continue;
        }
        native[natives++] = number;
        if (strncmp(name, "landlock_", 9) == 0 || number == SYS_prctl) {
            compat[compats++] = number == SYS_prctl ? COMPAT_PRCTL : number;
        }
    }
    if (natives == 0) {
        errno = EINVAL;
        return fail("no call this processor has");
    }
    const unsigned refusal = SECCOMP_RET_ERRNO | ((unsigned)error & SECCOMP_RET_DATA);
    struct sock_filter filter[4 * MOST_CALLS + 8];
    size_t at = 0;
    filter[at++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
    refuse_of_architecture(filter, &at, (struct refused_calls){NATIVE_ARCH, native, natives}, refusal);
    refuse_of_architecture(filter, &at, (struct refused_calls){COMPAT_ARCH, compat, compats}, refusal);
    filter[at++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    struct sock_fprog program = {(unsigned short)at, filter};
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
        /* One filter for each CALLS ERRNO pair, all in this process: a
           filter would refuse the next launcher's own start. */
        program = 1;
        made = 0;
        while (made == 0 && program + 3 < argc && strcmp(argv[program], "refuse") == 0) {
            made = refuse(argv[program + 1], (int)strtol(argv[program + 2], NULL, 10));
            program += 3;
        }
    } else if (argc >= 4 && strcmp(argv[1], "layers") == 0) {
        made = stack_layers((int)strtol(argv[2], NULL, 10));
        program = 3;
    } else {
        (void)fputs("usage: refusing_environment refuse CALLS ERRNO PROGRAM [ARGUMENT...]\n"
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
