#include "run_greet.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace greet_test {
namespace {

[[noreturn]] void fail_system(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Owns one descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd)
    {
        if (fd_ < 0) {
            fail_system("open");
        }
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

Fd temporary_file()
{
    std::string path = "/tmp/greet-test-XXXXXX";
    Fd fd{::mkostemp(path.data(), O_CLOEXEC)};
    ::unlink(path.c_str());
    return fd;
}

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

std::string read_file_from_start(int fd)
{
    std::string bytes;
    std::array<char, 65536> buffer{};
    off_t offset = 0;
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

} // namespace

const char *greet_path() { return GREET_PATH; }

pid_t spawn_greet(int in, int out, int err, const std::vector<std::string> &arguments, bool ignore_sigpipe)
{
    std::vector<std::string> argument_storage{greet_path()};
    argument_storage.insert(argument_storage.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    argv.reserve(argument_storage.size() + 1);
    for (auto &argument : argument_storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // posix_spawn rather than fork: copying the page tables of a harness
    // built with AddressSanitizer would cost more than running greet.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::array<int, 3> wanted = {in, out, err};
    for (int target = 0; target < 3; ++target) {
        const int source = wanted.at(static_cast<std::size_t>(target));
        if (source < 0) {
            posix_spawn_file_actions_addclose(&actions, target);
        } else {
            posix_spawn_file_actions_adddup2(&actions, source, target);
        }
    }
    // The harness must survive writing to a pipe greet no longer reads, so
    // it ignores SIGPIPE; greet inherits that unless it is reset.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        fail_system("signal");
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (!ignore_sigpipe) {
        sigset_t reset;
        sigemptyset(&reset);
        sigaddset(&reset, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &reset);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        fail_system("posix_spawn");
    }
    return pid;
}

void wait_for(pid_t pid, Outcome &outcome)
{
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

Outcome run_greet(const Invocation &invocation)
{
    Fd in;
    Pipe input_pipe;
    switch (invocation.input_kind) {
    case InputKind::regular_file:
        in = temporary_file();
        write_all(in.get(), invocation.input);
        ::lseek(in.get(), 0, SEEK_SET);
        break;
    case InputKind::pipe:
        input_pipe = make_pipe();
        in.reset(input_pipe.read_end.release());
        break;
    case InputKind::closed:
        break;
    case InputKind::directory:
        in = Fd{::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        break;
    }

    Fd out;
    switch (invocation.output_kind) {
    case OutputKind::capture:
        out = temporary_file();
        break;
    case OutputKind::full_device:
        out = Fd{::open("/dev/full", O_WRONLY | O_CLOEXEC)};
        break;
    case OutputKind::closed:
        break;
    case OutputKind::broken_pipe:
        out = std::move(make_pipe().write_end);
        break;
    }

    const Fd err = temporary_file();
    const pid_t pid = spawn_greet(in.get(), out.get(), err.get(), invocation.arguments, invocation.ignore_sigpipe);

    if (invocation.input_kind == InputKind::pipe) {
        // greet's output goes to files, so it never waits on the harness
        // while the harness waits on it to read.
        in.reset();
        write_all(input_pipe.write_end.get(), invocation.input);
        input_pipe.write_end.reset();
    }

    Outcome outcome;
    wait_for(pid, outcome);
    if (invocation.output_kind == OutputKind::capture) {
        outcome.out = read_file_from_start(out.get());
    }
    outcome.err = read_file_from_start(err.get());
    if (invocation.input_kind == InputKind::regular_file) {
        outcome.input_offset = ::lseek(in.get(), 0, SEEK_CUR);
    }
    return outcome;
}

std::string greeting(const std::string &name) { return "Hi, " + name + ". Bye.\n"; }

} // namespace greet_test
