// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
// The greeting with iostreams: a reference point for the benchmark, not
// product code.
#include <iomanip>
#include <iostream>

int main()
{
    // A char array, not std::array, bounds the extraction by its size.
    static char name[20]; // NOLINT(modernize-avoid-c-arrays)
    std::cin >> std::setw(20) >> name;
    std::cout << "Hi, " << name << ". Bye.\n";
    return 0;
}
