#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Runs the README's tarball commands as written there, in order, on the
# tarball the package fixture built: check it, install it under a prefix,
# remove it, unpack it anywhere and put it on PATH, remove that. Two words
# are changed, so that nothing outside the test's own folder is touched:
# /usr/local becomes a folder standing in for it, and ~/opt one in the
# test's folder. After each step the test checks what it did; the stand-in
# prefix's folders keep the modes and times they had.
# The README names x86-64's tarball; for another target the test reads its
# triple there, as the README tells a user of that target to.
# usage: tarball_readme_test.sh README PACKAGE_DIR MUSL_TRIPLE
set -euo pipefail
readme=$1
package_dir=$(realpath "$2")
triple=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sh blocks of the README's "Release tarball" section, one file each.
awk -v out="$work/block" '
    /^## / { in_section = ($0 == "## Release tarball") }
    in_section && /^```sh$/ { inside = 1; blocks++; next }
    /^```/ { inside = 0; next }
    in_section && inside { print > (out blocks) }' "$readme"
blocks=$(find "$work" -maxdepth 1 -name 'block*' | wc -l)
if [ "$blocks" -ne 5 ]; then
    echo "the README's Release tarball section has $blocks command blocks, not the 5 this test follows:" \
        "check, install, remove, unpack anywhere, remove"
    exit 1
fi
prefix=$work/usr-local
home=$work/home
mkdir -p "$prefix" "$home" "$work/project/build/release/package"
# The prefix's folders as an administrator may have made them: setgid and
# group-writable (Debian's old default for /usr/local), with a time of
# their own. The install and the removal leave their modes as they were,
# and the times of those they add nothing to directly.
folders="bin share share/man share/man/man1 share/doc"
untouched="share share/man"
for folder in $folders; do
    mkdir -p "$prefix/$folder"
    chmod 2775 "$prefix/$folder"
done
for folder in $untouched; do
    touch -d @1000000000 "$prefix/$folder"
done
for block in "$work"/block*; do
    sed -i -e "s|/usr/local|$prefix|g" -e "s|~/opt|$home/opt|g" -e "s|x86_64-linux-musl|$triple|g" "$block"
done
cp "$package_dir"/greet-*.tar.gz "$package_dir"/greet-*.tar.gz.sha256 "$work/project/build/release/package/"

fail() {
    echo "$1"
    exit 1
}
cd "$work/project"
# shellcheck source=/dev/null
source "$work/block1" || fail "the check failed"
# shellcheck source=/dev/null
source "$work/block2"
[ "$(echo Ada | "$prefix/bin/greet")" = "Hi, Ada. Bye." ] || fail "the greet installed under the prefix does not greet"
gzip -t "$prefix/share/man/man1/greet.1.gz"
grep -q '^MIT License$' "$prefix/share/doc/greet/LICENSE"
# shellcheck source=/dev/null
source "$work/block3"
left=$(find "$prefix" -not -type d)
[ -z "$left" ] || fail "the removal left: $left"
[ ! -e "$prefix/share/doc/greet" ] || fail "the removal left share/doc/greet"
for folder in $folders; do
    [ "$(stat -c %a "$prefix/$folder")" = 2775 ] ||
        fail "the install or removal changed the mode of $folder to $(stat -c %a "$prefix/$folder")"
done
for folder in $untouched; do
    [ "$(stat -c %Y "$prefix/$folder")" = 1000000000 ] || fail "the install or removal changed the time of $folder"
done
# shellcheck source=/dev/null
source "$work/block4"
[ "$(command -v greet)" = "$(ls -d "$home"/opt/greet-*/bin)/greet" ] || fail "greet on PATH is $(command -v greet)"
[ "$(echo Ada | greet)" = "Hi, Ada. Bye." ] || fail "the greet unpacked anywhere does not greet"
# shellcheck source=/dev/null
source "$work/block5"
[ -z "$(ls -A "$home/opt")" ] || fail "the removal left $(ls -A "$home/opt")"
echo "the README's tarball commands ran as written"
