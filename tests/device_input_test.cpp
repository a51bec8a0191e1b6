// SPDX-License-Identifier: MIT
// greet on devices: a block device is read like a file, the offset left
// just after the word; a character device that is not a terminal is read in
// blocks. Each is skipped where this machine cannot provide it.

#include "run_greet.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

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
    EXPECT_EQ(outcome.out, greeting("Ada"));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.exit_status, 0);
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

} // namespace
} // namespace greet_test
