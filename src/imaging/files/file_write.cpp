// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/files/file_write.h"

#include "imaging/files/backup_repair.h"
#include "imaging/files/file_attributes.h"
#include "imaging/files/file_clone.h"
#include "imaging/files/system_status.h"
#include "imaging/files/temporary_files.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imaging::detail {
namespace {

Status WriteAll(int fd, std::span<const QByteArrayView> parts, const std::string& path) {
  // Large blocks: a few system calls for a whole photo.
  constexpr std::size_t kBlock = 8 << 20;
  for (const QByteArrayView part : parts) {
    const char* next = part.data();
    std::size_t left = static_cast<std::size_t>(part.size());
    while (left > 0) {
      const ssize_t written = ::write(fd, next, std::min(left, kBlock));
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        return ErrnoStatus(errno, "cannot write", path);
      }
      if (written == 0) {
        return ErrnoStatus(ENOSPC, "cannot write", path);
      }
      next += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  return Status::Ok();
}

// Compares the file with the content through one buffer of a cache-friendly size, so that the
// check costs no second copy of the whole file in memory.
Status ReadBackEquals(int fd, std::span<const QByteArrayView> parts, const std::string& path) {
  constexpr std::size_t kChunk = 1 << 20;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  const auto differs = [&] {
    return Status{StatusCode::VerifyFailed, "the written file " + path + " reads back differently"};
  };
  off_t offset = 0;
  for (const QByteArrayView part : parts) {
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(part.size())) {
      const std::size_t wanted = std::min(kChunk, static_cast<std::size_t>(part.size()) - done);
      const ssize_t got = ::pread(fd, buffer.get(), wanted, offset);
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        return ErrnoStatus(errno, "cannot read back", path);
      }
      if (got == 0 ||
          std::memcmp(buffer.get(), part.data() + done, static_cast<std::size_t>(got)) != 0) {
        return differs();
      }
      done += static_cast<std::size_t>(got);
      offset += got;
    }
  }
  // After the content, one more read must find the end of the file.
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.get(), 1, offset);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return ErrnoStatus(errno, "cannot read back", path);
    }
    return got == 0 ? Status::Ok() : differs();
  }
}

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
  Status Create(mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string candidate =
          TemporaryNameFor(place_.Name(), QRandomGenerator::global()->generate());
      const int fd = ::openat(place_.FolderDescriptor(), candidate.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_ = fd;
        name_ = std::move(candidate);
        // Held until the file is closed: a save elsewhere does not take it for a leftover.
        LockWhileWriting(fd_);
        return Status::Ok();
      }
      if (errno != EEXIST) {
        return ErrnoStatus(errno, "cannot create a file beside", place_.Path());
      }
    }
    return ErrnoStatus(EEXIST, "cannot create a file beside", place_.Path());
  }

  int fd() const { return fd_; }
  int FolderDescriptor() const { return place_.FolderDescriptor(); }
  const std::string& name() const { return name_; }
  std::string Shown() const { return place_.Path() + " (" + name_ + ")"; }

  Status Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      return ErrnoStatus(errno, "cannot close", Shown());
    }
    return Status::Ok();
  }
  // After the rename the temporary name no longer exists.
  void Release() { name_.clear(); }

 private:
  const FilePlace& place_;
  int fd_ = -1;
  std::string name_;
};

// The target as ReplaceFile finds it before it writes anything.
struct Target {
  bool exists = false;
  struct stat old {};
};

// The name must hold what the place noted, still a regular file, or nothing. Anything else was
// put there since, and is neither written through nor replaced.
Status CheckStillNoted(const FilePlace& place, Target& target) {
  struct stat now {};
  const bool exists =
      ::fstatat(place.FolderDescriptor(), place.Name().c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) {
    return ErrnoStatus(errno, "cannot look at", place.Path());
  }
  // A name left free (the file deleted since) takes the save as a new file: nothing is replaced,
  // and the rename will not replace what appears there meanwhile.
  const FileId id{static_cast<std::uint64_t>(now.st_dev), static_cast<std::uint64_t>(now.st_ino)};
  if (exists && (!place.File() || !(id == *place.File()))) {
    return ReplacedFailure(place, place.Path() + " holds another file than when it was opened");
  }
  if (exists && S_ISDIR(now.st_mode)) {
    return {StatusCode::TargetIsFolder, place.Path() + " is a folder"};
  }
  if (exists && !S_ISREG(now.st_mode)) {
    return ReplacedFailure(place, place.Path() + " is no regular file");
  }
  target.exists = exists;
  target.old = now;
  return Status::Ok();
}

// The file the place noted, open for reading what the replacement takes over from it.
Status OpenNoted(const FilePlace& place, UniqueFd& fd) {
  fd.Reset(::openat(place.FolderDescriptor(), place.Name().c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    return errno == ELOOP ? ReplacedFailure(place, place.Path() + " is now a symbolic link")
                          : ErrnoStatus(errno, "cannot open", place.Path());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return ErrnoStatus(errno, "cannot look at", place.Path());
  }
  if (!place.File() || !(FileId{static_cast<std::uint64_t>(info.st_dev),
                                static_cast<std::uint64_t>(info.st_ino)} == *place.File())) {
    return ReplacedFailure(place, place.Path() + " holds another file than when it was opened");
  }
  return Status::Ok();
}

Status CheckTarget(const FilePlace& place, Target& target) {
  if (place.IsEmpty()) {
    return {StatusCode::InvalidParameter, "no file name"};
  }
  if (Status noted = CheckStillNoted(place, target); !noted.ok()) {
    return noted;
  }
  // A file the user may not write is not replaced behind their back, though its folder would
  // allow the rename. No write bit at all counts as read-only even for root, who ignores the bits.
  if (target.exists) {
    if ((target.old.st_mode & 0222) == 0) {
      return ErrnoStatus(EACCES, "the file is read-only:", place.Path());
    }
    if (::faccessat(place.FolderDescriptor(), place.Name().c_str(), W_OK,
                    AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      // The file was there a moment ago; a name gone since was taken away by someone else.
      return errno == ENOENT ? ReplacedFailure(place, place.Path() + " was removed")
                             : ErrnoStatus(errno, "cannot write", place.Path());
    }
  }
  return Status::Ok();
}

// Puts the temporary file under the name. A name that was free must still be free, so that a
// link or a file made there meanwhile is not replaced either.
Status RenameOver(const FilePlace& place, const TemporaryFile& temporary, bool exists) {
  const int folder = place.FolderDescriptor();
  if (!exists) {
    if (::renameat2(folder, temporary.name().c_str(), folder, place.Name().c_str(),
                    RENAME_NOREPLACE) == 0) {
      return Status::Ok();
    }
    if (errno == EEXIST) {
      return ReplacedFailure(place, place.Path() + " was made while the file was written");
    }
    if (errno != EINVAL && errno != ENOSYS) {
      return ErrnoStatus(errno, "cannot replace", place.Path());
    }
    // A file system without RENAME_NOREPLACE: the check just made stands.
  }
  if (::renameat(folder, temporary.name().c_str(), folder, place.Name().c_str()) != 0) {
    return ErrnoStatus(errno, "cannot replace", place.Path());
  }
  return Status::Ok();
}

// The other names of the place's file: those the caller knows that still hold it, and those in
// its own folder.
std::vector<FilePlace> OtherNamesOf(const FilePlace& place, const struct stat& old,
                                    std::span<const FilePlace> known) {
  const FileId id{static_cast<std::uint64_t>(old.st_dev), static_cast<std::uint64_t>(old.st_ino)};
  std::vector<FilePlace> found;
  std::set<std::pair<FileId, std::string>> seen;  // folder and name
  const auto folderId = [](const FilePlace& at) {
    struct stat info {};
    ::fstat(at.FolderDescriptor(), &info);
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  };
  seen.emplace(folderId(place), place.Name());
  const auto add = [&](const FilePlace& other) {
    struct stat info {};
    if (other.File() && *other.File() == id &&
        ::fstatat(other.FolderDescriptor(), other.Name().c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        S_ISREG(info.st_mode) &&
        FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)} ==
            id &&
        seen.emplace(folderId(other), other.Name()).second) {
      found.push_back(other);
    }
  };
  for (const FilePlace& other : known) {
    add(other);
  }
  const int listing = ::openat(place.FolderDescriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DIR* directory = listing >= 0 ? ::fdopendir(listing) : nullptr) {
    while (const dirent* entry = ::readdir(directory)) {
      if (entry->d_ino == old.st_ino && !IsTemporaryName(entry->d_name)) {
        FilePlace other;
        if (place.Beside(entry->d_name, other).ok()) {
          add(other);
        }
      }
    }
    ::closedir(directory);
  } else if (listing >= 0) {
    ::close(listing);
  }
  return found;
}

// Puts another name of the old file onto the new one: a link made beside it, renamed over it.
Status LinkOver(const TemporaryFile& temporary, const FilePlace& other) {
  Target target;
  if (Status noted = CheckStillNoted(other, target); !noted.ok()) {
    return noted;
  }
  const std::string link = TemporaryNameFor(other.Name(), QRandomGenerator::global()->generate());
  if (::linkat(temporary.FolderDescriptor(), temporary.name().c_str(), other.FolderDescriptor(),
               link.c_str(), 0) != 0) {
    return ErrnoStatus(errno, "cannot give the new file the name", other.Path());
  }
  if (::renameat(other.FolderDescriptor(), link.c_str(), other.FolderDescriptor(),
                 other.Name().c_str()) != 0) {
    const int error = errno;
    ::unlinkat(other.FolderDescriptor(), link.c_str(), 0);
    return ErrnoStatus(error, "cannot give the new file the name", other.Path());
  }
  ::fsync(other.FolderDescriptor());
  return Status::Ok();
}

// The old file itself gets the new content, for a file whose other names lie where the save does
// not look. Its old bytes are kept in a hidden backup beside it until the new ones are written,
// read back and flushed; without that backup nothing is written. After a failure the old bytes are
// put back; after a crash the backup (".NAME.xxxxxxxx.bak", see backup_repair.h) holds them, and
// the next open of the folder repairs the photo from it.
Status WriteInPlace(const FilePlace& place, int oldFile, const struct stat& old,
                    std::span<const QByteArrayView> content) {
  const std::string shown = place.Path();
  std::string backupName;
  UniqueFd backup;
  for (int attempt = 0; attempt < 100 && backup.get() < 0; ++attempt) {
    backupName = BackupNameFor(place.Name(), QRandomGenerator::global()->generate());
    backup.Reset(::openat(place.FolderDescriptor(), backupName.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (backup.get() < 0 && errno != EEXIST) {
      return ErrnoStatus(errno, "cannot keep a backup of", shown);
    }
  }
  if (backup.get() < 0) {
    return ErrnoStatus(EEXIST, "cannot keep a backup of", shown);
  }
  const auto dropBackup = [&] { ::unlinkat(place.FolderDescriptor(), backupName.c_str(), 0); };
  // Held for as long as the photo is written, so that a repair leaves this backup alone.
  if (!LockWhileWriting(backup.get())) {
    const int error = errno;
    dropBackup();
    return ErrnoStatus(error, "cannot keep a backup of", shown);
  }
  Status copied = CopyWhole(oldFile, backup.get(), old.st_size, shown + " (backup)");
  if (copied.ok()) {
    copied = FinishBackup(backup.get(), place.Name(), old, content, shown + " (backup)");
  }
  if (!copied.ok()) {
    dropBackup();
    return copied;
  }
  ::fsync(place.FolderDescriptor());

  UniqueFd file;
  file.Reset(::openat(place.FolderDescriptor(), place.Name().c_str(),
                      O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now {};
  if (file.get() < 0 || ::fstat(file.get(), &now) != 0 || now.st_ino != old.st_ino ||
      now.st_dev != old.st_dev) {
    dropBackup();
    return file.get() < 0 ? ErrnoStatus(errno, "cannot write", shown)
                          : ReplacedFailure(place, shown + " holds another file than when opened");
  }
  std::size_t total = 0;
  for (const QByteArrayView part : content) {
    total += static_cast<std::size_t>(part.size());
  }
  Status status = WriteAll(file.get(), content, shown);
  if (status.ok() &&
      (::ftruncate(file.get(), static_cast<off_t>(total)) != 0 || ::fsync(file.get()) != 0)) {
    status = ErrnoStatus(errno, "cannot write", shown);
  }
  if (status.ok()) {
    status = ReadBackEquals(file.get(), content, shown);
  }
  if (!status.ok()) {
    // The old bytes go back; should that fail too, the backup stays for the user.
    if (::lseek(file.get(), 0, SEEK_SET) == 0 &&
        CopyWhole(backup.get(), file.get(), old.st_size, shown).ok()) {
      dropBackup();
    } else {
      status.detail += "; the old content is kept in " + backupName;
    }
    return status;
  }
  dropBackup();
  ::fsync(place.FolderDescriptor());
  return Status::Ok();
}

}  // namespace

Status CheckReplaceable(const FilePlace& place) {
  Target target;
  if (Status checked = CheckTarget(place, target); !checked.ok()) {
    return checked;
  }
  // The temporary file and the rename need the folder's write permission.
  if (::faccessat(place.FolderDescriptor(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return ErrnoStatus(errno, "cannot write into the folder of", place.Path());
  }
  if (target.exists) {
    return CheckOwnerKeepable(target.old, place.Path());
  }
  return Status::Ok();
}

Status ReplaceFile(FilePlace& place, std::span<const QByteArrayView> content,
                   std::span<const FilePlace> otherNames) {
  Target target;
  if (Status checked = CheckTarget(place, target); !checked.ok()) {
    return checked;
  }
  const struct stat& old = target.old;

  // The replaced file, for what the replacement takes over from it.
  UniqueFd oldFile;
  if (target.exists) {
    if (Status opened = OpenNoted(place, oldFile); !opened.ok()) {
      return opened;
    }
  }
  RemoveStaleTemporaries(place);

  // A file of several names ends with the new content under each: every name found moves to the
  // new file, each in one step; where some cannot be found, the old file is written in place.
  std::vector<FilePlace> others;
  if (target.exists && old.st_nlink > 1) {
    others = OtherNamesOf(place, old, otherNames);
    if (others.size() + 1 < old.st_nlink) {
      return WriteInPlace(place, oldFile.get(), old, content);
    }
  }

  TemporaryFile temporary(place);
  // A new file gets the usual 0666 less the umask. A replacement starts with no more than the old
  // file's owner bits, so that nobody reads it before it has the old file's owner and ACL.
  if (Status created = temporary.Create(target.exists ? (old.st_mode & 0600) : 0666);
      !created.ok()) {
    return created;
  }
  if (target.exists) {
    if (Status inherited = InheritAttributes(oldFile.get(), old, temporary.fd(), temporary.Shown());
        !inherited.ok()) {
      return inherited;
    }
  }
  // Most of a large photo's bytes usually stay where they were: then only the changed blocks are
  // written over a copy of the old file.
  CopyPath path = CopyPath::Whole;
  if (target.exists) {
    if (Status reused = WriteOverOldCopy(oldFile.get(), old.st_size, temporary.fd(), content,
                                         temporary.Shown(), path);
        !reused.ok()) {
      return reused;
    }
  }
  if (path == CopyPath::Whole) {
    if (Status written = WriteAll(temporary.fd(), content, temporary.Shown()); !written.ok()) {
      return written;
    }
  }
  if (::fsync(temporary.fd()) != 0) {
    return ErrnoStatus(errno, "cannot flush", temporary.Shown());
  }
  if (Status back = ReadBackEquals(temporary.fd(), content, temporary.Shown()); !back.ok()) {
    return back;
  }
  struct stat written {};
  if (::fstat(temporary.fd(), &written) != 0) {
    return ErrnoStatus(errno, "cannot look at", temporary.Shown());
  }
  // The lock goes with the last descriptor: held until every name has moved, so that a repair
  // does not take the names' move for one a cut left half done.
  UniqueFd heldLock;
  heldLock.Reset(others.empty() ? -1 : ::fcntl(temporary.fd(), F_DUPFD_CLOEXEC, 0));
  if (Status closed = temporary.Close(); !closed.ok()) {
    return closed;
  }
  // Writing took a while: the name is checked again just before it changes.
  if (Status noted = CheckStillNoted(place, target); !noted.ok()) {
    return noted;
  }
  for (const FilePlace& other : others) {
    if (Status linked = LinkOver(temporary, other); !linked.ok()) {
      return linked;
    }
  }
  if (Status renamed = RenameOver(place, temporary, target.exists); !renamed.ok()) {
    return renamed;
  }
  temporary.Release();
  place.Noted(
      {static_cast<std::uint64_t>(written.st_dev), static_cast<std::uint64_t>(written.st_ino)});

  // The rename itself must reach the disk too. If it cannot be flushed, the new file is in place
  // and the old one gone all the same: the save succeeded, only a crash could still undo it.
  if (::fsync(place.FolderDescriptor()) != 0) {
    return Status{StatusCode::Ok, "written, but cannot flush the folder of " + place.Path() + ": " +
                                      std::generic_category().message(errno)};
  }
  return Status::Ok();
}

}  // namespace imaging::detail
