#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# The tarball alone (cpack's External generator, without the Debian package
# that makes the release folder first) into a release folder that does not
# exist yet: the folder is made, and holds the tarball and its checksum and
# nothing else, none of the External generator's metadata.
# usage: tarball_alone_test.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -G External -B "$work/release" >"$work/log" 2>&1; then
    cat "$work/log"
    echo "cpack's External generator alone fails into a folder that does not exist yet"
    exit 1
fi
# Exactly the tarball and its checksum file, by name: a pattern's * would
# also span the spaces between names.
held=$(find "$work/release" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
tarball=$(find "$work/release" -mindepth 1 -maxdepth 1 -name 'greet-*-linux-musl*.tar.gz' -printf '%f\n')
case $tarball in
*[![:graph:]]* | "")
    echo "the release folder holds no tarball, or more than one: $held"
    exit 1
    ;;
esac
if [ "$held" != "$tarball $tarball.sha256 " ]; then
    echo "the release folder holds: $held"
    exit 1
fi
