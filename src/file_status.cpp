// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "file_status.hpp"

#include "refusal.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace greet {
namespace {

// The kernel's struct that its older call fills on the targets whose C
// library asks statx first: struct stat64 (fstat64) on the 32-bit ones,
// and on 64-bit MIPS, whose struct stat has 32-bit times too, struct stat
// (fstat), laid out as o32's struct stat64. Each as the target's
// asm/stat.h lays it out; the C libraries have no type for it, since their
// own struct stat is another (64-bit times). Device numbers come in the
// encoding the C library's own struct keeps them in.
#if defined(SYS_fstat64) && (defined(__i386__) || defined(__arm__))
#define GREET_OLDER_FSTAT SYS_fstat64
struct KernelStat {
    unsigned long long st_dev;
    unsigned char pad0[4];
    unsigned long short_ino;
    unsigned int st_mode;
    unsigned int st_nlink;
    unsigned long st_uid;
    unsigned long st_gid;
    unsigned long long st_rdev;
    unsigned char pad3[4];
    long long st_size;
    unsigned long st_blksize;
    unsigned long long st_blocks;
    unsigned long times[6];
    unsigned long long st_ino;
};
#elif defined(__mips__) && (defined(SYS_fstat64) || _MIPS_SIM == _ABI64)
#if defined(SYS_fstat64)
#define GREET_OLDER_FSTAT SYS_fstat64
#else
#define GREET_OLDER_FSTAT SYS_fstat
#endif
struct KernelStat {
    std::uint32_t st_dev;
    std::uint32_t pad0[3];
    std::uint64_t st_ino;
    std::uint32_t st_mode;
    std::uint32_t st_nlink;
    std::uint32_t st_uid;
    std::uint32_t st_gid;
    std::uint32_t st_rdev;
    std::uint32_t pad1[3];
    std::int64_t st_size;
    std::uint32_t times[6];
    std::uint32_t st_blksize;
    std::uint32_t pad2;
    std::int64_t st_blocks;
};
#endif

#if defined(GREET_OLDER_FSTAT)
int older_file_status(int fd, struct stat &status)
{
    KernelStat kernel{};
    const long told = ask(Question::older_status, [fd, &kernel] { return ::syscall(GREET_OLDER_FSTAT, fd, &kernel); });
    if (told != 0) {
        return static_cast<int>(told);
    }
    status = {};
    status.st_dev = kernel.st_dev;
    // ino_t is 32 bits where glibc is built without large file support (the
    // glibc variant on i386), as its own fstat would give it.
    status.st_ino = static_cast<ino_t>(kernel.st_ino);
    status.st_mode = kernel.st_mode;
    status.st_rdev = kernel.st_rdev;
    status.st_size = static_cast<off_t>(kernel.st_size);
    return 0;
}
#endif

} // namespace

int file_status(int fd, struct stat &status)
{
    const int told = ask(Question::status, [fd, &status] { return ::fstat(fd, &status); });
#if defined(GREET_OLDER_FSTAT)
    if (told == refused) {
        return older_file_status(fd, status);
    }
#endif
    return told;
}

} // namespace greet
