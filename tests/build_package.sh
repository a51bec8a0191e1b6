#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Builds the Debian package once, into a folder of its own, for the tests
# that look at it.
# usage: build_package.sh BUILD_DIR PACKAGE_DIR
set -eu
rm -rf "$2"
cpack --config "$1/CPackConfig.cmake" -B "$2" >/dev/null
test -n "$(find "$2" -maxdepth 1 -name 'greet_*.deb')"
