#pragma once
// The full path of the running program file.

#include <string>

namespace platform {

// The path as the file system stores it (bytes); empty when the system cannot tell.
std::string ProgramFilePath();

}  // namespace platform
