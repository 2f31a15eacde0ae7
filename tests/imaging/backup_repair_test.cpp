// SPDX-License-Identifier: GPL-2.0-or-later
// A save killed while it wrote a photo in place: the next look at the folder tells old, complete
// and torn apart by the backup's footer, puts a torn photo back into the same file, and leaves
// alone a backup that is not ours, is damaged, or that a live save holds.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "imaging/files/backup_repair.h"
#include "torn_photo.h"

namespace {

using Kind = imaging::BackupRepair::Kind;

struct Row {
  const char* name;
  support::Left left;
  bool footer;
  bool locked;
  std::optional<Kind> told;  // none: nothing told
  bool backupStays;
  bool photoIsOld;  // else as it was left
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class AKilledSave : public testing::TestWithParam<Row> {};

struct stat StatOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  return info;
}

std::vector<imaging::BackupRepair> Repair(const QString& folder) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
  EXPECT_GE(fd, 0);
  auto repairs = imaging::RepairInterruptedWrites(fd, QFile::encodeName(folder).toStdString());
  ::close(fd);
  return repairs;
}

TEST_P(AKilledSave, isToldApartByItsBackup) {
  const Row& row = GetParam();
  QTemporaryDir scratch;
  support::LinkedPhoto laid;
  ASSERT_TRUE(support::LayLinkedPhoto(scratch.path(), laid, "longer"));
  const auto& [photo, elsewhere, old, newBytes] = laid;
  const QString backup = support::LeaveKilledSave(photo, newBytes, row.left, row.footer);
  ASSERT_FALSE(backup.isEmpty());
  const QByteArray left = support::ReadFile(photo);
  const struct stat before = StatOf(photo);
  const int held = ::open(QFile::encodeName(backup).constData(), O_RDONLY);
  ASSERT_GE(held, 0);
  if (row.locked) {
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
  }

  const std::vector<imaging::BackupRepair> repairs = Repair(scratch.filePath("card"));
  ::close(held);
  if (row.told) {
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].kind, *row.told) << repairs[0].reason;
    EXPECT_EQ(repairs[0].backup, QFile::encodeName(backup).toStdString());
    EXPECT_EQ(repairs[0].reason.empty(), *row.told != Kind::LeftAlone);
    if (*row.told == Kind::PutBack) {
      EXPECT_EQ(repairs[0].photo, QFile::encodeName(photo).toStdString());
    }
  } else {
    EXPECT_TRUE(repairs.empty());
  }
  EXPECT_EQ(QFileInfo::exists(backup), row.backupStays);
  EXPECT_EQ(support::ReadFile(photo), row.photoIsOld ? old : left);
  // The same file under both names.
  const struct stat after = StatOf(photo);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(StatOf(elsewhere).st_ino, before.st_ino);
  if (!row.backupStays) {
    EXPECT_TRUE(Repair(scratch.filePath("card")).empty()) << "nothing is left to repair";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AKilledSave,
    testing::Values(
        Row{"tornIsPutBack", support::Left::Torn, true, false, Kind::PutBack, false, true},
        Row{"completeKeepsTheNewBytes", support::Left::New, true, false, Kind::Removed, false,
            false},
        Row{"oldKeepsTheOldBytes", support::Left::Old, true, false, Kind::Removed, false, true},
        Row{"aBackupWithoutFooterIsLeftAndTold", support::Left::Torn, false, false, Kind::LeftAlone,
            true, false},
        Row{"aBackupALiveSaveHoldsIsLeft", support::Left::Torn, true, true, std::nullopt, true,
            false}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A footer whose numbers do not fit the backup, or whose bytes before it are spoilt, is not
// trusted: the photo stays as it is, and the answer comes at once.
TEST(ADamagedBackup, isLeftAloneWithItsReason) {
  struct Damage {
    const char* name;
    qsizetype at;  // from the end of the backup
    char byte;
  };
  const Damage rows[] = {
      {"an old size that lies", 108, '\x7f'},  // the old size's lowest byte
      {"a name length that lies", 12, '\x7f'},
      {"a spoilt old byte", -1, '\x01'},
  };
  for (const Damage& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryDir scratch;
    const QString photo = scratch.filePath("IMG_0002.JPG");
    const QByteArray old = support::ReadFile(support::Sample("Canon_40D.jpg"));
    support::WriteFile(photo, old);
    const QString backup = support::LeaveKilledSave(photo, old + "new", support::Left::Torn);
    ASSERT_FALSE(backup.isEmpty());
    QByteArray bytes = support::ReadFile(backup);
    bytes[row.at < 0 ? 100 : bytes.size() - row.at] = row.byte;
    support::WriteFile(backup, bytes);
    const QByteArray torn = support::ReadFile(photo);

    const std::vector<imaging::BackupRepair> repairs = Repair(scratch.path());
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].kind, Kind::LeftAlone);
    EXPECT_FALSE(repairs[0].reason.empty());
    EXPECT_EQ(support::ReadFile(photo), torn);
    EXPECT_TRUE(QFileInfo::exists(backup));
  }
}

}  // namespace
