# SPDX-License-Identifier: MIT
# Run by cpack's External generator once it has staged the install under
# CPACK_TEMPORARY_DIRECTORY: packs the release tarball, the same bytes from
# the same sources whoever builds it and wherever, and writes its SHA-256
# checksum beside it in the form `sha256sum -c` reads.
#
# The tar options make the archive depend on the files' contents alone:
# names in a fixed order, owner and group root, modes without the builder's
# umask, every time that of SOURCE_DATE_EPOCH (set by
# cpack_project_config.cmake), and GNU headers, which hold no access or
# change times. gzip -n leaves the file name and time out of its header.
set(top ${CPACK_GREET_ARCHIVE_NAME})
set(archive ${CPACK_TEMPORARY_DIRECTORY}/${top}.tar.gz)
execute_process(
    COMMAND tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mode=go-w,a+rX
            "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --directory=${CPACK_TEMPORARY_DIRECTORY} ${top}
    COMMAND ${CPACK_GREET_GZIP} -9n
    OUTPUT_FILE ${archive}
    COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${archive} digest)
file(WRITE ${archive}.sha256 "${digest}  ${top}.tar.gz\n")
set(CPACK_EXTERNAL_BUILT_PACKAGES ${archive} ${archive}.sha256)
