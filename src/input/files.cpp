// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "files.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace greet {

namespace {

off_t seek(off_t offset, int whence)
{
    return ask(Question::seek, [offset, whence] { return ::lseek(STDIN_FILENO, offset, whence); });
}

} // namespace

bool seeks() { return seek(0, SEEK_CUR) >= 0; }

namespace input_way {
namespace {

// Moves standard input's offset to `offset`, keeping errno.
void restore_offset(off_t offset)
{
    const int error = errno;
    (void)seek(offset, SEEK_SET); // failing, it leaves the offset no worse
    errno = error;
}

// A file opened with O_DIRECT is read in whole blocks from a block's start,
// into memory aligned to a block: the read into the buffer failed with
// EINVAL. So it reads, from the start of the block the offset is in (an
// earlier greet leaves it just after its word), into the buffer's first
// aligned block and on, then moves the bytes from the offset on to the
// buffer's start: the offset is left where a plain read of the rest would
// have left it. Any other EINVAL stands.
ssize_t read_from_block_start()
{
    const int flags = ask(Question::status_flags, [] { return ::fcntl(STDIN_FILENO, F_GETFL); });
    const off_t offset = flags >= 0 && (flags & O_DIRECT) != 0 ? seek(0, SEEK_CUR) : -1;
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    const auto into_block = static_cast<std::size_t>(offset % static_cast<off_t>(direct_alignment));
    const auto address = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::size_t to_aligned = (direct_alignment - address % direct_alignment) % direct_alignment;
    const std::size_t room = (buffer.size() - to_aligned) / direct_alignment * direct_alignment;
    if (into_block > 0 && seek(offset - static_cast<off_t>(into_block), SEEK_SET) < 0) {
        return -1;
    }
    char *const aligned = buffer.data() + to_aligned;
    const ssize_t n = when_input_ready([aligned, room] { return ::read(STDIN_FILENO, aligned, room); });
    if (n < 0 || static_cast<std::size_t>(n) <= into_block) {
        restore_offset(offset); // a failed read, or the end of the file at or before the offset
        return n < 0 ? n : 0;
    }
    const std::size_t after = static_cast<std::size_t>(n) - into_block;
    std::memmove(buffer.data(), aligned + into_block, after);
    return static_cast<ssize_t>(after);
}

} // namespace

ssize_t ReadAheadAndSeekBack::look_ahead()
{
    ssize_t n = read_standard_input(buffer.size());
    if (n < 0 && errno == EINVAL) {
        n = read_from_block_start();
    }
    looked_at = n > 0 ? static_cast<std::size_t>(n) : 0;
    return n;
}

bool ReadAheadAndSeekBack::take(std::size_t count, bool /*word_ended*/) const
{
    // A seek of zero would be a wasted system call in the usual case of a
    // chunk taken whole.
    const std::size_t left = looked_at - count;
    return left == 0 || seek(-static_cast<off_t>(left), SEEK_CUR) >= 0;
}

} // namespace input_way
} // namespace greet
