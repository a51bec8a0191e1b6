#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Debian's own checker accepts the package: no tag at warning level or above.
# usage: lintian_test.sh PACKAGE_DIR    (as build_package.sh leaves it)
set -eu
package=$(find "$1" -maxdepth 1 -name 'greet_*.deb')
# --pedantic shows every tag, so that the log tells what there is; only
# errors and warnings fail.
lintian --fail-on error,warning -I -E --pedantic "$package"
