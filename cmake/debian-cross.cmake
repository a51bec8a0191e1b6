# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# What a cross build with Debian's cross compilers needs; included by each
# target's toolchain file, which first sets:
#   CMAKE_SYSTEM_PROCESSOR  CMake's name for the processor (arm, i686, ...)
#   greet_target            the target's name in the presets and the tests
#                           (aarch64, armhf, i386, ...)
#   greet_cross_triple      Debian's cross compiler's prefix
#                           (arm-linux-gnueabihf, i686-linux-gnu, ...)
#   greet_multiarch         Debian's multiarch folder for the target
#                           (arm-linux-gnueabihf, i386-linux-gnu, ...)
#   greet_qemu              qemu-user's name for the processor, or empty
#                           where this machine's kernel runs its programs
#                           itself (i386 on x86-64)
# musl comes from musl-dev for the target's architecture, through
# multiarch: packaging/install-dependencies cross installs it with the
# compiler.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${greet_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${greet_cross_triple}-g++)
# Where Debian keeps this target's libraries, such as its GoogleTest for the
# tests built for it.
set(CMAKE_LIBRARY_ARCHITECTURE ${greet_multiarch})
# The tests built for the target run under qemu-user, with the loader and
# libraries of the cross compiler's own target folder (libc6-*-cross).
if(greet_qemu)
    set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${greet_qemu}-static -L /usr/${greet_cross_triple})
endif()
