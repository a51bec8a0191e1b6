#!/bin/sh
# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# A tar that fails while the release tarball is packed makes cpack fail,
# rather than leave gzip an empty input and so a small, valid, empty
# release whose checksum file vouches for it.
# usage: failing_tar_test.sh BUILD_DIR
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
printf '#!/bin/sh\necho "tar: failing on purpose" >&2\nexit 2\n' >"$work/bin/tar"
chmod +x "$work/bin/tar"
if PATH="$work/bin:$PATH" cpack --config "$1/CPackConfig.cmake" -B "$work/package" >"$work/log" 2>&1; then
    echo "cpack succeeded though tar failed; it made:"
    find "$work/package" -maxdepth 1 -name 'greet-*'
    exit 1
fi
grep -q 'failing on purpose' "$work/log" || {
    echo "cpack failed, but not for the failing tar:"
    cat "$work/log"
    exit 1
}
echo "cpack failed with tar"
