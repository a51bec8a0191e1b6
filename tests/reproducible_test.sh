#!/bin/sh
# SPDX-License-Identifier: MIT
# Two copies of the same sources, in folders of different names, build the
# same greet, the same Debian package and the same tarball and checksum
# byte for byte, and no build path ends up in the program.
# usage: reproducible_test.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first=$work/first
second=$work/a-second-folder/with-a-longer-name

# The files git knows of or would take, and the history that dates the
# package, without any build already in the tree.
copy_sources() {
    mkdir -p "$1"
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard) |
        (cd "$source_dir" && xargs -0 cp --parents -t "$1")
    cp -a "$source_dir/.git" "$1/.git"
}

build_package() {
    (
        cd "$1"
        cmake --preset release -DBUILD_TESTING=OFF >/dev/null
        cmake --build --preset release >/dev/null
        cpack --preset release >/dev/null
    )
}

for copy in "$first" "$second"; do
    copy_sources "$copy"
    build_package "$copy"
done

status=0
cmp "$first/build/release/greet" "$second/build/release/greet" || status=1
cmp "$first/build/release/package/greet_"*.deb "$second/build/release/package/greet_"*.deb || status=1
for made in tar.gz tar.gz.sha256; do
    cmp "$first/build/release/package/greet-"*".$made" "$second/build/release/package/greet-"*".$made" || status=1
done

dpkg-deb --extract "$first/build/release/package/greet_"*.deb "$work/root"
for program in "$first/build/release/greet" "$work/root/usr/bin/greet"; do
    if grep -q -F -e "$first" -e "$work" "$program"; then
        echo "a build path is in $program"
        status=1
    fi
done
exit "$status"
