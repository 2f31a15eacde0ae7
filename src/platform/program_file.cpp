// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/program_file.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace platform {

namespace {

std::optional<std::string>& Override() {
  static std::optional<std::string> path;
  return path;
}

}  // namespace

void OverrideProgramFilePath(std::optional<std::string> path) {
  Override() = std::move(path);
}

std::string ProgramFilePath() {
  if (Override()) {
    return *Override();
  }
  std::error_code error;
  // Linux keeps this link pointing at the running executable. The error_code overload reports a
  // failed read through `error` instead of throwing, which the next line turns into an empty
  // string.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace platform
