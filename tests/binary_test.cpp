// SPDX-License-Identifier: MIT
// The release binary is self-contained and hardened.

#include "elf_image.hpp"
#include "run_greet.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace greet_test {
namespace {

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

TEST(Binary, HasStackProtectorAndFortifiedCalls)
{
    const auto symbols = ElfImage{greet_path()}.symbol_names();
    EXPECT_TRUE(symbols.contains("__stack_chk_fail")) << "no stack protector";
    // _FORTIFY_SOURCE works only where the compiler optimises, as it does
    // for the product.
    if (GREET_OPTIMISED != 0) {
        EXPECT_TRUE(symbols.contains("__snprintf_chk")) << "the greeting's snprintf is not fortified";
    }
}

} // namespace
} // namespace greet_test
