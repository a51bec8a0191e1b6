// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// The greeting in plain stdio with none of greet's checks: a reference
// point for the benchmark, not product code.
#include <array>
#include <cstdio>

namespace {
std::array<char, 20> name;
} // namespace

int main()
{
    // The results go unchecked on purpose: this is the unchecked baseline.
    (void)std::scanf("%19s", name.data());            // NOLINT(cert-err33-c)
    (void)std::printf("Hi, %s. Bye.\n", name.data()); // NOLINT(cert-err33-c)
    return 0;
}
