// SPDX-License-Identifier: GPL-2.0-or-later
// The save command keeps what the file system holds about the opened photo: its extended
// attributes, ACL, mode and owner, and the new content reaches every name of it. Another user's
// photo whose owner cannot be kept is not touched, and the error box tells why.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

#include "exiv2_exif.h"
#include "file_keeping_cases.h"
#include "files.h"
#include "main_window.h"
#include "pictures.h"

namespace {

using support::FieldsOf;
using support::MainWindow;
using support::ToolOutput;

// Where the child run as another user finds its photo.
constexpr const char* kChildPhoto = "PP_KEEPING_CHILD_PHOTO";

QByteArray Native(const QString& path) {
  return QFile::encodeName(path);
}

QByteArray PhotoBytes() {
  return support::WithExif(support::Encode(support::Pattern(47, 33), "jpeg", 90),
                           {{"Exif.Image.Make", 2, "Maker"}});
}

class AWindowSave : public testing::Test {
 protected:
  support::SaveUnderTest Saving() {
    return {support::kWindowSave,
            [this](const QString& name) {
              const QString folder = window_.File(name);
              EXPECT_TRUE(QDir().mkpath(folder));
              return folder;
            },
            PhotoBytes,
            [this](const QString& photo, const QString&) {
              window_.Open(photo);
              window_.SetFields(support::kKeepingMake, "", "", "");
              window_.PressSave();
              EXPECT_EQ(window_.TakeErrors(), QStringList());
              EXPECT_EQ(FieldsOf(photo)[0], support::kKeepingMake);
            }};
  }

  MainWindow window_;
};

TEST_F(AWindowSave, keepsThePhotosAttributesAclAndMode) {
  support::ExpectEachKept(Saving(), support::KeepingGroup::kAttributes);
}

TEST_F(AWindowSave, byRootKeepsTheOwnerOfAnotherUsersPhoto) {
  support::ExpectEachKept(Saving(), support::KeepingGroup::kAnotherOwner);
}

TEST_F(AWindowSave, givesEveryNameOfThePhotoTheNewContent) {
  support::ExpectEveryNameGetsTheContent(Saving());
}

// Run only by the test below, as another user: saves the photo it is given and prints what the
// error box showed.
TEST(DISABLED_AsAnotherUser, savesThePhotoItIsGiven) {
  const QString photo = qEnvironmentVariable(kChildPhoto);
  if (photo.isEmpty()) {
    GTEST_SKIP() << "started by AWindowSaveOfAnotherUsersPhoto only";
  }
  MainWindow window;
  window.Open(photo);
  EXPECT_EQ(window.TakeErrors(), QStringList());
  window.SetFields(support::kKeepingMake, "", "", "");
  window.PressSave();
  for (const QString& error : window.TakeErrors()) {
    std::cout << "error box: " << QString(error).replace(u'\n', u' ').toStdString() << '\n';
  }
}

// A user who may write into a shared folder but not give files away: a replacement would change
// the photo's owner, so the save is refused before anything is written.
TEST(AWindowSaveOfAnotherUsersPhoto, isRefusedWhenItsOwnerCannotBeKept) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the photo to another user and act as a third";
  }
  const QString program = QCoreApplication::applicationFilePath();
  QProcess reach;
  reach.start("setpriv", support::AsStranger() + QStringList{"test", "-x", program});
  ASSERT_TRUE(reach.waitForFinished(60000));
  if (reach.exitCode() != 0) {
    GTEST_SKIP() << "another user cannot run " << program.toStdString();
  }
  QTemporaryDir scratch;
  ASSERT_EQ(::chmod(Native(scratch.path()).constData(), 0711), 0);
  // The child's own home and runtime folder, so that it writes nothing beside the photo.
  const QString home = scratch.filePath("home");
  ASSERT_TRUE(QDir().mkpath(home + "/runtime"));
  ToolOutput("chown", {"-R", QString(support::kStranger) + ":" + support::kStranger, home});
  ASSERT_EQ(::chmod(Native(home + "/runtime").constData(), 0700), 0);

  for (const support::SharedFolder& shared : support::kSharedFolders) {
    SCOPED_TRACE(shared.name);
    const support::StrangersPhoto laid =
        support::LayStrangersPhoto(scratch.filePath(shared.name), shared, PhotoBytes());

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildPhoto, laid.photo);
    environment.insert("HOME", home);
    environment.insert("XDG_RUNTIME_DIR", home + "/runtime");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    child.start("setpriv",
                support::AsStranger() + QStringList{program, "--gtest_also_run_disabled_tests",
                                                    "--gtest_filter=DISABLED_AsAnotherUser.*"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0)
        << output.toStdString() << child.readAllStandardError().toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    const QStringList errors = output.split(u'\n').filter("error box: ");
    ASSERT_EQ(errors.size(), 1) << output.toStdString();
    EXPECT_TRUE(errors[0].contains("所有者 (nobody)")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains("保存しませんでした")) << errors[0].toStdString();
    support::ExpectUntouched(laid);
  }
}

}  // namespace
