// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/files/in_place_write.h"

#include "imaging/files/backup_repair.h"
#include "imaging/files/read_back.h"
#include "imaging/files/system_status.h"
#include "imaging/files/temporary_files.h"

#include <QRandomGenerator>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace imaging::detail {

// Overwrites the photo's own inode, so that its names in other folders show the new bytes too. The
// old bytes are first copied from `oldFile` into a locked backup in the same folder, and the
// folder is flushed; a failure up to there drops the backup and leaves the photo untouched. Then
// the photo is reopened by name, written, cut to length, flushed and read back. A failure in this
// second half copies the backup over the photo, and the backup goes unless that copy fails.
Status WriteInPlace(const FilePlace& place, int oldFile, const struct stat& old,
                    std::span<const QByteArrayView> content) {
  const std::string shown = place.Path();
  std::string backupName;
  UniqueFd backup;
  // EEXIST only means that the drawn name is taken, so another is tried, up to 100 times. With
  // O_EXCL a file already there is never opened.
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
    // Kept before dropBackup, whose unlinkat may change errno.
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
  // A backup a cut could take away with its name is none: the photo is not touched without it.
  if (::fsync(place.FolderDescriptor()) != 0) {
    const int error = errno;
    dropBackup();
    return ErrnoStatus(error, "cannot keep a backup of", shown);
  }

  UniqueFd file;
  file.Reset(::openat(place.FolderDescriptor(), place.Name().c_str(),
                      O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now {};
  // The name was opened afresh and may lead to another file than `old` describes: device and inode
  // must both match before a byte is written.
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
  // The descriptor is new, so writing starts at byte 0. When 100 old bytes become 80, the
  // ftruncate takes away bytes 80 to 99, which the read-back would otherwise report as a
  // difference.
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
    if (CopyWhole(backup.get(), file.get(), old.st_size, shown).ok()) {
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

}  // namespace imaging::detail
