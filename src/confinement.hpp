// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Giving up every right greet does not need once it reads: whatever its
// input makes of it, it can then open, create or run no file, reach no TCP
// port or abstract unix socket, and signal no process outside itself.
#pragma once

namespace greet {

// Forbids gaining privileges (PR_SET_NO_NEW_PRIVS) and restricts the process
// with a Landlock ruleset that handles every access right and scope the
// running kernel knows and allows none of them. Descriptors already open
// keep working as before (reads, writes, splices, polls), but no file can
// be opened by its name after this: it is called once every descriptor
// greet will use is open.
//
// Best effort: the confinement guards against a fault greet has not shown,
// and whoever can make it fail (a kernel without Landlock, a seccomp filter
// that refuses its calls, a caller that left no descriptor or already holds
// the most Landlock layers) decides how greet runs anyway. So each step that
// is refused is left out, and greet runs on as it would without it. Returns
// whether the Landlock restriction holds.
bool confine();

} // namespace greet
