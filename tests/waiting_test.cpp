// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// While greet waits for its input, or for room in its output, it sleeps:
// where the kernel can wait, it waits there, and wakes no more than a plain
// reader would; where a seccomp profile refuses every wait (poll, select)
// and the sleeps it would pause in (nanosleep, clock_nanosleep), it sleeps
// another way, and costs next to nothing. Each case then gets its word and
// greets.

#include "run_greet.hpp"
#include "socket_pair.hpp"
#include "terminal_session.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace greet_test {
namespace {

// A seccomp profile that leaves greet no wait and none of the sleeps it
// pauses in first.
std::vector<std::string> every_wait_and_sleep_refused()
{
    return failing_call(std::string{every_wait_call} + ",nanosleep,clock_nanosleep:error=EPERM");
}

// greet, reading `in` under `launcher`, waits for input that has not come,
// sleeping as expect_sleeps_while_waiting says; once `send` has sent the
// word, it greets.
void expect_sleeps_then_greets(int in, const std::vector<std::string> &launcher, bool plain_reader_sleeps,
                               const std::function<void()> &send)
{
    const child_process::Fd out = temporary_file();
    const child_process::Fd err = temporary_file();
    RunningGreet greet{spawn_greet(in, out.get(), err.get(), {}, false, launcher)};
    wait_until_greet_waits(greet.pid());
    expect_sleeps_while_waiting(greet.pid(), plain_reader_sleeps);
    send();
    const Outcome outcome = greet.wait();
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(read_file_from_start(out.get()), greeting("Ada"));
    EXPECT_EQ(read_file_from_start(err.get()), "");
}

struct StreamWaitCase {
    const char *label;
    InputKind kind;
    bool nonblocking;
    std::vector<std::string> launcher;
    bool plain_reader_sleeps;
};

TEST(Waiting, OnAPipeFifoOrSocketGreetSleeps)
{
    const std::vector<StreamWaitCase> cases = {
        {"blocking", InputKind::pipe, false, {}, true},
        {"blocking, every wait and sleep refused", InputKind::pipe, false, every_wait_and_sleep_refused(), true},
        {"non-blocking, every wait and sleep refused", InputKind::pipe, true, every_wait_and_sleep_refused(), false},
        {"non-blocking, every wait and sleep refused", InputKind::fifo, true, every_wait_and_sleep_refused(), false},
        {"non-blocking, every wait and sleep refused", InputKind::socket, true, every_wait_and_sleep_refused(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{describe(c.kind)} + ", " + c.label);
        InputStream stream{c.kind, c.nonblocking};
        expect_sleeps_then_greets(stream.reading_end(), c.launcher, c.plain_reader_sleeps,
                                  [&stream] { stream.write("Ada rest\n"); });
    }
}

// A socket whose holder set a low-water mark (SO_RCVLOWAT) or whose options
// cannot be asked: AF_UNIX's poll and peeks ignore a mark, so greet sleeps
// in the kernel as a plain reader does; TCP wakes no reader, and its poll
// says nothing, before the mark, so nothing can wait there for less and
// greet looks on a timer that backs off. Where nothing can wait or sleep,
// greet reads or peeks asleep in the kernel, as a plain reader does. `A` is
// sent before greet starts, the rest once it waits; of records, a byte each.
struct MarkWaitCase {
    const char *label;
    SocketPair (*make)();
    std::vector<std::string> launcher;
    bool plain_reader_sleeps;
    bool records = false;
};

void expect_sleeps_on_socket_then_greets(const MarkWaitCase &c)
{
    SCOPED_TRACE(c.label);
    const SocketPair pair = c.make();
    const int mark = 100;
    if (!c.records) {
        ASSERT_EQ(::setsockopt(pair.greets.get(), SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark), 0);
    }
    ASSERT_TRUE(send_records(pair.sends.get(), {"A"}));
    // Past the mark, so that a read asleep in the kernel wakes.
    const std::vector<std::string> rest = c.records ? std::vector<std::string>{"d", "a", " ", "rest"}
                                                    : std::vector<std::string>{"da rest" + std::string(mark, '\n')};
    expect_sleeps_then_greets(pair.greets.get(), c.launcher, c.plain_reader_sleeps,
                              [&pair, &rest] { ASSERT_TRUE(send_records(pair.sends.get(), rest)); });
}

TEST(Waiting, OnAStreamWithALowWaterMarkGreetSleeps)
{
    const auto unix_stream = [] { return socket_pair(SOCK_STREAM); };
    const auto datagrams = [] { return socket_pair(SOCK_DGRAM); };
    const std::vector<MarkWaitCase> cases = {
        {"AF_UNIX stream", unix_stream, {}, true},
        {"AF_UNIX stream, every wait and sleep refused", unix_stream, every_wait_and_sleep_refused(), true},
        {"AF_UNIX stream, getsockopt refused", unix_stream, failing_call("getsockopt:error=EPERM"), true},
        {"AF_UNIX stream, getsockopt and recvmsg refused", unix_stream, failing_call("getsockopt,recvmsg:error=EPERM"),
         true},
        {"AF_UNIX stream, every wait, every sleep and getsockopt refused", unix_stream,
         nothing_can_wait_or_sleep("getsockopt"), true},
        {"datagrams, getsockopt refused", datagrams, failing_call("getsockopt:error=EPERM"), true, true},
        {"datagrams, every wait, every sleep and getsockopt refused", datagrams,
         nothing_can_wait_or_sleep("getsockopt"), true, true},
        {"TCP", tcp_connection, {}, false},
        {"TCP, every wait and sleep refused", tcp_connection, every_wait_and_sleep_refused(), false},
        {"TCP, every wait and every sleep refused", tcp_connection, nothing_can_wait_or_sleep(), true},
        {"TCP, every wait, every sleep and getsockopt refused", tcp_connection, nothing_can_wait_or_sleep("getsockopt"),
         true},
        // Nothing to wait on for the mark: a read, asleep in the kernel.
        {"TCP, every wait and recvmsg refused", tcp_connection,
         failing_call(std::string{every_wait_call} + ",recvmsg:error=EPERM"), true},
    };
    for (const auto &c : cases) {
        expect_sleeps_on_socket_then_greets(c);
    }
}

// A raw terminal with VMIN 0 answers a read with nothing while no key has
// come, blocking or not: where nothing can wait, greet reads again after a
// sleep.
TEST(Waiting, OnARawTerminalThatReturnsNothingGreetSleeps)
{
    for (const bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
        TerminalSession terminal{
            {.mode = LineMode::raw,
             .nonblocking = nonblocking,
             .min_bytes = 0,
             .launcher = [](const std::string & /*terminal*/) { return every_wait_and_sleep_refused(); }}};
        terminal.wait_until_greet_has_read_everything();
        expect_sleeps_while_waiting(terminal.greet_pid(), false);
        terminal.type("Ada rest\r");
        EXPECT_EQ(terminal.screen(answer_timeout, greeting("Ada")), greeting("Ada"));
        EXPECT_EQ(terminal.wait().exit_status, 0);
    }
}

// A full non-blocking output, every wait and sleep refused: greet sleeps
// until the reader makes room, and then writes its whole greeting.
// Fills `pipe` (non-blocking) until it takes no more; returns what it took.
std::string fill(int pipe)
{
    const std::string filler(4096, 'x');
    std::string written;
    while (::write(pipe, filler.data(), filler.size()) > 0) {
        written += filler;
    }
    if (errno != EAGAIN) {
        child_process::fail_system("write");
    }
    return written;
}

// A file holding `bytes`, its offset at the start.
child_process::Fd file_holding(const std::string &bytes)
{
    child_process::Fd file = temporary_file();
    if (::write(file.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::lseek(file.get(), 0, SEEK_SET) != 0) {
        child_process::fail_system("write");
    }
    return file;
}

TEST(Waiting, ForRoomInAFullNonBlockingOutputGreetSleeps)
{
    std::array<int, 2> output{};
    ASSERT_EQ(::pipe2(output.data(), O_CLOEXEC), 0);
    const child_process::Fd reading{output[0]};
    child_process::Fd writing{output[1]};
    ASSERT_EQ(::fcntl(writing.get(), F_SETFL, O_NONBLOCK), 0);
    const std::string written = fill(writing.get());
    const child_process::Fd in = file_holding("Ada\n");
    const child_process::Fd err = temporary_file();
    RunningGreet greet{spawn_greet(in.get(), writing.get(), err.get(), {}, false, every_wait_and_sleep_refused())};
    writing.reset(); // greet's is the only writer left: its end is the output's end
    wait_until_greet_waits(greet.pid());
    expect_sleeps_while_waiting(greet.pid(), false);
    EXPECT_EQ(read_to_end(reading.get()), written + greeting("Ada"));
    EXPECT_EQ(greet.wait().exit_status, 0);
}

} // namespace
} // namespace greet_test
