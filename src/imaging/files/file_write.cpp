// SPDX-License-Identifier: GPL-2.0-or-later
// The replace: a temporary file beside the target gets the content and the old file's
// attributes, is flushed and read back, then renamed over the target, every other name of the old
// file moved along.
#include "imaging/files/file_write.h"

#include "imaging/files/extent_map.h"
#include "imaging/files/file_attributes.h"
#include "imaging/files/file_clone.h"
#include "imaging/files/in_place_write.h"
#include "imaging/files/read_back.h"
#include "imaging/files/system_status.h"
#include "imaging/files/target_checks.h"
#include "imaging/files/temporary_files.h"

#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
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

std::atomic<void (*)()> gBetweenNames{nullptr};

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
  if (DIR* directory = OpenListing(place.FolderDescriptor())) {
    while (const dirent* entry = ::readdir(directory)) {
      if (entry->d_ino == old.st_ino && !IsTemporaryName(entry->d_name)) {
        FilePlace other;
        if (place.Beside(entry->d_name, other).ok()) {
          add(other);
        }
      }
    }
    ::closedir(directory);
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

}  // namespace

void SetBetweenNamesForTesting(void (*hook)()) {
  gBetweenNames = hook;
}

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
  std::vector<ByteRange> kept;
  if (target.exists) {
    if (Status reused = WriteOverOldCopy(oldFile.get(), old.st_size, temporary.fd(), content,
                                         temporary.Shown(), path, kept);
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
  // A kept block was found equal to the content in the old file after the copy was taken. Where
  // the copy still maps it to the old file's very extent, neither file was written there since
  // (a write to a shared extent moves it), so the copy holds the content there: reading it back
  // would fetch the clone's bytes from the disk for nothing. Everything else is read back.
  const std::vector<ByteRange> proven =
      kept.empty() ? std::vector<ByteRange>() : SharedWithOld(temporary.fd(), oldFile.get(), kept);
  if (Status back = ReadBackEquals(temporary.fd(), content, temporary.Shown(), proven);
      !back.ok()) {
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
    if (void (*hook)() = gBetweenNames.load()) {
      hook();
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
