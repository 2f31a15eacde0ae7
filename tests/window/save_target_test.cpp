// SPDX-License-Identifier: GPL-2.0-or-later
// Where a save writes, and what it never replaces: a read-only file, a twin of a camera file, and
// another picture's file unless the user says yes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include "exiv2_exif.h"
#include "files.h"
#include "main_window.h"
#include "pictures.h"

namespace {

using support::FieldsOf;
using support::MainWindow;

// Checks which file a save writes to, and when it must refuse or ask first. Each test puts small
// photos in the window's folder, presses save or remove, then looks at the errors, the questions,
// the window's path and the folder's contents. The window's answer member decides how a question
// is answered, so it has to be set before the button is pressed. The make passed in here marks a
// photo, so that a test can tell which one a file holds.
QByteArray Photo(const char* make) {
  return support::WithExif(support::Encode(support::Pattern(47, 33), "jpeg", 90),
                           {{"Exif.Image.Make", 2, make}});
}

// Hidden files are listed too, so a temporary file left behind would show up. Sorting by name
// gives the lists a fixed order to compare.
QStringList FilesIn(const MainWindow& window) {
  return QDir(window.Folder().path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. The structure
// starts zeroed, so a failed stat gives 0.
mode_t ModeOf(const QString& path) {
  struct stat info {};
  ::stat(QFile::encodeName(path).constData(), &info);
  return info.st_mode & 07777;
}

// Root may write any file; a file without write bits is read-only for it too.
TEST(ASaveOntoAReadOnlyFile, writesNothingAndSaysSo) {
  MainWindow window;
  const QString path = window.File("photo.jpg");
  const QByteArray original = Photo("Maker");
  support::WriteFile(path, original);
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
  window.Open(path);
  window.SetFields("Edited", "", "", "");
  window.PressSave();
  const QStringList errors = window.TakeErrors();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(path)) << errors[0].toStdString();
  EXPECT_TRUE(errors[0].contains(u"書き込む権限がありません")) << errors[0].toStdString();
  EXPECT_EQ(support::ReadFile(path), original);
  // Bytes, mode and folder listing together rule out a replacement by a new file as well as a
  // write in place.
  EXPECT_EQ(ModeOf(path), 0444u);
  EXPECT_EQ(FilesIn(window), QStringList{"photo.jpg"});
}

// A .JPG or .Jpg is written in place under its own spelling. A .jpeg differs from .jpg by more
// than case, so the save creates a .jpg beside it and the opened file keeps its bytes. No row may
// raise a question, as no target is another picture's file.
TEST(ASaveTarget, isTheOpenedFileWhenOnlyTheLetterCaseOfItsExtensionDiffers) {
  const struct {
    const char* opened;
    const char* target;
    QStringList files;  // afterwards
  } rows[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG", {"IMG_0001.JPG"}},
      {"DSC_0002.Jpg", "DSC_0002.Jpg", {"DSC_0002.Jpg"}},
      {"photo.jpeg", "photo.jpg", {"photo.jpeg", "photo.jpg"}},
      {"PHOTO.JPEG", "PHOTO.jpg", {"PHOTO.JPEG", "PHOTO.jpg"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.opened);
    MainWindow window;
    const QString opened = window.File(row.opened);
    const QByteArray original = Photo("Maker");
    support::WriteFile(opened, original);
    window.Open(opened);
    window.SetFields("Edited", "", "", "");
    window.PressSave();
    EXPECT_EQ(window.TakeErrors(), QStringList());
    EXPECT_EQ(window.TakeQuestions(), QStringList());
    EXPECT_EQ(window.Path(), window.File(row.target));
    EXPECT_EQ(FieldsOf(window.File(row.target))[0], "Edited");
    EXPECT_EQ(FilesIn(window), row.files);
    if (QString(row.opened) != row.target) {
      EXPECT_EQ(support::ReadFile(opened), original);
    }
  }
}

// The opened pic.png would be saved as pic.jpg, a name that a different photo already holds.
class ASaveOverAnotherFile : public testing::Test {
 protected:
  void SetUp() override {
    png_ = window_.File("pic.png");
    other_ = window_.File("pic.jpg");
    support::WriteFile(png_, support::Encode(support::Pattern(47, 33), "png"));
    support::WriteFile(other_, otherPhoto_);
    window_.Open(png_);
    window_.SetFields("Edited", "", "", "");
  }

  MainWindow window_;
  QString png_;
  QString other_;
  // Initialized with the fixture object, so it is ready when SetUp writes it to disk.
  const QByteArray otherPhoto_ = Photo("Another photo");
};

// A refusal is no error, and the window stays on the PNG. Because of that the remove command meets
// the same conflict and has to ask again.
TEST_F(ASaveOverAnotherFile, asksFirstAndWritesNothingOnNo) {
  window_.answer = false;
  window_.PressSave();
  const QStringList questions = window_.TakeQuestions();
  ASSERT_EQ(questions.size(), 1);
  EXPECT_TRUE(questions[0].contains(other_)) << questions[0].toStdString();
  EXPECT_EQ(window_.TakeErrors(), QStringList());
  EXPECT_EQ(support::ReadFile(other_), otherPhoto_);
  EXPECT_EQ(window_.Path(), png_);
  window_.PressRemove();
  EXPECT_EQ(window_.TakeQuestions().size(), 1);
  EXPECT_EQ(support::ReadFile(other_), otherPhoto_);
  EXPECT_EQ(FilesIn(window_), (QStringList{"pic.jpg", "pic.png"}));
}

// After the yes the window's path is pic.jpg itself, so the second save goes to its own file.
TEST_F(ASaveOverAnotherFile, replacesItOnYesAndDoesNotAskAgain) {
  window_.answer = true;
  window_.PressSave();
  EXPECT_EQ(window_.TakeQuestions().size(), 1);
  EXPECT_EQ(window_.TakeErrors(), QStringList());
  EXPECT_EQ(window_.Path(), other_);
  EXPECT_EQ(FieldsOf(other_)[0], "Edited");
  window_.answer = false;  // a second question would now keep the file unchanged
  window_.SetFields("Again", "", "", "");
  window_.PressSave();
  EXPECT_EQ(window_.TakeQuestions(), QStringList());
  EXPECT_EQ(FieldsOf(other_)[0], "Again");
}

// The consent ends with the opened picture: opening the PNG again makes pic.jpg another file once
// more, although this window wrote it.
TEST_F(ASaveOverAnotherFile, isAskedAgainForTheNextPictureOpened) {
  window_.answer = true;
  window_.PressSave();
  EXPECT_EQ(window_.TakeQuestions().size(), 1);
  window_.Open(png_);
  window_.PressSave();
  EXPECT_EQ(window_.TakeQuestions().size(), 1);
}

}  // namespace
