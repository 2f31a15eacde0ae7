// SPDX-License-Identifier: GPL-2.0-or-later
// A batch run over a card on which an earlier save was killed while it wrote a photo in place:
// the torn photo gets its old bytes back before the batch edits it, and the run says so; a backup
// that is not ours is left and named. The next run finds nothing more.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "exiftool.h"
#include "files.h"
#include "programs.h"
#include "torn_photo.h"

namespace {

constexpr const char* kMake = "RepairTest";

struct Row {
  const char* name;
  support::Left left;
  bool footer;
  const char* told;  // the line's start, or none
  bool backupStays;
};

TEST(ABatchOverAKilledSave, putsTheTornPhotoBackBeforeItEditsIt) {
  const Row rows[] = {
      {"a torn photo", support::Left::Torn, true,
       "put back from its backup after an interrupted save: ", false},
      {"a complete photo", support::Left::New, true, nullptr, false},
      {"a backup without its footer", support::Left::Old, false, "backup left alone: ", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryDir scratch;
    support::LinkedPhoto laid;
    ASSERT_TRUE(support::LayLinkedPhoto(scratch.path(), laid));
    const auto& [photo, elsewhere, old, newBytes] = laid;
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &before), 0);
    const QString backup = support::LeaveKilledSave(photo, newBytes, row.left, row.footer);
    ASSERT_FALSE(backup.isEmpty());

    const support::Outcome run = support::RunBatch({"--make", kMake, scratch.filePath("card")});
    EXPECT_EQ(run.exitCode, 0) << run.Said();
    const QString shown = QFileInfo(row.footer ? photo : backup).filePath();
    if (row.told != nullptr) {
      EXPECT_TRUE(run.out.contains(row.told + shown)) << run.Said();
    } else {
      EXPECT_FALSE(run.out.contains("backup")) << run.Said();
    }
    EXPECT_TRUE(run.out.contains("changed: " + photo)) << run.Said();
    EXPECT_EQ(QFileInfo::exists(backup), row.backupStays);

    // The edit went into the same file, seen under both names; the rest of the photo is the old
    // one, or the complete one the killed save had written.
    const QJsonObject tags = support::ExifToolNumeric(photo);
    EXPECT_EQ(support::Shown(tags["Make"]), kMake);
    EXPECT_EQ(support::Shown(tags["Model"]),
              support::Shown(support::ExifToolNumeric(support::Sample("Canon_40D.jpg"))["Model"]));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(support::ReadFile(elsewhere), support::ReadFile(photo));

    const support::Outcome again = support::RunBatch({"--make", kMake, scratch.filePath("card")});
    EXPECT_FALSE(again.out.contains("put back from its backup")) << again.Said();
  }
}

}  // namespace

// A torn photo that cannot be written (immutable) keeps its backup, and the batch does not edit
// the torn bytes: the photo fails with its reason.
TEST(ABatchOverAKilledSave, failsATornPhotoItCannotPutBack) {
  QTemporaryDir scratch;
  const QString photo = scratch.filePath("IMG_0002.JPG");
  const QByteArray old = support::ReadFile(support::Sample("Canon_40D.jpg"));
  support::WriteFile(photo, old);
  const QString backup = support::LeaveKilledSave(photo, old + "new", support::Left::Torn);
  ASSERT_FALSE(backup.isEmpty());
  const QByteArray torn = support::ReadFile(photo);
  if (QProcess::execute("chattr", {"+i", photo}) != 0) {
    GTEST_SKIP() << "needs chattr +i";
  }
  const support::Outcome run = support::RunBatch({"--make", kMake, scratch.path()});
  QProcess::execute("chattr", {"-i", photo});
  EXPECT_EQ(run.exitCode, 1) << run.Said();
  EXPECT_TRUE(run.out.contains("backup left alone: " + backup +
                               ": cannot put the old bytes back into the photo"))
      << run.Said();
  EXPECT_TRUE(run.out.contains("failed: " + photo + ": torn by an interrupted save")) << run.Said();
  EXPECT_EQ(support::ReadFile(photo), torn);
  EXPECT_TRUE(QFileInfo::exists(backup));
}

// Cut while it moved the photo's two names onto the new file: the walk finishes the move, and the
// batch then edits the one photo both names hold.
TEST(ABatchOverASaveCutWhileItMovedNames, finishesTheMoveBeforeItEdits) {
  QTemporaryDir scratch;
  support::CutMove cut;
  ASSERT_TRUE(support::LeaveCutMove(scratch.path(), cut));
  const support::Outcome run = support::RunBatch({"--make", kMake, scratch.path()});
  EXPECT_EQ(run.exitCode, 0) << run.Said();
  EXPECT_TRUE(run.out.contains("finished an interrupted save: " + cut.photo)) << run.Said();
  EXPECT_FALSE(QFileInfo::exists(cut.temporary));
  EXPECT_EQ(support::Shown(support::ExifToolNumeric(cut.photo)["Make"]), kMake);
  EXPECT_EQ(support::ReadFile(cut.other), support::ReadFile(cut.photo));
}
