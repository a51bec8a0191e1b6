// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "pipes.hpp"

#include "file_status.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>

namespace greet {
namespace {

Descriptor open_null_device();

} // namespace

std::optional<input_way::TeeIntoScratchPipe> tee_into_scratch_pipe()
{
    std::array<int, 2> scratch{};
    if (::pipe2(scratch.data(), O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return input_way::TeeIntoScratchPipe{Descriptor{scratch[0]}, Descriptor{scratch[1]}, open_null_device()};
}

std::optional<PipeAccess> pipe_access()
{
    const int flags = ask(Question::status_flags, [] { return ::fcntl(STDIN_FILENO, F_GETFL); });
    if (flags == -1) {
        return std::nullopt;
    }
    switch (flags == refused ? O_WRONLY : flags & O_ACCMODE) {
    case O_RDONLY:
        return PipeAccess::reading;
    case O_RDWR:
        return PipeAccess::reading_and_writing;
    default:
        return PipeAccess::other;
    }
}

namespace {

bool is_null_device(int fd)
{
    struct stat status {};
    return file_status(fd, status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

// The null device, to splice the bytes taken into; none where /dev/null is
// missing or is something else (a plain file, in a chroot set up by hand),
// which must not receive the name. Opened without waiting, which the null
// device ignores, so that a FIFO in its place cannot hold greet up; and
// without becoming greet's controlling terminal, should a terminal be put
// in its place.
Descriptor open_null_device()
{
    Descriptor sink = Descriptor::open("/dev/null", O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (sink.is_open() && !is_null_device(sink.get())) {
        return {};
    }
    return sink;
}

// A pipe holds 64 KiB unless its owner enlarges it, and greet can look at no
// more than the pipe holds.
constexpr std::size_t default_pipe_size = std::size_t{64} * 1024;
// With a larger pipe a long input goes by in fewer rounds of tee, read and
// splice, and the writer can run ahead while greet scans. 1 MiB is the most
// an unprivileged process may ask for by default (/proc/sys/fs/pipe-max-size).
constexpr int large_pipe_size = 1 << 20;

// Only the pipe's capacity changes, not what passes through it or what the
// next reader gets, and it only ever grows: a pipe its owner made larger
// stays so. Refused (the user's pipes already hold their allowance, say),
// the pipe stays as it was, which is merely slower.
void enlarge_pipe(int fd, int size)
{
    const int current = ask(Question::pipe_size, [fd] { return ::fcntl(fd, F_GETPIPE_SZ); });
    if (current >= 0 && current < size) {
        (void)ask(Question::set_pipe_size, [fd, size] { return ::fcntl(fd, F_SETPIPE_SZ, size); });
    }
}

// Reads `count` bytes out of the scratch pipe, which holds at least that
// many, each read after the last: a pipe in packet mode hands over one
// packet per read.
bool read_from_scratch(int scratch_read, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(scratch_read, input_way::buffer.data() + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false; // never 0: greet holds the writing end
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

namespace input_way {

ssize_t TeeIntoScratchPipe::look_ahead() const
{
    // Like read, tee waits while the pipe is empty and has a writer, and
    // returns 0 once it is empty for good. A refusal is tee's own answer,
    // never that of a wait for input; EINVAL is also tee's answer on a FIFO
    // open for writing only, whose read then fails as it should.
    const int scratch = scratch_write.get();
    const ssize_t n = when_input_ready(
        [scratch] { return ask(Question::tee, [scratch] { return ::tee(STDIN_FILENO, scratch, buffer.size(), 0); }); });
    if (n <= 0) {
        return n;
    }
    // The scratch pipe was empty, so it now holds exactly these bytes.
    if (!read_from_scratch(scratch_read.get(), static_cast<std::size_t>(n))) {
        return -1;
    }
    return n;
}

bool TeeIntoScratchPipe::take(std::size_t count, bool word_ended)
{
    // splice(2) from a pipe takes part of a packet and leaves the rest,
    // which a read would drop. Into the null device it hands the pipe's
    // pages over instead of copying the bytes. Without a null device the
    // bytes go into the scratch pipe, which the look-ahead emptied, and are
    // read out of it: a copy, so slower, but as exact. Where splice is
    // refused, a read takes the bytes used into the buffer, whose bytes have
    // been scanned, and on a packet-mode pipe the rest of the packet the
    // word ends in with them: the name is whole, but that rest is lost.
    const int from = scratch_read.get();
    const int into = sink.is_open() ? sink.get() : scratch_write.get();
    const bool into_scratch = !sink.is_open();
    const bool taken = move_bytes_seen(count, [from, into, into_scratch](std::size_t most) {
        const ssize_t n =
            ask(Question::splice, [into, most] { return ::splice(STDIN_FILENO, nullptr, into, nullptr, most, 0); });
        if (n == refused) {
            return ::read(STDIN_FILENO, buffer.data(), most);
        }
        return into_scratch && n > 0 && !read_from_scratch(from, static_cast<std::size_t>(n)) ? -1 : n;
    });
    if (!taken) {
        return false;
    }
    // A full pipe's worth and the word still going on or not yet begun: a
    // long input, worth the larger pipes. A name alone never gets here, and
    // leaves the pipe as it found it.
    if (!enlarged && !word_ended && count >= default_pipe_size) {
        enlarge_pipe(STDIN_FILENO, large_pipe_size);
        enlarge_pipe(scratch_write.get(), static_cast<int>(buffer.size()));
        enlarged = true;
    }
    return true;
}

// vmsplice(2) copies out of a pipe exactly the bytes asked for and, unlike
// read, leaves the rest of a packet in place on a packet-mode pipe.
ssize_t VmspliceAByte::look_ahead()
{
    return when_input_ready([] {
        return ask(Question::vmsplice, [] {
            iovec byte{buffer.data(), 1};
            return ::vmsplice(STDIN_FILENO, &byte, 1, 0);
        });
    });
}

} // namespace input_way
} // namespace greet
