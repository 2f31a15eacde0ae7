// SPDX-License-Identifier: GPL-2.0-or-later
#include "file_keeping_cases.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include "files.h"

namespace support {
namespace {

QByteArray Native(const QString& path) {
  return QFile::encodeName(path);
}

// One photo to prepare and save. `savers` is a mask of Saver bits; each command is a program
// followed by its arguments, and they run in the order listed.
struct KeepingCase {
  const char* name;
  unsigned savers;
  KeepingGroup group;
  mode_t mode;
  std::vector<QStringList> commands;  // after the chmod: "{}" is the photo, "{dir}" its folder
};

const std::vector<KeepingCase>& KeepingCases() {
  using G = KeepingGroup;
  // Rows that chown the photo or set a trusted attribute need root, so they belong to
  // kAnotherOwner. In the row with a default ACL the photo exists before the ACL is set and so has
  // none, while a file newly made in that folder would inherit one.
  static const std::vector<KeepingCase> cases = {
      {"file manager tags, a rating and binary bytes",
       kBothSaves,
       G::kAttributes,
       0644,
       {{"setfattr", "-n", "user.xdg.tags", "-v", "family,holiday", "{}"},
        {"setfattr", "-n", "user.baloo.rating", "-v", "0x38", "{}"},
        {"setfattr", "-n", "user.binary", "-v", "0x00ff10", "{}"}}},
      {"a named user and a mask",
       kBothSaves,
       G::kAttributes,
       0640,
       {{"setfacl", "-m", "u:nobody:rw,m::rw", "{}"}}},
      {"no ACL, in a folder with a default ACL",
       kBothSaves,
       G::kAttributes,
       0640,
       {{"setfacl", "-d", "-m", "u:nobody:rwx,g::rwx,o::rwx", "{dir}"}}},
      {"tags and a share together",
       kBatchSave,
       G::kAttributes,
       0660,
       {{"setfattr", "-n", "user.xdg.tags", "-v", "family", "{}"},
        {"setfacl", "-m", "u:nobody:r", "{}"}}},
      {"mode 600", kBothSaves, G::kAttributes, 0600, {}},
      {"mode 640: the group must not gain write", kBothSaves, G::kAttributes, 0640, {}},
      {"mode 664", kBothSaves, G::kAttributes, 0664, {}},
      {"mode 2775, setgid on a file", kBothSaves, G::kAttributes, 02775, {}},
      {"in a sticky shared folder",
       kBothSaves,
       G::kAnotherOwner,
       0666,
       {{"chmod", "1777", "{dir}"},
        {"chown", "nobody:nogroup", "{}"},
        {"setfattr", "-n", "user.xdg.tags", "-v", "family", "{}"}}},
      {"in a folder all may write",
       kBatchSave,
       G::kAnotherOwner,
       0666,
       {{"chmod", "0777", "{dir}"}, {"chown", "nobody:nogroup", "{}"}}},
      {"in a folder all may write, shared through an ACL",
       kWindowSave,
       G::kAnotherOwner,
       0666,
       {{"chmod", "0777", "{dir}"},
        {"chown", "nobody:nogroup", "{}"},
        {"setfacl", "-m", "u:daemon:r", "{}"}}},
      {"with a trusted attribute",
       kBatchSave,
       G::kAnotherOwner,
       0644,
       {{"setfattr", "-n", "trusted.note", "-v", "0x0102", "{}"}}},
  };
  return cases;
}

// One photo under two hard-linked names, x.jpg and y.jpg; the save is always given x.jpg, and
// y.jpg too where `bothGiven` is set.
struct LinkCase {
  const char* name;
  unsigned savers;
  bool otherFolder;  // y.jpg lies in another folder than x.jpg
  bool bothGiven;
  bool inPlace;  // y.jpg is out of reach: the old file is written where it is
};

constexpr LinkCase kLinkCases[] = {
    {"both names given, in one folder", kBatchSave, false, true, false},
    {"both names given, in two folders", kBatchSave, true, true, false},
    {"only one given, the other beside it", kBothSaves, false, false, false},
    {"only one given, the other elsewhere", kBothSaves, true, false, true},
};

}  // namespace

// Saves one photo for each matching row and compares its facts from just before and just after.
// The skip ends only this function, so a caller with more to do carries on.
void ExpectEachKept(const SaveUnderTest& save, KeepingGroup group) {
  if (group == KeepingGroup::kAnotherOwner && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the photo to another user";
  }
  int index = 0;
  for (const KeepingCase& row : KeepingCases()) {
    // The masks must share a bit: a kBatchSave row (2) is passed over for kWindowSave (1), while a
    // kBothSaves row (3) runs for either.
    if ((row.savers & save.saver) == 0 || row.group != group) {
      continue;
    }
    SCOPED_TRACE(row.name);
    const QString folder = save.folder(QString::number(index++));
    const QString photo = QDir(folder).filePath("x.jpg");
    WriteFile(photo, save.photo());
    // Set explicitly, because the mode of a newly made file depends on the umask, and before the
    // commands, because a chmod after setfacl would change the ACL's mask.
    ASSERT_EQ(::chmod(Native(photo).constData(), row.mode), 0);
    // Each command is copied, since filling in the paths and taking off the program would
    // otherwise alter the shared table.
    for (QStringList command : row.commands) {
      command.replaceInStrings("{dir}", folder);
      command.replaceInStrings("{}", photo);
      const QString program = command.takeFirst();
      ToolOutput(program, command);
    }
    // Taken after the commands, so the row's mode is not always the one compared: on a 0640 photo,
    // setfacl with "m::rw" makes the group bits show the mask, and the mode reads 0660.
    const FileFacts before = FileFacts::Of(photo);
    save.save(photo, {});
    // Without this a save that did nothing would pass, as every fact would still be the same.
    EXPECT_TRUE(ReadFile(photo).contains(kKeepingMake));
    ExpectKept(before, FileFacts::Of(photo));
    // Hidden entries are listed too, so a temporary file left behind fails the row.
    EXPECT_EQ(Entries(folder), QStringList{"x.jpg"});
  }
}

// Links two names to one photo, saves through x.jpg, then checks that both names still lead to one
// file with the new content.
void ExpectEveryNameGetsTheContent(const SaveUnderTest& save) {
  int index = 0;
  for (const LinkCase& row : kLinkCases) {
    if ((row.savers & save.saver) == 0) {
      continue;
    }
    SCOPED_TRACE(row.name);
    const QString base = "links" + QString::number(index++);
    const QString folder = save.folder(base + "/given");
    // When both names share a folder, `folder` is used again, and the listing at the end expects
    // both files in it.
    const QString otherFolder = row.otherFolder ? save.folder(base + "/elsewhere") : folder;
    const QString x = QDir(folder).filePath("x.jpg");
    const QString y = QDir(otherFolder).filePath("y.jpg");
    WriteFile(x, save.photo());
    // A hard link cannot cross file systems, so both folders must lie on the same one; otherwise
    // the assertion ends the function here.
    ASSERT_EQ(::link(Native(x).constData(), Native(y).constData()), 0);
    const ino_t inode = StatOf(x).st_ino;

    save.save(x, row.bothGiven ? y : QString());
    const QByteArray saved = ReadFile(x);
    EXPECT_TRUE(saved.contains(kKeepingMake));
    EXPECT_EQ(ReadFile(y), saved);
    const struct stat xInfo = StatOf(x);
    // Equal bytes alone would also fit two separate copies. A link count of 2 and a shared inode
    // show that the names are still one file and that no third link is left.
    EXPECT_EQ(xInfo.st_nlink, 2u);
    EXPECT_EQ(StatOf(y).st_ino, xInfo.st_ino);
    // Only here must the inode be the old one; in the other rows the save may put a new file in
    // place, provided both names lead to it.
    if (row.inPlace) {
      EXPECT_EQ(xInfo.st_ino, inode);  // no name is left with the old content
    }
    if (row.otherFolder) {
      EXPECT_EQ(Entries(folder), QStringList{"x.jpg"});
      EXPECT_EQ(Entries(otherFolder), QStringList{"y.jpg"});
    } else {
      EXPECT_EQ(Entries(folder), (QStringList{"x.jpg", "y.jpg"}));
    }
  }
}

// Needs root for the chown. The checks are EXPECTs because gtest's ASSERTs cannot be used in a
// function that returns a value. The facts are recorded last, once owner, mode and attribute are
// all set, as the state ExpectUntouched compares with.
StrangersPhoto LayStrangersPhoto(const QString& folder, const SharedFolder& shared,
                                 const QByteArray& bytes) {
  StrangersPhoto laid;
  laid.folder = folder;
  laid.photo = QDir(folder).filePath("x.jpg");
  EXPECT_TRUE(QDir().mkpath(folder));
  // mkpath makes the folder under the umask, so the shared mode, 01777 or 0777, has to be set
  // afterwards.
  EXPECT_EQ(::chmod(Native(folder).constData(), shared.mode), 0);
  WriteFile(laid.photo, bytes);
  EXPECT_EQ(::chmod(Native(laid.photo).constData(), 0666), 0);
  ToolOutput("chown", {"nobody:nogroup", laid.photo});
  ToolOutput("setfattr", {"-n", "user.xdg.tags", "-v", "family", laid.photo});
  laid.bytes = ReadFile(laid.photo);
  laid.facts = FileFacts::Of(laid.photo);
  laid.inode = StatOf(laid.photo).st_ino;
  return laid;
}

void ExpectUntouched(const StrangersPhoto& photo) {
  EXPECT_EQ(ReadFile(photo.photo), photo.bytes);
  // The same inode shows that the photo was not swapped for an identical copy either.
  EXPECT_EQ(StatOf(photo.photo).st_ino, photo.inode);
  ExpectKept(photo.facts, FileFacts::Of(photo.photo));
  EXPECT_EQ(Entries(photo.folder), QStringList{"x.jpg"});
}

// Clearing the supplementary groups matters as much as the ids: a group kept from root could still
// grant access that a stranger lacks. The caller adds the command to run after these.
QStringList AsStranger() {
  return {"--reuid=" + QString(kStranger), "--regid=" + QString(kStranger), "--clear-groups"};
}

}  // namespace support
