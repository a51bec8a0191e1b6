// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// The entry point every fuzz target defines, as libFuzzer names it, and
// every fuzzing engine (and fuzz/run_inputs.cpp) calls: one input a call.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns 0; a fault found aborts the process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
