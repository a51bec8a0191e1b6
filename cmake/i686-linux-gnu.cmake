# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Builds greet for Linux on 32-bit x86 (Debian's i386) with Debian's cross
# compiler. An x86-64 kernel runs its programs itself, and the tests treat
# greet as native there. Where the kernel was built or booted without that,
# or a sandbox refuses them, packaging/install-dependencies cross registers
# qemu-user's handler for them, which then runs every i386 program: so the
# tests take greet for emulated where that handler is registered.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(greet_target i386)
set(greet_cross_triple i686-linux-gnu)
set(greet_multiarch i386-linux-gnu)
if(EXISTS /proc/sys/fs/binfmt_misc/qemu-i386)
    set(greet_qemu i386)
else()
    set(greet_qemu "")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
