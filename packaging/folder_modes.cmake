# SPDX-FileCopyrightText: 2026 the greet authors
# SPDX-License-Identifier: MIT
# Run by cpack once it has staged a package's files under
# CPACK_TEMPORARY_INSTALL_DIRECTORY, before it packs them: every folder gets
# mode 0755. CPack makes some of them itself, with the builder's umask, and
# the Debian package records the folders it holds, so a build under umask
# 077 would give another package, whose folders dpkg would make readable
# by root alone. install() gives every file its mode already.
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS staged)
    if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
        file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
             WORLD_READ WORLD_EXECUTE)
    endif()
endforeach()
