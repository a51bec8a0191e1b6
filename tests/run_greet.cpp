// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "run_greet.hpp"

#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace greet_test {
namespace {

using child_process::fail_system;
using child_process::Fd;

void write_all(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The reader may have stopped early; that is greet's business.
            if (errno == EPIPE) {
                return;
            }
            fail_system("write");
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string read_file_from(int fd, off_t offset)
{
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            fail_system("pread");
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        offset += n;
    }
}

struct Pipe {
    Fd read_end;
    Fd write_end;
};

Pipe make_pipe()
{
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        fail_system("pipe2");
    }
    return {Fd{fds[0]}, Fd{fds[1]}};
}

Pipe make_socket_pair()
{
    std::array<int, 2> fds{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0) {
        fail_system("socketpair");
    }
    return {Fd{fds[0]}, Fd{fds[1]}};
}

// Both ends of a FIFO in a fresh directory; the name is gone once they are
// open, as it is not needed any more.
Pipe make_fifo()
{
    const TemporaryDirectory directory{"greet-fifo"};
    const std::string path = directory.path() + "/fifo";
    if (::mkfifo(path.c_str(), 0600) != 0) {
        fail_system("mkfifo");
    }
    // Opening the reading end alone would wait for a writer; without
    // waiting, it lets the writing end open at once.
    Fd read_end{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    Fd write_end{::open(path.c_str(), O_WRONLY | O_CLOEXEC)};
    if (::fcntl(read_end.get(), F_SETFL, O_RDONLY) != 0) {
        fail_system("fcntl");
    }
    return {std::move(read_end), std::move(write_end)};
}

bool is_stream(InputKind kind) { return std::ranges::find(stream_input_kinds, kind) != stream_input_kinds.end(); }

void add_status_flags(int fd, int flags)
{
    const int current = ::fcntl(fd, F_GETFL);
    if (current < 0 || ::fcntl(fd, F_SETFL, current | flags) != 0) {
        fail_system("fcntl");
    }
}

// Waits until `fd`, which may be non-blocking, has bytes or has ended.
void wait_readable(int fd)
{
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, -1) < 0 && errno != EINTR) {
        fail_system("poll");
    }
}

} // namespace

std::string read_file_from_start(int fd) { return read_file_from(fd, 0); }

const char *describe(InputKind kind)
{
    switch (kind) {
    case InputKind::regular_file:
        return "regular file";
    case InputKind::pipe:
        return "pipe";
    case InputKind::fifo:
        return "FIFO";
    case InputKind::socket:
        return "socket";
    case InputKind::packet_pipe:
        return "packet-mode pipe";
    case InputKind::packet_fifo:
        return "packet-mode FIFO";
    case InputKind::closed:
        return "closed";
    case InputKind::directory:
        return "directory";
    }
    return "?";
}

bool is_pipe(InputKind kind)
{
    return kind == InputKind::pipe || kind == InputKind::fifo || kind == InputKind::packet_pipe ||
           kind == InputKind::packet_fifo;
}

Pace byte_at_a_time(std::size_t input_size)
{
    Pace pace;
    for (std::size_t offset = 1; offset < input_size; ++offset) {
        pace.breaks.push_back(offset);
    }
    pace.in_step_with_greet = true;
    return pace;
}

InputStream::InputStream(InputKind kind, bool nonblocking)
{
    Pipe ends;
    switch (kind) {
    case InputKind::pipe:
    case InputKind::packet_pipe:
        ends = make_pipe();
        break;
    case InputKind::fifo:
    case InputKind::packet_fifo:
        ends = make_fifo();
        break;
    case InputKind::socket:
        ends = make_socket_pair();
        break;
    default:
        throw std::invalid_argument("not a stream input kind");
    }
    // Packet mode is the writer's choice: each of its writes becomes a
    // packet, which one read hands over whole, or drops the rest of.
    if (kind == InputKind::packet_pipe || kind == InputKind::packet_fifo) {
        add_status_flags(ends.write_end.get(), O_DIRECT);
    }
    if (nonblocking) {
        add_status_flags(ends.read_end.get(), O_NONBLOCK);
    }
    reader_ = ends.read_end.release();
    writer_ = ends.write_end.release();
}

InputStream::~InputStream()
{
    close_writing_end();
    ::close(reader_);
}

void InputStream::write(const std::string &bytes, const Pace &pace, pid_t greet) const
{
    std::size_t start = 0;
    for (const std::size_t end : pace.breaks) {
        write_all(writer_, bytes.substr(start, end - start));
        start = end;
        if (pace.in_step_with_greet) {
            wait_until_greet_waits(greet, reader_);
        }
        std::this_thread::sleep_for(pace.pause);
    }
    write_all(writer_, bytes.substr(start));
    if (pace.in_step_with_greet) {
        wait_until_greet_waits(greet, reader_);
    }
}

void InputStream::close_writing_end()
{
    if (writer_ >= 0) {
        ::close(writer_);
        writer_ = -1;
    }
}

std::string InputStream::read_rest() const { return read_to_end(reader_); }

std::string read_to_end(int fd)
{
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            wait_readable(fd);
            continue;
        }
        if (n < 0) {
            fail_system("read");
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

Fd temporary_file()
{
    std::string path = "/tmp/greet-test-XXXXXX";
    Fd fd{::mkostemp(path.data(), O_CLOEXEC)};
    ::unlink(path.c_str());
    return fd;
}

namespace {

// The program the harness runs as greet: greet, or the plain reader.
const char *program_under_test = GREET_PATH;

} // namespace

const char *greet_path() { return program_under_test; }

TemporaryDirectory::TemporaryDirectory(const std::string &prefix) : path_("/tmp/" + prefix + "-XXXXXX")
{
    if (::mkdtemp(path_.data()) == nullptr) {
        fail_system("mkdtemp");
    }
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored; // nothing to report to from a destructor
    std::filesystem::remove_all(path_, ignored);
}

PlainReaderInPlaceOfGreet::PlainReaderInPlaceOfGreet() { program_under_test = PLAIN_READER_PATH; }

PlainReaderInPlaceOfGreet::~PlainReaderInPlaceOfGreet() { program_under_test = GREET_PATH; }

bool greet_is_emulated() { return !std::string_view{GREET_EMULATED_PROCESSOR}.empty(); }

std::string under_emulation(const std::string &why)
{
    return std::string{"greet runs under qemu-user for "} + GREET_EMULATED_PROCESSOR + ", which " + why;
}

bool greet_runs_without_a_spare_descriptor() { return GREET_SANITIZED == 0 && !greet_is_emulated(); }

bool greet_starts_without_open_or_fstat() { return GREET_SANITIZED == 0 && !greet_is_emulated(); }

std::string why_greet_needs_open_and_fstat()
{
    return greet_is_emulated() ? under_emulation("opens and stats files of its own before greet starts")
                               : "a sanitizer build's greet opens and stats its shared libraries to start";
}

std::string why_greet_needs_a_spare_descriptor()
{
    return greet_is_emulated() ? under_emulation("needs a descriptor beyond the standard three to start (for the "
                                                 "program file its binfmt_misc handler opens)")
                               : "a sanitizer build's greet needs a descriptor to load its runtime";
}

pid_t spawn_greet(int in, int out, int err, const std::vector<std::string> &arguments, bool ignore_sigpipe,
                  const std::vector<std::string> &launcher)
{
    // Should the harness itself be killed (by ctest's timeout, say), the
    // kernel kills what it started too: die_with_parent asks for SIGKILL on
    // the death of its parent and then runs the launcher or greet in its
    // place.
    std::vector<std::string> command{DIE_WITH_PARENT_PATH, std::to_string(::getpid())};
    command.insert(command.end(), launcher.begin(), launcher.end());
    command.emplace_back(greet_path());
    command.insert(command.end(), arguments.begin(), arguments.end());
    // greet gets the three standard descriptors and no other.
    const std::array<int, 3> standard = {in, out, err};
    return child_process::spawn(command, standard, ignore_sigpipe);
}

namespace {

// Whether this machine's strace knows `call` by that name, in any of the
// personalities it traces: it refuses a filter that names one it does not
// (fcntl64 on ppc64el), so only the names it knows are given. Asked once
// per name.
bool strace_knows(const std::string &call)
{
    static std::map<std::string, bool, std::less<>> known;
    if (const auto found = known.find(call); found != known.end()) {
        return found->second;
    }
    const std::array<int, 3> none = {-1, -1, -1};
    const pid_t pid = child_process::spawn({"strace", "-o", "/dev/null", "-e", "trace=" + call, "true"}, none);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail_system("waitpid");
        }
    }
    return known[call] = WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::string every_name_of(const std::string &injection)
{
    // The names a call has on the 32-bit and older targets where it is
    // named otherwise than on x86-64 (musl's lseek is _llseek there, its
    // select _newselect, and so on). A greet that runs emulated makes its
    // emulator's calls, on this machine's names; one the kernel runs
    // itself (i386 on x86-64, or any greet on its own machine) makes its
    // own target's. A kernel without the old calls (riscv64: no poll, no
    // select) has a strace that knows no such names, and takes none.
    static const std::vector<std::pair<std::string_view, std::string_view>> other_names = {
        {"lseek", "_llseek"}, {"fcntl", "fcntl64"}, {"select", "_newselect"}, {"openat", "open"}};
    const std::size_t calls_end = injection.find(':');
    std::string named;
    const auto add_if_known = [&named](const std::string &name) {
        if (strace_knows(name)) {
            named.append(named.empty() ? "" : ",").append(name);
        }
    };
    std::istringstream each{injection.substr(0, calls_end)};
    for (std::string call; std::getline(each, call, ',');) {
        add_if_known(call);
        for (const auto &[name, other_name] : other_names) {
            if (call == name) {
                add_if_known(std::string{other_name});
            }
        }
    }
    if (named.empty()) {
        throw std::runtime_error("strace here knows none of the calls in " + injection);
    }
    return named + (calls_end == std::string::npos ? "" : injection.substr(calls_end));
}

namespace {

// What `command` writes to standard error, its other standard streams on
// the null device.
std::string error_output_of(const std::vector<std::string> &command)
{
    const child_process::Fd null{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        fail_system("pipe2");
    }
    Fd reading{ends[0]};
    Fd writing{ends[1]};
    const std::array<int, 3> standard = {null.get(), null.get(), writing.get()};
    const pid_t pid = child_process::spawn(command, standard);
    writing.reset();
    std::string said = read_to_end(reading.get());
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail_system("waitpid");
        }
    }
    return said;
}

} // namespace

bool greet_asks_statx()
{
    static const bool asks = [] {
        const std::string log = "/tmp/greet-statx-" + std::to_string(::getpid()) + ".strace";
        Invocation invocation;
        invocation.input = "Ada rest\n";
        invocation.launcher = {"strace", "-o", log, "-e", "trace=" + every_name_of("statx")};
        const Outcome outcome = run_greet(invocation);
        const std::string calls = read_to_end(Fd{::open(log.c_str(), O_RDONLY | O_CLOEXEC)}.get());
        ::unlink(log.c_str());
        return outcome.exit_status == 0 && calls.find("statx(0,") != std::string::npos;
    }();
    return asks;
}

std::string why_greet_asks_no_statx()
{
    return "strace sees no statx of greet's input here: its C library's fstat is the kernel's own call (on the "
           "64-bit targets but MIPS), or qemu-user makes another for it";
}

// Whether strace's injection makes a call fail here, with the error it
// injects: asked once, of a harmless call (uname's). A 32-bit strace on a
// 64-bit MIPS kernel writes the "no call" it injects into a 64-bit slot the
// kernel takes whole: the call is made after all, and fails with ENOSYS
// whatever error was asked. GREET_TESTS_INJECT_WITH_SECCOMP=1 takes the
// answer for no, so that the other way is tested where strace's works.
bool strace_injects_errors()
{
    static const bool injects = [] {
        const char *forced = std::getenv("GREET_TESTS_INJECT_WITH_SECCOMP");
        if (forced != nullptr && std::string_view{forced} == "1") {
            return false;
        }
        const std::string said = error_output_of(
            {"env", "LC_ALL=C", "strace", "-o", "/dev/null", "-e", "inject=uname:error=EXDEV", "uname"});
        return said.find(std::strerror(EXDEV)) != std::string::npos;
    }();
    return injects;
}

namespace {

// Whether `injection` names a socket call, where the C library makes its
// socket calls through socketcall(2) (on every processor that has it: i386,
// POWER, s390x, 32-bit MIPS), which a filter by call number cannot tell
// apart and strace can.
bool names_a_socketcall_call([[maybe_unused]] const std::string &injection)
{
#ifdef SYS_socketcall
    std::istringstream each{injection.substr(0, injection.find(':'))};
    for (std::string call; std::getline(each, call, ',');) {
        if (call == "recvmsg" || call == "getsockopt" || call == "getsockname") {
            return true;
        }
    }
#endif
    return false;
}

} // namespace

std::vector<std::string> nothing_can_wait_or_sleep(const std::string &more)
{
    return failing_call(std::string{every_wait_call} + "," + every_sleep_call + (more.empty() ? "" : "," + more) +
                        ":error=EPERM");
}

std::vector<std::string> traced(const std::vector<std::string> &launcher, const std::string &log,
                                const std::string &calls)
{
    std::vector<std::string> tracing = {"strace", "-f", "-y", "-o", log, "-e", "trace=" + every_name_of(calls)};
    const auto leak_check_off = strace_without_leak_check();
    tracing.insert(tracing.end(), leak_check_off.begin(), leak_check_off.end());
    auto inner = launcher.begin();
    if (launcher.size() > 3 && launcher.front() == "strace") {
        inner += 3; // strace -o /dev/null
    }
    tracing.insert(tracing.end(), inner, launcher.end());
    return tracing;
}

namespace {

// A logged call's name and arguments, split at the commas between them:
// strace writes each line as `PID name(arg, arg, ...) = result`.
std::pair<std::string, std::vector<std::string>> call_of(const std::string &line)
{
    const std::size_t name = line.find_first_not_of("0123456789 ");
    const std::size_t open = line.find('(', name);
    if (name == std::string::npos || open == std::string::npos) {
        return {};
    }
    std::vector<std::string> arguments;
    int depth = 0;
    std::string argument;
    for (std::size_t i = open + 1; i < line.size() && depth >= 0; ++i) {
        const char c = line[i];
        depth += (c == '(' || c == '[' || c == '{') ? 1 : ((c == ')' || c == ']' || c == '}') ? -1 : 0);
        if (depth < 0 || (depth == 0 && c == ',')) {
            arguments.push_back(argument);
            argument.clear();
        } else if (depth > 0 || c != ' ' || !argument.empty()) {
            argument += c;
        }
    }
    return {line.substr(name, open - name), arguments};
}

} // namespace

std::map<std::string, int> refused_more_than_once(const std::string &log)
{
    std::map<std::string, int> refusals;
    std::ifstream lines{log};
    for (std::string line; std::getline(lines, line);) {
        // Not ENOSYS, which a C library takes for a kernel without the call
        // and answers by itself with another, each time: musl's socket calls
        // through socketcall on the 32-bit targets, its fstat through
        // fstat64 after statx, its pipe2 through pipe and fcntl. The table
        // refuses every question with the other answers too.
        const bool refused =
            std::ranges::any_of(std::array{" EPERM ", " EACCES ", " EINVAL "}, [&line](const char *error) {
                return line.find(std::string{"= -1"} + error) != std::string::npos;
            });
        const auto [name, arguments] = call_of(line);
        if (!refused || name.empty()) {
            continue;
        }
        std::string question = name;
        if ((name.starts_with("ioctl") || name.starts_with("fcntl")) && arguments.size() > 1) {
            question += " " + arguments[1];
        } else if (name == "getsockopt" && arguments.size() > 2) {
            question += " " + arguments[2];
        } else if (name == "recvmsg" && line.find("MSG_PEEK") != std::string::npos) {
            question += " MSG_PEEK";
        }
        ++refusals[question];
    }
    std::erase_if(refusals, [](const auto &refusal) { return refusal.second < 2; });
    return refusals;
}

std::vector<std::string> failing_call(const std::string &injection, const std::vector<std::string> &strace_options)
{
    // An error alone, on every call: a container's profile, a filter with
    // no tracer and no supervisor, which costs greet what it costs there.
    // Only where greet is built for the tests' own processor: the filter
    // knows this processor's calls alone, and would see qemu-user's calls
    // for an emulated greet, or let an i386 greet's calls by, which an
    // x86-64 kernel runs by another architecture's numbers; there strace,
    // which knows both, makes it.
    const bool error_alone = strace_options.empty() && injection.find(":error=") != std::string::npos &&
                             injection.find(":when=") == std::string::npos && GREET_BUILT_ELSEWHERE == 0 &&
                             !names_a_socketcall_call(injection);
    if (error_alone || !strace_injects_errors()) {
        std::vector<std::string> launcher = {FAULT_INJECTOR_PATH, "-e", "inject=" + every_name_of(injection)};
        launcher.insert(launcher.end(), strace_options.begin(), strace_options.end());
        return launcher;
    }
    std::vector<std::string> launcher = {"strace", "-o", "/dev/null", "-e", "inject=" + every_name_of(injection)};
    launcher.insert(launcher.end(), strace_options.begin(), strace_options.end());
    const auto leak_check_off = strace_without_leak_check();
    launcher.insert(launcher.end(), leak_check_off.begin(), leak_check_off.end());
    return launcher;
}

std::vector<std::string> strace_without_leak_check()
{
    const char *sanitizer_options = std::getenv("ASAN_OPTIONS");
    return {"-E",
            std::string{"ASAN_OPTIONS="} + (sanitizer_options != nullptr ? sanitizer_options : "") + ":detect_leaks=0"};
}

namespace {

struct ProcessStatus {
    char state = 'X';
    pid_t parent = 0;
};

// From /proc/PID/stat; none once the process has been reaped.
std::optional<ProcessStatus> process_status(pid_t pid)
{
    std::ifstream file{"/proc/" + std::to_string(pid) + "/stat"};
    std::string line;
    if (!std::getline(file, line)) {
        return std::nullopt;
    }
    // The command name, in parentheses, may hold spaces and parentheses.
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields{line.substr(name_end + 1)};
    ProcessStatus status;
    fields >> status.state >> status.parent;
    return fields ? std::optional{status} : std::nullopt;
}

std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> children;
    for (const auto &entry : std::filesystem::directory_iterator{"/proc"}) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t child = std::stoi(name);
        const auto status = process_status(child);
        if (status && status->parent == pid) {
            children.push_back(child);
        }
    }
    return children;
}

bool has_ended(const std::optional<ProcessStatus> &status)
{
    return !status || status->state == 'Z' || status->state == 'X';
}

// Whether process `pid` has ended, or sleeps in a system call, waiting, with
// every process it started (strace's child, say).
bool is_waiting_or_ended(pid_t pid)
{
    const auto status = process_status(pid);
    if (has_ended(status)) {
        return true;
    }
    // 'S' is a sleep in a system call that waits, such as a read of an
    // empty pipe or poll; a process stopped by its tracer shows 't'.
    return status->state == 'S' && std::ranges::all_of(children_of(pid), is_waiting_or_ended);
}

// Every process `pid` started, and every one they started, by their ids.
std::vector<pid_t> descendants_of(pid_t pid)
{
    std::vector<pid_t> all;
    for (const pid_t child : children_of(pid)) {
        all.push_back(child);
        const auto theirs = descendants_of(child);
        all.insert(all.end(), theirs.begin(), theirs.end());
    }
    return all;
}

// Kills `pid` and everything it started, each by its own id: greet, under a
// launcher that forked it (strace), would outlive the launcher's death.
// Taken before any dies, since the orphans of one that dies are no longer
// its children.
void kill_with_all_it_started(pid_t pid)
{
    const auto started = descendants_of(pid);
    ::kill(pid, SIGKILL);
    for (const pid_t descendant : started) {
        ::kill(descendant, SIGKILL);
    }
}

// Whether the memory of process `pid` maps `file`.
bool maps_file(pid_t pid, const std::filesystem::path &file)
{
    std::ifstream maps{"/proc/" + std::to_string(pid) + "/maps"};
    const std::string path = file.string();
    std::string line;
    while (std::getline(maps, line)) {
        // The path is the line's last field.
        if (line.size() > path.size() && line.ends_with(path) && line[line.size() - path.size() - 1] == ' ') {
            return true;
        }
    }
    return false;
}

// Whether process `pid` runs the greet under test: as its program, or, for
// a greet of another processor, as the program its emulator has loaded
// (the process's program is then the emulator).
bool runs_greet(pid_t pid)
{
    const std::filesystem::path greet = std::filesystem::canonical(greet_path());
    std::error_code gone;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone) == greet) {
        return true;
    }
    return greet_is_emulated() && maps_file(pid, greet);
}

// Whether greet itself has started, as `pid` or as a process `pid` started:
// a launcher (strace, say) that has not yet started it sleeps too, and a
// greet not yet started has taken nothing.
bool greet_has_started(pid_t pid)
{
    return runs_greet(pid) || std::ranges::any_of(children_of(pid), greet_has_started);
}

// What the harness saw of `pid` when it gave up waiting: its state and its
// children's, and the bytes still waiting in its input.
std::string describe_wait(pid_t pid, int waiting)
{
    std::ostringstream seen;
    const auto status = process_status(pid);
    seen << "greet (pid " << pid << ") in state " << (status ? status->state : '?');
    if (!greet_has_started(pid)) {
        seen << ", greet itself not started";
    }
    for (const pid_t child : children_of(pid)) {
        const auto child_status = process_status(child);
        seen << ", its child " << child << " in state " << (child_status ? child_status->state : '?');
    }
    seen << ", with " << waiting << " bytes of input not taken";
    return seen.str();
}

} // namespace

void wait_until_greet_waits(pid_t pid, std::optional<int> input)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds{hang_limit_seconds};
    int waiting = 0;
    while (std::chrono::steady_clock::now() < give_up) {
        if (input && ::ioctl(*input, FIONREAD, &waiting) != 0) {
            fail_system("ioctl FIONREAD");
        }
        if (has_ended(process_status(pid)) || (waiting == 0 && greet_has_started(pid) && is_waiting_or_ended(pid))) {
            return;
        }
        // How often to look; the outcome does not depend on it.
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    // A greet that spins, or never takes what it was given, fails the test
    // at once, from whichever thread waited.
    ADD_FAILURE() << "gave up after " << hang_limit_seconds
                  << " s waiting for greet to take its input and wait: " << describe_wait(pid, waiting);
}

namespace {

// Clock ticks of processor time `pid` has used, in user and kernel mode
// (fields 14 and 15 of /proc/PID/stat); 0 once it has been reaped.
long processor_ticks(pid_t pid)
{
    std::ifstream file{"/proc/" + std::to_string(pid) + "/stat"};
    std::string line;
    if (!std::getline(file, line)) {
        return 0;
    }
    std::istringstream fields{line.substr(line.rfind(')') + 2)};
    std::string skipped;
    for (int field = 3; field < 14; ++field) {
        fields >> skipped;
    }
    long user = 0;
    long kernel = 0;
    fields >> user >> kernel;
    return user + kernel;
}

// A number from /proc/PID/status (`key` with its colon); 0 where there is
// none, as once the process has been reaped.
long status_number(pid_t pid, const std::string &key)
{
    std::ifstream file{"/proc/" + std::to_string(pid) + "/status"};
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(key)) {
            return std::stol(line.substr(key.size()));
        }
    }
    return 0;
}

// greet's own process: `pid`, or the one it started that runs greet.
std::optional<pid_t> greet_process(pid_t pid)
{
    if (runs_greet(pid)) {
        return pid;
    }
    for (const pid_t child : children_of(pid)) {
        if (const auto found = greet_process(child)) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace

Usage usage_of(pid_t pid)
{
    // greet's own time, not a launcher's: a tracer's is no measure of
    // greet, and on a slow processor it is many times greet's.
    Usage usage{false, 0, 0, false};
    if (const auto greet = greet_process(pid)) {
        usage.found = true;
        usage.processor_ticks = processor_ticks(*greet);
        // The times it has gone to sleep of its own accord, each ended by a
        // wake-up.
        usage.wake_ups = status_number(*greet, "voluntary_ctxt_switches:");
        usage.traced = status_number(*greet, "TracerPid:") != 0;
    }
    return usage;
}

void expect_sleeps_while_waiting(pid_t pid, bool plain_reader_sleeps)
{
    // Measured once greet has waited a while: a timer that backs off has
    // slowed by then.
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    constexpr std::chrono::seconds window{2};
    const Usage before = usage_of(pid);
    std::this_thread::sleep_for(window);
    const Usage after = usage_of(pid);
    ASSERT_TRUE(before.found && after.found) << "no process of greet's to measure while it waited";
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    EXPECT_LE(after.processor_ticks - before.processor_ticks, ticks_per_second * window.count() / 10)
        << "greet used more than a tenth of a processor while it waited";
    // A timer that starts at 20 ms and doubles up to a second wakes greet
    // three times in the window (after 0.62, 1.26 and 2.26 s of waiting);
    // where strace makes the refusal (see failing_call), each stops greet
    // at the entry and exit of each of its calls too.
    const long wake_ups = after.wake_ups - before.wake_ups;
    EXPECT_LE(wake_ups, after.traced ? 5 * 5 : 5) << "greet's timer did not back off";
    if (plain_reader_sleeps) {
        EXPECT_LE(wake_ups, 2) << "greet woke up while it waited, where a plain reader sleeps";
    }
}

void wait_for(pid_t pid, Outcome &outcome)
{
    // Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage, so
    // it is called through syscall.
    const Fd process{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
    pollfd ended{process.get(), POLLIN, 0};
    if (::poll(&ended, 1, hang_limit_seconds * 1000) == 0) {
        outcome.killed_after_hang_limit = true;
        kill_with_all_it_started(pid);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail_system("waitpid");
        }
    }
    if (WIFEXITED(status)) {
        outcome.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
}

namespace {

Fd output_for(OutputKind kind)
{
    switch (kind) {
    case OutputKind::capture:
        return temporary_file();
    case OutputKind::full_device:
        return Fd{::open("/dev/full", O_WRONLY | O_CLOEXEC)};
    case OutputKind::closed:
        return {};
    case OutputKind::broken_pipe:
        return std::move(make_pipe().write_end);
    }
    return {};
}

Fd input_for(const Invocation &invocation)
{
    switch (invocation.input_kind) {
    case InputKind::regular_file: {
        Fd in = temporary_file();
        write_all(in.get(), invocation.input);
        ::lseek(in.get(), 0, SEEK_SET);
        return in;
    }
    case InputKind::directory:
        return Fd{::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    default:
        return {};
    }
}

void collect_output(const Invocation &invocation, int out, int err, Outcome &outcome)
{
    if (invocation.output_kind == OutputKind::capture) {
        outcome.out = read_file_from_start(out);
    }
    outcome.err = read_file_from_start(err);
}

// greet on a pipe, FIFO or socket. The harness writes from a second thread
// while it waits, so that it can read back what greet left however much
// that is; greet's output goes to files, so it never waits on the harness.
Outcome run_greet_on_stream(const Invocation &invocation)
{
    InputStream stream{invocation.input_kind, invocation.nonblocking};
    if (invocation.pipe_size != 0 && ::fcntl(stream.reading_end(), F_SETPIPE_SZ, invocation.pipe_size) < 0) {
        fail_system("fcntl F_SETPIPE_SZ");
    }
    const Fd out = output_for(invocation.output_kind);
    const Fd err = temporary_file();
    RunningGreet greet{spawn_greet(stream.reading_end(), out.get(), err.get(), invocation.arguments,
                                   invocation.ignore_sigpipe, invocation.launcher)};
    std::thread writer{[&stream, &invocation, pid = greet.pid()] {
        stream.write(invocation.input, invocation.pace, pid);
        if (!invocation.writer_stays_open) {
            stream.close_writing_end();
        }
    }};
    Outcome outcome = greet.wait();
    outcome.input_flags = ::fcntl(stream.reading_end(), F_GETFL);
    if (is_pipe(invocation.input_kind)) {
        outcome.pipe_size = ::fcntl(stream.reading_end(), F_GETPIPE_SZ);
    }
    if (invocation.writer_stays_open) {
        writer.join();
        stream.close_writing_end();
    }
    outcome.left_unread = stream.read_rest();
    if (writer.joinable()) {
        writer.join();
    }
    collect_output(invocation, out.get(), err.get(), outcome);
    return outcome;
}

} // namespace

Outcome run_greet(const Invocation &invocation)
{
    if (is_stream(invocation.input_kind)) {
        return run_greet_on_stream(invocation);
    }
    const Fd in = input_for(invocation);
    const Fd out = output_for(invocation.output_kind);
    const Fd err = temporary_file();
    RunningGreet greet{spawn_greet(in.get(), out.get(), err.get(), invocation.arguments, invocation.ignore_sigpipe,
                                   invocation.launcher)};
    Outcome outcome = greet.wait();
    collect_output(invocation, out.get(), err.get(), outcome);
    if (invocation.input_kind == InputKind::regular_file) {
        const off_t offset = ::lseek(in.get(), 0, SEEK_CUR);
        outcome.input_offset = offset;
        outcome.left_unread = read_file_from(in.get(), offset);
    }
    return outcome;
}

RunningGreet::~RunningGreet()
{
    if (!reaped_) {
        kill_with_all_it_started(pid_);
        Outcome ignored;
        wait_for(pid_, ignored);
    }
}

bool RunningGreet::still_running() const
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

Outcome RunningGreet::wait()
{
    Outcome outcome;
    reaped_ = true; // whatever happens next, wait_for reaps it or kills it first
    wait_for(pid_, outcome);
    return outcome;
}

Outcome run_greet_reading(int input, const std::vector<std::string> &launcher)
{
    return run_greet_reading(input, launcher, [](pid_t /*greet*/) {});
}

Outcome run_greet_reading(int input, const std::vector<std::string> &launcher,
                          const std::function<void(pid_t)> &meanwhile)
{
    const Fd out = temporary_file();
    const Fd err = temporary_file();
    RunningGreet greet{spawn_greet(input, out.get(), err.get(), {}, false, launcher)};
    meanwhile(greet.pid());
    Outcome outcome = greet.wait();
    outcome.out = read_file_from_start(out.get());
    outcome.err = read_file_from_start(err.get());
    return outcome;
}

void expect_run(const Outcome &outcome, const Expected &expected)
{
    expect_run(outcome, expected, outcome.left_unread);
}

void expect_run(const Outcome &outcome, const Expected &expected, const std::optional<std::string> &left)
{
    EXPECT_FALSE(outcome.killed_after_hang_limit);
    EXPECT_EQ(outcome.out, expected.out);
    EXPECT_EQ(outcome.err, expected.err);
    EXPECT_EQ(outcome.exit_status, expected.exit_status);
    if (expected.left) {
        EXPECT_EQ(left, expected.left);
    }
}

void expect_greets_ada(InputKind kind, const std::vector<std::string> &launcher)
{
    SCOPED_TRACE(describe(kind));
    Invocation invocation;
    invocation.input = "Ada rest\n";
    invocation.input_kind = kind;
    invocation.launcher = launcher;
    expect_run(run_greet(invocation), {greeting("Ada"), "", 0, " rest\n"});
}

std::string greeting(const std::string &name) { return "Hi, " + name + ". Bye.\n"; }

std::string error_description(int error)
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        child_process::fail_system("pipe2");
    }
    const Fd reading{ends[0]};
    pid_t pid = 0;
    {
        const Fd writing{ends[1]};
        const std::array<int, 3> standard = {-1, writing.get(), STDERR_FILENO};
        pid = child_process::spawn({ERROR_DESCRIPTION_PATH, std::to_string(error)}, standard);
    }
    std::string description = read_to_end(reading.get());
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("error_description failed");
    }
    return description;
}

std::string diagnostic(const std::string &what, int error)
{
    return "greet: " + what + " error: " + error_description(error) + "\n";
}

} // namespace greet_test
