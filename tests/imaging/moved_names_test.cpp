// SPDX-License-Identifier: GPL-2.0-or-later
// A save of a photo with two names, cut after the other name moved to the new file: the next
// look at the folder gives the photo's name the new file too, and leaves alone a temporary file a
// live save holds, a plain leftover, and a link made for a move that had not happened yet; a
// save holds its temporary file so until the photo's own name has moved.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "imaging/files/backup_repair.h"
#include "imaging/files/file_place.h"
#include "imaging/files/file_write.h"

namespace {

using Kind = imaging::BackupRepair::Kind;

enum class Second { None, OtherName, OurLink };

struct Row {
  const char* name;
  Second second;  // the temporary file's second name
  bool locked;
  bool photoGone;
  std::optional<Kind> told;  // none: nothing told
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class ACutMoveOfNames : public testing::TestWithParam<Row> {};

ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_P(ACutMoveOfNames, isFinishedOnlyWhenNoSaveHoldsIt) {
  const Row& row = GetParam();
  QTemporaryDir scratch;
  const std::string folder = QFile::encodeName(scratch.path()).toStdString();
  const std::string photo = folder + "/photo.jpg";
  const std::string temporary = folder + "/.photo.jpg.0000abcd.tmp";
  const QByteArray old = "old photo bytes";
  const QByteArray saved = "new photo bytes, longer";
  support::WriteFile(photo, old);
  support::WriteFile(temporary, saved);
  if (row.second != Second::None) {
    const std::string second =
        folder + (row.second == Second::OtherName ? "/copy.jpg" : "/.copy.jpg.12345678.tmp");
    ASSERT_EQ(::link(temporary.c_str(), second.c_str()), 0);
  }
  if (row.photoGone) {
    ASSERT_EQ(::unlink(photo.c_str()), 0);
  }
  const int held = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  if (row.locked) {
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
  }
  const ino_t newFile = InodeOf(temporary);

  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::vector<imaging::BackupRepair> repairs = imaging::RepairInterruptedWrites(fd, folder);
  ::close(fd);
  ::close(held);

  if (!row.told) {
    EXPECT_TRUE(repairs.empty()) << repairs[0].reason;
    EXPECT_EQ(InodeOf(temporary), newFile) << "the temporary file is kept";
    if (!row.photoGone) {
      EXPECT_EQ(support::ReadFile(photo), old);
    }
    return;
  }
  ASSERT_EQ(repairs.size(), 1u);
  EXPECT_EQ(repairs[0].kind, *row.told) << repairs[0].reason;
  EXPECT_EQ(repairs[0].photo, photo);
  EXPECT_EQ(repairs[0].backup, temporary);
  EXPECT_EQ(repairs[0].reason.empty(), *row.told == Kind::MoveFinished);
  if (*row.told == Kind::MoveFinished) {
    EXPECT_EQ(InodeOf(photo), newFile);
    EXPECT_EQ(InodeOf(folder + "/copy.jpg"), newFile);
    EXPECT_EQ(InodeOf(temporary), 0u) << "the temporary name is gone";
  } else {
    EXPECT_EQ(InodeOf(temporary), newFile);
    EXPECT_EQ(InodeOf(photo), 0u) << "nothing is made under the photo's name";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ACutMoveOfNames,
    testing::Values(Row{"aCutMoveIsFinished", Second::OtherName, false, false, Kind::MoveFinished},
                    Row{"aMoveALiveSaveHoldsIsLeft", Second::OtherName, true, false, std::nullopt},
                    Row{"aPlainLeftoverIsLeft", Second::None, false, false, std::nullopt},
                    Row{"aLinkNotYetMovedIsLeft", Second::OurLink, false, false, std::nullopt},
                    Row{"aPhotoNameGoneIsTold", Second::OtherName, false, true, Kind::LeftAlone}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A look at the folder while the save moves the names, as a second program would take.
std::string gFolder;
std::vector<imaging::BackupRepair> gTold;
int gLooks = 0;

void LookAtTheFolder() {
  ++gLooks;
  const int fd = ::open(gFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (imaging::BackupRepair& repair : imaging::RepairInterruptedWrites(fd, gFolder)) {
    gTold.push_back(std::move(repair));
  }
  ::close(fd);
}

TEST(ASaveOfTwoNames, isNotTakenForACutMoveWhileItMovesThem) {
  QTemporaryDir scratch;
  gFolder = QFile::encodeName(scratch.path()).toStdString();
  gTold.clear();
  gLooks = 0;
  const std::string photo = gFolder + "/photo.jpg";
  const std::string copy = gFolder + "/copy.jpg";
  support::WriteFile(photo, "old photo bytes");
  ASSERT_EQ(::link(photo.c_str(), copy.c_str()), 0);
  imaging::FilePlace place;
  ASSERT_TRUE(imaging::FilePlace::Resolve(photo, place).ok());

  const QByteArray saved = "new photo bytes, longer";
  const QByteArrayView parts[] = {saved};
  imaging::detail::SetBetweenNamesForTesting(LookAtTheFolder);
  const imaging::Status status = imaging::detail::ReplaceFile(place, parts);
  imaging::detail::SetBetweenNamesForTesting(nullptr);

  ASSERT_EQ(gLooks, 1) << "the save moved no other name";
  EXPECT_TRUE(gTold.empty()) << gTold[0].reason;
  ASSERT_TRUE(status.ok()) << status.detail;
  EXPECT_EQ(support::ReadFile(photo), saved);
  EXPECT_EQ(InodeOf(copy), InodeOf(photo));
}

}  // namespace
