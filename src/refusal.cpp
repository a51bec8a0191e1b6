// SPDX-FileCopyrightText: 2026 the greet authors
// SPDX-License-Identifier: MIT
#include "refusal.hpp"

#include <cerrno>

namespace greet {

bool is_refused(int error) { return error == EPERM || error == EACCES || error == ENOSYS || error == EINVAL; }

namespace refusals {

std::array<int, question_count> errors{};

} // namespace refusals
} // namespace greet
