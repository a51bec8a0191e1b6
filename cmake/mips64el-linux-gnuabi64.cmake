# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Builds greet for Linux on 64-bit little-endian MIPS (Debian's mips64el)
# with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(greet_target mips64el)
set(greet_cross_triple mips64el-linux-gnuabi64)
set(greet_multiarch mips64el-linux-gnuabi64)
set(greet_qemu mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
