// SPDX-License-Identifier: GPL-2.0-or-later
// A photo with a name the save cannot find is written in place beside a backup; a write that fails
// midway puts the old bytes back into the same file and takes the backup away again.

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

namespace {

ino_t InodeOf(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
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
  ASSERT_TRUE(QDir(dir.path()).mkdir("card") && QDir(dir.path()).mkdir("elsewhere"));
  const QString photo = dir.filePath("card/photo.jpg");
  const QString elsewhere = dir.filePath("elsewhere/photo.jpg");
  QByteArray old(64 << 10, Qt::Uninitialized);
  for (qsizetype i = 0; i < old.size(); ++i) {
    old[i] = static_cast<char>(i * 7 + i / 251);
  }
  support::WriteFile(photo, old);
  support::WriteFile(dir.filePath("filler"), QByteArray(28 * 4096, 'f'));
  ASSERT_EQ(::link(QFile::encodeName(photo).constData(), QFile::encodeName(elsewhere).constData()),
            0);

  imaging::FilePlace place;
  ASSERT_TRUE(imaging::FilePlace::Resolve(QFile::encodeName(photo).toStdString(), place).ok());
  const QByteArray grown = old + old;
  const QByteArrayView parts[] = {grown};
  const imaging::Status status = imaging::detail::ReplaceFile(place, parts);

  EXPECT_EQ(status.code, imaging::StatusCode::NoSpace) << status.detail;
  EXPECT_EQ(status.detail.find("kept in"), std::string::npos) << status.detail;
  EXPECT_TRUE(support::ReadFile(photo) == old);
  EXPECT_EQ(InodeOf(elsewhere), InodeOf(photo));
  EXPECT_EQ(
      QDir(dir.filePath("card")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
      QStringList{"photo.jpg"});
}

}  // namespace
