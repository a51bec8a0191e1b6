# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# What a cross build with Debian's cross compilers needs, for the target
# CMAKE_SYSTEM_PROCESSOR names; included by each target's toolchain file.
# The compiler is g++-<processor>-linux-gnu, and musl comes from musl-dev
# for the target's architecture, installed through multiarch:
# packaging/install-dependencies cross installs both.
set(CMAKE_SYSTEM_NAME Linux)
set(greet_cross_triple ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
set(CMAKE_C_COMPILER ${greet_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${greet_cross_triple}-g++)
# Where Debian keeps this target's libraries, such as its GoogleTest for the
# tests built for it.
set(CMAKE_LIBRARY_ARCHITECTURE ${greet_cross_triple})
# The tests built for the target run under qemu-user, with the loader and
# libraries of the cross compiler's own target folder (libc6-*-cross).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR}-static -L /usr/${greet_cross_triple})
