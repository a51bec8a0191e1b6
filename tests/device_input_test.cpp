// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// greet on devices: a block device is read like a file, the offset left
// just after the word; a character device that is not a terminal is read in
// blocks, one that may be a terminal no further than the word; and every
// device and terminal mode a user has gives the word and leaves the rest.
// Each is skipped where this machine cannot provide it.

#include "terminal_session.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace greet_test {
namespace {

// A loop device backed by a temporary file, detached when done.
class LoopDevice {
  public:
    explicit LoopDevice(const std::string &contents)
    {
        std::string path = "/tmp/greet-block-XXXXXX";
        backing_ = ::mkostemp(path.data(), O_CLOEXEC);
        ::unlink(path.c_str());
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (backing_ < 0 || control < 0) {
            why_not_ = "no /dev/loop-control";
            return;
        }
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        ::close(control);
        if (number < 0) {
            why_not_ = "no free loop device";
            return;
        }
        // A block device holds whole sectors; the rest of the last one is zero.
        std::string sector_padded = contents;
        sector_padded.resize((contents.size() + 511) / 512 * 512, '\0');
        if (::pwrite(backing_, sector_padded.data(), sector_padded.size(), 0) !=
            static_cast<ssize_t>(sector_padded.size())) {
            why_not_ = "cannot write the backing file";
            return;
        }
        device_ = ::open(("/dev/loop" + std::to_string(number)).c_str(), O_RDONLY | O_CLOEXEC);
        if (device_ < 0 || ::ioctl(device_, LOOP_SET_FD, backing_) != 0) {
            why_not_ = std::string{"cannot attach a loop device: "} + std::strerror(errno);
            return;
        }
        attached_ = true;
    }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
    LoopDevice(LoopDevice &&) = delete;
    LoopDevice &operator=(LoopDevice &&) = delete;
    ~LoopDevice()
    {
        if (attached_) {
            (void)::ioctl(device_, LOOP_CLR_FD, 0);
        }
        if (device_ >= 0) {
            ::close(device_);
        }
        if (backing_ >= 0) {
            ::close(backing_);
        }
    }

    [[nodiscard]] int get() const { return device_; }
    [[nodiscard]] const std::string &why_not() const { return why_not_; }

  private:
    int backing_ = -1;
    int device_ = -1;
    bool attached_ = false;
    std::string why_not_;
};

TEST(DeviceInput, ABlockDeviceIsLeftJustAfterTheWord)
{
    const std::string contents = "Ada Lovelace\nrest\n";
    const LoopDevice device{contents};
    if (device.get() < 0 || !device.why_not().empty()) {
        GTEST_SKIP() << device.why_not();
    }
    const Outcome outcome = run_greet_reading(device.get());
    expect_run(outcome, {greeting("Ada"), "", 0});
    EXPECT_EQ(::lseek(device.get(), 0, SEEK_CUR), 3);
    // The rest of the device's last sector is zero bytes.
    EXPECT_EQ(read_to_end(device.get()).substr(0, contents.size() - 3), " Lovelace\nrest\n");
}

// The kernel's log refuses a read too small for its next record, so greet
// must read such a device in blocks, not a byte at a time.
TEST(DeviceInput, ACharacterDeviceThatIsNoTerminalIsReadInBlocks)
{
    const int log = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::array<char, 8192> record{};
    if (log < 0 || ::read(log, record.data(), record.size()) <= 0) {
        GTEST_SKIP() << "/dev/kmsg cannot be read here";
    }
    ::close(log);
    // Opened afresh, the log starts again at its oldest record.
    const int input = ::open("/dev/kmsg", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    const Outcome outcome = run_greet_reading(input);
    ::close(input);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    const std::string &shown = outcome.out;
    EXPECT_TRUE(shown.starts_with("Hi, ") && shown.ends_with(". Bye.\n") && shown.size() > greeting("").size())
        << shown;
}

// How many bytes process `pid` has read so far (/proc/PID/io's rchar); none
// once it has ended.
std::optional<long long> bytes_read_by(pid_t pid)
{
    std::ifstream io{"/proc/" + std::to_string(pid) + "/io"};
    for (std::string key; io >> key;) {
        long long value = 0;
        io >> value;
        if (key == "rchar:") {
            return value;
        }
    }
    return std::nullopt;
}

// A device whose every read fills the buffer, and whose word never ends
// (/dev/zero: zero bytes, none of them blanks), is read on, as a plain
// reader reads it, for as long as it gives: a full block is no record cut
// short. greet is stopped once it has read 4 MiB.
TEST(DeviceInput, ADeviceThatFillsEveryReadIsReadOn)
{
    const child_process::Fd input{::open("/dev/zero", O_RDONLY | O_CLOEXEC)};
    ASSERT_TRUE(input.get() >= 0);
    const child_process::Fd out = temporary_file();
    const child_process::Fd err = temporary_file();
    RunningGreet greet{spawn_greet(input.get(), out.get(), err.get())};
    constexpr long long enough = 4LL << 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{hang_limit_seconds};
    std::optional<long long> read = 0;
    while ((read = bytes_read_by(greet.pid())) && *read < enough && greet.still_running() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    EXPECT_TRUE(greet.still_running()) << "greet ended after reading " << read.value_or(-1)
                                       << " bytes: " << read_file_from_start(err.get());
    EXPECT_GE(read.value_or(0), enough) << "greet read too little before the harness's hang limit";
}

// A file holding `contents`, opened with O_DIRECT, or the reason the file
// system of the build folder refuses it. Not in /tmp, which may be a tmpfs;
// the build folder is on a disk.
std::pair<child_process::Fd, int> direct_input_file(const std::string &contents)
{
    const std::string path = "greet-direct-input";
    {
        const child_process::Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
        EXPECT_EQ(::write(file.get(), contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    }
    const int opened = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    const int why_not = errno;
    ::unlink(path.c_str());
    child_process::Fd direct;
    direct.reset(opened);
    return {std::move(direct), why_not};
}

// greets in a row on `input`, each greeting its name and leaving the offset
// where the row says.
void expect_greets_in_a_row(int input, const std::vector<std::pair<std::string, off_t>> &greets)
{
    for (const auto &[name, offset] : greets) {
        SCOPED_TRACE("greeting " + name);
        const Outcome outcome = run_greet_reading(input);
        expect_run(outcome, {greeting(name), "", 0});
        EXPECT_EQ(::lseek(input, 0, SEEK_CUR), offset);
    }
}

// A file opened with O_DIRECT is read straight into greet's buffer, which
// must be aligned for it, and from the start of a block: greets in a row
// each take their word, though each after the first starts inside a block,
// the third reading across into the next, the last finding the end there.
TEST(DeviceInput, AFileOpenedForDirectInputAndOutputIsLeftJustAfterTheWord)
{
    const std::string contents = "Ada Lovelace" + std::string(5000, ' ') + "Byron\n";
    const auto [input, why_not] = direct_input_file(contents);
    if (input.get() < 0) {
        GTEST_SKIP() << "the file system of the build folder refuses O_DIRECT: " << std::strerror(why_not);
    }
    const auto end = static_cast<off_t>(contents.size());
    expect_greets_in_a_row(input.get(), {{"Ada", 3}, {"Lovelace", 12}, {"Byron", end - 1}, {"", end}});
}

struct FailedReadCase {
    const char *label;
    int direct;        // O_DIRECT, or 0
    off_t offset;      // where the file is left before greet reads
    const char *fault; // for strace, on the file alone
    Expected expected;
};

// Runs the case on the file at `path`; the error its open failed with, if
// it did (O_DIRECT refused), else 0.
int expect_as_failed_read_case_says(const FailedReadCase &c, const std::string &path)
{
    SCOPED_TRACE(c.label);
    const child_process::Fd input{::open(path.c_str(), O_RDONLY | c.direct | O_CLOEXEC)};
    if (input.get() < 0) {
        return errno;
    }
    ::lseek(input.get(), c.offset, SEEK_SET);
    const Outcome outcome = run_greet_reading(input.get(), failing_call(c.fault, {"-P", path}));
    expect_run(outcome, c.expected);
    EXPECT_EQ(::lseek(input.get(), 0, SEEK_CUR), c.offset);
    return 0;
}

// A regular file of size 0, as every file of /proc is, may be one whose
// reads take what they read whatever its offset says (/proc/kmsg), where a
// seek back would move nothing: greet reads it as a plain reader does, and
// takes the word and the byte that ends it. The stand-in: /proc/version,
// with every lseek answered as if it had moved the offset.
TEST(DeviceInput, AFileOfSizeZeroIsReadNoFurtherThanTheWord)
{
    std::string contents;
    std::getline(std::ifstream{"/proc/version"}, contents, '\0');
    const std::size_t word_end = contents.find(' ');
    ASSERT_NE(word_end, std::string::npos) << contents;
    const child_process::Fd in{::open("/proc/version", O_RDONLY | O_CLOEXEC)};
    ASSERT_GE(in.get(), 0);
    // Only the calls on that file: an emulator that runs greet seeks in its
    // program file.
    expect_run(run_greet_reading(in.get(), failing_call("lseek:retval=0", {"-P", "/proc/version"})),
               {greeting(contents.substr(0, word_end)), "", 0});
    EXPECT_EQ(read_to_end(in.get()), contents.substr(word_end + 1));
}

// A read of a file that fails is a read error, and the offset stays where
// greet found it, though greet read again from the start of the block for a
// file opened with O_DIRECT; only that file's EINVAL is read again so. At
// the end of such a file the read again finds nothing to greet. strace
// fails the reads a file system may fail, picked out by the file's name.
TEST(DeviceInput, AFailedReadOfAFileIsAReadErrorAndLeavesTheOffset)
{
    const std::string contents = "Ada Lovelace\n";
    const auto end = static_cast<off_t>(contents.size());
    const std::vector<FailedReadCase> cases = {
        {"a plain file failing with EINVAL", 0, 3, "read:error=EINVAL:when=1", {"", diagnostic("read", EINVAL), 1}},
        {"O_DIRECT, the read again from the block's start failing",
         O_DIRECT,
         3,
         "read:error=EIO:when=2",
         {"", diagnostic("read", EIO), 1}},
        {"O_DIRECT at the file's end, failing with EINVAL",
         O_DIRECT,
         end,
         "read:error=EINVAL:when=1",
         {greeting(""), "", 0}},
    };
    const std::string path = std::filesystem::absolute("greet-failing-input-" + std::to_string(::getpid()));
    std::ofstream{path} << contents;
    int refused = 0;
    for (const auto &c : cases) {
        refused = expect_as_failed_read_case_says(c, path);
        if (refused != 0) {
            break;
        }
    }
    ::unlink(path.c_str());
    if (refused != 0) {
        GTEST_SKIP() << "the file system of the build folder refuses O_DIRECT: " << std::strerror(refused);
    }
}

// What one row of the device table saw: greet's output and status, and
// what the next reader of the device gets.
struct Seen {
    std::string out;
    std::string err;
    std::optional<int> exit_status;
    std::string left;
};

struct DeviceRow {
    std::string label;
    std::function<Seen()> run;
    std::optional<std::string> name; // none: any word will do
    std::optional<std::string> left; // none: the device keeps nothing to compare
};

Seen on_device_file(const char *path)
{
    const child_process::Fd input{::open(path, O_RDONLY | O_CLOEXEC)};
    const Outcome outcome = run_greet_reading(input.get());
    return {outcome.out, outcome.err, outcome.exit_status, {}};
}

enum class When { before_greet_starts, once_greet_waits };

// greet on the slave side of a terminal set as `settings` says, `parts`
// typed on the master side one by one, each once greet has read everything
// before it and waits.
Seen on_terminal_in_parts(TerminalSettings settings, const std::vector<std::string> &parts)
{
    settings.output_to_file = true;
    TerminalSession terminal{settings};
    for (const auto &part : parts) {
        terminal.wait_until_greet_has_read_everything();
        terminal.type(part);
    }
    const Outcome outcome = terminal.wait();
    return {terminal.output(), outcome.err, outcome.exit_status, terminal.left_for_next_reader()};
}

// greet on such a terminal, `typed` before greet starts or once it waits.
Seen on_terminal(TerminalSettings settings, const std::string &typed, When when)
{
    if (when == When::before_greet_starts) {
        settings.typed_before_start = typed;
        return on_terminal_in_parts(settings, {});
    }
    return on_terminal_in_parts(settings, {typed});
}

// Everything the master side `master` holds, read with packet mode off.
std::string left_on_master(int master)
{
    int off = 0;
    if (::ioctl(master, TIOCPKT, &off) != 0) {
        child_process::fail_system("ioctl TIOCPKT");
    }
    return read_until_quiet(master);
}

struct MasterSetting {
    bool packet_mode = false;
    // The terminal's side closes once `written` is written: the master's
    // reads then fail with EIO once drained.
    bool terminal_closes = false;
    // The terminal's side flushes its input before `written` is written: in
    // packet mode the master's next read is a status byte alone.
    bool input_flushed_first = false;
    std::vector<std::string> launcher = {};
};

// greet on the master side of a raw terminal, `written` on the terminal's
// side before greet starts or once it waits.
Seen on_pty_master(MasterSetting setting, const std::string &written, When when)
{
    termios raw{};
    ::cfmakeraw(&raw);
    int master_end = -1;
    int terminal_end = -1;
    if (::openpty(&master_end, &terminal_end, nullptr, &raw, nullptr) != 0) {
        child_process::fail_system("openpty");
    }
    const child_process::Fd master{master_end};
    child_process::Fd terminal{terminal_end};
    int packet = setting.packet_mode ? 1 : 0;
    if (::ioctl(master.get(), TIOCPKT, &packet) != 0) {
        child_process::fail_system("ioctl TIOCPKT");
    }
    const auto write_on_terminal = [&] {
        if (setting.input_flushed_first && ::tcflush(terminal.get(), TCIFLUSH) != 0) {
            child_process::fail_system("tcflush");
        }
        EXPECT_EQ(::write(terminal.get(), written.data(), written.size()), static_cast<ssize_t>(written.size()));
        if (setting.terminal_closes) {
            terminal.reset(-1);
        }
    };
    if (when == When::before_greet_starts) {
        write_on_terminal();
    }
    const child_process::Fd out = temporary_file();
    const child_process::Fd err = temporary_file();
    RunningGreet greet{spawn_greet(master.get(), out.get(), err.get(), {}, false, setting.launcher)};
    if (when == When::once_greet_waits) {
        wait_until_greet_waits(greet.pid(), master.get());
        write_on_terminal();
    }
    const Outcome outcome = greet.wait();
    const auto read_back = [](int fd) {
        std::string bytes(256, '\0');
        const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
        bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        return bytes;
    };
    return {read_back(out.get()), read_back(err.get()), outcome.exit_status, left_on_master(master.get())};
}

std::string describe_when(When when)
{
    return when == When::before_greet_starts ? "typed ahead" : "typed once it waits";
}

struct Mode {
    const char *label;
    LineMode mode;
    bool extproc;
};

// Where a read waits for 5 bytes, fewer are typed: poll would wait for the
// fifth. A canonical terminal's line goes with the word; one read as raw
// keeps what follows the byte that ends it.
DeviceRow terminal_row(const Mode &mode, bool nonblocking, cc_t min_bytes, When when)
{
    const bool reads_as_raw = mode.mode == LineMode::raw || mode.extproc;
    const bool waits_for_five = min_bytes == 5 && reads_as_raw;
    const std::string typed = waits_for_five ? "A\nB\n" : "Al rest\nnext\n";
    const TerminalSettings settings{
        .mode = mode.mode, .nonblocking = nonblocking, .min_bytes = min_bytes, .extproc = mode.extproc};
    return {std::string{"terminal, "} + mode.label + (nonblocking ? ", non-blocking" : "") + ", VMIN " +
                std::to_string(min_bytes) + ", " + describe_when(when),
            [settings, typed, when] { return on_terminal(settings, typed, when); }, waits_for_five ? "A" : "Al",
            waits_for_five ? "B\n" : (reads_as_raw ? "rest\nnext\n" : "next\n")};
}

// Terminal rows: every line mode, blocking and not, VMIN 0, 1 and 5, typed
// before greet starts and once it waits.
std::vector<DeviceRow> terminal_rows()
{
    const std::array modes = {Mode{"canonical", LineMode::canonical, false}, Mode{"raw", LineMode::raw, false},
                              Mode{"canonical with EXTPROC", LineMode::canonical, true}};
    std::vector<DeviceRow> rows;
    for (const auto &mode : modes) {
        for (const bool nonblocking : {false, true}) {
            for (const cc_t min_bytes : {cc_t{0}, cc_t{1}, cc_t{5}}) {
                for (const When when : {When::before_greet_starts, When::once_greet_waits}) {
                    rows.push_back(terminal_row(mode, nonblocking, min_bytes, when));
                }
            }
        }
    }
    return rows;
}

// A non-blocking terminal that reads as raw with VMIN 2: the word typed,
// then Enter alone, one byte, which poll would wait on for a second.
std::vector<DeviceRow> two_byte_minimum_rows()
{
    std::vector<DeviceRow> rows;
    for (const Mode &mode :
         {Mode{"raw", LineMode::raw, false}, Mode{"canonical with EXTPROC", LineMode::canonical, true}}) {
        const TerminalSettings settings{
            .mode = mode.mode, .nonblocking = true, .min_bytes = 2, .extproc = mode.extproc};
        rows.push_back({std::string{"terminal, "} + mode.label + ", non-blocking, VMIN 2, Enter typed apart",
                        [settings] {
                            return on_terminal_in_parts(settings, {"Ada", "\r"});
                        },
                        "Ada", ""});
    }
    return rows;
}

std::vector<DeviceRow> pty_master_rows()
{
    std::vector<DeviceRow> rows;
    for (const bool packet_mode : {false, true}) {
        const std::string mode = packet_mode ? "pty master in packet mode, " : "pty master, ";
        for (const When when : {When::before_greet_starts, When::once_greet_waits}) {
            rows.push_back({mode + describe_when(when),
                            [packet_mode, when] {
                                return on_pty_master({packet_mode, false}, "Al rest\nnext\n", when);
                            },
                            "Al", "rest\nnext\n"});
            rows.push_back({mode + "input flushed first, " + describe_when(when),
                            [packet_mode, when] {
                                return on_pty_master({packet_mode, false, true}, "Al rest\nnext\n", when);
                            },
                            "Al", "rest\nnext\n"});
        }
        rows.push_back({mode + "the terminal's side closed after the word",
                        [packet_mode] {
                            return on_pty_master({packet_mode, true}, "Al", When::once_greet_waits);
                        },
                        "Al", ""});
    }
    return rows;
}

// The greeting for `name`, or any greeting where there is no name to expect.
bool greets(const std::string &out, const std::optional<std::string> &name)
{
    return name ? out == greeting(*name) : out.starts_with("Hi, ") && out.ends_with(". Bye.\n");
}

void expect_as_row_says(const DeviceRow &row)
{
    SCOPED_TRACE(row.label);
    const Seen seen = row.run();
    EXPECT_EQ(seen.err, "");
    EXPECT_EQ(seen.exit_status, 0);
    EXPECT_TRUE(greets(seen.out, row.name)) << "greeted: " << seen.out;
    if (row.left) {
        EXPECT_EQ(seen.left, *row.left);
    }
}

// Where statx is refused and the C library takes that for fstat's answer,
// greet asks the kernel's older call, the device number with the rest: a
// pty master is told by it, and read a byte at a time, not as the raw
// terminal it answers for, which would take the word's line. Under
// qemu-user, which answers TIOCGPKT with ENOSYS, a master told so is a read
// error, with nothing taken.
// What greet makes of a pty master holding "Al rest\nnext\n", once told it.
void expect_read_as_a_pty_master(const Seen &seen)
{
    const bool emulated = greet_is_emulated();
    EXPECT_EQ(seen.out, emulated ? "" : greeting("Al"));
    EXPECT_EQ(seen.err, emulated ? diagnostic("read", ENOSYS) : "");
    EXPECT_EQ(seen.exit_status, emulated ? 1 : 0);
    EXPECT_EQ(seen.left, emulated ? "Al rest\nnext\n" : "rest\nnext\n");
}

TEST(DeviceInput, APtyMasterIsToldByItsDeviceNumberWhereStatxIsRefused)
{
    if (!greet_asks_statx()) {
        GTEST_SKIP() << why_greet_asks_no_statx();
    }
    for (const char *error : {"EPERM", "EACCES", "EINVAL"}) {
        SCOPED_TRACE(std::string{"statx refused with "} + error);
        expect_read_as_a_pty_master(on_pty_master({.launcher = failing_call(std::string{"statx:error="} + error)},
                                                  "Al rest\nnext\n", When::before_greet_starts));
    }
}

// Every device and terminal mode a user has, in one table, so that a rule
// made for one kind that breaks another fails here at once.
TEST(DeviceInput, EveryDeviceAndTerminalModeGivesTheWordAndLeavesTheRest)
{
    std::vector<DeviceRow> rows = {
        // The random devices answer a request for terminal settings with
        // EINVAL: they may be terminals as far as greet can tell.
        {"/dev/urandom", [] { return on_device_file("/dev/urandom"); }, std::nullopt, std::nullopt},
        {"/dev/random", [] { return on_device_file("/dev/random"); }, std::nullopt, std::nullopt},
        {"/dev/null", [] { return on_device_file("/dev/null"); }, "", std::nullopt},
    };
    std::ranges::move(terminal_rows(), std::back_inserter(rows));
    std::ranges::move(two_byte_minimum_rows(), std::back_inserter(rows));
    if (!greet_is_emulated()) {
        std::ranges::move(pty_master_rows(), std::back_inserter(rows));
    }
    for (const auto &row : rows) {
        expect_as_row_says(row);
    }
    if (greet_is_emulated()) {
        // greet's answer there, a read error, is right: a status byte could
        // lead every read, and greet cannot tell.
        GTEST_SKIP() << "the other rows passed; the pseudo-terminal master's did not run: "
                     << under_emulation("answers TIOCGPKT with ENOSYS, so that greet cannot tell whether the "
                                        "master is in packet mode and reports a read error");
    }
}

} // namespace
} // namespace greet_test
