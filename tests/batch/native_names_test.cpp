// SPDX-License-Identifier: GPL-2.0-or-later
// The batch edits a file whatever bytes name it, and prints each name on its one line: a name in
// Latin-1 (no UTF-8) or holding a newline is edited and shown with escapes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <string>

#include "exiftool.h"
#include "files.h"
#include "programs.h"

namespace {

std::string Native(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

TEST(FileNames, ofAnyBytesAreEditedAndPrintedEachOnItsLine) {
  if (!support::HaveExifTool()) {
    GTEST_SKIP() << "exiftool is not installed";
  }
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString photos = scratch.filePath("photos");
  ASSERT_TRUE(QDir().mkdir(photos));
  // Qt's listing passes over names that are no UTF-8, so QTemporaryDir could not remove them.
  const struct RemoveAll {
    std::string folder;
    ~RemoveAll() { std::filesystem::remove_all(folder); }
  } removeAll{Native(photos)};
  const QByteArray sample = support::ReadFile(support::Sample("Canon_40D.jpg"));
  const struct {
    std::string name;
    QString shown;
  } rows[] = {
      {"caf\xE9.jpg", QStringLiteral("caf\\xE9.jpg")},
      {"two\nlines.jpg", QStringLiteral("two\\nlines.jpg")},
      {"tab\there.jpg", QStringLiteral("tab\\there.jpg")},
      {"写真.jpg", QStringLiteral("写真.jpg")},
  };
  for (const auto& row : rows) {
    support::WriteFile(Native(photos) + "/" + row.name, sample);
  }

  const support::Outcome run = support::RunBatch({"--model", "Batch model", photos});
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  const QStringList lines = run.out.split(u'\n');
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown.toStdString());
    const QString copy = scratch.filePath("read-back.jpg");
    support::WriteFile(copy, support::ReadFile(Native(photos) + "/" + row.name));
    EXPECT_EQ(support::ExifToolByGroup(copy)["IFD0:Model"].toString(), "Batch model");
    // Named on a line of its own, escaped where it must be.
    bool named = false;
    for (const QString& line : lines) {
      named = named || line.contains(row.shown);
    }
    EXPECT_TRUE(named) << run.Said();
  }
  EXPECT_FALSE(run.out.contains(u'\t')) << run.Said();
  EXPECT_FALSE(run.out.contains(QStringLiteral("\ufffd"))) << run.Said();
}

}  // namespace
