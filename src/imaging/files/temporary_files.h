// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The temporary files of a save: how one is named beside its target, made and removed again
// unless it took the target's place, and how a leftover of an interrupted save (a process killed
// while it wrote) is known and removed later.

#include <cstdint>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "imaging/files/file_place.h"
#include "imaging/status.h"

namespace imaging::detail {

// "." + the target's name + "." + eight hex digits + ".tmp", within NAME_MAX: a long name is cut,
// never inside a UTF-8 character.
std::string TemporaryNameFor(const std::string& target, std::uint32_t random);
bool IsTemporaryName(const std::string& name);

// The folder's entries from the first, through a descriptor of their own (dirfd gives it);
// nullptr when the folder cannot be read. closedir ends it.
DIR* OpenListing(int folder);

// A save holds an exclusive lock on its temporary file for as long as it writes it, so that a
// leftover can be told from one being written by another process.
bool LockWhileWriting(int fd);

// Removes leftovers in the place's folder: our own temporary files, untouched for a minute and
// locked by nobody. Once per folder and process, so that a batch over a large folder reads it
// once. What cannot be removed is left for the next time.
void RemoveStaleTemporaries(const FilePlace& place);

// A descriptor closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  ~UniqueFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

class TemporaryFile {
 public:
  explicit TemporaryFile(const FilePlace& place) : place_(place) {}
  ~TemporaryFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    if (!name_.empty()) {
      ::unlinkat(place_.FolderDescriptor(), name_.c_str(), 0);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Beside the target, relative to its folder: the name is within NAME_MAX, and the path, however
  // long the folder's, is never spelt out.
  Status Create(mode_t mode);

  int fd() const { return fd_; }
  int FolderDescriptor() const { return place_.FolderDescriptor(); }
  const std::string& name() const { return name_; }
  std::string Shown() const { return place_.Path() + " (" + name_ + ")"; }

  Status Close();
  // After the rename the temporary name no longer exists.
  void Release() { name_.clear(); }

 private:
  const FilePlace& place_;
  int fd_ = -1;
  std::string name_;
};

}  // namespace imaging::detail
