// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "confinement.hpp"

#include "landlock_abi.hpp"

#include <sys/prctl.h>
#include <unistd.h>

namespace greet {
namespace {

// Every right and scope that a kernel of Landlock ABI `version` knows: a
// ruleset that names one the kernel does not know is refused.
landlock::RulesetAttributes everything_known_to(long version)
{
    landlock::RulesetAttributes handled{landlock::fs_rights_abi_1, 0, 0};
    if (version >= 2) {
        handled.handled_access_fs |= landlock::fs_refer;
    }
    if (version >= 3) {
        handled.handled_access_fs |= landlock::fs_truncate;
    }
    if (version >= 4) {
        handled.handled_access_net = landlock::net_bind_tcp | landlock::net_connect_tcp;
    }
    if (version >= 5) {
        handled.handled_access_fs |= landlock::fs_ioctl_dev;
    }
    if (version >= 6) {
        handled.scoped = landlock::scope_abstract_unix_socket | landlock::scope_signal;
    }
    return handled;
}

// The C libraries have no wrappers for Landlock's system calls.
long landlock_version()
{
    return ::syscall(landlock::create_ruleset_call, nullptr, 0, landlock::create_ruleset_version);
}

int create_ruleset(const landlock::RulesetAttributes &handled)
{
    return static_cast<int>(::syscall(landlock::create_ruleset_call, &handled, sizeof handled, 0U));
}

bool restrict_self(int ruleset)
{
    const bool restricted = ::syscall(landlock::restrict_self_call, ruleset, 0U) == 0;
    (void)::close(ruleset); // greet's own, read by no one; the restriction holds without it
    return restricted;
}

} // namespace

bool confine()
{
    // Landlock asks for it of an unprivileged process; it also keeps any
    // program greet could be made to run from gaining privileges. Where it
    // is refused, the Landlock steps are tried all the same: a greet that
    // holds CAP_SYS_ADMIN is confined without it.
    (void)::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    const long version = landlock_version();
    if (version < 1) {
        return false;
    }
    const int ruleset = create_ruleset(everything_known_to(version));
    return ruleset >= 0 && restrict_self(ruleset);
}

} // namespace greet
