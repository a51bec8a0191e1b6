// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// A main for a fuzz target built without a fuzzing engine: runs the
// target's LLVMFuzzerTestOneInput once on each file named on the command
// line, or on standard input when none is, so that the target builds and
// its findings can be replayed with any compiler.

#include "fuzz_target.hpp"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <vector>

namespace {

int run_on(std::istream &input)
{
    std::vector<std::uint8_t> data(std::istreambuf_iterator<char>{input}, std::istreambuf_iterator<char>{});
    return LLVMFuzzerTestOneInput(data.data(), data.size());
}

} // namespace

int main(int argc, char **argv)
{
    const std::span<char *> paths{argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)};
    if (paths.empty()) {
        return run_on(std::cin);
    }
    for (const char *path : paths) {
        std::ifstream file{path, std::ios::binary};
        if (!file) {
            std::cerr << "run_inputs: cannot open " << path << '\n';
            return 1;
        }
        run_on(file);
    }
    return 0;
}
