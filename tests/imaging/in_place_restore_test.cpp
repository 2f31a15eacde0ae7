// SPDX-License-Identifier: GPL-2.0-or-later
// A photo with a name the save cannot find is written in place beside a backup; a write that fails
// midway puts the old bytes back into the same file and takes the backup away again, and a backup
// whose name cannot be flushed to the disk, which a cut could lose, is no reason to go on.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "imaging/files/file_place.h"
#include "imaging/files/file_write.h"
#include "syscall_faults.h"

namespace {

ino_t InodeOf(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A photo of 64 KiB in `folder`/card with a second name in `folder`/elsewhere.
QByteArray LayPhotoOfTwoNames(const QString& folder) {
  EXPECT_TRUE(QDir(folder).mkdir("card") && QDir(folder).mkdir("elsewhere"));
  QByteArray old(64 << 10, Qt::Uninitialized);
  for (qsizetype i = 0; i < old.size(); ++i) {
    old[i] = static_cast<char>(i * 7 + i / 251);
  }
  support::WriteFile(folder + "/card/photo.jpg", old);
  EXPECT_EQ(::link(QFile::encodeName(folder + "/card/photo.jpg").constData(),
                   QFile::encodeName(folder + "/elsewhere/photo.jpg").constData()),
            0);
  return old;
}

imaging::Status SaveGrown(const QString& photo, const QByteArray& old) {
  imaging::FilePlace place;
  if (imaging::Status resolved =
          imaging::FilePlace::Resolve(QFile::encodeName(photo).toStdString(), place);
      !resolved.ok()) {
    return resolved;
  }
  const QByteArray grown = old + old;
  const QByteArrayView parts[] = {grown};
  return imaging::detail::ReplaceFile(place, parts);
}

void ExpectTheOldPhotoAlone(const QString& folder, const QByteArray& old) {
  const QString photo = folder + "/card/photo.jpg";
  EXPECT_TRUE(support::ReadFile(photo) == old);
  EXPECT_EQ(InodeOf(folder + "/elsewhere/photo.jpg"), InodeOf(photo));
  EXPECT_EQ(
      QDir(folder + "/card").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
      QStringList{"photo.jpg"});
}

TEST(AnInPlaceWriteThatRunsOutOfSpace, putsTheOldBytesBackAndLeavesNoBackup) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  QTemporaryDir dir;
  const QByteArray mount = QFile::encodeName(dir.path());
  // 64 pages: the photo takes 16, the filler 28; the backup's 17 fit, the photo's growth does not.
  if (::mount("tmpfs", mount.constData(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    const QByteArray& at;
    ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
  } unmount{mount};
  // Before the filler, which is what the backup's room is measured from.
  const QByteArray old = LayPhotoOfTwoNames(dir.path());
  support::WriteFile(dir.filePath("filler"), QByteArray(28 * 4096, 'f'));

  const imaging::Status status = SaveGrown(dir.filePath("card/photo.jpg"), old);
  EXPECT_EQ(status.code, imaging::StatusCode::NoSpace) << status.detail;
  EXPECT_EQ(status.detail.find("kept in"), std::string::npos) << status.detail;
  ExpectTheOldPhotoAlone(dir.path(), old);
}

TEST(AnInPlaceWriteWhoseBackupsNameCannotBeFlushed, leavesThePhotoAlone) {
  QTemporaryDir dir;
  const QByteArray old = LayPhotoOfTwoNames(dir.path());
  const support::FolderSyncFails fails(EIO);
  const imaging::Status status = SaveGrown(dir.filePath("card/photo.jpg"), old);
  EXPECT_FALSE(status.ok()) << status.detail;
  ExpectTheOldPhotoAlone(dir.path(), old);
}

}  // namespace
