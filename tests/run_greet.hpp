// Runs the greet binary as a black box: given standard input bytes, arguments
// and the state of its standard streams, reports what it wrote and how it
// ended.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace greet_test {

enum class InputKind {
    regular_file, // a temporary file holding the bytes; its offset is reported
    pipe,         // a pipe the harness writes the bytes into
    closed,       // descriptor 0 not open
    directory,    // a directory, which cannot be read
};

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
};

struct Outcome {
    std::string out;
    std::string err;
    std::optional<int> exit_status;    // set when the process exited
    std::optional<int> signal;         // set when a signal ended it
    std::optional<off_t> input_offset; // regular-file input: offset left behind
};

// Path of the binary under test.
const char *greet_path();

// Starts greet with the given descriptors as its standard streams (-1 leaves
// that stream closed). The descriptors stay open in the caller.
pid_t spawn_greet(int in, int out, int err, const std::vector<std::string> &arguments = {},
                  bool ignore_sigpipe = false);

// Waits for the process and fills in how it ended.
void wait_for(pid_t pid, Outcome &outcome);

Outcome run_greet(const Invocation &invocation);

// The line greet writes for `name`.
std::string greeting(const std::string &name);

} // namespace greet_test
