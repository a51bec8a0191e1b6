// SPDX-License-Identifier: MIT
// Giving up every right greet does not need once it reads: whatever its
// input makes of it, it can then open, create or run no file, reach no TCP
// port or abstract unix socket, and signal no process outside itself.
#pragma once

namespace greet {

enum class Confinement {
    confined,
    unsupported,   // the kernel has no Landlock, or it is disabled
    no_descriptor, // none was left for the ruleset: the caller's limit on open files
    failed,        // errno says why
};

// Forbids gaining privileges (PR_SET_NO_NEW_PRIVS) and restricts the process
// with a Landlock ruleset that handles every access right and scope the
// running kernel knows and allows none of them. Descriptors already open
// keep working as before (reads, writes, splices, polls), but no file can
// be opened by its name after this: it is called once every descriptor
// greet will use is open.
Confinement confine();

} // namespace greet
