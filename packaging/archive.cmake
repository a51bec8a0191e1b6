# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Run by cpack's External generator once it has staged the install under
# CPACK_TEMPORARY_DIRECTORY: packs the release tarball, the same bytes from
# the same sources whoever builds it and wherever, and writes its SHA-256
# checksum beside it in the form `sha256sum -c` reads, both straight into
# the release folder (cpack_project_config.cmake says why).
#
# The tarball holds files only, no folder entries: unpacked over a prefix
# (`tar -x -C /usr/local`), it adds its files and changes no folder that was
# there, whose mode, owner and time a folder entry would reset. tar makes
# the folders that are missing. The tar options make the archive depend on
# the files' contents alone: names in the order given, sorted here, owner
# and group root, every time that of SOURCE_DATE_EPOCH (set by
# cpack_project_config.cmake), and GNU headers, which hold no access or
# change times. The files' modes are install()'s, whatever the umask. gzip
# -n leaves the file name and time out of its header.
set(top ${CPACK_GREET_ARCHIVE_NAME})
set(archive ${CPACK_TEMPORARY_DIRECTORY}/${top}.tar.gz)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY}/${top}/*)
list(SORT files)
# A failing tar would leave gzip an empty input, and so a small, valid and
# empty archive: any failure stops cpack instead.
execute_process(
    COMMAND tar --create --format=gnu --no-recursion --owner=0 --group=0 --numeric-owner
            "--mtime=@$ENV{SOURCE_DATE_EPOCH}" --directory=${CPACK_TEMPORARY_DIRECTORY} ${files}
    COMMAND ${CPACK_GREET_GZIP} -9n
    OUTPUT_FILE ${archive}
    COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${archive} digest)
file(MAKE_DIRECTORY ${CPACK_GREET_RELEASE_FOLDER})
file(COPY_FILE ${archive} ${CPACK_GREET_RELEASE_FOLDER}/${top}.tar.gz)
file(WRITE ${CPACK_GREET_RELEASE_FOLDER}/${top}.tar.gz.sha256 "${digest}  ${top}.tar.gz\n")
message(STATUS "the release tarball and its checksum: ${CPACK_GREET_RELEASE_FOLDER}/${top}.tar.gz{,.sha256}")
