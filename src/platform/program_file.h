// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The full path of the running program file.

#include <optional>
#include <string>

namespace platform {

// The path as the file system stores it (bytes); empty when the system cannot tell.
std::string ProgramFilePath();
// For tests: the path that ProgramFilePath gives; none restores the real one.
void OverrideProgramFilePath(std::optional<std::string> path);

}  // namespace platform
