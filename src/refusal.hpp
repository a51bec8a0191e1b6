// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// The one place where greet asks the kernel a question that a seccomp
// profile may refuse and that greet has another way for: it tells a
// refusal, remembers it, and answers a question refused before without
// asking again, so that every fallback takes the same answers for one and
// no refused call is made twice in a run.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>

namespace greet {

// Whether a call failed with the answer of a seccomp profile that refuses
// it rather than kill the process: EPERM or EACCES by the profile's own
// choice, ENOSYS as a kernel without the call answers, or EINVAL, which a
// profile older than a call gives for calls it does not know, and a kernel
// where it cannot make the call on that file (tee on a FIFO opened for
// writing only, poll under RLIMIT_NOFILE 0).
bool is_refused(int error);

// Each question greet may have refused: a call, with what it asks where a
// profile can tell the asks of one call apart by their arguments.
enum class Question : unsigned char {
    status,       // fstat
    older_status, // fstat64, where the C library asks statx first
    seek,
    status_flags,      // fcntl F_GETFL
    set_status_flags,  // fcntl F_SETFL
    pipe_size,         // fcntl F_GETPIPE_SZ
    set_pipe_size,     // fcntl F_SETPIPE_SZ
    bytes_waiting,     // ioctl FIONREAD
    terminal_settings, // ioctl TCGETS
    packet_mode,       // ioctl TIOCGPKT
    socket_type,       // getsockopt SO_TYPE
    peek_offset,       // getsockopt SO_PEEK_OFF
    low_water_mark,    // getsockopt SO_RCVLOWAT
    socket_domain,     // getsockopt SO_DOMAIN
    socket_name,       // getsockname
    tee,
    splice,
    vmsplice,
    peek,    // recvmsg MSG_PEEK
    receive, // recvmsg
    poll,
    select,
    nanosleep,
    clock_nanosleep,
    sigtimedwait,
};

inline constexpr std::size_t question_count = static_cast<std::size_t>(Question::sigtimedwait) + 1;

// The answer of `ask` to a refused question.
inline constexpr int refused = -2;

namespace refusals {

// Of each question, the error its refusal gave, or 0 while it has not been
// refused.
extern std::array<int, question_count> errors;

inline int &error_of(Question question) { return errors[static_cast<std::size_t>(question)]; }

} // namespace refusals

// Asks `question` with `call`, a system call's wrapper that fails with -1
// and errno set, and again where a signal interrupts it. Returns the call's
// answer, -1 with errno set where it failed, or `refused`, with errno as
// the refusal set it, where the question is refused, now or earlier in the
// run: then the call is not made again.
template <typename Call> auto ask(Question question, Call call) -> decltype(call())
{
    using Answer = decltype(call());
    int &refusal = refusals::error_of(question);
    if (refusal != 0) {
        errno = refusal;
        return Answer{refused};
    }
    for (;;) {
        const Answer answer = call();
        if (answer >= 0 || errno != EINTR) {
            if (answer < 0 && is_refused(errno)) {
                refusal = errno;
                return Answer{refused};
            }
            return answer;
        }
    }
}

} // namespace greet
