# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Builds greet for Linux on aarch64 (arm64) with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
