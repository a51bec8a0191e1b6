// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// The parts of the kernel's Landlock interface that greet uses, declared
// here once. Debian 12's <linux/landlock.h> describes an older interface
// than current kernels speak (no network rights, no scopes, no device
// ioctl right), and the musl build sees no kernel headers at all. The
// kernel takes the ruleset's size with it and accepts a larger one as long
// as the fields it does not know are zero, so a newer layout works on every
// kernel that has Landlock. The values are the kernel's and never change.
#pragma once

#include <sys/syscall.h>

#include <cstdint>

namespace greet::landlock {

inline constexpr long create_ruleset_call = SYS_landlock_create_ruleset;
inline constexpr long restrict_self_call = SYS_landlock_restrict_self;

// Asks landlock_create_ruleset for the kernel's ABI version instead.
inline constexpr std::uint32_t create_ruleset_version = 1U << 0U;

struct RulesetAttributes {
    std::uint64_t handled_access_fs;  // ABI 1
    std::uint64_t handled_access_net; // ABI 4
    std::uint64_t scoped;             // ABI 6
};

// Filesystem rights, by the ABI version that brought them.
inline constexpr std::uint64_t fs_rights_abi_1 = (1U << 13U) - 1; // execute .. make symlink
inline constexpr std::uint64_t fs_refer = 1U << 13U;              // ABI 2
inline constexpr std::uint64_t fs_truncate = 1U << 14U;           // ABI 3
inline constexpr std::uint64_t fs_ioctl_dev = 1U << 15U;          // ABI 5

// Network rights, ABI 4.
inline constexpr std::uint64_t net_bind_tcp = 1U << 0U;
inline constexpr std::uint64_t net_connect_tcp = 1U << 1U;

// Scopes, ABI 6.
inline constexpr std::uint64_t scope_abstract_unix_socket = 1U << 0U;
inline constexpr std::uint64_t scope_signal = 1U << 1U;

} // namespace greet::landlock
