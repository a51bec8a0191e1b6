// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// The floor: the greeting with no C library at all, only its own entry
// point and the read, write and exit_group system calls. A reference point
// for the benchmark, not product code: x86-64 Linux only.

#include <array>
#include <string_view>

namespace {

constexpr long sys_read = 0;
constexpr long sys_write = 1;
constexpr long sys_exit_group = 231;
constexpr int max_name_bytes = 19;

// The registers of the kernel's calling convention, in order.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
long system_call(long number, long first, long second, long third)
{
    long result = 0;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(first), "S"(second), "d"(third) : "rcx", "r11", "memory");
    return result;
}

bool is_whitespace(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

// "Hi, " + at most 19 bytes of name + ". Bye.\n"
std::array<char, 4 + max_name_bytes + 7> line = {'H', 'i', ',', ' '};
std::array<char, 4096> input;

// Appends the first word of standard input to `line`; returns its end.
int append_first_word(int end)
{
    const int name_start = end;
    bool in_word = false;
    for (;;) {
        const long count = system_call(sys_read, 0, reinterpret_cast<long>(input.data()), input.size());
        if (count <= 0) {
            return end;
        }
        for (long i = 0; i < count; ++i) {
            if (is_whitespace(input[static_cast<unsigned long>(i)])) {
                if (in_word) {
                    return end;
                }
            } else {
                in_word = true;
                if (end - name_start < max_name_bytes) {
                    line[static_cast<unsigned long>(end++)] = input[static_cast<unsigned long>(i)];
                }
            }
        }
    }
}

constexpr std::string_view farewell = ". Bye.\n";

} // namespace

extern "C" [[noreturn]] void floor_main();

extern "C" [[noreturn]] void floor_main()
{
    int end = append_first_word(4);
    for (const char byte : farewell) {
        line[static_cast<unsigned long>(end++)] = byte;
    }
    system_call(sys_write, 1, reinterpret_cast<long>(line.data()), end);
    system_call(sys_exit_group, 0, 0, 0);
    __builtin_unreachable();
}

// The kernel enters with the stack aligned; keep it so for the call.
asm(".globl _start\n"
    "_start:\n"
    "    xor %ebp, %ebp\n"
    "    and $-16, %rsp\n"
    "    call floor_main\n"
    "    hlt\n");
