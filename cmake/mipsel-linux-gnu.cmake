# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Builds greet for Linux on 32-bit little-endian MIPS (Debian's mipsel)
# with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(greet_target mipsel)
set(greet_cross_triple mipsel-linux-gnu)
set(greet_multiarch mipsel-linux-gnu)
set(greet_qemu mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
