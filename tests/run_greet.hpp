// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// Runs the greet binary as a black box: given standard input bytes, arguments
// and the state of its standard streams, reports what it wrote, how it ended
// and what it left in its input for the next reader.
#pragma once

#include "child_process.hpp"

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace greet_test {

enum class InputKind {
    regular_file, // a temporary file holding the bytes; its offset is reported
    pipe,         // a pipe the harness writes the bytes into
    fifo,         // a named pipe, opened at both ends by the harness
    socket,       // one end of a stream socket pair; the harness writes the other
    packet_pipe,  // a pipe whose writer is in packet mode (O_DIRECT): each write a packet
    packet_fifo,  // a named pipe, likewise
    closed,       // descriptor 0 not open
    directory,    // a directory, which cannot be read
};

// The kinds of input that hold bytes for greet, and for a reader after it.
inline constexpr std::array readable_input_kinds = {InputKind::regular_file, InputKind::pipe,
                                                    InputKind::fifo,         InputKind::socket,
                                                    InputKind::packet_pipe,  InputKind::packet_fifo};

// The kinds a writer hands bytes through while greet runs.
inline constexpr std::array stream_input_kinds = {InputKind::pipe, InputKind::fifo, InputKind::socket,
                                                  InputKind::packet_pipe, InputKind::packet_fifo};

// Pipes and FIFOs, whose capacity greet may change.
bool is_pipe(InputKind kind);

const char *describe(InputKind kind);

// How the harness hands the bytes of a pipe, FIFO or socket over: one write
// per piece (a packet each on a packet-mode pipe).
struct Pace {
    std::vector<std::size_t> breaks; // offsets in the input where a new write starts
    // Before each write after the first, and before closing: wait until
    // greet has taken every byte written so far and sleeps waiting for more,
    // or has ended. greet then sees each piece on its own, and the end of
    // input only once it waits for more, however fast or loaded the machine.
    bool in_step_with_greet = false;
    // Between writes: a fixed pause, for the model test's random timing,
    // whose outcome must not depend on what greet has seen by then.
    std::chrono::milliseconds pause{0};
};

// One write per byte, in step with greet, so that greet sees the input grow
// a byte at a time.
Pace byte_at_a_time(std::size_t input_size);

enum class OutputKind {
    capture,     // a temporary file whose bytes are returned
    full_device, // /dev/full
    closed,      // descriptor 1 not open
    broken_pipe, // a pipe whose read end is already closed
};

struct Invocation {
    std::string input;
    InputKind input_kind = InputKind::regular_file;
    OutputKind output_kind = OutputKind::capture;
    std::vector<std::string> arguments;
    bool ignore_sigpipe = false;
    Pace pace;
    // Standard input's open file description is non-blocking (O_NONBLOCK),
    // as another program sharing it may have left it.
    bool nonblocking = false;
    // The writer of a pipe, FIFO or socket stays open until greet has ended,
    // so greet never sees the end of its input.
    bool writer_stays_open = false;
    // Pipes and FIFOs: the capacity the caller gives the pipe before greet
    // starts (0 leaves it as made); see Outcome::pipe_size for the result.
    int pipe_size = 0;
    // Runs greet under this command, such as {"prlimit", "--nofile=4:4"}.
    std::vector<std::string> launcher;
};

struct Outcome {
    std::string out;
    std::string err;
    std::optional<int> exit_status;    // set when the process exited
    std::optional<int> signal;         // set when a signal ended it
    std::optional<off_t> input_offset; // regular-file input: offset left behind
    // Input kinds that hold bytes: what the next reader gets after greet.
    std::optional<std::string> left_unread;
    bool killed_after_hang_limit = false; // greet was still running after hang_limit_seconds
    // Stream input kinds: standard input's file status flags after greet.
    std::optional<int> input_flags;
    // Pipes and FIFOs: the pipe's capacity after greet.
    std::optional<int> pipe_size;
};

// The answers by which a seccomp profile refuses a call, as greet's
// src/refusal.hpp takes them, for the tests that refuse one: each such
// test refuses with every one.
inline constexpr std::array<const char *, 4> refusal_answers = {"EPERM", "EACCES", "ENOSYS", "EINVAL"};

// How long greet may run before the harness takes it for hung and kills it.
// This bounds a wait; it is not a measure of speed.
constexpr int hang_limit_seconds = 20;

// A pipe, FIFO or stream socket: greet reads one side, the harness writes
// the other and reads back what greet left.
class InputStream {
  public:
    explicit InputStream(InputKind kind, bool nonblocking = false);
    InputStream(const InputStream &) = delete;
    InputStream &operator=(const InputStream &) = delete;
    InputStream(InputStream &&) = delete;
    InputStream &operator=(InputStream &&) = delete;
    ~InputStream();

    [[nodiscard]] int reading_end() const { return reader_; }
    // Writes `bytes` as `pace` says; `greet` is the process that reads, for
    // a pace in step with it.
    void write(const std::string &bytes, const Pace &pace = {}, pid_t greet = 0) const;
    void close_writing_end();
    // Everything left to read, up to the end the writer's closing makes,
    // waiting for it if the reading end is non-blocking.
    [[nodiscard]] std::string read_rest() const;

  private:
    int reader_ = -1;
    int writer_ = -1;
};

// Everything `fd` holds up to the end that the closing of every writer
// makes, waiting for it if `fd` is non-blocking.
std::string read_to_end(int fd);

// A temporary file, already unlinked, that goes when closed.
child_process::Fd temporary_file();

// Everything `fd`, a file, holds from its start, wherever its offset is.
std::string read_file_from_start(int fd);

// A fresh directory under /tmp, named from `prefix`, that goes with all it
// holds when this does, however the test ends.
class TemporaryDirectory {
  public:
    explicit TemporaryDirectory(const std::string &prefix);
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
    TemporaryDirectory(TemporaryDirectory &&) = delete;
    TemporaryDirectory &operator=(TemporaryDirectory &&) = delete;
    ~TemporaryDirectory();

    [[nodiscard]] const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Path of the binary under test: greet, or where a PlainReaderInPlaceOfGreet
// is alive, the plain reader.
const char *greet_path();

// While it lives, the harness runs the tests' plain reader (plain_reader.c)
// wherever it would run greet, built for this machine, so that a case can
// be run the same way through both.
class PlainReaderInPlaceOfGreet {
  public:
    PlainReaderInPlaceOfGreet();
    PlainReaderInPlaceOfGreet(const PlainReaderInPlaceOfGreet &) = delete;
    PlainReaderInPlaceOfGreet &operator=(const PlainReaderInPlaceOfGreet &) = delete;
    PlainReaderInPlaceOfGreet(PlainReaderInPlaceOfGreet &&) = delete;
    PlainReaderInPlaceOfGreet &operator=(PlainReaderInPlaceOfGreet &&) = delete;
    ~PlainReaderInPlaceOfGreet();
};

// Whether greet is built for another processor, and runs under qemu-user.
bool greet_is_emulated();

// Why a test cannot run where greet runs emulated: "greet runs under
// qemu-user for PROCESSOR, which " and `why`.
std::string under_emulation(const std::string &why);

// Whether greet can start with no descriptor to spare beyond its standard
// three (RLIMIT_NOFILE 3 or less): not in a sanitizer build, whose runtime
// needs one to load, nor under qemu-user, which needs one of its own.
bool greet_runs_without_a_spare_descriptor();
std::string why_greet_needs_a_spare_descriptor();

// Whether greet starts with open and fstat refused: only the static greet
// run by this machine's kernel opens and stats nothing before it reads; a
// sanitizer build's loader opens its libraries, and qemu-user the program.
bool greet_starts_without_open_or_fstat();
std::string why_greet_needs_open_and_fstat();

// What qemu-user does with standard input closed: its binfmt_misc handler
// is handed greet's program file open, which takes descriptor 0, so that
// greet reads its own ELF file as any reader of that descriptor would.
inline constexpr const char *closed_input_under_emulation =
    "opens greet's program file, which takes descriptor 0 when standard input is closed";

// The system calls greet's waits may be, for strace to fail: musl's poll is
// ppoll where the kernel has no poll (aarch64), and qemu-user makes ppoll
// for either.
inline constexpr const char *wait_calls = "poll,ppoll";

// Those and select's, which greet waits in where poll is refused: every
// call a wait can be.
inline constexpr const char *every_wait_call = "poll,ppoll,ppoll_time64,select,pselect6,pselect6_time64";

// Every call greet may sleep in where nothing can wait, under each name a
// target's C library gives it.
inline constexpr const char *every_sleep_call =
    "nanosleep,clock_nanosleep,clock_nanosleep_time64,rt_sigtimedwait,rt_sigtimedwait_time64";

// Starts greet with the given descriptors as its standard streams (-1 leaves
// that stream closed). The descriptors stay open in the caller.
pid_t spawn_greet(int in, int out, int err, const std::vector<std::string> &arguments = {}, bool ignore_sigpipe = false,
                  const std::vector<std::string> &launcher = {});

// `injection`, strace's -e inject= value ("lseek:error=EIO"), or a list of
// calls for -e trace=, with each call also under the other names it has
// where greet is built for a 32-bit or older target and the kernel runs it
// itself (_llseek, fcntl64, _newselect, open): every name this machine's
// strace knows, and only those (riscv64's knows neither poll nor select).
std::string every_name_of(const std::string &injection);

// strace's options that give the traced greet LeakSanitizer's other checks
// but the leak check, which cannot work in a traced process.
std::vector<std::string> strace_without_leak_check();

// A launcher whose seccomp profile leaves greet no wait and no sleep at
// all (EPERM), and refuses `more` calls too (a list, or none).
std::vector<std::string> nothing_can_wait_or_sleep(const std::string &more = "");

// `launcher` (none, or one of failing_call's) run under strace as well,
// which logs to `log` the calls named in `calls` (each under every name of
// every_name_of), with the paths of descriptors (-y), following every
// process. A launcher that is strace itself, which cannot be traced by
// another, lends its options to the one strace.
std::vector<std::string> traced(const std::vector<std::string> &launcher, const std::string &log,
                                const std::string &calls);

// The calls a profile may refuse greet, each with what it asks, for traced.
inline constexpr const char *refusable_calls =
    "tee,splice,vmsplice,fcntl,ioctl,lseek,fstat,statx,getsockopt,getsockname,recvmsg,poll,ppoll,ppoll_time64,"
    "select,pselect6,pselect6_time64,nanosleep,clock_nanosleep,clock_nanosleep_time64,rt_sigtimedwait,"
    "rt_sigtimedwait_time64";

// Of the calls strace logged, the questions refused (EPERM, EACCES or
// EINVAL) more than once, each with its count: a question is a call
// with what it asks (ioctl FIONREAD and TCGETS are two, getsockopt SO_TYPE
// and SO_PEEK_OFF are two, a peek another than a receive).
std::map<std::string, int> refused_more_than_once(const std::string &log);

// Whether strace's injection makes a call fail here with the error it
// injects (not with a 32-bit strace on a 64-bit MIPS kernel).
bool strace_injects_errors();

// A launcher that runs greet with the system calls that `injection` names
// failing on purpose (strace's -e inject= form, each call under every name
// of every_name_of), with more of strace's options, such as {"-P", path}
// for the calls on one path only. An error alone, on every call, is made as
// a container's profile makes it, by the tests' fault_injector's seccomp
// filter, with greet in its place, untraced; any other fault by strace. Where
// greet is built for another processor than the tests' (a cross build's) or
// the C library makes the socket calls named through socketcall, strace
// makes the error alone too; where strace's injection makes no call fail (a
// 32-bit strace on a 64-bit MIPS kernel), fault_injector makes every fault.
std::vector<std::string> failing_call(const std::string &injection,
                                      const std::vector<std::string> &strace_options = {});

// Whether greet asks statx of its input, as strace sees it (on the 32-bit
// targets and 64-bit MIPS, whose C library's fstat asks it first), and
// why not where it does not: where it does not, refusing it changes nothing.
bool greet_asks_statx();
std::string why_greet_asks_no_statx();

// Waits until `pid` has ended, or sleeps waiting and `input`, if given,
// holds no byte: it has taken everything written so far and waits for more.
// At most hang_limit_seconds: then the test fails, saying what the harness
// saw of greet (a greet that spins never sleeps).
void wait_until_greet_waits(pid_t pid, std::optional<int> input = std::nullopt);

// What greet, `pid` or the process it started that runs greet, has cost so
// far: its own processor time, in clock ticks, never a launcher's, and how
// often it has gone to sleep and been woken. Nothing found once greet has
// ended, or where no such process runs greet.
struct Usage {
    bool found;
    long processor_ticks;
    long wake_ups;
    bool traced; // by strace, which stops greet at every call, where it makes the refusal
};
Usage usage_of(pid_t pid);

// Watches `pid`, a greet that waits for input that does not come, for 2
// seconds once it has waited 0.3 s (a window to count in, not a measure of
// speed): greet uses at most a tenth of a processor, never counting its
// launcher's, wakes at most 5 times, as a timer that backs off would wake
// it, and where a plain reader would sleep in the kernel
// (`plain_reader_sleeps`), at most twice.
void expect_sleeps_while_waiting(pid_t pid, bool plain_reader_sleeps);

// Waits for the process, at most hang_limit_seconds, and fills in how it
// ended.
void wait_for(pid_t pid, Outcome &outcome);

Outcome run_greet(const Invocation &invocation);

// A greet the test started and still has to reap: killed, by its id, and
// reaped when the test leaves the scope without waiting for it (a failed
// assertion, say).
class RunningGreet {
  public:
    explicit RunningGreet(pid_t pid) : pid_(pid) {}
    RunningGreet(const RunningGreet &) = delete;
    RunningGreet &operator=(const RunningGreet &) = delete;
    RunningGreet(RunningGreet &&) = delete;
    RunningGreet &operator=(RunningGreet &&) = delete;
    ~RunningGreet();

    [[nodiscard]] pid_t pid() const { return pid_; }
    // Looks without reaping, so that wait() can still tell how it ended.
    [[nodiscard]] bool still_running() const;
    // Waits for greet to end, at most hang_limit_seconds, and says how.
    Outcome wait();

  private:
    pid_t pid_;
    bool reaped_ = false;
};

// greet with `input` as its standard input, which the caller made and still
// holds, so that it can look at what greet left; run under `launcher`.
// Reports what greet wrote and how it ended.
Outcome run_greet_reading(int input, const std::vector<std::string> &launcher = {});

// The same, calling `meanwhile` with greet's id while greet runs, before
// waiting for it to end: to send more once greet waits, say.
Outcome run_greet_reading(int input, const std::vector<std::string> &launcher,
                          const std::function<void(pid_t)> &meanwhile);

// What a run of greet must end with, one for every table of runs: what it
// wrote to standard output and to standard error, its exit status, and,
// where given, what it left for the next reader.
struct Expected {
    std::string out;
    std::string err;
    int exit_status = 0;
    std::optional<std::string> left = std::nullopt;
};

// The one check of a run against what it must end with: it ended by itself,
// not killed at the hang limit, and as `expected` says. `left` is what the
// next reader got, where the test takes it itself (from a FIFO's other end,
// say); the Outcome's own by default.
void expect_run(const Outcome &outcome, const Expected &expected);
void expect_run(const Outcome &outcome, const Expected &expected, const std::optional<std::string> &left);

// greet, reading "Ada rest\n" through `kind` under `launcher`, greets Ada,
// says nothing, ends with status 0 and leaves " rest\n".
void expect_greets_ada(InputKind kind, const std::vector<std::string> &launcher);

// The line greet writes for `name`.
std::string greeting(const std::string &name);

// The C library's description of `error`, as strerror words it in greet,
// which may be linked with another C library than the tests.
std::string error_description(int error);

// The line greet writes on standard error when a read or write (`what`)
// fails with `error`, in the words of the C library greet is linked with.
std::string diagnostic(const std::string &what, int error);

} // namespace greet_test
