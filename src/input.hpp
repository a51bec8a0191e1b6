// SPDX-License-Identifier: MIT
// Standard input as a queue of bytes that greet can look at before it takes
// them, so that whatever follows the name stays for the next reader.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>

namespace greet {

class Input {
  public:
    // Chooses, once, how to look ahead in standard input and how to take
    // bytes from it, by what kind of file it is. Returns nothing, with errno
    // set, when standard input cannot be examined (it is closed, say).
    static std::optional<Input> standard();

    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    Input(Input &&other) noexcept;
    Input &operator=(Input &&) = delete;
    ~Input();

    // Waits until at least one byte is there or the input has ended, and
    // returns the bytes at its front. An empty span is the end of input;
    // nothing, with errno set, is a read error.
    std::optional<std::span<const char>> look_ahead();

    // Takes the first `count` bytes of the last look-ahead out of the input.
    // Fewer than were looked at means the reading is over: the bytes after
    // them are left for the next reader, as far as the kind of input allows.
    // Returns false, with errno set, on a read error.
    bool take(std::size_t count);

  private:
    enum class Method {
        seek_back,          // a regular file or block device: read, then move the offset back
        tee_from_pipe,      // a pipe or FIFO: copy its bytes into a scratch pipe, leaving them in place
        peek_socket,        // a stream socket: receive with MSG_PEEK
        canonical_terminal, // a terminal that hands over a line at a time
        raw_terminal,       // a terminal that hands over bytes as they are typed
        byte_at_a_time,     // no way to look ahead: read no further than the byte that ends the word
        whole_blocks,       // anything else, where nothing is promised beyond the word
    };

    explicit Input(Method method) : method_(method) {}

    [[nodiscard]] ssize_t look_through_pipe() const;
    [[nodiscard]] bool take_from_pipe(std::size_t count) const;

    Method method_;
    // tee_from_pipe's own descriptors.
    struct PipeDescriptors {
        int scratch_read = -1;  // the scratch pipe, which shows the bytes
        int scratch_write = -1; // looked at
        int sink = -1;          // the null device, where the bytes taken go, if it could be opened
    };
    PipeDescriptors pipe_descriptors_;
    bool pipes_enlarged_ = false;
    std::size_t looked_at_ = 0; // size of the last look-ahead
};

} // namespace greet
