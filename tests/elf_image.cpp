// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "elf_image.hpp"

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <type_traits>

namespace greet_test {

namespace {

// An ELF file is in the byte order of the processor it is for, which may
// not be this one's (s390x is big-endian): each field is read in the file's.
template <std::integral T> T swap_bytes(T value)
{
    auto bits = std::bit_cast<std::make_unsigned_t<T>>(value);
    if constexpr (sizeof bits == 2) {
        bits = __builtin_bswap16(bits);
    } else if constexpr (sizeof bits == 4) {
        bits = __builtin_bswap32(bits);
    } else if constexpr (sizeof bits == 8) {
        bits = __builtin_bswap64(bits);
    }
    return std::bit_cast<T>(bits);
}

template <std::integral... Fields> void swap_fields(Fields &...fields) { ((fields = swap_bytes(fields)), ...); }

void swap_fields_of(Elf64_Ehdr &h)
{
    swap_fields(h.e_type, h.e_machine, h.e_version, h.e_entry, h.e_phoff, h.e_shoff, h.e_flags, h.e_ehsize,
                h.e_phentsize, h.e_phnum, h.e_shentsize, h.e_shnum, h.e_shstrndx);
}
void swap_fields_of(Elf64_Phdr &h)
{
    swap_fields(h.p_type, h.p_flags, h.p_offset, h.p_vaddr, h.p_paddr, h.p_filesz, h.p_memsz, h.p_align);
}
void swap_fields_of(Elf64_Shdr &h)
{
    swap_fields(h.sh_name, h.sh_type, h.sh_flags, h.sh_addr, h.sh_offset, h.sh_size, h.sh_link, h.sh_info,
                h.sh_addralign, h.sh_entsize);
}
void swap_fields_of(Elf64_Dyn &d) { swap_fields(d.d_tag, d.d_un.d_val); }
void swap_fields_of(Elf64_Sym &s) { swap_fields(s.st_name, s.st_shndx, s.st_value, s.st_size); }
void swap_fields_of(Elf32_Ehdr &h)
{
    swap_fields(h.e_type, h.e_machine, h.e_version, h.e_entry, h.e_phoff, h.e_shoff, h.e_flags, h.e_ehsize,
                h.e_phentsize, h.e_phnum, h.e_shentsize, h.e_shnum, h.e_shstrndx);
}
void swap_fields_of(Elf32_Phdr &h)
{
    swap_fields(h.p_type, h.p_flags, h.p_offset, h.p_vaddr, h.p_paddr, h.p_filesz, h.p_memsz, h.p_align);
}
void swap_fields_of(Elf32_Shdr &h)
{
    swap_fields(h.sh_name, h.sh_type, h.sh_flags, h.sh_addr, h.sh_offset, h.sh_size, h.sh_link, h.sh_info,
                h.sh_addralign, h.sh_entsize);
}
void swap_fields_of(Elf32_Dyn &d) { swap_fields(d.d_tag, d.d_un.d_val); }
void swap_fields_of(Elf32_Sym &s) { swap_fields(s.st_name, s.st_shndx, s.st_value, s.st_size); }

// A 32-bit file's structures, widened to the 64-bit ones the rest reads:
// every 32-bit field fits its 64-bit one.
Elf64_Ehdr widened(const Elf32_Ehdr &h)
{
    Elf64_Ehdr wide{};
    std::memcpy(wide.e_ident, h.e_ident, EI_NIDENT);
    wide.e_type = h.e_type;
    wide.e_machine = h.e_machine;
    wide.e_version = h.e_version;
    wide.e_entry = h.e_entry;
    wide.e_phoff = h.e_phoff;
    wide.e_shoff = h.e_shoff;
    wide.e_flags = h.e_flags;
    wide.e_ehsize = h.e_ehsize;
    wide.e_phentsize = h.e_phentsize;
    wide.e_phnum = h.e_phnum;
    wide.e_shentsize = h.e_shentsize;
    wide.e_shnum = h.e_shnum;
    wide.e_shstrndx = h.e_shstrndx;
    return wide;
}
Elf64_Phdr widened(const Elf32_Phdr &h)
{
    return {h.p_type, h.p_flags, h.p_offset, h.p_vaddr, h.p_paddr, h.p_filesz, h.p_memsz, h.p_align};
}
Elf64_Shdr widened(const Elf32_Shdr &h)
{
    return {h.sh_name, h.sh_type, h.sh_flags, h.sh_addr,      h.sh_offset,
            h.sh_size, h.sh_link, h.sh_info,  h.sh_addralign, h.sh_entsize};
}
Elf64_Dyn widened(const Elf32_Dyn &d)
{
    Elf64_Dyn wide{};
    wide.d_tag = d.d_tag;
    wide.d_un.d_val = d.d_un.d_val;
    return wide;
}
Elf64_Sym widened(const Elf32_Sym &s) { return {s.st_name, s.st_info, s.st_other, s.st_shndx, s.st_value, s.st_size}; }

// The 32-bit structure that stands for each 64-bit one in a 32-bit file.
template <typename Wide> struct Narrow;
template <> struct Narrow<Elf64_Ehdr> {
    using type = Elf32_Ehdr;
};
template <> struct Narrow<Elf64_Phdr> {
    using type = Elf32_Phdr;
};
template <> struct Narrow<Elf64_Shdr> {
    using type = Elf32_Shdr;
};
template <> struct Narrow<Elf64_Dyn> {
    using type = Elf32_Dyn;
};
template <> struct Narrow<Elf64_Sym> {
    using type = Elf32_Sym;
};

std::endian byte_order_of(const std::string &bytes)
{
    return bytes[EI_DATA] == ELFDATA2MSB ? std::endian::big : std::endian::little;
}

} // namespace

ElfImage::ElfImage(const std::string &path)
{
    std::ifstream file{path, std::ios::binary | std::ios::ate};
    bytes_.resize(static_cast<std::size_t>(file.tellg()));
    file.seekg(0);
    file.read(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    if (bytes_.size() < sizeof(Elf32_Ehdr) || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0 ||
        (bytes_[EI_CLASS] != ELFCLASS64 && bytes_[EI_CLASS] != ELFCLASS32)) {
        throw std::runtime_error(path + " is not an ELF file");
    }
    header_ = at<Elf64_Ehdr>(0);
    for (std::size_t i = 0; i < header_.e_phnum; ++i) {
        program_headers_.push_back(at<Elf64_Phdr>(header_.e_phoff + i * header_.e_phentsize));
    }
}

template <typename T> T ElfImage::at(std::uint64_t offset) const
{
    if (is_32_bit()) {
        return widened(in_file_order<typename Narrow<T>::type>(offset));
    }
    return in_file_order<T>(offset);
}

template <typename T> T ElfImage::in_file_order(std::uint64_t offset) const
{
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
        throw std::runtime_error("ELF structure past the end of the file");
    }
    T value;
    std::memcpy(&value, bytes_.data() + static_cast<std::size_t>(offset), sizeof value); // within bytes_
    if (byte_order_of(bytes_) != std::endian::native) {
        swap_fields_of(value);
    }
    return value;
}

bool ElfImage::is_32_bit() const { return bytes_[EI_CLASS] == ELFCLASS32; }

const Elf64_Ehdr &ElfImage::header() const { return header_; }

std::vector<Elf64_Phdr> ElfImage::program_headers() const { return program_headers_; }

const Elf64_Phdr *ElfImage::find_segment(Elf64_Word type) const
{
    const auto segment =
        std::ranges::find_if(program_headers_, [type](const Elf64_Phdr &header) { return header.p_type == type; });
    return segment == program_headers_.end() ? nullptr : &*segment;
}

std::vector<Elf64_Dyn> ElfImage::dynamic_entries() const
{
    std::vector<Elf64_Dyn> entries;
    const Elf64_Phdr *dynamic = find_segment(PT_DYNAMIC);
    if (dynamic == nullptr) {
        return entries;
    }
    const std::size_t entry_size = is_32_bit() ? sizeof(Elf32_Dyn) : sizeof(Elf64_Dyn);
    for (std::uint64_t offset = dynamic->p_offset; offset < dynamic->p_offset + dynamic->p_filesz;
         offset += entry_size) {
        const auto entry = at<Elf64_Dyn>(offset);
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
        const std::size_t entry_size = is_32_bit() ? sizeof(Elf32_Sym) : sizeof(Elf64_Sym);
        for (std::uint64_t offset = section.sh_offset; offset < section.sh_offset + section.sh_size;
             offset += entry_size) {
            const auto symbol = at<Elf64_Sym>(offset);
            const std::uint64_t name_at = strings.sh_offset + symbol.st_name;
            if (symbol.st_name != 0 && name_at < bytes_.size()) {
                found.push_back({bytes_.c_str() + static_cast<std::size_t>(name_at), symbol});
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

std::map<std::string, Elf64_Addr> ElfImage::variables() const
{
    std::map<std::string, Elf64_Addr> variables;
    for (const auto &symbol : symbols()) {
        if (ELF64_ST_TYPE(symbol.entry.st_info) == STT_OBJECT) {
            variables.emplace(symbol.name, symbol.entry.st_value);
        }
    }
    return variables;
}

std::optional<std::uint64_t> ElfImage::file_offset(Elf64_Addr address) const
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
    // A call may enter the callee at its start or, on ppc64, at its local
    // entry point, past the instructions that set up its TOC pointer.
    const Elf64_Addr entry = code_address(target->entry);
    const Elf64_Addr local_entry =
        entry + (header_.e_machine == EM_PPC64 ? PPC64_LOCAL_ENTRY_OFFSET(target->entry.st_other) : 0);
    for (const auto &symbol : all) {
        const std::string_view code = code_of(symbol);
        for (std::size_t at_byte = 0; at_byte < code.size(); ++at_byte) {
            const auto branch =
                direct_branch_at(code.substr(at_byte), code_address(symbol.entry) + at_byte, is_thumb(symbol.entry));
            if (branch && (*branch == entry || *branch == local_entry)) {
                callers.insert(symbol.name);
                break;
            }
        }
    }
    return callers;
}

bool ElfImage::is_thumb(const Elf64_Sym &symbol) const
{
    return header_.e_machine == EM_ARM && (symbol.st_value & 1U) != 0;
}

Elf64_Addr ElfImage::code_address(const Elf64_Sym &symbol) const
{
    return is_thumb(symbol) ? symbol.st_value - 1 : symbol.st_value;
}

std::string_view ElfImage::code_of(const Symbol &symbol) const
{
    const auto start = file_offset(code_address(symbol.entry));
    if (ELF64_ST_TYPE(symbol.entry.st_info) != STT_FUNC || !start || *start + symbol.entry.st_size > bytes_.size()) {
        return {};
    }
    return {bytes_.data() + static_cast<std::size_t>(*start), static_cast<std::size_t>(symbol.entry.st_size)};
}

std::string_view ElfImage::code_of(const std::string &name) const
{
    for (const auto &symbol : symbols()) {
        const std::string_view code = symbol.name == name ? code_of(symbol) : std::string_view{};
        if (!code.empty()) {
            return code;
        }
    }
    return {};
}

namespace {

// The low `Bits` bits of `field`, sign-extended.
template <int Bits> std::int64_t sign_extended(std::uint32_t field)
{
    constexpr auto shift = static_cast<unsigned>(32 - Bits);
    return std::int64_t{static_cast<std::int32_t>(field << shift) >> shift};
}

std::uint32_t byte_at(std::string_view code, std::size_t i)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[i]));
}

// A little-endian word at the start of `code`, which holds 4 bytes.
std::uint32_t little_endian_word(std::string_view code)
{
    return byte_at(code, 0) | byte_at(code, 1) << 8U | byte_at(code, 2) << 16U | byte_at(code, 3) << 24U;
}

// The branch a decoder finds at the start of `code`, loaded at `address`.
using Branch = std::optional<Elf64_Addr>;

Branch to(Elf64_Addr from, std::int64_t offset) { return from + static_cast<Elf64_Addr>(offset); }

// x86 (64- and 32-bit): E8 (call) or E9 (jmp) and a little-endian 32-bit
// displacement from the next instruction.
Branch x86_branch(std::string_view code, Elf64_Addr address)
{
    constexpr std::size_t size = 5;
    if (code.size() < size || (byte_at(code, 0) != 0xE8 && byte_at(code, 0) != 0xE9)) {
        return std::nullopt;
    }
    return to(address + size, sign_extended<32>(little_endian_word(code.substr(1))));
}

// aarch64: BL or B, a little-endian word whose top six bits are 100101 or
// 000101, and a 26-bit count of words from the instruction itself.
Branch aarch64_branch(std::string_view code, Elf64_Addr address)
{
    if (code.size() < 4 || address % 4 != 0 || (little_endian_word(code) & 0x7C000000U) != 0x14000000U) {
        return std::nullopt;
    }
    return to(address, sign_extended<26>(little_endian_word(code) & 0x03FFFFFFU) * 4);
}

// s390x: BRASL (C0 r5) or BRCL (C0 m4), a big-endian 32-bit count of
// halfwords from the instruction itself.
Branch s390_branch(std::string_view code, Elf64_Addr address)
{
    if (code.size() < 6 || byte_at(code, 0) != 0xC0 ||
        ((byte_at(code, 1) & 0x0FU) != 0x5U && (byte_at(code, 1) & 0x0FU) != 0x4U)) {
        return std::nullopt;
    }
    const std::uint32_t halfwords =
        byte_at(code, 2) << 24U | byte_at(code, 3) << 16U | byte_at(code, 4) << 8U | byte_at(code, 5);
    return to(address, sign_extended<32>(halfwords) * 2);
}

// Thumb-2's BL, BLX and B.W: two little-endian halfwords, 11110 S imm10
// then 11 J1 x J2 imm11, the offset S:I1:I2:imm10:imm11:0 from the
// instruction plus 4, with I = not (J xor S); BLX lands on a word.
Branch thumb_branch(std::string_view code, Elf64_Addr address)
{
    if (code.size() < 4 || address % 2 != 0) {
        return std::nullopt;
    }
    const std::uint32_t first = byte_at(code, 0) | byte_at(code, 1) << 8U;
    const std::uint32_t second = byte_at(code, 2) | byte_at(code, 3) << 8U;
    const bool blx = (second & 0xD001U) == 0xC000U;
    const bool bl_or_b_w = (second & 0xD000U) == 0xD000U || (second & 0xD000U) == 0x9000U;
    if ((first & 0xF800U) != 0xF000U || !(blx || bl_or_b_w)) {
        return std::nullopt;
    }
    const std::uint32_t s = (first >> 10U) & 1U;
    const std::uint32_t i1 = ~(((second >> 13U) & 1U) ^ s) & 1U;
    const std::uint32_t i2 = ~(((second >> 11U) & 1U) ^ s) & 1U;
    const std::uint32_t offset = s << 24U | i1 << 23U | i2 << 22U | (first & 0x3FFU) << 12U | (second & 0x7FFU) << 1U;
    const Elf64_Addr from = blx ? (address + 4) & ~Elf64_Addr{3} : address + 4;
    return to(from, sign_extended<25>(offset));
}

// ARM code: BL (cond 1011) or B (cond 1010), or BLX (1111 101H), a 24-bit
// count of words from the instruction plus 8, and for BLX a halfword more.
Branch arm_branch(std::string_view code, Elf64_Addr address)
{
    if (code.size() < 4 || address % 4 != 0) {
        return std::nullopt;
    }
    const std::uint32_t instruction = little_endian_word(code);
    const Branch target = to(address + 8, sign_extended<24>(instruction & 0xFFFFFFU) * 4);
    if ((instruction & 0xFE000000U) == 0xFA000000U) {
        return *target + ((instruction >> 23U) & 2U);
    }
    if ((instruction & 0x0E000000U) == 0x0A000000U && (instruction >> 28U) != 0xFU) {
        return target;
    }
    return std::nullopt;
}

// ppc64el: b or bl (opcode 18, AA 0), a little-endian word and a 24-bit
// count of words from the instruction itself.
Branch ppc64_branch(std::string_view code, Elf64_Addr address)
{
    if (code.size() < 4 || address % 4 != 0) {
        return std::nullopt;
    }
    const std::uint32_t instruction = little_endian_word(code);
    if ((instruction >> 26U) != 18 || (instruction & 2U) != 0) {
        return std::nullopt;
    }
    return to(address, sign_extended<26>(instruction & 0x03FFFFFCU));
}

// mipsel, mips64el: bal (bgezal $zero), to which the linker relaxes a call
// through $t9 within reach, a little-endian word and a 16-bit count of
// words from the delay slot.
Branch mips_branch(std::string_view code, Elf64_Addr address)
{
    if (code.size() < 4 || address % 4 != 0 || (little_endian_word(code) & 0xFFFF0000U) != 0x04110000U) {
        return std::nullopt;
    }
    return to(address + 4, sign_extended<16>(little_endian_word(code) & 0xFFFFU) * 4);
}

// riscv64: jal (opcode 1101111), to which the linker relaxes a call within
// reach, a little-endian word and a 21-bit offset from the instruction,
// scattered as imm[20|10:1|11|19:12]; or, unrelaxed, auipc then jalr
// through the same register, an upper 20 bits and a lower 12.
Branch riscv_branch(std::string_view code, Elf64_Addr address)
{
    if (code.size() < 4 || address % 2 != 0) {
        return std::nullopt;
    }
    const std::uint32_t instruction = little_endian_word(code);
    if ((instruction & 0x7FU) == 0x6FU) {
        const std::uint32_t offset = ((instruction >> 31U) & 1U) << 20U | ((instruction >> 21U) & 0x3FFU) << 1U |
                                     ((instruction >> 20U) & 1U) << 11U | ((instruction >> 12U) & 0xFFU) << 12U;
        return to(address, sign_extended<21>(offset));
    }
    if (code.size() < 8 || (instruction & 0x7FU) != 0x17U) {
        return std::nullopt;
    }
    const std::uint32_t next = little_endian_word(code.substr(4));
    const std::uint32_t auipc_register = (instruction >> 7U) & 0x1FU;
    const bool is_jalr = (next & 0x7FU) == 0x67U && ((next >> 12U) & 7U) == 0;
    if (!is_jalr || ((next >> 15U) & 0x1FU) != auipc_register) {
        return std::nullopt;
    }
    return to(address, sign_extended<32>(instruction & 0xFFFFF000U) + sign_extended<12>(next >> 20U));
}

} // namespace

std::optional<Elf64_Addr> ElfImage::direct_branch_at(std::string_view code, Elf64_Addr address, bool thumb) const
{
    switch (header_.e_machine) {
    case EM_386:
    case EM_X86_64:
        return x86_branch(code, address);
    case EM_AARCH64:
        return aarch64_branch(code, address);
    case EM_S390:
        return s390_branch(code, address);
    case EM_ARM:
        return thumb ? thumb_branch(code, address) : arm_branch(code, address);
    case EM_PPC64:
        return ppc64_branch(code, address);
    case EM_MIPS:
        return mips_branch(code, address);
    case EM_RISCV:
        return riscv_branch(code, address);
    default:
        return std::nullopt;
    }
}

} // namespace greet_test
