# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Builds greet for Linux on s390x (s390x) with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
