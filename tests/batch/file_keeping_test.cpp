// SPDX-License-Identifier: GPL-2.0-or-later
// What the file system holds about a photo besides its bytes survives the batch: extended
// attributes, the ACL, the mode, the owner, and every name of a file with several. Where the owner
// cannot be kept, the photo is not touched.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "batch_fixtures.h"
#include "file_facts.h"
#include "files.h"
#include "programs.h"

namespace {

using support::ReadFile;
using support::RunBatch;

constexpr const char* kMake = "KeepingTest";
// Someone who is neither root nor the photos' owner.
constexpr const char* kStranger = "12345";

QByteArray Native(const QString& path) {
  return QFile::encodeName(path);
}

using support::Entries;
using support::ExpectKept;
using support::StatOf;
using Kept = support::FileFacts;

// A command on the photo or its folder: "{}" is the photo, "{dir}" the folder.
void Prepare(QStringList command, const QString& photo, const QString& folder) {
  for (QString& word : command) {
    word.replace("{dir}", folder).replace("{}", photo);
  }
  const QString program = command.takeFirst();
  support::ToolOutput(program, command);
}

class ABatchSave : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.isValid());
    // Others reach the folders below; nothing else of ours lies here.
    ASSERT_EQ(::chmod(Native(scratch_.path()).constData(), 0711), 0);
  }

  QString Folder(const QString& name) const {
    const QString folder = scratch_.filePath(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    return folder;
  }

  QString NewPhoto(const QString& folder, const QString& name) const {
    const QString path = QDir(folder).filePath(name);
    support::WriteFile(path, ReadFile(support::Sample("Canon_40D.jpg")));
    return path;
  }

  QTemporaryDir scratch_;
};

struct KeepingRow {
  const char* name;
  mode_t mode;
  std::vector<QStringList> commands;  // run on the photo after its chmod
};

class ABatchSaveOf : public ABatchSave {
 protected:
  void ExpectEachKept(const std::vector<KeepingRow>& rows) {
    int index = 0;
    for (const KeepingRow& row : rows) {
      SCOPED_TRACE(row.name);
      const QString folder = Folder(QString::number(index++));
      const QString photo = NewPhoto(folder, "x.jpg");
      ASSERT_EQ(::chmod(Native(photo).constData(), row.mode), 0);
      for (const QStringList& command : row.commands) {
        Prepare(command, photo, folder);
      }
      const Kept before = Kept::Of(photo);

      const support::Outcome run = RunBatch({"--make", kMake, photo});
      EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
      EXPECT_TRUE(ReadFile(photo).contains(kMake));
      ExpectKept(before, Kept::Of(photo));
      EXPECT_EQ(Entries(folder), QStringList{"x.jpg"});
    }
  }
};

TEST_F(ABatchSaveOf, aPhotoKeepsItsAttributesAclAndMode) {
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
      {"tags and a share together",
       0660,
       {{"setfattr", "-n", "user.xdg.tags", "-v", "family", "{}"},
        {"setfacl", "-m", "u:nobody:r", "{}"}}},
      {"mode 600", 0600, {}},
      {"mode 640: the group must not gain write", 0640, {}},
      {"mode 664", 0664, {}},
      {"mode 2775, setgid on a file", 02775, {}},
  });
}

TEST_F(ABatchSaveOf, anotherUsersPhotoByRootKeepsItsOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the photo to another user";
  }
  ExpectEachKept({
      {"in a sticky shared folder",
       0666,
       {{"chmod", "1777", "{dir}"},
        {"chown", "nobody:nogroup", "{}"},
        {"setfattr", "-n", "user.xdg.tags", "-v", "family", "{}"}}},
      {"in a folder all may write",
       0666,
       {{"chmod", "0777", "{dir}"}, {"chown", "nobody:nogroup", "{}"}}},
      {"with a trusted attribute",
       0644,
       {{"setfattr", "-n", "trusted.note", "-v", "0x0102", "{}"}}},
  });
}

// A user who may write into a shared folder but not give files away: a replacement would change
// the photo's owner, so the save is refused before anything is written.
TEST_F(ABatchSave, ofAnotherUsersPhotoIsRefusedWhenItsOwnerCannotBeKept) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the photo to another user and act as a third";
  }
  const QStringList asStranger{"--reuid=" + QString(kStranger), "--regid=" + QString(kStranger),
                               "--clear-groups"};
  QProcess reach;
  reach.start("setpriv", asStranger + QStringList{"test", "-x", PP_BATCH});
  ASSERT_TRUE(reach.waitForFinished(60000));
  if (reach.exitCode() != 0) {
    GTEST_SKIP() << "another user cannot run " << PP_BATCH;
  }
  struct Row {
    const char* name;
    mode_t folderMode;
  };
  const Row rows[] = {{"sticky shared folder", 01777}, {"folder all may write", 0777}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString folder = Folder(row.name);
    ASSERT_EQ(::chmod(Native(folder).constData(), row.folderMode), 0);
    const QString photo = NewPhoto(folder, "x.jpg");
    ASSERT_EQ(::chmod(Native(photo).constData(), 0666), 0);
    Prepare({"chown", "nobody:nogroup", "{}"}, photo, folder);
    Prepare({"setfattr", "-n", "user.xdg.tags", "-v", "family", "{}"}, photo, folder);
    const QByteArray bytes = ReadFile(photo);
    const Kept before = Kept::Of(photo);
    const ino_t inode = StatOf(photo).st_ino;

    QProcess batch;
    batch.setProcessChannelMode(QProcess::MergedChannels);
    batch.start("setpriv", asStranger + QStringList{PP_BATCH, "--make", kMake, photo});
    ASSERT_TRUE(batch.waitForFinished(120000));
    const QString output = QString::fromUtf8(batch.readAll());

    EXPECT_EQ(batch.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(batch.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("belongs to nobody")) << output.toStdString();
    EXPECT_TRUE(output.contains("owner")) << output.toStdString();
    EXPECT_EQ(ReadFile(photo), bytes);
    EXPECT_EQ(StatOf(photo).st_ino, inode);
    ExpectKept(before, Kept::Of(photo));
    EXPECT_EQ(Entries(folder), QStringList{"x.jpg"});
  }
}

// Two names of one photo: whichever the batch is given, both end with the new content and stay
// one file.
TEST_F(ABatchSave, givesEveryNameOfAPhotoTheNewContent) {
  struct Row {
    const char* name;
    bool otherFolder;  // y.jpg lies in another folder than x.jpg
    bool bothGiven;
    bool inPlace;  // y.jpg is out of reach: the old file is written where it is
  };
  const Row rows[] = {
      {"both names given, in one folder", false, true, false},
      {"both names given, in two folders", true, true, false},
      {"only one given, the other beside it", false, false, false},
      {"only one given, the other elsewhere", true, false, true},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString base = "links" + QString::number(index++);
    const QString folder = Folder(base + "/given");
    const QString otherFolder = row.otherFolder ? Folder(base + "/elsewhere") : folder;
    const QString x = NewPhoto(folder, "x.jpg");
    const QString y = QDir(otherFolder).filePath("y.jpg");
    ASSERT_EQ(::link(Native(x).constData(), Native(y).constData()), 0);
    const ino_t inode = StatOf(x).st_ino;

    QStringList arguments{"--make", kMake, x};
    if (row.bothGiven) {
      arguments << y;
    }
    const support::Outcome run = RunBatch(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_FALSE((run.out + run.err).contains("the same file as")) << run.out.toStdString();

    const QByteArray saved = ReadFile(x);
    EXPECT_TRUE(saved.contains(kMake));
    EXPECT_EQ(ReadFile(y), saved);
    const struct stat xInfo = StatOf(x);
    const struct stat yInfo = StatOf(y);
    EXPECT_EQ(xInfo.st_nlink, 2u);
    EXPECT_EQ(xInfo.st_ino, yInfo.st_ino);
    if (row.inPlace) {
      EXPECT_EQ(xInfo.st_ino, inode);
    }
    if (row.otherFolder) {
      EXPECT_EQ(Entries(folder), QStringList{"x.jpg"});
      EXPECT_EQ(Entries(otherFolder), QStringList{"y.jpg"});
    } else {
      EXPECT_EQ(Entries(folder), (QStringList{"x.jpg", "y.jpg"}));
    }
  }
}

}  // namespace
