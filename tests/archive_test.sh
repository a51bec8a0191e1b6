#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# The release tarball stands alone: unpacked into an empty folder and run
# with that folder as its root (no /lib, no /dev, no /proc), its greet
# greets a word from a pipe and from a file and leaves the rest; it carries
# the notice of the musl in greet, and no folder entries; and its checksum
# file is one that sha256sum -c and shasum -a 256 -c (which a user of
# another system may have instead) both accept.
# usage: archive_test.sh PACKAGE_DIR MUSL_PACKAGE
#   PACKAGE_DIR as build_package.sh leaves it; MUSL_PACKAGE the musl-dev
#   greet is linked with, named with its architecture (musl-dev:arm64), or
#   the file of a later release's musl-dev that the build unpacked, which
#   dpkg does not know
# Exits 77, which ctest reports as skipped, where this machine allows no
# chroot, not even in a user namespace of the test's own.
set -eu
package_dir=$1
musl_package=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
archive=$(find "$package_dir" -maxdepth 1 -name 'greet-*-linux-musl*.tar.gz')
top=$(basename "$archive" .tar.gz)

(cd "$package_dir" && sha256sum -c "$top.tar.gz.sha256" && shasum -a 256 -c "$top.tar.gz.sha256")

root=$work/root
mkdir "$root"
tar -xzf "$archive" -C "$root"
if [ "$(ls -A "$root")" != "$top" ]; then
    echo "the tarball holds more than the folder $top:"
    ls -A "$root"
    exit 1
fi
for path in bin/greet share/man/man1/greet.1.gz share/doc/greet/LICENSE share/doc/greet/README.md \
    share/doc/greet/musl-copyright; do
    test -f "$root/$top/$path" || {
        echo "the tarball has no $top/$path"
        exit 1
    }
done
# greet holds parts of musl, whose notice goes with it as musl's own package
# installs it.
if [ -f "$musl_package" ]; then
    dpkg-deb --fsys-tarfile "$musl_package" | tar -xO ./usr/share/doc/musl-dev/copyright >"$work/musl-copyright"
    musl_notice=$work/musl-copyright
else
    musl_notice=$(dpkg-query --listfiles "$musl_package" | grep '^/usr/share/doc/musl-dev/copyright$')
fi
cmp "$root/$top/share/doc/greet/musl-copyright" "$musl_notice"
# Files only: a folder entry would reset the mode and time of a folder it
# is unpacked over.
folders=$(tar -tzf "$archive" | grep '/$' || true)
if [ -n "$folders" ]; then
    printf 'the tarball holds folder entries:\n%s\n' "$folders"
    exit 1
fi

# greet in the empty root: by chroot as root, else in a user namespace
# where the test is root.
in_root() {
    chroot "$root" "/$top/bin/greet"
}
if ! in_root </dev/null >/dev/null 2>&1; then
    in_root() {
        unshare --map-root-user chroot "$root" "/$top/bin/greet"
    }
    if ! in_root </dev/null >/dev/null 2>&1; then
        echo "skipped: this machine allows neither chroot nor unshare --map-root-user with chroot"
        exit 77
    fi
fi

expected=$(printf 'Hi, Ada. Bye.\n Lovelace\nrest')
from_pipe=$(printf 'Ada Lovelace\nrest\n' | { in_root && cat; })
if [ "$from_pipe" != "$expected" ]; then
    printf 'from a pipe, got:\n%s\n' "$from_pipe"
    exit 1
fi
printf 'Ada Lovelace\nrest\n' >"$work/input"
from_file=$({ in_root && cat; } <"$work/input")
if [ "$from_file" != "$expected" ]; then
    printf 'from a file, got:\n%s\n' "$from_file"
    exit 1
fi
echo "greeted from a pipe and from a file in an empty root"
