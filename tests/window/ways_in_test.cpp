// SPDX-License-Identifier: GPL-2.0-or-later
// Every way a photo comes in ends in the open command's step: a drop, Ctrl+O, and the first folder
// of the dialog for an installed program. Ctrl+S is the save button's command.

#include <gtest/gtest.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "exiv2_exif.h"
#include "files.h"
#include "main_window.h"
#include "pictures.h"
#include "platform/program_file.h"

namespace {

using support::FieldsOf;
using support::MainWindow;

// The make serves as a label: the tests read it back from the first field or from the file to tell
// which photo they have.
QByteArray Photo(const char* make) {
  return support::WithExif(support::Encode(support::Pattern(47, 33), "jpeg", 90),
                           {{"Exif.Image.Make", 2, make}});
}

TEST(ADroppedFile, isOpenedAsAChosenOne) {
  MainWindow window;
  // The space and the capital suffix are deliberate: the path has to survive its trip through a
  // file URL, and ".JPG" must count as a picture.
  const QString path = window.File("dropped photo.JPG");
  support::WriteFile(path, Photo("Dropped"));
  EXPECT_TRUE(window.Drop(*support::Urls({QUrl::fromLocalFile(path)})));
  EXPECT_EQ(window.TakeErrors(), QStringList());
  EXPECT_EQ(window.Path(), path);
  EXPECT_EQ(window.Fields()[0], "Dropped");
  window.Open(std::nullopt);  // the next dialog starts where the dropped file was
  EXPECT_EQ(window.dialogFolders.last(), window.Folder().path());
}

// The suffix is enough for the drop to be accepted, so Drop returns true. The content fails only
// in the open step, which reports it in one error box and leaves no working copy.
TEST(ADroppedFile, thatCannotBeOpenedShowsTheErrorBox) {
  MainWindow window;
  const QString path = window.File("broken.jpg");
  support::WriteFile(path, "not a picture");
  EXPECT_TRUE(window.Drop(*support::Urls({QUrl::fromLocalFile(path)})));
  const QStringList errors = window.TakeErrors();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(path));
  EXPECT_EQ(window.WorkingCopy(), QByteArray());
}

TEST(ADrop, ofAnythingButOnePictureFileIsRefused) {
  MainWindow window;
  const QString first = window.File("first.jpg");
  const QString second = window.File("second.jpg");
  const QString notes = window.File("notes.txt");
  support::WriteFile(first, Photo("First"));
  support::WriteFile(second, Photo("Second"));
  support::WriteFile(notes, "text");
  // A folder with a picture's name, so the suffix alone can't get it accepted.
  QDir(window.Folder().path()).mkdir("folder.jpg");
  auto text = std::make_unique<QMimeData>();
  // The text is the path of a real picture, but the data carries no URL, so it is not a dropped
  // file.
  text->setText(first);
  const struct {
    const char* name;
    std::unique_ptr<QMimeData> data;
  } rows[] = {
      {"two files", support::Urls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)})},
      {"a folder", support::Urls({QUrl::fromLocalFile(window.File("folder.jpg"))})},
      {"a remote address", support::Urls({QUrl("http://example.org/photo.jpg")})},
      {"plain text", std::move(text)},
      {"a file that is no picture", support::Urls({QUrl::fromLocalFile(notes)})},
      {"a file that is gone", support::Urls({QUrl::fromLocalFile(window.File("gone.jpg"))})},
  };
  // With a photo already open, a refused drop must leave path and fields as they are; on an empty
  // window that could not be seen.
  window.Open(first);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(window.Drop(*row.data));
    // A refusal is silent: unlike a broken picture, it brings up no error box.
    EXPECT_EQ(window.TakeErrors(), QStringList());
    EXPECT_EQ(window.Path(), first);
    EXPECT_EQ(window.Fields()[0], "First");
  }
}

class TheShortcuts : public testing::Test {
 protected:
  // Qt runs a window's shortcuts only while that window is active, so each test waits for
  // activation before it sends keys.
  void SetUp() override {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.operator->()));
  }
  MainWindow window_;
};

TEST_F(TheShortcuts, CtrlORunsTheOpenCommandAndCtrlSTheSaveCommand) {
  const QString path = window_.File("photo.jpg");
  support::WriteFile(path, Photo("Maker"));
  window_.Open(std::nullopt);  // installs a chooser that cancels: Ctrl+O must reach it
  // Replaces the cancelling chooser only now, so the photo can come in through Ctrl+O alone. The
  // lambda refers to the local path and must not be called once the test has ended.
  TOpenDialog::SetChooser([&](const TOpenDialog::Request&) { return std::optional(path); });
  QTest::keyClick(window_.operator->(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(window_.Path(), path);
  ASSERT_EQ(window_.Fields()[0], "Maker");

  window_->LabeledEdit1->setFocus();  // typing in a field, as a user would before saving
  window_.SetFields("By shortcut", "", "", "");
  // Sent to the field and not to the window, which shows that a focused line edit does not swallow
  // Ctrl+S.
  QTest::keyClick(window_->LabeledEdit1, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(window_.TakeErrors(), QStringList());
  EXPECT_EQ(FieldsOf(path)[0], "By shortcut");
  // The captions are still the plain ones: the shortcuts add no key names to them.
  EXPECT_EQ(window_->Button1->text(), "画像ファイル");
  EXPECT_EQ(window_->Button2->text(), "上書保存");
}

// An installed program lives in /usr/bin, whose folder above the user may not write.
class AnInstalledProgram : public testing::Test {
 protected:
  void SetUp() override {
    installed_ = window_.File("usr");
    ASSERT_TRUE(QDir().mkpath(installed_ + "/bin"));
    if (::geteuid() == 0) {
      // Root writes any folder; only a read-only file system is closed to it.
      const QByteArray where = QFile::encodeName(installed_);
      // The mount covers the bin folder made above. That does no harm, as the program path set
      // below is only a name and no file is created for it.
      if (::mount("tmpfs", where.constData(), "tmpfs", MS_RDONLY, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a read-only tmpfs: " << std::strerror(errno);
      }
      mounted_ = true;
    } else {
      ASSERT_EQ(::chmod(QFile::encodeName(installed_).constData(), 0555), 0);
    }
    platform::OverrideProgramFilePath(
        QFile::encodeName(installed_ + "/bin/photo-properties").toStdString());
    // Beside usr and not below it, so the home folder stays writable. HOME and XDG_CONFIG_HOME
    // both point into it, which keeps the settings of the user running the tests out of the
    // result.
    home_ = window_.File("home");
    ASSERT_TRUE(QDir().mkpath(home_));
    oldHome_ = qgetenv("HOME");
    oldConfig_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home_));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_ + "/.config"));
  }
  void TearDown() override {
    // The override and the environment belong to the whole process, so they are undone for the
    // tests that follow.
    platform::OverrideProgramFilePath(std::nullopt);
    qputenv("HOME", oldHome_);
    qputenv("XDG_CONFIG_HOME", oldConfig_);
    // Undoes whichever of the two ways SetUp used, while window_ and its folder still exist.
    // MNT_DETACH takes the mount away even if something still uses it.
    if (mounted_) {
      ::umount2(QFile::encodeName(installed_).constData(), MNT_DETACH);
    } else {
      ::chmod(QFile::encodeName(installed_).constData(), 0755);
    }
  }

  MainWindow window_;
  QString installed_;
  QString home_;
  QByteArray oldHome_;
  QByteArray oldConfig_;
  // Set only after a mount has succeeded, so TearDown never unmounts a folder that was not
  // mounted.
  bool mounted_ = false;
};

TEST_F(AnInstalledProgram, startsItsDialogInTheUsersPicturesOrHome) {
  window_.Open(std::nullopt);
  EXPECT_EQ(window_.dialogFolders.last(), home_);  // no Pictures folder yet

  // The first folder is chosen once a run; an empty one is where a new run starts.
  window_->OpenDialog1->InitialDir.clear();
  ASSERT_TRUE(QDir().mkpath(home_ + "/写真"));
  ASSERT_TRUE(QDir().mkpath(home_ + "/.config"));
  // The format of xdg-user-dirs, in which $HOME stands for the home folder. File and folder must
  // both exist before the next Open; the Japanese name shows that the path is read as UTF-8.
  support::WriteFile(home_ + "/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/写真\"\n");
  window_.Open(std::nullopt);
  EXPECT_EQ(window_.dialogFolders.last(), home_ + "/写真");
}

}  // namespace
