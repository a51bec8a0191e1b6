#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Two copies of the same sources, in folders of different names, build the
# same greet, the same Debian package and the same tarball and checksum
# byte for byte, and no build path ends up in the program or the release
# folder, which holds the release artifacts alone. The first copy
# is built as the test runs, under umask 022; the second under umask 077,
# and, where the test runs as root, by another user (nobody), who does not
# own the copy and only its build folder, as when building someone else's
# checkout.
# usage: reproducible_test.sh SOURCE_DIR PRESET    (release, release-aarch64, ...)
# Exits 77, which ctest reports as skipped, after comparing, where the test
# is not root and so cannot build as another user.
set -eu
source_dir=$1
preset=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
first=$work/first
second=$work/a-second-folder/with-a-longer-name
other_user=65534

# The files git knows of or would take, and the history that dates the
# package, without any build already in the tree.
copy_sources() {
    mkdir -p "$1"
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard) |
        (cd "$source_dir" && xargs -0 cp --parents -t "$1")
    cp -a "$source_dir/.git" "$1/.git"
}

build_commands="cmake --preset $preset -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build --preset $preset >/dev/null && cpack --preset $preset >/dev/null"

build_package() {
    (cd "$1" && sh -c "$build_commands")
}

copy_sources "$first"
(umask 022 && build_package "$first")

copy_sources "$second"
if [ "$(id -u)" -eq 0 ]; then
    mkdir "$second/build" "$work/home"
    chown "$other_user:$other_user" "$second/build" "$work/home"
    HOME=$work/home setpriv --reuid="$other_user" --regid="$other_user" --clear-groups \
        sh -c "umask 077 && cd '$second' && $build_commands"
else
    (umask 077 && build_package "$second")
fi

status=0
cmp "$first/build/$preset/greet" "$second/build/$preset/greet" || status=1
cmp "$first/build/$preset/package/greet_"*.deb "$second/build/$preset/package/greet_"*.deb || status=1
for made in tar.gz tar.gz.sha256; do
    cmp "$first/build/$preset/package/greet-"*".$made" "$second/build/$preset/package/greet-"*".$made" || status=1
done

# The release folder holds the release artifacts and the tarball's
# checksum, and nothing else: no metadata naming the builder's paths, no
# staging of CPack's.
for copy in "$first" "$second"; do
    held=$(find "$copy/build/$preset/package" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
    case $held in
    "greet-"*"-linux-musl"*".tar.gz greet-"*"-linux-musl"*".tar.gz.sha256 greet_"*".deb ") ;;
    *)
        echo "the release folder holds: $held"
        status=1
        ;;
    esac
done
dpkg-deb --extract "$first/build/$preset/package/greet_"*.deb "$work/root"
for program in "$first/build/$preset/greet" "$work/root/usr/bin/greet"; do
    if grep -q -F -e "$first" -e "$work" "$program"; then
        echo "a build path is in $program"
        status=1
    fi
done
if [ "$status" -eq 0 ] && [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the builds under umask 022 and 077 matched, but the test is not root and cannot build as another user"
    exit 77
fi
exit "$status"
