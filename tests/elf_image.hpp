// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Reads what the loader and a reviewer look at in an ELF executable, 32-bit
// or 64-bit, of either byte order: its type, program headers, dynamic
// section and symbol names. A 32-bit file's structures are read into the
// 64-bit ones.
#pragma once

#include <elf.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace greet_test {

class ElfImage {
  public:
    explicit ElfImage(const std::string &path);

    [[nodiscard]] const Elf64_Ehdr &header() const;
    [[nodiscard]] std::vector<Elf64_Phdr> program_headers() const;
    [[nodiscard]] const Elf64_Phdr *find_segment(Elf64_Word type) const;
    [[nodiscard]] std::vector<Elf64_Dyn> dynamic_entries() const;
    // Names from the static symbol table (.symtab), empty when stripped.
    [[nodiscard]] std::set<std::string> symbol_names() const;
    // The variables of .symtab (its data objects), each name with its
    // address.
    [[nodiscard]] std::map<std::string, Elf64_Addr> variables() const;
    // Names of the functions in .symtab whose code holds a direct call or
    // jump to the function `callee`, as a static executable calls the C
    // library: on x86 (64- and 32-bit), aarch64, s390x, ARM (and its
    // Thumb code), ppc64 and MIPS.
    [[nodiscard]] std::set<std::string> callers_of(const std::string &callee) const;
    // The machine code of the function `name` in .symtab; empty when there
    // is none.
    [[nodiscard]] std::string_view code_of(const std::string &name) const;

  private:
    struct Symbol {
        std::string name;
        Elf64_Sym entry;
    };
    [[nodiscard]] std::vector<Symbol> symbols() const;
    // The machine code of a function symbol; empty for any other symbol.
    [[nodiscard]] std::string_view code_of(const Symbol &symbol) const;
    // Where the byte loaded at `address` is in the file; none outside the
    // loaded segments' file contents.
    [[nodiscard]] std::optional<std::uint64_t> file_offset(Elf64_Addr address) const;
    // The structure at `offset`, its fields in this processor's byte order;
    // in a 32-bit file, its 32-bit counterpart, widened.
    template <typename T> [[nodiscard]] T at(std::uint64_t offset) const;
    template <typename T> [[nodiscard]] T in_file_order(std::uint64_t offset) const;
    [[nodiscard]] bool is_32_bit() const;
    // Where the direct call or jump at the start of `code`, loaded at
    // `address`, leads, if one starts there; `thumb`: in ARM's Thumb code.
    [[nodiscard]] std::optional<Elf64_Addr> direct_branch_at(std::string_view code, Elf64_Addr address,
                                                             bool thumb) const;
    // A function symbol of ARM's Thumb code, whose value has its low bit set.
    [[nodiscard]] bool is_thumb(const Elf64_Sym &symbol) const;
    // Where a function's code starts.
    [[nodiscard]] Elf64_Addr code_address(const Elf64_Sym &symbol) const;
    [[nodiscard]] std::vector<Elf64_Shdr> section_headers() const;

    std::string bytes_;
    Elf64_Ehdr header_{};
    std::vector<Elf64_Phdr> program_headers_;
};

} // namespace greet_test
