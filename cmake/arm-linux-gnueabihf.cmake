# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Builds greet for Linux on 32-bit ARM with hardware floating point
# (Debian's armhf: ARMv7, Thumb-2 code) with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(greet_target armhf)
set(greet_cross_triple arm-linux-gnueabihf)
set(greet_multiarch arm-linux-gnueabihf)
set(greet_qemu arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
