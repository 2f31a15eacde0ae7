// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a save killed while it wrote a photo in place leaves: the backup beside it, made by the
// writer's own functions, and the photo as the kill left it.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "imaging/files/backup_repair.h"
#include "imaging/files/temporary_files.h"

namespace support {

enum class Left { Torn, New, Old };

// Writes `bytes` into the file itself, so that its inode and its other names stay.
inline bool OverwriteInPlace(const QString& path, const QByteArray& bytes) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool written = ::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) ==
                       static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && written;
}

// The half of the new bytes a kill let through, the rest of the old length zeros.
inline QByteArray TornBytes(const QByteArray& old, const QByteArray& newBytes) {
  QByteArray torn = newBytes.left(newBytes.size() / 2);
  torn.append(QByteArray(std::max<qsizetype>(0, old.size() - torn.size()), '\0'));
  return torn;
}

// A camera photo at `folder`/card/IMG_0001.JPG with a second name at `folder`/IMG_0001.JPG, as
// a photo with hard links is written in place, and the bytes a make edit would have left in it
// (`longer` appended). False where the photo cannot be laid.
struct LinkedPhoto {
  QString photo;
  QString elsewhere;
  QByteArray old;
  QByteArray newBytes;
};
inline bool LayLinkedPhoto(const QString& folder, LinkedPhoto& out, const QByteArray& longer = {}) {
  out.photo = folder + "/card/IMG_0001.JPG";
  out.elsewhere = folder + "/IMG_0001.JPG";
  out.old = ReadFile(Sample("Canon_40D.jpg"));
  out.newBytes = out.old;
  out.newBytes.replace(out.old.indexOf("Canon"), 5, "Nikon");
  out.newBytes.append(longer);
  return ::mkdir(QFile::encodeName(folder + "/card").constData(), 0755) == 0 &&
         TryWriteFile(out.photo, out.old) &&
         ::link(QFile::encodeName(out.photo).constData(),
                QFile::encodeName(out.elsewhere).constData()) == 0;
}

// Beside `photo`, which holds its old bytes: the backup of a save that was writing `newBytes`
// ("0a1b2c3d" its digits), with its footer or without; then the photo as `left`. The backup's path.
inline QString LeaveKilledSave(const QString& photo, const QByteArray& newBytes, Left left,
                               bool footer = true) {
  const QByteArray native = QFile::encodeName(photo);
  const QByteArray old = [&] {
    QFile file(photo);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  const qsizetype slash = photo.lastIndexOf(u'/');
  const std::string name = QFile::encodeName(photo.mid(slash + 1)).toStdString();
  const QString backup =
      photo.left(slash + 1) +
      QFile::decodeName(imaging::detail::BackupNameFor(name, 0x0a1b2c3d).c_str());
  struct stat info {};
  const int from = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  const int to =
      ::open(QFile::encodeName(backup).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (from < 0 || to < 0 || ::fstat(from, &info) != 0 ||
      !imaging::detail::CopyWhole(from, to, info.st_size, "backup").ok()) {
    return {};
  }
  const QByteArrayView parts[] = {newBytes};
  if (footer && !imaging::detail::FinishBackup(to, name, info, parts, "backup").ok()) {
    return {};
  }
  ::close(from);
  ::close(to);
  const bool written = left == Left::Old   ? true
                       : left == Left::New ? OverwriteInPlace(photo, newBytes)
                                           : OverwriteInPlace(photo, TornBytes(old, newBytes));
  return written ? backup : QString();
}

}  // namespace support

namespace support {

// What a save cut while it moved a photo's two names in one folder onto the new file leaves:
// `other` already names the new photo, which the temporary file still holds too; the photo's own
// name still names the old one. Laid from the Canon sample, the new photo being `newBytes` (its
// make Nikon). False where it cannot be laid.
struct CutMove {
  QString photo;
  QString other;
  QString temporary;
  QByteArray newBytes;
};
inline bool LeaveCutMove(const QString& folder, CutMove& out) {
  out.photo = folder + "/IMG_0001.JPG";
  out.other = folder + "/copy.JPG";
  out.temporary =
      folder + "/" +
      QFile::decodeName(imaging::detail::TemporaryNameFor("IMG_0001.JPG", 0x5eed).c_str());
  const QByteArray old = ReadFile(Sample("Canon_40D.jpg"));
  out.newBytes = old;
  out.newBytes.replace(old.indexOf("Canon"), 5, "Nikon");
  return TryWriteFile(out.photo, old) && TryWriteFile(out.temporary, out.newBytes) &&
         ::link(QFile::encodeName(out.temporary).constData(),
                QFile::encodeName(out.other).constData()) == 0;
}

}  // namespace support
