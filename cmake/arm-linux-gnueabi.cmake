# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Builds greet for Linux on 32-bit ARM with software floating point
# (Debian's armel: ARMv5TE, ARM code) with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(greet_target armel)
set(greet_cross_triple arm-linux-gnueabi)
set(greet_multiarch arm-linux-gnueabi)
set(greet_qemu arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
