# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Builds greet for Linux on 64-bit RISC-V (Debian's riscv64, a release
# architecture from Debian 13 on) with Debian 12's cross compiler. Debian 12
# has no musl for it: packaging/install-dependencies cross unpacks Debian
# 13's musl-dev under /var/cache/greet, and the build takes musl from there.
# Nor has it a GoogleTest that links with GCC 12's libstdc++ for riscv64:
# the scanner's tests build GoogleTest from the sources Debian's googletest
# package ships.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(greet_target riscv64)
set(greet_cross_triple riscv64-linux-gnu)
set(greet_multiarch riscv64-linux-gnu)
set(greet_qemu riscv64)
set(GREET_MUSL_PACKAGE_FILE /var/cache/greet/musl-dev_riscv64/musl-dev.deb)
set(GREET_MUSL_START_FILE_WITHOUT_DEBUG ON)
set(GREET_GOOGLETEST_SOURCE_DIR /usr/src/googletest)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
