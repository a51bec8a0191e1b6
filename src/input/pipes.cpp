// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "pipes.hpp"

#include "input.hpp"

#include "file_status.hpp"
#include "refusal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>

namespace greet {
namespace {

Descriptor open_null_device();

// The access mode of standard input, by which a pipe without a scratch pipe
// is read. Where fcntl is refused, it is taken to be open for reading and
// writing: read a byte at a time and checked, which is right whatever the
// mode. -1, with errno set, where it cannot be told.
int access_mode()
{
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (flags >= 0) {
        return flags & O_ACCMODE;
    }
    return is_refused(errno) ? O_RDWR : -1;
}

// Hands `use` the kind that reads a pipe without a scratch pipe, by its
// access `mode`.
template <typename Use> auto with_kind_without_scratch(int mode, Use use)
{
    switch (mode) {
    case O_RDONLY:
        return use(input_kind::ReadOnlyPipeWithoutScratch{});
    case O_RDWR:
        return use(input_kind::ReadWriteFifoWithoutScratch{});
    default:
        return use(input_kind::WriteOnlyPipe{});
    }
}

} // namespace

// tee(2) copies a pipe's bytes into another pipe without taking them, so
// greet needs a pipe of its own to look through. Without one (no
// descriptors left, say) it takes a byte at a time, as the pipe's access
// mode allows. A pipe open for writing only gets a scratch pipe like any
// other, and its tee fails as its read would.
Input pipe_input()
{
    std::array<int, 2> scratch{};
    if (::pipe2(scratch.data(), O_CLOEXEC) == 0) {
        return Input{input_kind::PipeWithScratch{Descriptor{scratch[0]}, Descriptor{scratch[1]}, open_null_device()}};
    }
    const int mode = access_mode();
    if (mode < 0) {
        return Input{input_kind::Unexaminable{errno}};
    }
    return with_kind_without_scratch(mode, [](auto kind) { return Input{kind}; });
}

namespace {

bool is_null_device(int fd)
{
    struct stat status {};
    return file_status(fd, status) && S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

// The null device, to splice the bytes taken into; none where /dev/null is
// missing or is something else (a plain file, in a chroot set up by hand),
// which must not receive the name. Opened without waiting, which the null
// device ignores, so that a FIFO in its place cannot hold greet up; and
// without becoming greet's controlling terminal, should a terminal be put
// in its place.
Descriptor open_null_device()
{
    Descriptor sink{::open("/dev/null", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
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
    const int current = ::fcntl(fd, F_GETPIPE_SZ);
    if (current >= 0 && current < size) {
        (void)::fcntl(fd, F_SETPIPE_SZ, size);
    }
}

// Reads `count` bytes out of the scratch pipe, which holds at least that
// many, each read after the last: a pipe in packet mode hands over one
// packet per read.
bool read_from_scratch(int scratch_read, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(scratch_read, input_kind::buffer.data() + done, count - done);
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

namespace input_kind {

ssize_t PipeWithScratch::look_ahead()
{
    if (tee_refused) {
        return look_ahead_without_scratch();
    }
    // Like read, tee waits while the pipe is empty and has a writer, and
    // returns 0 once it is empty for good.
    // A refusal is tee's own answer, never that of a wait for input.
    const int scratch = scratch_write.get();
    bool refused = false;
    const ssize_t n = when_input_ready([scratch, &refused] {
        const ssize_t copied = ::tee(STDIN_FILENO, scratch, buffer.size(), 0);
        refused = copied < 0 && is_refused(errno);
        return copied;
    });
    if (refused) {
        tee_refused = true;
        return look_ahead_without_scratch();
    }
    if (n <= 0) {
        return n;
    }
    // The scratch pipe was empty, so it now holds exactly these bytes.
    if (!read_from_scratch(scratch_read.get(), static_cast<std::size_t>(n))) {
        return -1;
    }
    return n;
}

// Looks ahead as the kind without a scratch pipe would, its access mode
// asked once.
ssize_t PipeWithScratch::look_ahead_without_scratch()
{
    if (access_mode_below < 0) {
        access_mode_below = access_mode();
        if (access_mode_below < 0) {
            return -1;
        }
    }
    return with_kind_without_scratch(access_mode_below, [](auto kind) { return kind.look_ahead(); });
}

bool PipeWithScratch::take(std::size_t count, std::size_t left)
{
    if (tee_refused) {
        return true; // read a byte at a time: taken as looked at
    }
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
        const ssize_t n = ::splice(STDIN_FILENO, nullptr, into, nullptr, most, 0);
        if (n < 0 && is_refused(errno)) {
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
    if (!enlarged && left == 0 && count >= default_pipe_size) {
        enlarge_pipe(STDIN_FILENO, large_pipe_size);
        enlarge_pipe(scratch_write.get(), static_cast<int>(buffer.size()));
        enlarged = true;
    }
    return true;
}

// vmsplice(2) copies out of a pipe exactly the bytes asked for and, unlike
// read, leaves the rest of a packet in place on a packet-mode pipe. Where
// it is refused, a read of a byte that would drop part of a packet fails.
ssize_t ReadOnlyPipeWithoutScratch::look_ahead()
{
    bool refused = false;
    const ssize_t n = when_input_ready([&refused] {
        iovec byte{buffer.data(), 1};
        const ssize_t copied = ::vmsplice(STDIN_FILENO, &byte, 1, 0);
        refused = copied < 0 && is_refused(errno);
        return copied;
    });
    return refused ? ReadWriteFifoWithoutScratch::look_ahead() : n;
}

bool ReadOnlyPipeWithoutScratch::take(std::size_t /*count*/, std::size_t /*left*/) { return true; }

// A read of one byte from a packet-mode pipe takes its packet out whole.
// Comparing what the pipe holds before and after the read tells whether it
// took more than the byte; should another writer add bytes meanwhile, the
// count only grows, which is no loss. The wait first makes the count before
// that of the bytes the read takes from. Where the count cannot be had
// (FIONREAD refused, or the wait refused with nothing there yet), a read of
// a buffer's worth takes a packet whole, or what is waiting: the word stays
// whole, and nothing is promised after it.
ssize_t ReadWriteFifoWithoutScratch::look_ahead()
{
    // Where the wait is refused or fails, the read below waits, or fails as
    // it would have; no pause here, which would let packets come in between
    // the wait and the count.
    (void)wait_for(STDIN_FILENO, POLLIN);
    const int before = bytes_waiting();
    if (before <= 0) {
        return read_standard_input(buffer.size());
    }
    const ssize_t n = read_standard_input(1);
    if (n <= 0) {
        return n;
    }
    const int after = bytes_waiting();
    if (after < 0) {
        return -1;
    }
    if (before - after > n) {
        errno = EMSGSIZE; // the packet was longer than the byte taken
        return -1;
    }
    return n;
}

bool ReadWriteFifoWithoutScratch::take(std::size_t /*count*/, std::size_t /*left*/) { return true; }

} // namespace input_kind
} // namespace greet
