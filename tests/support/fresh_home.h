// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A test program that makes windows or dialogs runs as a fresh login of its own would: a new home
// folder with its XDG folders, and no session bus, so that nothing of the machine's set-up (a
// D-Bus autolaunch, a user's settings) reaches the code under test or is written by it. The same
// as hermetic_run.sh does for the real program.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace support {

class FreshHome {
 public:
  FreshHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "test-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return;  // the machine's own home then; the tests that check for writes would say so
    }
    home_ = pattern;
    const std::filesystem::path home(home_);
    const struct {
      const char* variable;
      std::filesystem::path folder;
    } folders[] = {{"XDG_CONFIG_HOME", home / ".config"},
                   {"XDG_DATA_HOME", home / ".local/share"},
                   {"XDG_STATE_HOME", home / ".local/state"},
                   {"XDG_CACHE_HOME", home / ".cache"},
                   {"XDG_RUNTIME_DIR", home / "runtime"}};
    ::setenv("HOME", home_.c_str(), 1);
    for (const auto& [variable, folder] : folders) {
      std::error_code ignored;
      std::filesystem::create_directories(folder, ignored);
      ::setenv(variable, folder.c_str(), 1);
    }
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    // A bus address that never connects: without one, libdbus would autolaunch a bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ::unsetenv("SESSION_MANAGER");
  }
  ~FreshHome() {
    if (!home_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(home_, ignored);
    }
  }
  FreshHome(const FreshHome&) = delete;
  FreshHome& operator=(const FreshHome&) = delete;

 private:
  std::string home_;
};

}  // namespace support
