// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Failures the file system rarely gives on demand, injected by replacing fsync and fchown for this
// test program: while a guard lives, the call fails with its errno.

#include <functional>

namespace support {

// The next fsync of a regular file runs `meanwhile` first: what another process might do while a
// save writes its temporary file.
class WhileAFileSyncs {
 public:
  explicit WhileAFileSyncs(std::function<void()> meanwhile);
  ~WhileAFileSyncs();
  WhileAFileSyncs(const WhileAFileSyncs&) = delete;
  WhileAFileSyncs& operator=(const WhileAFileSyncs&) = delete;
};

// fsync of a folder fails; files still flush.
class FolderSyncFails {
 public:
  explicit FolderSyncFails(int error);
  ~FolderSyncFails();
  FolderSyncFails(const FolderSyncFails&) = delete;
  FolderSyncFails& operator=(const FolderSyncFails&) = delete;
};

class ChownFails {
 public:
  explicit ChownFails(int error);
  ~ChownFails();
  ChownFails(const ChownFails&) = delete;
  ChownFails& operator=(const ChownFails&) = delete;
};

}  // namespace support
