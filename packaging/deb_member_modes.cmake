# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Run by cpack once it has made a Debian package: the package is an ar
# archive whose members (debian-binary, control.tar.gz, data.tar.gz) carry
# the modes of the files CPack wrote them from, which the builder's umask
# made. dpkg reads no member's mode, but it is part of the package's bytes,
# so each is set to 100644, as dpkg-deb writes it, whoever builds.
#
# An ar member's header is 60 bytes of text: its mode is 8 bytes at offset
# 40, its size 10 bytes at offset 48; its data follows, padded to an even
# length.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    set(mode_field ${CPACK_TEMPORARY_DIRECTORY}/ar-member-mode)
    file(WRITE ${mode_field} "100644  ")
    file(SIZE ${package} package_size)
    set(offset 8) # after "!<arch>\n"
    while(offset LESS package_size)
        file(READ ${package} header OFFSET ${offset} LIMIT 60)
        string(SUBSTRING "${header}" 48 10 member_size)
        string(STRIP "${member_size}" member_size)
        math(EXPR mode_offset "${offset} + 40")
        execute_process(COMMAND dd of=${package} bs=1 seek=${mode_offset} conv=notrunc status=none
                        INPUT_FILE ${mode_field} COMMAND_ERROR_IS_FATAL ANY)
        math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
    endwhile()
endforeach()
