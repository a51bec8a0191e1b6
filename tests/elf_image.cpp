// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "elf_image.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace greet_test {

ElfImage::ElfImage(const std::string &path)
{
    std::ifstream file{path, std::ios::binary | std::ios::ate};
    bytes_.resize(static_cast<std::size_t>(file.tellg()));
    file.seekg(0);
    file.read(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    if (bytes_.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0 ||
        bytes_[EI_CLASS] != ELFCLASS64) {
        throw std::runtime_error(path + " is not a 64-bit ELF file");
    }
}

template <typename T> const T &ElfImage::at(std::size_t offset) const
{
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
        throw std::runtime_error("ELF structure past the end of the file");
    }
    // The file was read into a std::string, whose storage is suitably
    // aligned for the ELF structures at their naturally aligned offsets.
    return *reinterpret_cast<const T *>(bytes_.data() + offset);
}

const Elf64_Ehdr &ElfImage::header() const { return at<Elf64_Ehdr>(0); }

std::vector<Elf64_Phdr> ElfImage::program_headers() const
{
    std::vector<Elf64_Phdr> headers;
    for (std::size_t i = 0; i < header().e_phnum; ++i) {
        headers.push_back(at<Elf64_Phdr>(header().e_phoff + i * header().e_phentsize));
    }
    return headers;
}

const Elf64_Phdr *ElfImage::find_segment(Elf64_Word type) const
{
    for (std::size_t i = 0; i < header().e_phnum; ++i) {
        const auto &segment = at<Elf64_Phdr>(header().e_phoff + i * header().e_phentsize);
        if (segment.p_type == type) {
            return &segment;
        }
    }
    return nullptr;
}

std::vector<Elf64_Dyn> ElfImage::dynamic_entries() const
{
    std::vector<Elf64_Dyn> entries;
    const Elf64_Phdr *dynamic = find_segment(PT_DYNAMIC);
    if (dynamic == nullptr) {
        return entries;
    }
    for (std::size_t offset = dynamic->p_offset; offset < dynamic->p_offset + dynamic->p_filesz;
         offset += sizeof(Elf64_Dyn)) {
        const auto &entry = at<Elf64_Dyn>(offset);
        if (entry.d_tag == DT_NULL) {
            break;
        }
        entries.push_back(entry);
    }
    return entries;
}

std::vector<Elf64_Shdr> ElfImage::section_headers() const
{
    std::vector<Elf64_Shdr> headers;
    for (std::size_t i = 0; i < header().e_shnum; ++i) {
        headers.push_back(at<Elf64_Shdr>(header().e_shoff + i * header().e_shentsize));
    }
    return headers;
}

std::vector<ElfImage::Symbol> ElfImage::symbols() const
{
    std::vector<Symbol> found;
    const auto sections = section_headers();
    for (const auto &section : sections) {
        if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size()) {
            continue;
        }
        const auto &strings = sections[section.sh_link];
        for (std::size_t offset = section.sh_offset; offset < section.sh_offset + section.sh_size;
             offset += sizeof(Elf64_Sym)) {
            const auto &symbol = at<Elf64_Sym>(offset);
            const std::size_t name_at = strings.sh_offset + symbol.st_name;
            if (symbol.st_name != 0 && name_at < bytes_.size()) {
                found.push_back({bytes_.c_str() + name_at, symbol});
            }
        }
    }
    return found;
}

std::set<std::string> ElfImage::symbol_names() const
{
    std::set<std::string> names;
    for (const auto &symbol : symbols()) {
        names.insert(symbol.name);
    }
    return names;
}

std::optional<std::size_t> ElfImage::file_offset(Elf64_Addr address) const
{
    for (const auto &segment : program_headers()) {
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz) {
            return segment.p_offset + (address - segment.p_vaddr);
        }
    }
    return std::nullopt;
}

std::set<std::string> ElfImage::callers_of(const std::string &callee) const
{
    const auto all = symbols();
    const auto target = std::ranges::find_if(all, [&callee](const Symbol &symbol) {
        return symbol.name == callee && ELF64_ST_TYPE(symbol.entry.st_info) == STT_FUNC;
    });
    std::set<std::string> callers;
    if (target == all.end()) {
        return callers;
    }
    constexpr std::size_t instruction_size = 5; // the opcode and the displacement
    for (const auto &symbol : all) {
        const auto start = file_offset(symbol.entry.st_value);
        if (ELF64_ST_TYPE(symbol.entry.st_info) != STT_FUNC || !start || symbol.entry.st_size < instruction_size ||
            *start + symbol.entry.st_size > bytes_.size()) {
            continue;
        }
        for (std::size_t at_byte = 0; at_byte + instruction_size <= symbol.entry.st_size; ++at_byte) {
            const auto opcode = static_cast<unsigned char>(bytes_[*start + at_byte]);
            if (opcode != 0xE8 && opcode != 0xE9) {
                continue;
            }
            std::int32_t displacement = 0;
            std::memcpy(&displacement, bytes_.data() + *start + at_byte + 1, sizeof displacement);
            const Elf64_Addr next = symbol.entry.st_value + at_byte + instruction_size;
            if (next + static_cast<Elf64_Addr>(static_cast<std::int64_t>(displacement)) == target->entry.st_value) {
                callers.insert(symbol.name);
                break;
            }
        }
    }
    return callers;
}

} // namespace greet_test
