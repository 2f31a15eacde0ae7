// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/files/backup_repair.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "imaging/files/moved_names.h"
#include "imaging/files/read_back.h"
#include "imaging/files/system_status.h"
#include "imaging/files/temporary_files.h"

namespace imaging::detail {
namespace {

// Keeps the backup of a photo that is overwritten in place, and repairs what an interrupted
// overwrite left. The backup holds the old bytes, then the photo's name, then a fixed-size tail.
// FinishBackup appends name and tail once the old bytes are copied in; RepairInterruptedWrites
// later lists a folder, locks each backup and hands it to RepairOne, which compares the photo with
// both hashes from ReadFooter. A backup is unlinked only after the photo was found or made whole,
// so a failure at an earlier step leaves the old bytes on disk.
constexpr std::string_view kBackupSuffix = ".bak";
// These are the last bytes of the file, so a footer whose write was cut short does not end in them
// and ReadFooter refuses it.
constexpr char kMagic[8] = {'O', 'L', 'D', 'B', 'Y', 'T', 'E', 'S'};
constexpr std::size_t kHash = 32;
// After the name: old size, new size, device, inode, hash of the old bytes, of the new, the name's
// length, the magic.
constexpr std::size_t kTail = 4 * 8 + 2 * kHash + 4 + sizeof kMagic;

using Digest = std::array<char, kHash>;

// The footer in memory. Device and inode identify the photo itself, since its name may have passed
// to another file; name is a plain file name without a folder.
struct Footer {
  std::uint64_t oldSize = 0;
  std::uint64_t newSize = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  Digest oldHash{};
  Digest newHash{};
  std::string name;
};

// Lowest byte first, whatever the machine's byte order: 258 in 8 bytes is 2, 1, then six zeros.
void PutNumber(char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

std::uint64_t GetNumber(const char* at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Without the step through unsigned char, a byte such as 0xff would be sign-extended where
    // char is signed and set all the higher bits.
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  }
  return value;
}

Digest ToDigest(const QByteArray& hash) {
  Digest digest{};
  std::memcpy(digest.data(), hash.constData(), std::min<std::size_t>(kHash, hash.size()));
  return digest;
}

// A short read counts as failure, so callers never use a buffer that is only partly filled.
bool ReadAt(int fd, char* into, std::size_t size, off_t offset) {
  return ReadFully(fd, into, size, offset) == static_cast<ssize_t>(size);
}

// The hash of the first `size` bytes; none when the file is shorter or cannot be read.
std::optional<Digest> HashOf(int fd, std::uint64_t size) {
  constexpr std::size_t kChunk = 1 << 20;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Reads in pieces of at most 1 MiB: 2,500,000 bytes take two full pieces and one of 402,848.
  // Size 0 reads nothing and gives the hash of empty content.
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
    if (!ReadAt(fd, buffer.get(), wanted, static_cast<off_t>(done))) {
      return std::nullopt;
    }
    hash.addData(QByteArrayView(buffer.get(), static_cast<qsizetype>(wanted)));
    done += wanted;
  }
  return ToDigest(hash.result());
}

// Whether the file holds exactly `size` bytes with that hash.
bool Holds(int fd, std::uint64_t size, const Digest& digest) {
  struct stat info {};
  // The size must match exactly, because HashOf looks only at the first bytes and would accept a
  // longer file that begins the same way.
  if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != size) {
    return false;
  }
  const std::optional<Digest> hash = HashOf(fd, size);
  return hash && *hash == digest;
}

// The footer, when the backup has one that fits its own name and the bytes before it.
std::optional<Footer> ReadFooter(int fd, const std::string& backupName, std::string& why) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = "cannot look at the backup";
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  char tail[kTail];
  // The size is tested first, since size - kTail is unsigned and would wrap for a file shorter
  // than the tail.
  if (size < kTail || !ReadAt(fd, tail, kTail, static_cast<off_t>(size - kTail)) ||
      std::memcmp(tail + kTail - sizeof kMagic, kMagic, sizeof kMagic) != 0) {
    why = "the backup has no footer";
    return std::nullopt;
  }
  Footer footer;
  footer.oldSize = GetNumber(tail, 8);
  footer.newSize = GetNumber(tail + 8, 8);
  footer.device = GetNumber(tail + 16, 8);
  footer.inode = GetNumber(tail + 24, 8);
  std::memcpy(footer.oldHash.data(), tail + 32, kHash);
  std::memcpy(footer.newHash.data(), tail + 32 + kHash, kHash);
  // With the photo name a.jpg and 1000 old bytes the backup has 1000 + 5 + 108 = 1113 bytes, and
  // 1113 - 108 - 5 must give oldSize again. The length is compared with what is left before it is
  // subtracted, so that the difference cannot wrap.
  const std::uint64_t nameLength = GetNumber(tail + 32 + 2 * kHash, 4);
  // The sizes must add up to the file's, so that none of them is taken on trust.
  if (nameLength == 0 || nameLength > NAME_MAX || size - kTail < nameLength ||
      footer.oldSize != size - kTail - nameLength) {
    why = "the backup's footer does not fit its size";
    return std::nullopt;
  }
  // The name lies directly behind the old bytes, so oldSize is also its offset.
  footer.name.resize(nameLength);
  if (!ReadAt(fd, footer.name.data(), nameLength, static_cast<off_t>(footer.oldSize))) {
    why = "cannot read the backup";
    return std::nullopt;
  }
  // The backup's name is the one the writer gave it for that photo.
  const std::string digits = backupName.substr(backupName.size() - kBackupSuffix.size() - 8, 8);
  // A slash or a dot entry could lead the later openat away from this folder's files. The name is
  // then built anew from the footer's name and the eight hex digits, 0000002a being 42, and must
  // equal the backup's own.
  if (footer.name.find('/') != std::string::npos || footer.name == "." || footer.name == ".." ||
      BackupNameFor(footer.name, static_cast<std::uint32_t>(
                                     std::strtoul(digits.c_str(), nullptr, 16))) != backupName) {
    why = "the backup's footer names another file";
    return std::nullopt;
  }
  // An unreadable backup gives no hash, which also compares as different. This check comes last
  // because it reads all the old bytes.
  if (HashOf(fd, footer.oldSize) != footer.oldHash) {
    why = "the backup's old bytes are damaged";
    return std::nullopt;
  }
  return footer;
}

// Whether the name still leads to the open file, by device and inode. A symbolic link put in its
// place does not pass, because the link itself is looked at.
bool StillNamed(int folder, const std::string& name, int fd) {
  struct stat named {};
  struct stat info {};
  return ::fstat(fd, &info) == 0 &&
         ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == info.st_dev && named.st_ino == info.st_ino;
}

// One backup, locked by the caller.
BackupRepair RepairOne(int folder, const std::string& backupName, int backup, BackupRepair repair) {
  const auto leave = [&](std::string why) {
    repair.kind = BackupRepair::Kind::LeftAlone;
    repair.reason = std::move(why);
    return repair;
  };
  std::string why;
  const std::optional<Footer> footer = ReadFooter(backup, backupName, why);
  if (!footer) {
    return leave(why);
  }
  // repair.backup ends in backupName, so cutting that off leaves the folder prefix for the photo's
  // path.
  repair.photo = repair.backup.substr(0, repair.backup.size() - backupName.size()) + footer->name;
  // O_NONBLOCK keeps the open from waiting on a FIFO of that name. Reading is enough here; write
  // access is asked for only when the photo is torn.
  const int photo = ::openat(folder, footer->name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (photo < 0) {
    return leave(errno == ENOENT ? "the photo of the backup is gone"
                                 : "cannot open the photo of the backup: " +
                                       std::generic_category().message(errno));
  }
  struct stat info {};
  // A write in place keeps the inode. Another inode means the name now belongs to a different
  // file, which the old bytes must not overwrite.
  const bool same = ::fstat(photo, &info) == 0 && S_ISREG(info.st_mode) &&
                    static_cast<std::uint64_t>(info.st_dev) == footer->device &&
                    static_cast<std::uint64_t>(info.st_ino) == footer->inode;
  // Closes the photo and removes the backup, in that order. If the removal fails the result is
  // LeftAlone with photoTorn still false, as the photo is whole by then.
  const auto done = [&](BackupRepair::Kind kind) {
    ::close(photo);
    if (!StillNamed(folder, backupName, backup) || ::unlinkat(folder, backupName.c_str(), 0) != 0) {
      return leave("cannot remove the backup");
    }
    ::fsync(folder);
    repair.kind = kind;
    return repair;
  };
  if (!same) {
    ::close(photo);
    return leave("the photo's name holds another file than the backup's");
  }
  // With 1000 old and 1200 new bytes, a photo of 1100 matches neither size and counts as torn
  // without being hashed.
  if (Holds(photo, footer->oldSize, footer->oldHash) ||
      Holds(photo, footer->newSize, footer->newHash)) {
    return done(BackupRepair::Kind::Removed);
  }
  // Torn: the old bytes go back into the same file, so that its other names see them too.
  int writable = ::openat(folder, footer->name.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat opened {};
  // The name may have changed hands between the two opens, so the writable descriptor must be the
  // very file checked above.
  if (writable >= 0 && (::fstat(writable, &opened) != 0 || opened.st_dev != info.st_dev ||
                        opened.st_ino != info.st_ino)) {
    ::close(writable);
    writable = -1;
  }
  // Copying only oldSize bytes keeps the name and tail out of the photo. The result is read back
  // through the first descriptor before the backup may go.
  const bool putBack =
      writable >= 0 &&
      CopyWhole(backup, writable, static_cast<off_t>(footer->oldSize), repair.photo).ok() &&
      Holds(photo, footer->oldSize, footer->oldHash);
  if (writable >= 0) {
    ::close(writable);
  }
  if (!putBack) {
    ::close(photo);
    // The backup stays, being the only place that still has the old bytes.
    repair.photoTorn = true;
    return leave("cannot put the old bytes back into the photo");
  }
  return done(BackupRepair::Kind::PutBack);
}

}  // namespace

// Swaps the four-character ending of a temporary name for the equally long backup suffix;
// IsBackupName relies on the reverse swap.
std::string BackupNameFor(const std::string& target, std::uint32_t random) {
  std::string name = TemporaryNameFor(target, random);
  name.replace(name.size() - 4, 4, kBackupSuffix);
  return name;
}

bool IsBackupName(const std::string& name) {
  if (!name.ends_with(kBackupSuffix)) {
    return false;
  }
  std::string asTemporary = name;
  asTemporary.replace(name.size() - kBackupSuffix.size(), kBackupSuffix.size(), ".tmp");
  return IsTemporaryName(asTemporary);
}

Status FinishBackup(int backup, const std::string& name, const struct stat& old,
                    std::span<const QByteArrayView> content, const std::string& shown) {
  QCryptographicHash newHash(QCryptographicHash::Sha256);
  std::uint64_t newSize = 0;
  for (const QByteArrayView part : content) {
    newHash.addData(part);
    newSize += static_cast<std::uint64_t>(part.size());
  }
  const auto oldSize = static_cast<std::uint64_t>(old.st_size);
  // Hashes what the backup really holds, not the old file. A copy shorter than the old size gives
  // no hash and fails here.
  const std::optional<Digest> oldHash = HashOf(backup, oldSize);
  if (!oldHash) {
    return ErrnoStatus(EIO, "cannot read back", shown);
  }
  std::string footer = name;
  const std::size_t at = footer.size();
  footer.resize(at + kTail);
  char* tail = footer.data() + at;
  PutNumber(tail, oldSize, 8);
  PutNumber(tail + 8, newSize, 8);
  PutNumber(tail + 16, static_cast<std::uint64_t>(old.st_dev), 8);
  PutNumber(tail + 24, static_cast<std::uint64_t>(old.st_ino), 8);
  std::memcpy(tail + 32, oldHash->data(), kHash);
  std::memcpy(tail + 32 + kHash, ToDigest(newHash.result()).data(), kHash);
  PutNumber(tail + 32 + 2 * kHash, name.size(), 4);
  std::memcpy(tail + kTail - sizeof kMagic, kMagic, sizeof kMagic);
  // Written at oldSize, directly behind the old bytes, where ReadFooter expects the name.
  if (Status written =
          WriteFully(backup, footer.data(), footer.size(), static_cast<off_t>(oldSize), shown);
      !written.ok()) {
    return written;
  }
  if (::fsync(backup) != 0) {
    return ErrnoStatus(errno, "cannot write", shown);
  }
  return Status::Ok();
}

Status CopyWhole(int from, int to, off_t size, const std::string& shown) {
  off_t in = 0;
  off_t out = 0;
  while (in < size) {
    // The call advances both offsets itself and may copy less than asked, so the loop goes on from
    // there; the descriptors' own positions are not used.
    const ssize_t copied =
        ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0);
    if (copied < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the source ended before size bytes; errno is not set then, hence EIO.
    if (copied <= 0) {
      return ErrnoStatus(copied < 0 ? errno : EIO, "cannot copy", shown);
    }
  }
  // Cutting comes after copying: a torn photo of 1200 bytes whose old size was 1000 loses its last
  // 200.
  if (::ftruncate(to, size) != 0 || ::fsync(to) != 0) {
    return ErrnoStatus(errno, "cannot write", shown);
  }
  return Status::Ok();
}

}  // namespace imaging::detail

namespace imaging {

std::vector<BackupRepair> RepairInterruptedWrites(int folder, const std::string& folderPath) {
  std::vector<BackupRepair> repairs;
  DIR* directory = detail::OpenListing(folder);
  if (directory == nullptr) {
    return repairs;  // the open or the walk tells what is wrong with the folder
  }
  // This descriptor belongs to the directory stream and is closed by closedir, so it serves for
  // all the work below and is not closed separately.
  const int listing = ::dirfd(directory);
  std::vector<std::string> names;
  std::vector<std::string> temporaries;
  // Names are collected before anything is repaired, because removing entries during the listing
  // could change what readdir returns.
  while (const dirent* entry = ::readdir(directory)) {
    if (detail::IsBackupName(entry->d_name)) {
      names.emplace_back(entry->d_name);
    } else if (detail::IsTemporaryName(entry->d_name)) {
      temporaries.emplace_back(entry->d_name);
    }
  }
  std::sort(names.begin(), names.end());
  std::sort(temporaries.begin(), temporaries.end());
  // An empty path stays empty, so that bare names are reported rather than paths from the root.
  const std::string prefix =
      folderPath.empty() || folderPath.ends_with('/') ? folderPath : folderPath + '/';
  for (const std::string& name : names) {
    BackupRepair repair;
    repair.backup = prefix + name;
    const int backup =
        ::openat(listing, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (backup < 0) {
      if (errno != ENOENT) {  // gone meanwhile: its save finished
        repair.reason = "cannot open the backup: " + std::generic_category().message(errno);
        repairs.push_back(std::move(repair));
      }
      continue;
    }
    // A save that holds it is still writing the photo.
    if (::flock(backup, LOCK_EX | LOCK_NB) == 0 && detail::StillNamed(listing, name, backup)) {
      // The name is checked after locking, since a save may have removed the backup between the
      // open and the lock. The lock lasts until the close below, through the whole repair.
      repairs.push_back(detail::RepairOne(listing, name, backup, std::move(repair)));
    }
    ::close(backup);
  }
  for (const std::string& name : temporaries) {
    // No value means there is nothing to report for this temporary file, and it gets no entry.
    if (std::optional<detail::MovedNames> moved = detail::FinishMovedNames(listing, name, prefix)) {
      BackupRepair repair;
      repair.kind =
          moved->finished ? BackupRepair::Kind::MoveFinished : BackupRepair::Kind::LeftAlone;
      repair.photo = std::move(moved->photo);
      repair.backup = prefix + name;
      repair.reason = std::move(moved->reason);
      repairs.push_back(std::move(repair));
    }
  }
  ::closedir(directory);
  return repairs;
}

}  // namespace imaging
