// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The file-system operations a recorded process made below one folder, in the order they
// returned: what the crash states are built from. The recorder (syscall_recorder.cpp, preloaded
// into the process) writes them; ReadOperationLog reads them back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crash {

enum class Kind : std::uint32_t {
  Create = 1,    // folder/name made, as inode `inode` (a file) ...
  MakeFolder,    // ... or as a folder
  Write,         // `data` at `offset` of `inode`; `flags` 1 where a reflink clone left them, 2
                 //   where copy_file_range did
  Truncate,      // `inode` cut or grown to `size`
  Flush,         // fsync of `inode`: its data and attributes; of a folder (`flags` 1, `folder`
                 //   its path), the names in it
  FlushData,     // fdatasync of `inode`: its data alone
  FlushAll,      // sync or syncfs: everything
  Rename,        // folder/name to folder2/name2; `flags` of renameat2
  Link,          // folder/name's file gets the name folder2/name2 too
  Unlink,        // folder/name goes (a file or an empty folder)
  Mode,          // `inode`'s permission bits become `mode`
  Owner,         // `inode`'s owner becomes `uid`:`gid`
  SetAttribute,  // extended attribute `name` of `inode` becomes `data`
  DropAttribute,
};

struct Operation {
  Kind kind{};
  std::uint64_t inode = 0;  // st_ino at the time of the call
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t flags = 0;
  std::string folder{};  // relative to the recorded folder; "" is the folder itself
  std::string name{};
  std::string folder2{};
  std::string name2{};
  std::string data{};
};

// The records in the log's order; nullopt when the log is cut short or unreadable.
std::optional<std::vector<Operation>> ReadOperationLog(const std::string& path);

// The kinds as words, for what a failing test prints.
const char* KindName(Kind kind);

}  // namespace crash
