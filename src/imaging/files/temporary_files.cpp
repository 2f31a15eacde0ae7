// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/files/temporary_files.h"

#include "imaging/files/system_status.h"

#include <QRandomGenerator>
#include <cerrno>

#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imaging::detail {
namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandomDigits = 8;
// Longer than any pause inside a save between two writes to its temporary file.
constexpr time_t kStaleSeconds = 60;

std::string Stem(const std::string& name) {
  constexpr std::size_t kLimit = NAME_MAX - std::char_traits<char>::length("..xxxxxxxx.tmp");
  if (name.size() <= kLimit) {
    return name;
  }
  std::size_t cut = kLimit;
  // Continuation bytes are 10xxxxxx; a character is at most 4 bytes long.
  for (int back = 0; back < 3 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80; ++back) {
    --cut;
  }
  return name.substr(0, cut);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string TemporaryNameFor(const std::string& target, std::uint32_t random) {
  char digits[kRandomDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x", random);
  // Appended one by one: GCC 12 at -O3 takes "." + a string for an overlapping copy.
  std::string name(1, '.');
  name.append(Stem(target)).append(1, '.').append(digits).append(kSuffix);
  return name;
}

bool IsTemporaryName(const std::string& name) {
  // ".", at least one byte of the target's name, ".", the digits and ".tmp".
  const std::size_t tail = 1 + kRandomDigits + kSuffix.size();
  if (name.size() < 2 + tail || name[0] != '.' || !name.ends_with(kSuffix)) {
    return false;
  }
  const std::size_t dot = name.size() - tail;
  if (name[dot] != '.') {
    return false;
  }
  for (std::size_t i = dot + 1; i < dot + 1 + kRandomDigits; ++i) {
    if (!IsHexDigit(name[i])) {
      return false;
    }
  }
  return true;
}

DIR* OpenListing(int folder) {
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* directory = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (directory == nullptr && listing >= 0) {
    ::close(listing);
  }
  return directory;
}

bool LockWhileWriting(int fd) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void RemoveStaleTemporaries(const FilePlace& place) {
  // A folder by device, inode and birth, so that a folder made where a removed one was, which
  // may get its inode number, is not taken for it.
  struct statx folder {};
  if (::statx(place.FolderDescriptor(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &folder) != 0) {
    return;
  }
  const bool born = (folder.stx_mask & STATX_BTIME) != 0;
  const auto key =
      std::tuple(folder.stx_dev_major, folder.stx_dev_minor, folder.stx_ino,
                 born ? folder.stx_btime.tv_sec : 0, born ? folder.stx_btime.tv_nsec : 0);
  {
    static std::mutex mutex;
    static std::set<std::remove_const_t<decltype(key)>> cleaned;
    const std::lock_guard lock(mutex);
    if (!cleaned.insert(key).second) {
      return;
    }
  }
  DIR* directory = OpenListing(place.FolderDescriptor());
  if (directory == nullptr) {
    return;
  }
  const int listing = ::dirfd(directory);
  const time_t staleBefore = std::time(nullptr) - kStaleSeconds;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryName(name)) {
      continue;
    }
    const int fd = ::openat(listing, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    struct stat info {};
    struct stat named {};
    // Only our own files, untouched for a while, that no save holds, and still under that name.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        info.st_mtime < staleBefore && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(listing, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
      ::unlinkat(listing, name.c_str(), 0);
    }
    ::close(fd);
  }
  ::closedir(directory);
}

Status TemporaryFile::Create(mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = TemporaryNameFor(place_.Name(), QRandomGenerator::global()->generate());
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

Status TemporaryFile::Close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    return ErrnoStatus(errno, "cannot close", Shown());
  }
  return Status::Ok();
}

}  // namespace imaging::detail
