// SPDX-License-Identifier: GPL-2.0-or-later
// The replacement of a saved file, looked at while it is flushed, before its rename: it already
// has the old file's owner, ACL and extended attributes, and never more permission than the old
// file gave, whatever the umask.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "exiv2_exif.h"
#include "file_facts.h"
#include "files.h"
#include "in_memory.h"
#include "pictures.h"
#include "property_items.h"
#include "syscall_faults.h"

namespace {

QByteArray Native(const QString& path) {
  return QFile::encodeName(path);
}

using support::ExpectSameAttributesAndOwner;
using support::ToolOutput;
using Kept = support::FileFacts;

// The picture comes from memory and not from the path, so the file being replaced need not be a
// JPEG: it only lends the save its owner, mode and attributes.
imaging::Status SaveEdited(const QString& path) {
  auto picture = support::Open(support::WithExif(
      support::Encode(support::Pattern(64, 48), "jpeg", 90), {{"Exif.Image.Make", 2, "Maker"}}));
  picture->SetPropertyItem(support::AsciiItem(272, "Edited").item());
  return picture->Save(path.toStdU16String(), support::JpegEncoder());
}

struct Row {
  const char* name;
  mode_t mode;
  mode_t umask;
  std::vector<QStringList> commands;  // on the photo after its chmod: "{}" is its path
};

// Each row gets its own folder, and the old file's facts are compared twice: with the temporary
// file during the flush, then with the finished file under the photo's name.
void ExpectEachFlushedAsTheOldFile(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    support::WriteFile(path, "old content");
    ASSERT_EQ(::chmod(Native(path).constData(), row.mode), 0);
    // Copied for each row, since filling in the path and taking off the program's name both change
    // the list.
    for (QStringList command : row.commands) {
      command.replaceInStrings("{}", path);
      const QString program = command.takeFirst();
      ToolOutput(program, command);
    }
    // Read after the commands, because they can change the mode too: with the ACL mask rw, a 0600
    // file shows 0660.
    const Kept before = Kept::Of(path);

    std::optional<Kept> flushed;
    QStringList temporaries;
    imaging::Status status;
    // The umask belongs to the whole process, so it is set just around the save and put back
    // before the first ASSERT, which would leave the function early.
    const mode_t previousUmask = ::umask(row.umask);
    {
      const support::WhileAFileSyncs meanwhile([&] {
        temporaries = QDir(dir.path()).entryList({".*.tmp"}, QDir::Files | QDir::Hidden);
        // With none or several, the optional stays empty and the count check below lists the names
        // found.
        if (temporaries.size() == 1) {
          flushed = Kept::Of(dir.filePath(temporaries[0]));
        }
      });
      status = SaveEdited(path);
    }
    ::umask(previousUmask);
    ASSERT_TRUE(status.ok()) << status.detail;
    ASSERT_EQ(temporaries.size(), 1) << temporaries.join(' ').toStdString();
    ASSERT_TRUE(flushed);
    // Bits may be missing at this point but not added: 0640 over an old 0600 leaves 040 and fails,
    // while 0400 passes. The finished file must match exactly.
    EXPECT_EQ(flushed->mode & ~before.mode, 0u)
        << std::oct << flushed->mode << " while the old file had " << before.mode;
    ExpectSameAttributesAndOwner(before, *flushed);

    const Kept after = Kept::Of(path);
    EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode << " for " << before.mode;
    ExpectSameAttributesAndOwner(before, after);
    EXPECT_NE(support::ReadFile(path), "old content");
  }
}

TEST(AReplacementWhileItIsFlushed, hasNoMorePermissionThanTheOldFileAndItsAttributes) {
  // The second value starts with a zero byte, so a copy that treats values as C strings would lose
  // it.
  const std::vector<QStringList> tagged{{"setfattr", "-n", "user.xdg.tags", "-v", "family", "{}"},
                                        {"setfattr", "-n", "user.binary", "-v", "0x00ff10", "{}"}};
  // A umask of 0 hides no bit a temporary file is created with in excess, while 077 would strip
  // 0664 to 0600 if the mode were left to file creation.
  ExpectEachFlushedAsTheOldFile({
      {"mode 600, umask 022", 0600, 022, tagged},
      {"mode 600, umask 000", 0600, 0, tagged},
      {"mode 640, umask 000", 0640, 0, tagged},
      {"mode 664, umask 077", 0664, 077, {}},
      {"mode 2775", 02775, 022, {}},
      {"mode 600 shared with a named user",
       0600,
       0,
       {{"setfacl", "-m", "u:nobody:rw,m::rw", "{}"}}},
  });
}

TEST(AReplacementWhileItIsFlushed, ofAnotherUsersFileIsAlreadyTheirs) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give the file to another user";
  }
  ExpectEachFlushedAsTheOldFile({
      {"mode 666", 0666, 0, {{"chown", "nobody:nogroup", "{}"}}},
      {"mode 600, tagged",
       0600,
       0,
       {{"chown", "nobody:nogroup", "{}"},
        {"setfattr", "-n", "user.xdg.tags", "-v", "family", "{}"}}},
  });
}

}  // namespace
