# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Builds greet for Linux on 64-bit little-endian POWER (Debian's ppc64el)
# with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(greet_target ppc64el)
set(greet_cross_triple powerpc64le-linux-gnu)
set(greet_multiarch powerpc64le-linux-gnu)
set(greet_qemu ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
