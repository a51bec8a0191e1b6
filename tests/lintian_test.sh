#!/bin/sh
# SPDX-License-Identifier: MIT
# Debian's own checker accepts the package: no tag at warning level or above.
# usage: lintian_test.sh BUILD_DIR
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$1/CPackConfig.cmake" -B "$work" >/dev/null
package=$(find "$work" -maxdepth 1 -name 'greet_*.deb')
# --pedantic shows every tag, so that the log tells what there is; only
# errors and warnings fail.
lintian --fail-on error,warning -I -E --pedantic "$package"
