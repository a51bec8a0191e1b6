# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Read by cpack as it runs. The package's file times come from
# SOURCE_DATE_EPOCH; when it is not set, they are the time of the last commit,
# or a fixed date outside a git checkout, so that the same sources always
# give the same package.
# A checkout owned by another user than the one who builds is one git
# refuses to read (safe.directory) unless told to trust it: it is trusted
# here, for this one command, as the build trusts it already by running its
# CMake code. Otherwise the date would depend on who builds.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(
        COMMAND git -c safe.directory=* -C "${CPACK_GREET_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE commit_time
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE git_status
        ERROR_QUIET)
    if(NOT git_status EQUAL 0 OR NOT commit_time MATCHES "^[0-9]+$")
        set(commit_time 1797292800) # 2026-12-15, the first release
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
endif()

# The release folder (build/<preset>/package, or cpack's -B) holds the
# release artifacts and their checksums alone. CPack stages its work in a
# folder beside it, and the metadata of the External generator, which
# names the builder's paths, stays there: the tarball's script writes the
# tarball and its checksum into the release folder itself. Read once for
# each generator, so the release folder is noted the first time.
if(NOT DEFINED CPACK_GREET_RELEASE_FOLDER)
    set(CPACK_GREET_RELEASE_FOLDER "${CPACK_PACKAGE_DIRECTORY}")
endif()
set(CPACK_PACKAGE_DIRECTORY "${CPACK_GREET_RELEASE_FOLDER}-staging")
if(CPACK_GENERATOR STREQUAL "External")
    set(CPACK_OUTPUT_FILE_PREFIX "${CPACK_PACKAGE_DIRECTORY}")
else()
    set(CPACK_OUTPUT_FILE_PREFIX "${CPACK_GREET_RELEASE_FOLDER}")
endif()

# The tarball holds one folder, named as the tarball is, with the program,
# its manual page, the license and the README; the Debian package holds
# Debian's own files instead of the last two.
if(CPACK_GENERATOR STREQUAL "External")
    set(CPACK_PACKAGING_INSTALL_PREFIX "/${CPACK_GREET_ARCHIVE_NAME}")
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${CPACK_GREET_BUILD_DIR};greet;Unspecified;/;${CPACK_GREET_BUILD_DIR};greet;license;/;${CPACK_GREET_BUILD_DIR};greet;archive;/")
endif()
