// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Read-only relocations (RELRO) for a static executable whose C library's
// start-up does not apply them itself.
#pragma once

namespace greet {

// Makes the program's PT_GNU_RELRO range read-only, as a dynamic loader
// does once relocations are applied: the pointers the linker set aside
// there (the GOT, .init_array, vtables) can no longer be overwritten.
// Returns false, with errno set, when the protection cannot be changed.
bool protect_relocated_data();

} // namespace greet
