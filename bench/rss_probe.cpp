// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// rss_probe PROGRAM [ARGUMENT...]: runs PROGRAM and writes its peak resident
// memory in KiB, in decimal, to descriptor 3.
//
// The kernel counts into a process's peak the memory of whatever ran in it
// before exec, so a program started straight from the benchmark would be
// charged the benchmark's own memory. This probe has no C library and uses
// a few pages, so what it reports is the program's own peak.

#include <sys/resource.h>

#include <array>
#include <cstddef>

namespace {

constexpr long sys_write = 1;
constexpr long sys_close = 3;
constexpr long sys_fork = 57;
constexpr long sys_execve = 59;
constexpr long sys_exit_group = 231;
constexpr long sys_wait4 = 61;
constexpr int report_fd = 3;

// The registers of the kernel's calling convention, in order.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
long system_call(long number, long first = 0, long second = 0, long third = 0, long fourth = 0)
{
    long result = 0;
    register long r10 asm("r10") = fourth;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(first), "S"(second), "d"(third), "r"(r10)
                 : "rcx", "r11", "memory");
    return result;
}

[[noreturn]] void exit_group(long status)
{
    system_call(sys_exit_group, status);
    __builtin_unreachable();
}

void report(long value)
{
    std::array<char, 24> digits{};
    std::size_t start = digits.size();
    digits[--start] = '\n';
    do {
        digits[--start] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    system_call(sys_write, report_fd, reinterpret_cast<long>(digits.data() + start),
                static_cast<long>(digits.size() - start));
}

} // namespace

extern "C" [[noreturn]] void probe_main(long *stack);

extern "C" [[noreturn]] void probe_main(long *stack)
{
    const long argc = stack[0];
    char **argv = reinterpret_cast<char **>(stack + 1);
    char **envp = argv + argc + 1;
    if (argc < 2) {
        exit_group(2);
    }
    const long pid = system_call(sys_fork);
    if (pid == 0) {
        system_call(sys_close, report_fd);
        system_call(sys_execve, reinterpret_cast<long>(argv[1]), reinterpret_cast<long>(argv + 1),
                    reinterpret_cast<long>(envp));
        exit_group(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 ||
        system_call(sys_wait4, pid, reinterpret_cast<long>(&status), 0, reinterpret_cast<long>(&usage)) < 0) {
        exit_group(2);
    }
    report(usage.ru_maxrss);
    // The program's own exit status, or 1 when a signal ended it.
    exit_group((status & 0x7F) == 0 ? (status >> 8) & 0xFF : 1);
}

asm(".globl _start\n"
    "_start:\n"
    "    xor %ebp, %ebp\n"
    "    mov %rsp, %rdi\n"
    "    and $-16, %rsp\n"
    "    call probe_main\n"
    "    hlt\n");
