// SPDX-License-Identifier: GPL-2.0-or-later
// The open of a photo torn by a save killed while it wrote it in place: the photo gets its old
// bytes back before it is read, in the same file, and the note names it; a backup that is not
// ours is left and named. The next open finds nothing to tell. A save into the folder of such a
// photo, torn since the window opened another, does the same before it writes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include "Messages.h"
#include "files.h"
#include "main_window.h"
#include "torn_photo.h"

namespace {

using support::Text;

struct Row {
  const char* name;
  support::Left left;
  bool footer;
  std::u16string_view note;  // empty: none
  bool backupStays;
  bool opensOld;  // else the complete new bytes
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class AnOpenAfterAKilledSave : public testing::TestWithParam<Row> {};

TEST_P(AnOpenAfterAKilledSave, repairsThePhotoFirstAndSaysSo) {
  const Row& row = GetParam();
  support::MainWindow window;
  support::LinkedPhoto laid;
  ASSERT_TRUE(support::LayLinkedPhoto(QFileInfo(window.File("card")).path(), laid));
  const auto& [photo, elsewhere, old, newBytes] = laid;
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &before), 0);
  const QString backup = support::LeaveKilledSave(photo, newBytes, row.left, row.footer);
  ASSERT_FALSE(backup.isEmpty());

  window.Open(photo);
  EXPECT_EQ(window.TakeErrors(), QStringList());
  const QString note = row.note.empty()
                           ? QString()
                           : Text(row.note).arg(QFileInfo(row.footer ? photo : backup).fileName());
  EXPECT_EQ(window->NoteText(), note);
  EXPECT_EQ(QFileInfo::exists(backup), row.backupStays);
  EXPECT_EQ(support::ReadFile(photo), row.opensOld ? old : newBytes);
  EXPECT_EQ(window.Fields().value(0), row.opensOld ? "Canon" : "Nikon");
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);

  support::MainWindow again;
  again.Open(photo);
  EXPECT_EQ(again.TakeErrors(), QStringList());
  // Only a backup left alone is named again.
  EXPECT_EQ(again->NoteText(), row.backupStays ? note : QString());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AnOpenAfterAKilledSave,
    testing::Values(Row{"torn", support::Left::Torn, true, messages::kPutBackFromBackup, false,
                        true},
                    Row{"complete", support::Left::New, true, {}, false, false},
                    Row{"old", support::Left::Old, true, {}, false, true},
                    Row{"aBackupWithoutFooter", support::Left::Old, false,
                        messages::kBackupLeftAlone, true, true}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Cut while it moved the photo's two names onto the new file: the open finishes the move first.
TEST(AnOpenAfterASaveCutWhileItMovedNames, givesEveryNameTheNewPhotoAndSaysSo) {
  support::MainWindow window;
  support::CutMove cut;
  ASSERT_TRUE(support::LeaveCutMove(QFileInfo(window.File("card")).path(), cut));
  window.Open(cut.photo);
  EXPECT_EQ(window.TakeErrors(), QStringList());
  EXPECT_EQ(window->NoteText(), Text(messages::kInterruptedSaveFinished).arg("IMG_0001.JPG"));
  EXPECT_EQ(window.Fields().value(0), "Nikon");
  EXPECT_FALSE(QFileInfo::exists(cut.temporary));
  struct stat photo {};
  struct stat other {};
  ASSERT_EQ(::stat(QFile::encodeName(cut.photo).constData(), &photo), 0);
  ASSERT_EQ(::stat(QFile::encodeName(cut.other).constData(), &other), 0);
  EXPECT_EQ(photo.st_ino, other.st_ino);
}

struct SaveRow {
  const char* name;
  bool footer;
  std::u16string_view note;
  bool backupStays;
};

void PrintTo(const SaveRow& row, std::ostream* out) {
  *out << row.name;
}

class ASaveBesideAKilledSave : public testing::TestWithParam<SaveRow> {};

TEST_P(ASaveBesideAKilledSave, repairsTheTornPhotoFirstAndSaysSo) {
  const SaveRow& row = GetParam();
  support::MainWindow window;
  support::LinkedPhoto laid;
  ASSERT_TRUE(support::LayLinkedPhoto(QFileInfo(window.File("card")).path(), laid));
  const QString saved = QFileInfo(laid.photo).path() + "/IMG_0002.JPG";
  support::WriteFile(saved, laid.old);
  window.Open(saved);
  ASSERT_EQ(window.TakeErrors(), QStringList());
  // The other photo is torn only now, by a save elsewhere killed while it wrote.
  const QString backup =
      support::LeaveKilledSave(laid.photo, laid.newBytes, support::Left::Torn, row.footer);
  ASSERT_FALSE(backup.isEmpty());

  window->LabeledEdit1->SetText("Pentax");
  window.PressSave();
  EXPECT_EQ(window.TakeErrors(), QStringList());
  const QString told = Text(row.note).arg(QFileInfo(row.footer ? laid.photo : backup).fileName());
  EXPECT_EQ(window->NoteText(), told + u'\n' + Text(messages::kSavedTo).arg("IMG_0002.JPG"));
  EXPECT_EQ(QFileInfo::exists(backup), row.backupStays);
  EXPECT_EQ(support::ReadFile(laid.photo) == laid.old, row.footer);
  EXPECT_EQ(support::FieldsOf(saved).value(0), "Pentax");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ASaveBesideAKilledSave,
    testing::Values(SaveRow{"torn", true, messages::kPutBackFromBackup, false},
                    SaveRow{"aBackupWithoutFooter", false, messages::kBackupLeftAlone, true}),
    [](const testing::TestParamInfo<SaveRow>& info) { return std::string(info.param.name); });

// A torn photo whose old bytes cannot be put back (immutable) is not opened for editing: the user
// is told it is torn, and its backup is named and kept.
TEST(AnOpenOfATornPhotoThatCannotBePutBack, isRefusedAndSaysWhy) {
  support::MainWindow window;
  support::LinkedPhoto laid;
  ASSERT_TRUE(support::LayLinkedPhoto(QFileInfo(window.File("card")).path(), laid));
  const QString backup = support::LeaveKilledSave(laid.photo, laid.newBytes, support::Left::Torn);
  ASSERT_FALSE(backup.isEmpty());
  if (QProcess::execute("chattr", {"+i", laid.photo}) != 0) {
    GTEST_SKIP() << "needs chattr +i";
  }
  window.Open(laid.photo);
  QProcess::execute("chattr", {"-i", laid.photo});
  const QStringList errors = window.TakeErrors();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(support::Text(messages::kReasonTornByInterruptedSave)))
      << errors[0].toStdString();
  EXPECT_EQ(window->NoteText(),
            support::Text(messages::kBackupLeftAlone).arg(QFileInfo(backup).fileName()));
  EXPECT_EQ(window.Fields().value(0), QString());
  EXPECT_TRUE(QFileInfo::exists(backup));
}

}  // namespace
