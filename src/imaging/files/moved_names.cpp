// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/files/moved_names.h"

#include <cstdlib>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/files/temporary_files.h"

namespace imaging::detail {
namespace {

// ".NAME.xxxxxxxx.tmp" back to NAME; nothing when the name was cut to fit, since then NAME is
// unknown.
std::optional<std::string> PhotoNameOf(const std::string& temporary) {
  constexpr std::size_t kTail = 1 + 8 + 4;  // ".xxxxxxxx.tmp"
  const std::string name = temporary.substr(1, temporary.size() - 1 - kTail);
  const std::string digits = temporary.substr(temporary.size() - kTail + 1, 8);
  const auto random = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
  if (TemporaryNameFor(name, random) != temporary) {
    return std::nullopt;
  }
  return name;
}

// Whether a name of the folder other than our own temporary ones holds the inode.
bool NamedInFolder(int listing, ino_t inode) {
  DIR* directory = OpenListing(listing);
  if (directory == nullptr) {
    return false;
  }
  bool named = false;
  while (const dirent* entry = ::readdir(directory)) {
    named = named || (entry->d_ino == inode && !IsTemporaryName(entry->d_name));
  }
  ::closedir(directory);
  return named;
}

}  // namespace

std::optional<MovedNames> FinishMovedNames(int listing, const std::string& temporary,
                                           const std::string& prefix) {
  const int fd =
      ::openat(listing, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat info {};
  struct stat named {};
  // A save holds its temporary file locked until every name moved; a file of one name never
  // began to move.
  const bool cut = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1 &&
                   ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                   ::fstatat(listing, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                   named.st_ino == info.st_ino && named.st_dev == info.st_dev;
  // Another name of ours is a link made for a move that had not happened yet: nothing moved.
  if (!cut || !NamedInFolder(listing, info.st_ino)) {
    ::close(fd);
    return std::nullopt;
  }
  MovedNames repair;
  const std::optional<std::string> photo = PhotoNameOf(temporary);
  if (!photo) {
    ::close(fd);
    repair.reason =
        "a save was cut while it moved a photo's names, and the name is too long to "
        "tell which photo it was";
    return repair;
  }
  repair.photo = prefix + *photo;
  struct stat target {};
  // A cut move leaves the photo's name on the old photo: anything else there is not ours to
  // replace.
  if (::fstatat(listing, photo->c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(target.st_mode)) {
    ::close(fd);
    repair.reason =
        "a save was cut while it moved a photo's names, and the photo's name now "
        "holds no file";
    return repair;
  }
  const bool moved = ::renameat(listing, temporary.c_str(), listing, photo->c_str()) == 0;
  if (!moved) {
    repair.reason = "cannot finish a save cut while it moved a photo's names: " +
                    std::generic_category().message(errno);
  } else if (::fsync(listing) != 0) {
    // Finished all the same; only a second cut could still undo it.
    repair.reason = "cannot flush the folder: " + std::generic_category().message(errno);
  }
  ::close(fd);
  repair.finished = moved;
  return repair;
}

}  // namespace imaging::detail
