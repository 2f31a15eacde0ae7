// SPDX-License-Identifier: GPL-2.0-or-later
// A save that writes a photo in place (its other name lies in another folder) killed at any
// moment: the next look at the folder leaves the photo old or complete, in the same file, and no
// backup of ours behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_fixtures.h"
#include "files.h"
#include "imaging/files/backup_repair.h"

namespace {

using support::ReadFile;

ino_t InodeOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  return info.st_ino;
}

TEST(AnInPlaceSaveKilledMidway, isRepairedToTheOldFileOrTheCompleteNewOne) {
  QTemporaryDir folder;
  ASSERT_TRUE(QDir().mkpath(folder.filePath("card")));
  const QByteArray old = support::PhotoLikeJpeg(6000, 4000, "OldMake");
  const QString target = folder.filePath("card/target.jpg");
  const QString elsewhere = folder.filePath("target.jpg");
  const auto fresh = [&] {
    QFile::remove(target);
    QFile::remove(elsewhere);
    support::WriteFile(target, old);
    EXPECT_EQ(
        ::link(QFile::encodeName(target).constData(), QFile::encodeName(elsewhere).constData()), 0);
  };
  const auto resave = [&](int killAfterMs) {
    return support::RunKillable(PP_RESAVE, {target, target, "--make", "NewMake"}, killAfterMs,
                                60000);
  };
  fresh();
  QElapsedTimer clock;
  clock.start();
  ASSERT_EQ(resave(-1), 0);
  const qint64 runMs = clock.elapsed();
  const QByteArray complete = ReadFile(target);
  ASSERT_EQ(support::MakeOf(complete), "NewMake");
  ASSERT_EQ(ReadFile(elsewhere), complete) << "the save wrote the file in place";

  std::minstd_rand random(20270103);
  std::uniform_int_distribution<int> moment(0, static_cast<int>(runMs * 11 / 10));
  int putBack = 0;
  for (int trial = 0; trial < 40; ++trial) {
    fresh();
    const ino_t inode = InodeOf(target);
    const int killAfter = moment(random);
    SCOPED_TRACE(testing::Message()
                 << "trial " << trial << ", killed after " << killAfter << " ms");
    resave(killAfter);
    const int fd = ::open(QFile::encodeName(folder.filePath("card")).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (const imaging::BackupRepair& repair : imaging::RepairInterruptedWrites(fd, "card")) {
      // A kill before the footer was written leaves a backup that tells nothing; the photo was
      // not touched yet.
      if (repair.kind == imaging::BackupRepair::Kind::LeftAlone) {
        EXPECT_EQ(repair.reason, "the backup has no footer");
        EXPECT_EQ(ReadFile(target), old);
        QFile::remove(folder.filePath(QFile::decodeName(repair.backup.c_str())));
      }
      putBack += repair.kind == imaging::BackupRepair::Kind::PutBack;
    }
    ::close(fd);
    const QByteArray now = ReadFile(target);
    ASSERT_TRUE(now == old || now == complete) << "the target is neither old nor new";
    EXPECT_EQ(InodeOf(target), inode);
    EXPECT_EQ(ReadFile(elsewhere), now);
    EXPECT_EQ(QDir(folder.filePath("card")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"target.jpg"});
  }
  std::printf("%d torn targets put back\n", putBack);
}

}  // namespace
