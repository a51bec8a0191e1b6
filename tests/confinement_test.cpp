// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// greet confines itself before it reads: a probe confined by greet's own
// code is refused what an intruder would try (open, create, truncate,
// execute, connect, signal) at every Landlock ABI that can refuse it, and
// keeps what greet does on the descriptors it holds; greet waits for its
// word confined; and where the kernel or the environment refuses the
// confinement, it greets as it would without it.

#include "run_greet.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace greet_test {
namespace {

using child_process::Fd;

// The running kernel's Landlock ABI version; below 1 where it has none.
long landlock_abi()
{
    constexpr unsigned ask_for_version = 1U << 0U;
    return ::syscall(SYS_landlock_create_ruleset, nullptr, 0, ask_for_version);
}

// The probe's two lines: how the confinement went, and the call's result.
struct ProbeReport {
    std::string confinement;
    std::string result;
};

// Runs the probe with `arguments`, under `launcher` if given.
ProbeReport run_probe(const std::vector<std::string> &arguments, int input = -1,
                      const std::vector<std::string> &launcher = {})
{
    std::vector<std::string> command = launcher;
    command.emplace_back(CONFINED_PROBE_PATH);
    command.insert(command.end(), arguments.begin(), arguments.end());
    const Fd out = temporary_file();
    const Fd none{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    const std::array<int, 3> standard = {input >= 0 ? input : none.get(), out.get(), STDERR_FILENO};
    RunningGreet probe{child_process::spawn(command, standard)};
    const Outcome outcome = probe.wait();
    EXPECT_EQ(outcome.exit_status, 0);
    ::lseek(out.get(), 0, SEEK_SET);
    std::string text = read_to_end(out.get());
    const std::size_t end_of_first = text.find('\n');
    if (end_of_first == std::string::npos) {
        return {text, ""};
    }
    std::string second = text.substr(end_of_first + 1);
    if (!second.empty() && second.back() == '\n') {
        second.pop_back();
    }
    return {text.substr(0, end_of_first), second};
}

// A socket the test listens on, so that a connection to it would succeed.
// Never accepted: its backlog holds every connection the rows make.
class Listener {
  public:
    Listener(int domain, const sockaddr *address, socklen_t length)
        : socket_{::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0)}
    {
        if (::bind(socket_.get(), address, length) != 0 || ::listen(socket_.get(), 64) != 0) {
            child_process::fail_system("bind or listen");
        }
    }

    [[nodiscard]] int get() const { return socket_.get(); }

  private:
    Fd socket_;
};

Listener tcp_listener()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets interface takes any address this way
    return {AF_INET, reinterpret_cast<const sockaddr *>(&address), sizeof address};
}

std::string port_of(const Listener &listener)
{
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets interface takes any address this way
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        child_process::fail_system("getsockname");
    }
    return std::to_string(ntohs(bound.sin_port));
}

Listener abstract_listener(const std::string &name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(&address.sun_path[1], name.data(), name.size()); // the leading zero byte makes it abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets interface takes any address this way
    return {AF_UNIX, reinterpret_cast<const sockaddr *>(&address), length};
}

bool is_refusal(const std::string &result)
{
    return result.starts_with(std::to_string(EACCES) + " ") || result.starts_with(std::to_string(EPERM) + " ");
}

struct IntruderCase {
    const char *label;
    long abi_needed; // the Landlock ABI version that can refuse it
    std::vector<std::string> action;
    std::string unconfined; // what the same action gives without the confinement
};

// A kernel that answers the version query with `abi`, whatever it speaks.
std::vector<std::string> kernel_of_abi(long abi)
{
    return failing_call("landlock_create_ruleset:retval=" + std::to_string(abi) + ":when=1");
}

// The row's action refused by the confinement: no file created, the
// process outside still running.
void expect_refused(const ProbeReport &confined, const std::string &created, const RunningGreet &outsider)
{
    EXPECT_TRUE(is_refusal(confined.result)) << "not refused: " << confined.result;
    EXPECT_FALSE(std::filesystem::exists(created)) << "a file was created";
    EXPECT_TRUE(outsider.still_running()) << "the process outside was signalled";
}

// Where `abi` can refuse the row's action, it is refused once confined,
// and works without the confinement, so that it is the confinement that
// refuses it; where it cannot, the action works confined too. The control
// comes last: it creates the file, removed again, and ends the process
// outside, whose row is the last of each ABI's.
void expect_refused_where_abi_can(long abi, const IntruderCase &c, const std::string &created,
                                  const RunningGreet &outsider)
{
    SCOPED_TRACE(c.label);
    const ProbeReport confined = run_probe(c.action, -1, kernel_of_abi(abi));
    EXPECT_EQ(confined.confinement, "confined");
    if (abi >= c.abi_needed) {
        expect_refused(confined, created, outsider);
    } else {
        EXPECT_EQ(confined.result, c.unconfined) << "refused by a ruleset that cannot refuse it";
    }
    std::filesystem::remove(created);
    std::vector<std::string> control{"--unconfined"};
    control.insert(control.end(), c.action.begin(), c.action.end());
    EXPECT_EQ(run_probe(control).result, c.unconfined) << "the row does not work even without the confinement";
    std::filesystem::remove(created);
}

// What an intruder in greet would try, each refused by every Landlock ABI
// that can refuse it, from the first to the running kernel's, each faked in
// turn: greet asks for every right its kernel knows, and no more.
TEST(Confinement, RefusesWhatAnIntruderWouldTry)
{
    const long kernel_abi = landlock_abi();
    if (kernel_abi < 1) {
        GTEST_SKIP() << "this kernel has no Landlock (or it is disabled): " << std::strerror(errno);
    }
    const TemporaryDirectory directory{"greet-confined"};
    const std::string existing = directory.path() + "/existing";
    const std::string truncated = directory.path() + "/truncated";
    const std::string created = directory.path() + "/created";
    std::ofstream{existing} << "Mallory\n";
    std::ofstream{truncated} << "Mallory\n";
    const Listener tcp = tcp_listener();
    const std::string abstract_name = "greet-test-" + std::to_string(::getpid());
    const Listener abstract = abstract_listener(abstract_name);
    const Fd none{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    const std::array<int, 3> quiet = {none.get(), none.get(), none.get()};
    for (long abi = 1; abi <= kernel_abi; ++abi) {
        SCOPED_TRACE("Landlock ABI " + std::to_string(abi));
        RunningGreet outsider{child_process::spawn({"sleep", "600"}, quiet)};
        const std::vector<IntruderCase> cases = {
            {"open a file", 1, {"open", existing}, "ok"},
            {"create a file", 1, {"create", created}, "ok"},
            {"create a symbolic link", 1, {"symlink", created}, "ok"},
            {"take an ioctl of a device opened for ioctl alone",
             5,
             {"ioctl-device", "/dev/null"},
             std::to_string(ENOTTY) + " ioctl"},
            {"bind a TCP port", 4, {"bind-tcp", "0"}, "ok"},
            {"truncate a file by its path", 3, {"truncate", truncated}, "ok"},
            {"execute a program", 1, {"execute", "/bin/true"}, ""}, // true replaced the probe, and says nothing
            {"connect over TCP", 4, {"connect-tcp", port_of(tcp)}, "ok"},
            {"connect to an abstract unix socket", 6, {"connect-abstract", abstract_name}, "ok"},
            {"signal a process outside", 6, {"signal", std::to_string(outsider.pid())}, "ok"},
        };
        for (const auto &c : cases) {
            std::ofstream{truncated} << "Mallory\n";
            expect_refused_where_abi_can(abi, c, created, outsider);
        }
    }
}

// Reads, seeks, polls, selects, writes, tee, splice, vmsplice, FIONREAD and
// the pipe size: what greet does on the descriptors it opened before it
// confined itself goes on working.
TEST(Confinement, KeepsWhatGreetDoesOnTheDescriptorsItHolds)
{
    if (landlock_abi() < 1) {
        GTEST_SKIP() << "this kernel has no Landlock (or it is disabled)";
    }
    const Fd input = temporary_file();
    ASSERT_EQ(::write(input.get(), "Ada rest\n", 9), 9);
    ::lseek(input.get(), 0, SEEK_SET);
    const ProbeReport report = run_probe({"held"}, input.get());
    EXPECT_EQ(report.confinement, "confined");
    EXPECT_EQ(report.result, "ok");
}

bool greet_confines() { return GREET_CONFINES != 0 && landlock_abi() >= 1 && !greet_is_emulated(); }

std::string why_greet_does_not_confine()
{
    if (GREET_CONFINES == 0) {
        return "a sanitizer build leaves greet unconfined: its runtime opens files once greet has read";
    }
    return greet_is_emulated()
               ? under_emulation("answers the Landlock calls with ENOSYS, so that greet runs unconfined")
               : "this kernel has no Landlock (or it is disabled)";
}

// From outside: while greet waits for its word it may gain no privileges.
TEST(Confinement, GreetWaitsForItsWordUnableToGainPrivileges)
{
    // Asked for whether or not the kernel has Landlock.
    if (GREET_CONFINES == 0) {
        GTEST_SKIP() << why_greet_does_not_confine();
    }
    InputStream input{InputKind::pipe}; // nothing comes until the check is done
    const Fd out{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
    RunningGreet greet{spawn_greet(input.reading_end(), out.get(), out.get())};
    wait_until_greet_waits(greet.pid(), input.reading_end());
    std::ifstream status{"/proc/" + std::to_string(greet.pid()) + "/status"};
    std::string line;
    bool no_new_privileges = false;
    while (std::getline(status, line)) {
        no_new_privileges = no_new_privileges || line == "NoNewPrivs:\t1";
    }
    EXPECT_TRUE(no_new_privileges) << "greet may still gain privileges";
    input.close_writing_end();
    EXPECT_EQ(greet.wait().exit_status, 0);
}

// strace shows the Landlock restriction made, and made before the first
// read of standard input.
TEST(Confinement, GreetIsRestrictedBeforeItsFirstRead)
{
    if (!greet_confines()) {
        GTEST_SKIP() << why_greet_does_not_confine();
    }
    const std::string log = "/tmp/greet-confined-" + std::to_string(::getpid()) + ".strace";
    Invocation invocation;
    invocation.input = "Ada rest\n";
    invocation.launcher = {"strace", "-o", log, "-e", "trace=landlock_restrict_self,read"};
    const Outcome outcome = run_greet(invocation);
    EXPECT_EQ(outcome.out, greeting("Ada"));
    const std::string calls = read_to_end(Fd{::open(log.c_str(), O_RDONLY | O_CLOEXEC)}.get());
    ::unlink(log.c_str());
    const std::size_t restricted = calls.find("landlock_restrict_self(");
    ASSERT_NE(restricted, std::string::npos) << calls;
    EXPECT_NE(calls.find(" = 0", restricted), std::string::npos) << calls;
    const std::size_t first_read = calls.find("read(0,");
    ASSERT_NE(first_read, std::string::npos) << calls;
    EXPECT_LT(restricted, first_read) << calls;
}

// greet on "Ada rest\n" through `kind`, under `launcher`: greets Ada and
// leaves the rest for the next reader.
// Each step of the confinement refused by the kernel, whatever the reason
// (no Landlock, Landlock disabled, no descriptor left for the ruleset, the
// most layers already stacked, privileges that cannot be given up): greet
// runs as it would without Landlock, and takes the word.
TEST(Confinement, WhereTheKernelRefusesAStepGreetRunsAsWithoutIt)
{
    if (GREET_CONFINES == 0) {
        GTEST_SKIP() << why_greet_does_not_confine();
    }
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"no Landlock", "landlock_create_ruleset:error=ENOSYS"},
        {"Landlock disabled", "landlock_create_ruleset:error=EOPNOTSUPP"},
        {"no descriptor for the ruleset", "landlock_create_ruleset:error=EMFILE:when=2"},
        {"the restriction refused", "landlock_restrict_self:error=EPERM"},
        {"the most layers stacked", "landlock_restrict_self:error=E2BIG"},
        {"privileges cannot be given up", "prctl:error=EINVAL"},
    };
    for (const auto &[label, injection] : cases) {
        SCOPED_TRACE(label);
        expect_greets_ada(InputKind::regular_file, failing_call(injection));
    }
}

// An environment that refuses greet's confinement: a seccomp filter that
// answers one call with an error, or Landlock layers already stacked.
struct RefusingEnvironment {
    std::string label;
    std::vector<std::string> launcher;
    bool confined; // whether greet (the probe, for it) is confined there
};

// Whether the tests hold CAP_SYS_ADMIN, with which Landlock needs no
// promise to gain no privileges.
bool holds_system_administration()
{
    constexpr unsigned cap_sys_admin = 21;
    std::ifstream status{"/proc/self/status"};
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("CapEff:")) {
            return ((std::stoull(line.substr(7), nullptr, 16) >> cap_sys_admin) & 1U) != 0;
        }
    }
    return false;
}

std::vector<RefusingEnvironment> refusing_environments()
{
    std::vector<RefusingEnvironment> environments;
    const std::vector<std::pair<const char *, int>> errors = {
        {"EPERM", EPERM}, {"EACCES", EACCES}, {"ENOSYS", ENOSYS}, {"EINVAL", EINVAL}};
    for (const auto &[name, error] : errors) {
        const std::string number = std::to_string(error);
        // With prctl refused, greet cannot give up privileges, and Landlock
        // then confines it only where it holds CAP_SYS_ADMIN.
        for (const auto &[call, confined] :
             std::vector<std::pair<std::string, bool>>{{"landlock_create_ruleset", false},
                                                       {"landlock_add_rule", true}, // greet adds no rule
                                                       {"landlock_restrict_self", false},
                                                       {"prctl", holds_system_administration()}}) {
            environments.push_back(
                {call + " refused with " + name, {REFUSING_ENVIRONMENT_PATH, "refuse", call, number}, confined});
        }
    }
    // The kernel stacks at most 16 layers: greet's own is the last that fits
    // on 15, and is refused on 16.
    for (const auto &[layers, confined] : std::vector<std::pair<int, bool>>{{1, true}, {15, true}, {16, false}}) {
        environments.push_back({std::to_string(layers) + " Landlock layers stacked",
                                {REFUSING_ENVIRONMENT_PATH, "layers", std::to_string(layers)},
                                confined});
    }
    return environments;
}

// The probe, for greet, confined where the environment lets it be: an open
// refused then, and allowed where it is not.
void expect_confined_as_environment_allows(const RefusingEnvironment &environment)
{
    const ProbeReport report = run_probe({"open", "/dev/null"}, -1, environment.launcher);
    EXPECT_EQ(report.confinement, environment.confined ? "confined" : "not confined");
    EXPECT_EQ(is_refusal(report.result), environment.confined) << report.result;
}

// Greeted from a file and from a pipe, the rest left for the next reader;
// and, on a kernel with Landlock, confined where the environment lets it be.
void expect_greeted_in(const RefusingEnvironment &environment, bool has_landlock)
{
    SCOPED_TRACE(environment.label);
    if (has_landlock) {
        expect_confined_as_environment_allows(environment);
    }
    for (const InputKind kind : {InputKind::regular_file, InputKind::pipe}) {
        expect_greets_ada(kind, environment.launcher);
    }
}

// Container and service profiles written before Landlock existed answer its
// calls with an error; a caller may hold the most layers already. greet
// greets in every one, and is confined where the environment lets it be.
TEST(Confinement, GreetsWhereTheEnvironmentRefusesIt)
{
    const bool has_landlock = landlock_abi() >= 1;
    std::vector<std::string> skipped;
    for (const RefusingEnvironment &environment : refusing_environments()) {
        if (!has_landlock && environment.launcher[1] == "layers") {
            skipped.push_back(environment.label);
        } else {
            expect_greeted_in(environment, has_landlock);
        }
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "the other rows passed; this kernel has no Landlock to stack layers of: "
                     << testing::PrintToString(skipped);
    }
}

} // namespace
} // namespace greet_test
