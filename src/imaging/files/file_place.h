// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where a file lies, fixed once when its path comes in: its folder, held open, its name there, and
// the file the name held then. Reads and saves work through the folder and check the file, so that
// a link or another file put in its place later is never read or written through.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "imaging/status.h"

namespace imaging {

// A file's device and inode number: which file it is, whatever its name.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

// What a listing saw of a file: its folder by path and identity, its name and its identity.
struct SeenFile {
  std::string folder;  // in the file system's encoding
  FileId folderId;
  std::string name;
  FileId file;
};

class FilePlace {
 public:
  FilePlace() = default;

  // `path` (in the file system's encoding) as the user gave it: symbolic links are followed here,
  // once, also to a file that does not exist yet. The folder must exist; the name may be free.
  static Status Resolve(const std::string& path, FilePlace& out);
  static Status Resolve(const std::u16string& path, FilePlace& out);
  // The file a listing saw: its folder must still be the one seen. Whether the name still holds
  // the file is checked by the read.
  static Status Reopen(const SeenFile& seen, FilePlace& out);

  // Another name in the same folder, with the file it holds now, if any (a link is not followed).
  Status Beside(const std::string& name, FilePlace& out) const;

  bool IsEmpty() const { return folder_ == nullptr; }
  int FolderDescriptor() const;
  const std::string& Name() const { return name_; }
  // The folder's path as resolved, and the name in it, for messages and for the user.
  std::string Path() const;
  // The file the name held when it was noted; none for a name that was free.
  const std::optional<FileId>& File() const { return file_; }
  // After a save has put a new file under the name.
  void Noted(FileId file) { file_ = file; }

 private:
  struct Folder;
  std::shared_ptr<const Folder> folder_;
  std::string name_;
  std::optional<FileId> file_;
};

// The status of a name that no longer holds the file noted: nothing read, nothing written.
Status ReplacedFailure(const FilePlace& place, const std::string& detail);

}  // namespace imaging
