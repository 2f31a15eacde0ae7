// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/files/target_checks.h"

#include "imaging/files/system_status.h"

#include <fcntl.h>
#include <unistd.h>

namespace imaging::detail {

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

}  // namespace imaging::detail
