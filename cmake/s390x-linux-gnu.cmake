# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Builds greet for Linux on s390x, big-endian with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(greet_target s390x)
set(greet_cross_triple s390x-linux-gnu)
set(greet_multiarch s390x-linux-gnu)
set(greet_qemu s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
