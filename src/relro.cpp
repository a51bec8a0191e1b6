// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "relro.hpp"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <span>

namespace greet {
namespace {

// The program's own headers, as the C library found them at start: a static
// PIE has no PT_PHDR, so dl_iterate_phdr is what gives its load address.
// The first object visited is the program itself, and a static program has
// no other.
int protect_program_relro(dl_phdr_info *program, std::size_t /*size*/, void *succeeded)
{
    const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::span headers{program->dlpi_phdr, program->dlpi_phnum};
    for (const auto &header : headers) {
        if (header.p_type != PT_GNU_RELRO) {
            continue;
        }
        // Whole pages only, as the dynamic loader does: the start rounds
        // down (the linker puts nothing writable before it on that page) and
        // the end rounds down, so that the writable data after it stays so.
        const std::uintptr_t start = (program->dlpi_addr + header.p_vaddr) & ~(page_size - 1);
        const std::uintptr_t end = (program->dlpi_addr + header.p_vaddr + header.p_memsz) & ~(page_size - 1);
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is the loader's, handed over as a number
        if (end > start && ::mprotect(reinterpret_cast<void *>(start), end - start, PROT_READ) != 0) {
            *static_cast<bool *>(succeeded) = false;
        }
    }
    return 1; // the program alone
}

} // namespace

bool protect_relocated_data()
{
    bool succeeded = true;
    (void)::dl_iterate_phdr(protect_program_relro, &succeeded); // returns what the visit returned
    return succeeded;
}

} // namespace greet
