# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Builds greet for Linux on aarch64 (Debian's arm64) with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(greet_target aarch64)
set(greet_cross_triple aarch64-linux-gnu)
set(greet_multiarch aarch64-linux-gnu)
set(greet_qemu aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
