/* SPDX-FileCopyrightText: 2026 the greet authors */
/* SPDX-License-Identifier: MIT */
/* Runs a program whose system calls fail on purpose, as strace's
   -e inject= makes them fail: for every refusal that is an error alone, as
   a container's profile refuses, and for every fault where strace's
   injection does not work (a 32-bit strace on a 64-bit MIPS kernel makes
   the call after all). For the other faults a seccomp filter hands each
   named call to this process, which answers it with the error or the
   value asked for, or lets the kernel make it. A helper for the tests, not
   product code.
   usage: fault_injector [-P PATH] -e inject=SPEC [-e inject=SPEC...]
                         PROGRAM [ARGUMENT...]
            SPEC: CALLS:error=ERRNO[:when=N] or CALLS:retval=VALUE[:when=N],
            strace's form: CALLS one call or several, comma-separated, by
            strace's names (those this processor lacks passed over), or
            %fstat for every call that asks a descriptor's status; ERRNO
            a name or a number; when=N the Nth call of each alone. With -P,
            only the calls on PATH fail and are counted.
   Where every fault is an error, every time, on every path, the filter
   answers them itself, as a container's seccomp profile does, and the
   program runs in this process's place, untraced and unsupervised.
   Otherwise, like strace, it is the program's parent, and exits as the
   program does.
   Exits 125 where the faults cannot be made, 127 where the program cannot
   be run, saying why on standard error. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system_calls.h"

#define MOST_FAULTS 8
#define MOST_CALLS 32

/* One -e inject=: its calls, its answer, and how often each call has been
   seen, since strace counts each call of a list on its own. */
struct fault {
    long numbers[MOST_CALLS];
    unsigned seen[MOST_CALLS];
    size_t count;
    long value;
    int error;     /* 0: the call returns `value` instead */
    unsigned when; /* 0: every time */
};

static int fail(const char *what)
{
    (void)fprintf(stderr, "fault_injector: %s: %s\n", what, strerror(errno)); /* nowhere else to say it */
    return 125;
}

static int error_number(const char *name)
{
    static const struct {
        const char *name;
        int number;
    } errors[] = {
        {"EPERM", EPERM},           {"ENOENT", ENOENT}, {"EINTR", EINTR},       {"EIO", EIO},
        {"EBADF", EBADF},           {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM},     {"EACCES", EACCES},
        {"EFAULT", EFAULT},         {"EBUSY", EBUSY},   {"ENODEV", ENODEV},     {"EINVAL", EINVAL},
        {"EMFILE", EMFILE},         {"ENOTTY", ENOTTY}, {"ENOSPC", ENOSPC},     {"ESPIPE", ESPIPE},
        {"EPIPE", EPIPE},           {"ENOSYS", ENOSYS}, {"EMSGSIZE", EMSGSIZE}, {"E2BIG", E2BIG},
        {"EXDEV", EXDEV},           {"EISDIR", EISDIR}, {"EFBIG", EFBIG},       {"EOPNOTSUPP", EOPNOTSUPP},
        {"ECONNRESET", ECONNRESET},
    };
    for (size_t i = 0; i < sizeof errors / sizeof errors[0]; ++i) {
        if (strcmp(errors[i].name, name) == 0) {
            return errors[i].number;
        }
    }
    char *end = NULL;
    const long number = strtol(name, &end, 10);
    return *end == '\0' && number > 0 && number < 4096 ? (int)number : -1;
}

/* Reads SPEC, strace's form, into `fault`. */
static bool parse_fault(char *spec, struct fault *fault)
{
    *fault = (struct fault){.error = -1};
    char *rest = NULL;
    char *names = strtok_r(spec, ":", &rest);
    bool answered = false;
    for (char *part = strtok_r(NULL, ":", &rest); part != NULL; part = strtok_r(NULL, ":", &rest)) {
        char *end = NULL;
        if (strncmp(part, "error=", 6) == 0) {
            fault->error = error_number(part + 6);
            answered = fault->error > 0;
        } else if (strncmp(part, "retval=", 7) == 0) {
            fault->error = 0;
            fault->value = strtol(part + 7, &end, 10);
            answered = *end == '\0';
        } else if (strncmp(part, "when=", 5) == 0) {
            fault->when = (unsigned)strtoul(part + 5, &end, 10);
            if (*end != '\0' || fault->when == 0) {
                return false;
            }
        } else {
            return false;
        }
    }
    char *names_rest = NULL;
    for (char *name = strtok_r(names, ",", &names_rest); name != NULL; name = strtok_r(NULL, ",", &names_rest)) {
        /* strace's class of every call that asks a descriptor's status. */
        static const char *const every_fstat[] = {"fstat", "fstat64", "newfstatat", "fstatat64", "statx"};
        const bool fstat_class = strcmp(name, "%fstat") == 0;
        const char *const *each = fstat_class ? every_fstat : (const char *const *)&name;
        const size_t named = fstat_class ? sizeof every_fstat / sizeof every_fstat[0] : 1;
        for (size_t i = 0; i < named; ++i) {
            const long number = call_number(each[i]);
            if (number >= 0 && fault->count < MOST_CALLS) {
                fault->numbers[fault->count++] = number;
            }
        }
    }
    return answered && fault->count > 0;
}

/* Whether the faults only answer with an error, every time and on every
   path: what a container's seccomp profile does, which needs no one to
   answer for it. */
static bool errors_alone(const struct fault *faults, size_t count, const char *path)
{
    for (size_t f = 0; f < count; ++f) {
        if (faults[f].error <= 0 || faults[f].when != 0) {
            return false;
        }
    }
    return path == NULL;
}

/* A filter for every call of the faults, and allowing every other call, of
   every architecture: with a listener, it hands each to the listener; else
   it answers each with its fault's error itself (SECCOMP_RET_ERRNO), as a
   profile does. Returns the listener, or 0 with none; -1 where the filter
   cannot be installed. */
static int install_filter(const struct fault *faults, size_t count, bool listening)
{
    struct sock_filter filter[MOST_FAULTS * MOST_CALLS * 2 + 5];
    size_t at = 0;
    filter[at++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
    const size_t check = at++;
    filter[at++] = (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
    for (size_t f = 0; f < count; ++f) {
        const unsigned action = listening ? SECCOMP_RET_USER_NOTIF
                                          : SECCOMP_RET_ERRNO | ((unsigned)faults[f].error & SECCOMP_RET_DATA);
        for (size_t i = 0; i < faults[f].count; ++i) {
            filter[at++] =
                (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)faults[f].numbers[i], 0, 1);
            filter[at++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, action);
        }
    }
    if (at - check - 1 > UCHAR_MAX) { /* past what the architecture check can jump over */
        errno = E2BIG;
        return -1;
    }
    filter[check] =
        (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 0, (unsigned char)(at - check - 1));
    filter[at++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    struct sock_fprog program = {(unsigned short)at, filter};
    const unsigned flags = listening ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0U;
    /* Installing a filter takes CAP_SYS_ADMIN or no new privileges: a
       caller with the capability keeps its privileges, as strace leaves
       them. */
    long listener = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
    if (listener < 0 && errno == EACCES && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
        listener = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
    }
    return (int)listener;
}

/* A socket and the descriptor it carries: the names tell which is which. */
/* NOLINTNEXTLINE(bugprone-easily-swappable-parameters) */
static bool send_descriptor(int socket, int descriptor)
{
    char byte = 0;
    struct iovec data = {&byte, 1};
    union {
        struct cmsghdr header;
        char space[CMSG_SPACE(sizeof(int))];
    } control = {0};
    struct msghdr message = {
        .msg_iov = &data, .msg_iovlen = 1, .msg_control = control.space, .msg_controllen = sizeof control.space};
    struct cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    *(int *)(void *)CMSG_DATA(header) = descriptor; /* CMSG_DATA is aligned for it */
    return sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

static int receive_descriptor(int socket)
{
    char byte = 0;
    struct iovec data = {&byte, 1};
    union {
        struct cmsghdr header;
        char space[CMSG_SPACE(sizeof(int))];
    } control;
    struct msghdr message = {
        .msg_iov = &data, .msg_iovlen = 1, .msg_control = control.space, .msg_controllen = sizeof control.space};
    if (recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) {
        return -1;
    }
    struct cmsghdr *header = CMSG_FIRSTHDR(&message);
    if (header == NULL || header->cmsg_type != SCM_RIGHTS) {
        return -1;
    }
    return *(const int *)(const void *)CMSG_DATA(header); /* CMSG_DATA is aligned for it */
}

/* Whether the path a call names, or the file its descriptor is open on, is
   `path`, as strace's -P tells: the path argument of the calls that take
   one (statx's and fstatat's where it is empty: their descriptor), else
   the first argument taken for a descriptor. Read through /proc, which
   lets a parent read its child. */
static bool call_is_on(const struct seccomp_notif *call, const char *path)
{
    char found[PATH_MAX] = "";
    long named_at = -1;
    const long nr = call->data.nr;
    if (nr == call_number("openat") || nr == call_number("statx") || nr == call_number("newfstatat") ||
        nr == call_number("fstatat64")) {
        named_at = 1;
    } else if (nr == call_number("open")) {
        named_at = 0;
    }
    char proc[64];
    if (named_at >= 0) {
        /* Bounded by its size; the check asks for Annex K's snprintf_s, which
           the C library does not have. */
        /* NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling) */
        (void)snprintf(proc, sizeof proc, "/proc/%u/mem", (unsigned)call->pid);
        const int memory = open(proc, O_RDONLY | O_CLOEXEC);
        if (memory < 0) {
            return false;
        }
        const ssize_t got = pread(memory, found, sizeof found - 1, (off_t)call->data.args[named_at]);
        close(memory);
        if (got < 0) {
            return false;
        }
        found[got] = '\0';
        if (found[0] != '\0' || named_at == 0) {
            return strcmp(found, path) == 0;
        }
    }
    /* NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling): as above */
    (void)snprintf(proc, sizeof proc, "/proc/%u/fd/%d", (unsigned)call->pid, (int)call->data.args[0]);
    const ssize_t length = readlink(proc, found, sizeof found - 1);
    if (length < 0) {
        return false;
    }
    found[length] = '\0';
    return strcmp(found, path) == 0;
}

/* How to answer `call`: the first fault that names it and whose turn it is
   fails it; otherwise the kernel makes it. */
static void answer(const struct seccomp_notif *call, struct seccomp_notif_resp *response, struct fault *faults,
                   size_t count, const char *path)
{
    response->id = call->id;
    response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    if (path != NULL && !call_is_on(call, path)) {
        return;
    }
    for (size_t f = 0; f < count; ++f) {
        for (size_t i = 0; i < faults[f].count; ++i) {
            if (faults[f].numbers[i] != call->data.nr) {
                continue;
            }
            const unsigned seen = ++faults[f].seen[i];
            if (faults[f].when == 0 || faults[f].when == seen) {
                response->flags = 0;
                response->error = faults[f].error == 0 ? 0 : -faults[f].error;
                response->val = faults[f].error == 0 ? faults[f].value : 0;
            }
            return;
        }
    }
}

/* Answers the calls the filter hands over until the program has ended,
   which `ended`, a descriptor of the program's process, tells: the
   listener itself hangs up only once the program has been reaped, on some
   kernels (64-bit MIPS), and not before. */
static int supervise(int listener, int ended, struct fault *faults, size_t count, const char *path)
{
    struct seccomp_notif_sizes sizes;
    if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
        return fail("seccomp notification sizes");
    }
    /* The kernel's structures, which may be larger than these headers'. */
    union call {
        struct seccomp_notif call;
        char room[512];
    };
    union response {
        struct seccomp_notif_resp response;
        char room[512];
    };
    if (sizes.seccomp_notif > sizeof(union call) || sizes.seccomp_notif_resp > sizeof(union response)) {
        errno = EOVERFLOW;
        return fail("seccomp notification sizes");
    }
    for (;;) {
        struct pollfd ready[] = {{.fd = listener, .events = POLLIN}, {.fd = ended, .events = POLLIN}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("poll");
        }
        if (ready[1].revents != 0 || (ready[0].revents & POLLIN) == 0) {
            return 0; /* the program has ended, or the filter has no process left */
        }
        union call call = {0};
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
            if (errno == EINTR || errno == ENOENT) { /* ENOENT: the caller died meanwhile */
                continue;
            }
            return fail("receiving a call");
        }
        union response response = {0};
        answer(&call.call, &response.response, faults, count, path);
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response) != 0 && errno != ENOENT) {
            return fail("answering a call");
        }
    }
}

/* The program's status, once it has ended. */
static int reap(pid_t program)
{
    int status = 0;
    while (waitpid(program, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

/* The program's end as this process's own: its status, or its signal. */
static int end_as(int status)
{
    if (WIFSIGNALED(status)) {
        (void)signal(WTERMSIG(status), SIG_DFL);
        (void)kill(getpid(), WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* The program in this process's place, under the filter alone. */
static int run_in_place(const struct fault *faults, size_t count, char **program)
{
    if (install_filter(faults, count, false) < 0) {
        return fail("seccomp filter");
    }
    execvp(program[0], program);
    (void)fprintf(stderr, "fault_injector: %s: %s\n", program[0], strerror(errno));
    return 127;
}

int main(int argc, char **argv)
{
    struct fault faults[MOST_FAULTS];
    size_t count = 0;
    const char *path = NULL;
    int at = 1;
    for (; at + 1 < argc && argv[at][0] == '-'; at += 2) {
        if (strcmp(argv[at], "-P") == 0) {
            path = argv[at + 1];
        } else if (strcmp(argv[at], "-e") == 0 && strncmp(argv[at + 1], "inject=", 7) == 0 && count < MOST_FAULTS &&
                   parse_fault(argv[at + 1] + 7, &faults[count])) {
            ++count;
        } else {
            (void)fprintf(stderr, "fault_injector: cannot make %s %s\n", argv[at], argv[at + 1]);
            return 125;
        }
    }
    if (count == 0 || at == argc) {
        (void)fputs("usage: fault_injector [-P PATH] -e inject=SPEC [-e inject=SPEC...] PROGRAM [ARGUMENT...]\n",
                    stderr);
        return 125;
    }
    if (errors_alone(faults, count, path)) {
        return run_in_place(faults, count, argv + at);
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return fail("socketpair");
    }
    const pid_t supervisor = getpid();
    const pid_t program = fork();
    if (program < 0) {
        return fail("fork");
    }
    if (program == 0) {
        /* The program dies with this process, as a program strace runs. */
        close(pair[0]);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != supervisor) {
            _exit(125);
        }
        const int listener = install_filter(faults, count, true);
        if (listener < 0) {
            _exit(fail("seccomp filter"));
        }
        if (!send_descriptor(pair[1], listener)) {
            _exit(fail("handing over the listener"));
        }
        close(listener);
        close(pair[1]);
        execvp(argv[at], argv + at);
        (void)fprintf(stderr, "fault_injector: %s: %s\n", argv[at], strerror(errno));
        _exit(127);
    }
    close(pair[1]);
    const int listener = receive_descriptor(pair[0]);
    close(pair[0]);
    /* The program's input and output are its own: this process holds
       neither end open once the program has ended. */
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    /* pidfd_open: a descriptor that poll finds readable once the program
       has ended, before it is reaped. */
    const int ended = (int)syscall(SYS_pidfd_open, program, 0U);
    if (ended < 0) {
        (void)kill(program, SIGKILL);
        (void)reap(program);
        return fail("pidfd_open");
    }
    if (listener >= 0 && supervise(listener, ended, faults, count, path) != 0) {
        /* A call left unanswered would hang the program. */
        (void)kill(program, SIGKILL);
        (void)reap(program);
        return 125;
    }
    const int status = reap(program);
    return status < 0 ? fail("waitpid") : end_as(status);
}
