// SPDX-License-Identifier: GPL-2.0-or-later
// A run's journal read back whole, and read for a few files only, as the repeated-shift check
// reads many runs: the files keep their numbers, paths and outcomes, and the files asked for read
// exactly as a whole read gives them, whatever the other records hold.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

#include <set>
#include <string>
#include <vector>

#include "batch/run_journal.h"

namespace {

using batch::JournalFile;

JournalFile File(const std::string& path, const std::string& make) {
  JournalFile file;
  file.path = path;
  std::vector<std::uint8_t> before(make.begin(), make.end());
  before.push_back(0);
  file.items.push_back({271, OwnedPropertyItem(271, PropertyTagTypeASCII, before),
                        OwnedPropertyItem(271, PropertyTagTypeASCII, {'X', 0}), false});
  file.copies.push_back({"Xmp.tiff.Make", make, "X"});
  return file;
}

TEST(ARunJournal, readForSomeFilesKeepsEveryRecordInItsPlace) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string root = folder.path().toStdString();
  batch::JournalRun header;
  header.id = "20270101-120000-000";
  header.time = QDateTime::currentDateTimeUtc();
  header.arguments = {"--make", "X", root};
  header.shift = 3600;
  QString error;
  auto journal = batch::RunJournal::Start(root, header, error);
  ASSERT_TRUE(journal) << error.toStdString();
  // A sidecar whose text holds what a path key looks like must not be taken for one.
  JournalFile sidecar = File(root + "/c.xmp", "C");
  sidecar.sidecarBefore = R"(<x:xmpmeta note='"path":"2f"'/>)";
  sidecar.sidecarAfter = "<x:xmpmeta/>";
  const std::vector<JournalFile> files = {File(root + "/a.jpg", "A"), File(root + "/b.dng", "B"),
                                          sidecar, File(root + "/d.heic", "D")};
  for (const JournalFile& file : files) {
    ASSERT_TRUE(journal->Planned(file, error)) << error.toStdString();
  }
  ASSERT_TRUE(journal->Written(0, {1, 2, 3, 4}, error)) << error.toStdString();
  ASSERT_TRUE(journal->NotWritten(1, error)) << error.toStdString();
  ASSERT_TRUE(journal->Written(3, {5, 6, 7, 8}, error)) << error.toStdString();
  const std::string id = journal->Id();
  journal.reset();

  const auto whole = batch::ReadRun(root, id, error);
  ASSERT_TRUE(whole) << error.toStdString();
  ASSERT_EQ(whole->files.size(), files.size());
  const std::vector<std::set<std::string>> asked = {
      {}, {root + "/b.dng"}, {root + "/a.jpg", root + "/c.xmp"}, {root + "/d.heic"}};
  for (const std::set<std::string>& only : asked) {
    SCOPED_TRACE(only.size() == 1 ? *only.begin() : std::to_string(only.size()) + " paths");
    const auto some = batch::ReadRun(root, id, error, &only);
    ASSERT_TRUE(some) << error.toStdString();
    EXPECT_EQ(some->shift, whole->shift);
    ASSERT_EQ(some->files.size(), whole->files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const JournalFile& read = some->files[i];
      const JournalFile& full = whole->files[i];
      EXPECT_EQ(read.path, files[i].path);
      EXPECT_EQ(read.written, full.written);
      EXPECT_EQ(read.notWritten, full.notWritten);
      if (only.contains(read.path)) {
        ASSERT_EQ(read.items.size(), full.items.size());
        EXPECT_EQ(read.items[0].before->bytes(), full.items[0].before->bytes());
        EXPECT_EQ(read.sidecarBefore, full.sidecarBefore);
      } else {
        EXPECT_TRUE(read.items.empty());
      }
    }
  }
}

}  // namespace
