#include "platform/program_file.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::string ProgramFilePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace platform
