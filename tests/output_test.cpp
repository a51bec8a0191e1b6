// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Standard output that is non-blocking, as another program sharing it may
// have left it: greet waits for room rather than lose the greeting.

#include "run_greet.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <thread>

namespace greet_test {
namespace {

// Fills a non-blocking pipe until it takes no more, and returns what it
// took.
std::string fill(int write_end)
{
    const std::string chunk(4096, 'f');
    std::string written;
    for (;;) {
        const ssize_t n = ::write(write_end, chunk.data(), chunk.size());
        if (n < 0) {
            EXPECT_EQ(errno, EAGAIN);
            return written;
        }
        written.append(chunk, 0, static_cast<std::size_t>(n));
    }
}

struct Written {
    Outcome outcome;
    std::string filler; // what was in the pipe before greet wrote
    std::string shown;  // all that came out of the pipe
    int flags_after = 0;
};

// greet writing to a non-blocking pipe, full until greet waits for room
// when `full`, run under `launcher`.
Written greet_into_nonblocking_pipe(bool full, const std::vector<std::string> &launcher)
{
    InputStream input{InputKind::pipe};
    input.write("Ada rest\n");
    input.close_writing_end();
    std::array<int, 2> output{};
    EXPECT_EQ(::pipe2(output.data(), O_CLOEXEC), 0);
    EXPECT_EQ(::fcntl(output[1], F_SETFL, ::fcntl(output[1], F_GETFL) | O_NONBLOCK), 0);
    Written written;
    if (full) {
        written.filler = fill(output[1]);
    }
    RunningGreet greet{spawn_greet(input.reading_end(), output[1], STDERR_FILENO, {}, false, launcher)};
    if (full) {
        wait_until_greet_waits(greet.pid()); // the output stays full until greet waits
    }
    std::thread reader{[&output, &written] { written.shown = read_to_end(output[0]); }};
    written.outcome = greet.wait();
    written.flags_after = ::fcntl(output[1], F_GETFL);
    ::close(output[1]);
    reader.join();
    ::close(output[0]);
    EXPECT_EQ(input.read_rest(), " rest\n");
    return written;
}

void expect_waits_for_room(bool full, const std::vector<std::string> &launcher = {})
{
    SCOPED_TRACE(std::string{full ? "full until greet waits, then drained" : "with room"} +
                 (launcher.empty() ? "" : ", poll and select refused"));
    const Written written = greet_into_nonblocking_pipe(full, launcher);
    EXPECT_FALSE(written.outcome.killed_after_hang_limit);
    EXPECT_EQ(written.outcome.exit_status, 0);
    // The filler is far too long to show in a failure.
    EXPECT_TRUE(written.shown.starts_with(written.filler)) << "the bytes already in the pipe were changed";
    EXPECT_EQ(written.shown.substr(std::min(written.filler.size(), written.shown.size())), greeting("Ada"));
    // The flag is shared with whoever else holds the output.
    EXPECT_EQ(written.flags_after & O_NONBLOCK, O_NONBLOCK) << "greet changed its output's flags";
}

// Where a seccomp profile refuses poll and select alike, greet pauses and
// writes again until there is room.
TEST(Output, WaitsForRoomInANonBlockingPipe)
{
    expect_waits_for_room(false);
    expect_waits_for_room(true);
    expect_waits_for_room(true, failing_call(std::string{wait_calls} + ",select,pselect6:error=EPERM"));
}

} // namespace
} // namespace greet_test
