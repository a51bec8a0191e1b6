// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// The release binary is self-contained and hardened.

#include "elf_image.hpp"
#include "run_greet.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace greet_test {
namespace {

// The C library greet is linked with decides some of its protections.
constexpr bool linked_with_musl = GREET_LINKED_WITH_MUSL != 0;

bool has_dynamic_entry(const ElfImage &image, Elf64_Sxword tag)
{
    return std::ranges::any_of(image.dynamic_entries(), [tag](const Elf64_Dyn &entry) { return entry.d_tag == tag; });
}

Elf64_Xword dynamic_value(const ElfImage &image, Elf64_Sxword tag)
{
    for (const auto &entry : image.dynamic_entries()) {
        if (entry.d_tag == tag) {
            return entry.d_un.d_val;
        }
    }
    return 0;
}

TEST(Binary, LoadsNoInterpreterAndNoSharedLibrary)
{
    const ElfImage image{greet_path()};
    EXPECT_EQ(image.find_segment(PT_INTERP), nullptr);
    EXPECT_FALSE(has_dynamic_entry(image, DT_NEEDED));
}

TEST(Binary, IsPositionIndependent)
{
    const ElfImage image{greet_path()};
    EXPECT_EQ(image.header().e_type, ET_DYN);
}

TEST(Binary, HasFullRelro)
{
    const ElfImage image{greet_path()};
    EXPECT_NE(image.find_segment(PT_GNU_RELRO), nullptr) << "no RELRO segment";
    const bool bind_now =
        (dynamic_value(image, DT_FLAGS) & DF_BIND_NOW) != 0 || (dynamic_value(image, DT_FLAGS_1) & DF_1_NOW) != 0;
    EXPECT_TRUE(bind_now) << "relocations not all resolved at start, so RELRO is partial";
}

TEST(Binary, HasNonExecutableStack)
{
    const ElfImage image{greet_path()};
    const Elf64_Phdr *stack = image.find_segment(PT_GNU_STACK);
    ASSERT_NE(stack, nullptr) << "no stack segment: the kernel would make the stack executable";
    EXPECT_EQ(stack->p_flags & PF_X, 0U);
}

// No page is both writable and executable, on any target.
TEST(Binary, HasNoSegmentBothWritableAndExecutable)
{
    for (const auto &segment : ElfImage{greet_path()}.program_headers()) {
        if (segment.p_type == PT_LOAD) {
            EXPECT_FALSE((segment.p_flags & PF_W) != 0 && (segment.p_flags & PF_X) != 0)
                << "the segment at " << std::hex << segment.p_vaddr << " is writable and executable";
        }
    }
}

// The loaded segment at `address`; none where nothing is loaded there.
const Elf64_Phdr *segment_at(const std::vector<Elf64_Phdr> &segments, Elf64_Addr address)
{
    const auto found = std::ranges::find_if(segments, [address](const Elf64_Phdr &segment) {
        return segment.p_type == PT_LOAD && address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_memsz;
    });
    return found == segments.end() ? nullptr : &*found;
}

// On x86, linked with lld: the ELF headers and .dynamic lie in a read-only
// segment of their own, apart from the code, and .dynamic is not on the
// relocated page (the layout that saves a start two page faults).
TEST(Binary, KeepsItsHeadersAndDynamicSectionReadOnlyOnX86)
{
    const ElfImage image{greet_path()};
    const std::uint16_t machine = image.header().e_machine;
    if (!linked_with_musl || (machine != EM_X86_64 && machine != EM_386)) {
        GTEST_SKIP() << "GNU ld links this build (the glibc variant, or a processor other than x86), which maps the "
                        "headers and .dynamic otherwise";
    }
    const auto segments = image.program_headers();
    const Elf64_Phdr *headers = segment_at(segments, image.header().e_phoff);
    const Elf64_Phdr *dynamic = image.find_segment(PT_DYNAMIC);
    ASSERT_NE(headers, nullptr) << "the program headers are not loaded";
    ASSERT_NE(dynamic, nullptr);
    EXPECT_EQ(headers->p_flags, static_cast<Elf64_Word>(PF_R)) << "the headers' segment is not read-only";
    EXPECT_EQ(segment_at(segments, dynamic->p_vaddr), headers) << ".dynamic is not with the headers";
}

// The large stores, which a start touches only as far as input fills them,
// lie after every other variable, so that those share the pages every
// start touches.
TEST(Binary, PutsItsLargeStoresAfterEveryOtherVariable)
{
    const auto variables = ElfImage{greet_path()}.variables();
    const std::set<std::string> large_stores = {"_ZN5greet9input_way6bufferE",
                                                "_ZZN5greet9input_way12PeekThenTake4peekEvE4into"};
    Elf64_Addr first_large = ~Elf64_Addr{0};
    for (const std::string &store : large_stores) {
        const auto found = variables.find(store);
        ASSERT_NE(found, variables.end()) << store << " is not in the symbol table";
        first_large = std::min(first_large, found->second);
    }
    for (const auto &[variable, address] : variables) {
        // POWER's .TOC. is no variable but the base the GOT is reached from,
        // which may point past it.
        if (!large_stores.contains(variable) && variable != ".TOC.") {
            EXPECT_LT(address, first_large) << variable << " lies after the large stores";
        }
    }
}

// The C library's own code calls __stack_chk_fail whatever greet's flags
// are, so the check is on greet's: write_line, which builds each line in an
// array on the stack, and main and Input::standard, whose only protected
// locals are structs whose addresses go to other functions:
// -fstack-protector leaves such a function unprotected, and only
// -fstack-protector-strong protects it.
TEST(Binary, HasStrongStackProtectorInItsOwnCode)
{
    const auto callers = ElfImage{greet_path()}.callers_of("__stack_chk_fail");
    for (const char *function :
         {"_ZN5greet10write_lineEiNS_10LineFormatESt16initializer_listISt17basic_string_viewIcSt11char_traitsIcEEE",
          "main", "_ZN5greet5Input8standardEv"}) {
        EXPECT_TRUE(callers.contains(function))
            << function << " has no stack protector; protected: " << testing::PrintToString(callers);
    }
}

// Control-flow protection where the target has it: main, which greet's own
// code starts from, opens with the instruction that marks a valid target of
// an indirect branch (x86-64's ENDBR64), or, on aarch64, signs its return
// address (PACIASP, itself such a mark), possibly after a BTI.
TEST(Binary, HasControlFlowProtectionInItsOwnCode)
{
    const ElfImage image{greet_path()};
    const std::string_view main_code = image.code_of("main");
    ASSERT_FALSE(main_code.empty()) << "no main in the symbol table";
    using namespace std::string_view_literals;
    switch (image.header().e_machine) {
    case EM_X86_64:
        EXPECT_TRUE(main_code.starts_with("\xF3\x0F\x1E\xFA"sv)) << "main does not start with ENDBR64";
        break;
    case EM_AARCH64: {
        constexpr auto paciasp = "\x3F\x23\x03\xD5"sv;
        constexpr auto bti_c = "\x5F\x24\x03\xD5"sv;
        EXPECT_TRUE(main_code.starts_with(paciasp) ||
                    (main_code.starts_with(bti_c) && main_code.substr(bti_c.size()).starts_with(paciasp)))
            << "main does not sign its return address";
        break;
    }
    default:
        GTEST_SKIP() << "this processor (ELF machine " << image.header().e_machine
                     << ") has no control-flow protection instructions";
    }
}

// A little-endian word of `code` at `at`.
std::uint32_t word_at(std::string_view code, std::size_t at)
{
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        word |= std::uint32_t{static_cast<unsigned char>(code[at + i])} << (8 * i);
    }
    return word;
}

// Whether `code` probes the page below its frame before it uses it, as
// GCC's stack clash protection does for every frame on 32-bit ARM (in
// Thumb-2 or ARM code: sub ip, sp, ip, then a store through ip) and MIPS
// (a store of $zero at the frame's foot, then the stack pointer moved
// there).
bool probes_its_frame(std::uint16_t machine, std::string_view code)
{
    using namespace std::string_view_literals;
    if (machine == EM_ARM) {
        const std::size_t thumb = code.find("\xAD\xEB\x0C\x0C\xCC\xF8"sv); // sub.w ip, sp, ip; str.w r0, [ip, #n]
        const std::size_t arm = code.find("\x0C\xC0\x4D\xE0"sv);           // sub ip, sp, ip
        return thumb != std::string_view::npos ||
               (arm != std::string_view::npos && arm + 8 <= code.size() &&
                (word_at(code, arm + 4) & 0xFFFFF000U) == 0xE58C0000U); // str r0, [ip, #n]
    }
    for (std::size_t at = 0; at + 8 <= code.size(); at += 4) {
        const std::uint32_t store = word_at(code, at);
        const std::uint32_t next = word_at(code, at + 4);
        const bool stores_zero_below_sp = (store & 0xFFFF8000U) == 0xAFA08000U || (store & 0xFFFF8000U) == 0xFFA08000U;
        const bool moves_sp_there = ((next & 0xFFFF0000U) == 0x27BD0000U || (next & 0xFFFF0000U) == 0x67BD0000U) &&
                                    (next & 0xFFFFU) == (store & 0xFFFFU);
        if (stores_zero_below_sp && moves_sp_there) {
            return true;
        }
    }
    return false;
}

// Stack clash protection, where GCC probes every frame: main's frame is
// touched before it is used, so that a stack grown into another mapping
// faults instead. Elsewhere GCC probes only frames larger than a page, and
// main's is smaller.
TEST(Binary, ProbesMainsStackFrameWhereTheCompilerProbesEveryFrame)
{
    const ElfImage image{greet_path()};
    const std::uint16_t machine = image.header().e_machine;
    if (machine != EM_ARM && machine != EM_MIPS) {
        GTEST_SKIP() << "GCC probes only frames larger than a page on this processor (ELF machine " << machine
                     << "), and main's is smaller";
    }
    const std::string_view main_code = image.code_of("main");
    ASSERT_FALSE(main_code.empty()) << "no main in the symbol table";
    EXPECT_TRUE(probes_its_frame(machine, main_code)) << "main does not probe its stack frame";
}

TEST(Binary, HasFortifiedCallsWithGlibc)
{
    if (linked_with_musl) {
        GTEST_SKIP() << "musl's headers have no checked calls for _FORTIFY_SOURCE";
    }
    // _FORTIFY_SOURCE works only where the compiler optimises, as it does
    // for the product.
    if (GREET_OPTIMISED == 0) {
        GTEST_SKIP() << "_FORTIFY_SOURCE needs an optimised build";
    }
    EXPECT_TRUE(ElfImage{greet_path()}.symbol_names().contains("__read_chk"))
        << "the reads into the look-ahead buffer are not checked against its size";
}

// A mapping of /proc/PID/maps: its addresses and permissions.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string permissions;
    std::uintptr_t offset = 0;
    std::string path;
};

std::vector<Mapping> mappings_of(pid_t pid)
{
    std::ifstream maps{"/proc/" + std::to_string(pid) + "/maps"};
    std::vector<Mapping> mappings;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields{line};
        Mapping mapping;
        char dash = 0;
        std::string device;
        std::string inode;
        fields >> std::hex >> mapping.start >> dash >> mapping.end >> mapping.permissions >> mapping.offset >> device >>
            inode;
        std::getline(fields >> std::ws, mapping.path);
        mappings.push_back(mapping);
    }
    return mappings;
}

// What is wrong with the pages of `relro` in the memory of process `pid`,
// running `program`: empty when every page of it is mapped read-only.
std::string faults_in_relro(pid_t pid, const std::string &program, const Elf64_Phdr &relro)
{
    const auto mappings = mappings_of(pid);
    const auto image = std::ranges::find_if(
        mappings, [&program](const Mapping &mapping) { return mapping.path == program && mapping.offset == 0; });
    if (image == mappings.end()) {
        return "greet's image is not in its memory map";
    }
    // Whole pages, as a loader protects them.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // A greet that runs here has addresses that fit this machine's.
    const auto vaddr = static_cast<std::uintptr_t>(relro.p_vaddr);
    const auto memsz = static_cast<std::uintptr_t>(relro.p_memsz);
    const std::uintptr_t start = (image->start + vaddr) & ~(page - 1);
    const std::uintptr_t end = (image->start + vaddr + memsz) & ~(page - 1);
    if (end <= start) {
        return "the RELRO range covers no whole page";
    }
    std::ostringstream faults;
    std::uintptr_t covered = 0;
    for (const auto &mapping : mappings) {
        if (mapping.end <= start || mapping.start >= end) {
            continue;
        }
        if (mapping.permissions != "r--p") {
            faults << std::hex << mapping.start << "-" << mapping.end << " is " << mapping.permissions << "; ";
        }
        covered += std::min(mapping.end, end) - std::max(mapping.start, start);
    }
    if (covered != end - start) {
        faults << "part of the range is not mapped";
    }
    return faults.str();
}

// The relocated data (the GOT, .init_array, vtables) is read-only by the
// time greet waits for its first input byte: made so by the loader with
// glibc, by greet itself with musl, whose static start-up leaves it.
TEST(Binary, RelroIsReadOnlyBeforeInputIsRead)
{
    const ElfImage image{greet_path()};
    const Elf64_Phdr *relro = image.find_segment(PT_GNU_RELRO);
    ASSERT_NE(relro, nullptr);

    InputStream input{InputKind::pipe}; // no byte comes until the check is done
    const child_process::Fd out{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
    RunningGreet greet{spawn_greet(input.reading_end(), out.get(), out.get())};
    wait_until_greet_waits(greet.pid(), input.reading_end());
    EXPECT_EQ(faults_in_relro(greet.pid(), std::filesystem::canonical(greet_path()), *relro), "");

    input.close_writing_end();
    const Outcome outcome = greet.wait();
    EXPECT_EQ(outcome.exit_status, 0);
}

// Without the protection it promises, greet does not run on, as a loader
// that cannot apply it would not; it says why first.
TEST(Binary, DoesNotRunOnWhenRelroCannotBeApplied)
{
    if (!linked_with_musl) {
        GTEST_SKIP() << "with glibc the C library's start-up applies RELRO, not greet";
    }
    if (greet_is_emulated()) {
        GTEST_SKIP() << under_emulation("makes its own relocated data read-only first, with the mprotect that "
                                        "strace would fail");
    }
    Invocation invocation;
    invocation.input = "Ada\n";
    invocation.launcher = failing_call("mprotect:error=ENOMEM");
    const Outcome outcome = run_greet(invocation);
    EXPECT_EQ(outcome.signal, SIGABRT);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "greet: cannot make the relocated data read-only: " + error_description(ENOMEM) + "\n");
}

} // namespace
} // namespace greet_test
