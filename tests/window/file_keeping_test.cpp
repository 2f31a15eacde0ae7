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
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "exiv2_exif.h"
#include "file_facts.h"
#include "files.h"
#include "main_window.h"
#include "pictures.h"

namespace {

using support::FieldsOf;
using support::MainWindow;

constexpr const char* kMake = "KeepingTest";
// Someone who is neither root nor the photo's owner.
constexpr const char* kStranger = "12345";
// Where the child run as that user finds its photo.
constexpr const char* kChildPhoto = "PP_KEEPING_CHILD_PHOTO";

QByteArray Native(const QString& path) {
  return QFile::encodeName(path);
}

using support::Entries;
using support::ExpectKept;
using support::StatOf;
using support::ToolOutput;
using Kept = support::FileFacts;

QByteArray PhotoBytes() {
  return support::WithExif(support::Encode(support::Pattern(47, 33), "jpeg", 90),
                           {{"Exif.Image.Make", 2, "Maker"}});
}

struct KeepingRow {
  const char* name;
  mode_t mode;
  std::vector<QStringList> commands;  // after the chmod: "{}" is the photo, "{dir}" its folder
};

class AWindowSave : public testing::Test {
 protected:
  QString Folder(const QString& name) const {
    const QString folder = window_.File(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    return folder;
  }

  void SaveEdited(const QString& photo) {
    window_.Open(photo);
    window_.SetFields(kMake, "", "", "");
    window_.PressSave();
    EXPECT_EQ(window_.TakeErrors(), QStringList());
    EXPECT_EQ(FieldsOf(photo)[0], kMake);
  }

  void ExpectEachKept(const std::vector<KeepingRow>& rows) {
    int index = 0;
    for (const KeepingRow& row : rows) {
      SCOPED_TRACE(row.name);
      const QString folder = Folder(QString::number(index++));
      const QString photo = QDir(folder).filePath("x.jpg");
      support::WriteFile(photo, PhotoBytes());
      ASSERT_EQ(::chmod(Native(photo).constData(), row.mode), 0);
      for (QStringList command : row.commands) {
        command.replaceInStrings("{dir}", folder);
        command.replaceInStrings("{}", photo);
        const QString program = command.takeFirst();
        ToolOutput(program, command);
      }
      const Kept before = Kept::Of(photo);
      SaveEdited(photo);
      ExpectKept(before, Kept::Of(photo));
      EXPECT_EQ(Entries(folder), QStringList{"x.jpg"});
    }
  }

  MainWindow window_;
};

TEST_F(AWindowSave, keepsThePhotosAttributesAclAndMode) {
  ExpectEachKept({
      {"file manager tags, a rating and binary bytes",
       0644,
       {{"setfattr", "-n", "user.xdg.tags", "-v", "family,holiday", "{}"},
        {"setfattr", "-n", "user.baloo.rating", "-v", "0x38", "{}"},
        {"setfattr", "-n", "user.binary", "-v", "0x00ff10", "{}"}}},
      {"a named user and a mask", 0640, {{"setfacl", "-m", "u:nobody:rw,m::rw", "{}"}}},
      {"no ACL, in a folder with a default ACL",
       0640,
       {{"setfacl", "-d", "-m", "u:nobody:rwx,g::rwx,o::rwx", "{dir}"}}},
      {"mode 600", 0600, {}},
      {"mode 640: the group must not gain write", 0640, {}},
      {"mode 664", 0664, {}},
      {"mode 2775, setgid on a file", 02775, {}},
  });
}

TEST_F(AWindowSave, byRootKeepsTheOwnerOfAnotherUsersPhoto) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the photo to another user";
  }
  ExpectEachKept({
      {"in a sticky shared folder",
       0666,
       {{"chmod", "1777", "{dir}"},
        {"chown", "nobody:nogroup", "{}"},
        {"setfattr", "-n", "user.xdg.tags", "-v", "family", "{}"}}},
      {"in a folder all may write, shared through an ACL",
       0666,
       {{"chmod", "0777", "{dir}"},
        {"chown", "nobody:nogroup", "{}"},
        {"setfacl", "-m", "u:daemon:r", "{}"}}},
  });
}

TEST_F(AWindowSave, givesEveryNameOfThePhotoTheNewContent) {
  struct Row {
    const char* name;
    bool otherFolder;  // y.jpg lies outside the opened photo's folder
  };
  const Row rows[] = {{"the other name beside it", false}, {"the other name elsewhere", true}};
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString base = "links" + QString::number(index++);
    const QString folder = Folder(base + "/opened");
    const QString otherFolder = row.otherFolder ? Folder(base + "/elsewhere") : folder;
    const QString x = QDir(folder).filePath("x.jpg");
    const QString y = QDir(otherFolder).filePath("y.jpg");
    support::WriteFile(x, PhotoBytes());
    ASSERT_EQ(::link(Native(x).constData(), Native(y).constData()), 0);
    const ino_t inode = StatOf(x).st_ino;

    SaveEdited(x);
    EXPECT_EQ(support::ReadFile(y), support::ReadFile(x));
    const struct stat xInfo = StatOf(x);
    EXPECT_EQ(xInfo.st_nlink, 2u);
    EXPECT_EQ(StatOf(y).st_ino, xInfo.st_ino);
    if (row.otherFolder) {
      EXPECT_EQ(xInfo.st_ino, inode);  // written in place: no name is left with the old content
      EXPECT_EQ(Entries(folder), QStringList{"x.jpg"});
      EXPECT_EQ(Entries(otherFolder), QStringList{"y.jpg"});
    } else {
      EXPECT_EQ(Entries(folder), (QStringList{"x.jpg", "y.jpg"}));
    }
  }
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
  window.SetFields(kMake, "", "", "");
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
  const QStringList asStranger{"--reuid=" + QString(kStranger), "--regid=" + QString(kStranger),
                               "--clear-groups"};
  QProcess reach;
  reach.start("setpriv", asStranger + QStringList{"test", "-x", program});
  ASSERT_TRUE(reach.waitForFinished(60000));
  if (reach.exitCode() != 0) {
    GTEST_SKIP() << "another user cannot run " << program.toStdString();
  }
  QTemporaryDir scratch;
  ASSERT_EQ(::chmod(Native(scratch.path()).constData(), 0711), 0);
  // The child's own home and runtime folder, so that it writes nothing beside the photo.
  const QString home = scratch.filePath("home");
  ASSERT_TRUE(QDir().mkpath(home + "/runtime"));
  ToolOutput("chown", {"-R", QString(kStranger) + ":" + kStranger, home});
  ASSERT_EQ(::chmod(Native(home + "/runtime").constData(), 0700), 0);

  struct Row {
    const char* name;
    mode_t folderMode;
  };
  const Row rows[] = {{"sticky shared folder", 01777}, {"folder all may write", 0777}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString folder = scratch.filePath(row.name);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(Native(folder).constData(), row.folderMode), 0);
    const QString photo = QDir(folder).filePath("x.jpg");
    support::WriteFile(photo, PhotoBytes());
    ASSERT_EQ(::chmod(Native(photo).constData(), 0666), 0);
    ToolOutput("chown", {"nobody:nogroup", photo});
    ToolOutput("setfattr", {"-n", "user.xdg.tags", "-v", "family", photo});
    const QByteArray bytes = support::ReadFile(photo);
    const Kept before = Kept::Of(photo);
    const ino_t inode = StatOf(photo).st_ino;

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildPhoto, photo);
    environment.insert("HOME", home);
    environment.insert("XDG_RUNTIME_DIR", home + "/runtime");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    child.start("setpriv", asStranger + QStringList{program, "--gtest_also_run_disabled_tests",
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
    EXPECT_EQ(support::ReadFile(photo), bytes);
    EXPECT_EQ(StatOf(photo).st_ino, inode);
    ExpectKept(before, Kept::Of(photo));
    EXPECT_EQ(Entries(folder), QStringList{"x.jpg"});
  }
}

}  // namespace
