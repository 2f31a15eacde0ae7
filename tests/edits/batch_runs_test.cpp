// SPDX-License-Identifier: GPL-2.0-or-later
// Whole batch runs over a folder of the samples and generated photos: many jobs write what one
// job writes, and a dry run tells what a real run then does.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>

#include <sys/stat.h>

#include "edit_cases.h"
#include "edit_support.h"
#include "exiftool.h"
#include "files.h"
#include "programs.h"

namespace support {
namespace {

using Files = std::map<QString, QByteArray>;

// Fixture for runs over a whole folder. SetUp() loads the photos into `files_` as bytes keyed by
// name, Folder() writes such a map into a new folder, and Contents() reads a folder back into the
// same form, so that two states compare as plain maps. The tests hand folders to RunBatch() and
// never edit `files_` itself, which stays the common starting point.
class AFolder : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
    for (const QString& sample : SampleNames()) {
      files_[sample] = ReadFile(Sample(sample));
    }
    for (const char* sample : {"Canon_DIGITAL_IXUS_400.jpg", "Nikon_COOLPIX_P1.jpg"}) {
      files_[QStringLiteral("generated-") + sample] =
          GeneratedJpeg(scratch_.path(), Sample(sample));
    }
    // An unreadable sample or a failed generation ends the test here, before empty bytes can be
    // compared with each other.
    for (const auto& [name, bytes] : files_) {
      ASSERT_FALSE(bytes.isEmpty()) << name.toStdString();
    }
  }

  // A new folder holding `files`.
  QString Folder(const QString& name, const Files& files) {
    // The checks are EXPECT, not ASSERT, because googletest's fatal ones need a function that
    // returns void.
    const QString folder = QDir(scratch_.path()).filePath(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    for (const auto& [file, bytes] : files) {
      EXPECT_TRUE(TryWriteFile(QDir(folder).filePath(file), bytes)) << file.toStdString();
    }
    return folder;
  }

  static Files Contents(const QString& folder) {
    Files contents;
    // Hidden files are listed too, so that a leftover whose name starts with a dot still raises
    // the count. Subfolders are not listed.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
      contents[name] = ReadFile(QDir(folder).filePath(name));
    }
    return contents;
  }

  QTemporaryDir scratch_;
  Files files_;
};

TEST_F(AFolder, isWrittenTheSameOnEightJobsAsOnOne) {
  const QStringList shift = {"--shift", "1:00"};
  const QString serial = Folder("serial", files_);
  const Outcome one = RunBatch(QStringList{"-j", "1"} + shift + QStringList{serial},
                               ScratchEnvironment(scratch_.path()));
  EXPECT_EQ(one.exitCode, 0) << one.Said();
  const Files expected = Contents(serial);
  ASSERT_EQ(expected.size(), files_.size());
  // Without this, a run that changed nothing would match the parallel runs below just as well.
  // EXPECT_TRUE on the comparison keeps whole photos out of the failure message.
  for (const auto& [name, bytes] : files_) {
    EXPECT_TRUE(expected.at(name) != bytes) << name.toStdString() << " was not changed";
  }

  // Threads interleave differently from run to run, so a single matching round would show little.
  constexpr int kRounds = 20;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(QStringLiteral("round %1").arg(round).toStdString());
    // Every round starts from the unedited bytes: a shift adds to what is there, and a second run
    // over one folder would move the dates two hours, not one.
    const QString folder = Folder(QStringLiteral("parallel-%1").arg(round), files_);
    const Outcome eight = RunBatch(QStringList{"-j", "8"} + shift + QStringList{folder},
                                   ScratchEnvironment(scratch_.path()));
    EXPECT_EQ(eight.exitCode, one.exitCode) << eight.Said();
    const Files written = Contents(folder);
    // Checked before the lookups, since at() throws for a name that is not there.
    ASSERT_EQ(written.size(), expected.size()) << "files left beside the photos";
    for (const auto& [name, bytes] : expected) {
      EXPECT_TRUE(written.at(name) == bytes) << name.toStdString();
    }
    QDir(folder).removeRecursively();
  }
}

// The verdict the run's output gives the file: "would change", "changed", "failed", ...
QString Verdict(const QString& out, const QString& path) {
  for (const QString& line : out.split(u'\n')) {
    for (const char* verdict : {"would change", "changed", "unchanged", "skipped", "failed"}) {
      const QString start = QString::fromLatin1(verdict) + QStringLiteral(": ") + path;
      // The path must end the line or be followed by a colon, so "a.jpg" does not match a line
      // about "a.jpg.bak". Matching from the line's start keeps "changed" from being found inside
      // "unchanged".
      if (line == start || line.startsWith(start + u':')) {
        return QString::fromLatin1(verdict);
      }
    }
  }
  // This equals none of the verdicts a test requires, so a file the output passes over fails the
  // comparison.
  return QStringLiteral("(not listed)");
}

TEST_F(AFolder, isDescribedByADryRunAsARealRunThenChangesIt) {
  const QStringList edit = {"--make", kLongMake, "--shift", "1:00"};
  Files files = files_;
  // The grown make does not fit beside this thumbnail.
  files["full.jpg"] = ExifWithThumbnail(scratch_.path(), 16);
  files["damaged.jpg"] = files_.at("Canon_40D.jpg").left(300);
  files["already.jpg"] = ExifToolMade(scratch_.path(), {QStringLiteral("-Make=") + kLongMake});
  files["read-only.jpg"] = files_.at("Nikon_D70.jpg");
  files["picture.png"] = "\x89PNG\r\n\x1a\n";
  // What a real run must do with the files made to fail, be skipped or stay; every other changes.
  const std::map<QString, QString> required = {
      {"full.jpg", "failed"},       {"damaged.jpg", "failed"},  {"read-only.jpg", "failed"},
      {"already.jpg", "unchanged"}, {"picture.png", "skipped"},
  };
  const QString folder = Folder("photos", files);
  // Done only after Folder() has written the file.
  ASSERT_EQ(::chmod(QFile::encodeName(QDir(folder).filePath("read-only.jpg")).constData(), 0444),
            0);

  const Outcome dry =
      RunBatch(QStringList{"-n"} + edit + QStringList{folder}, ScratchEnvironment(scratch_.path()));
  // The dry run has to come first, on the untouched folder. Comparing the whole maps also catches
  // a file added or removed.
  EXPECT_TRUE(Contents(folder) == files) << "the dry run wrote";
  const Outcome real = RunBatch(edit + QStringList{folder}, ScratchEnvironment(scratch_.path()));
  const Files after = Contents(folder);
  EXPECT_EQ(dry.exitCode, real.exitCode) << dry.Said() << real.Said();

  // One line a file, what the runs did and what they must do, so that a failure shows them all.
  const auto line = [](const QString& name, const QString& told, const QString& done,
                       bool changed) {
    return QStringLiteral("%1: the dry run says \"%2\", the run says \"%3\" and %4 the file")
        .arg(name, told, done, changed ? QStringLiteral("changes") : QStringLiteral("keeps"));
  };
  QStringList did;
  QStringList must;
  // A plain sample must give "would change", "changed" and changed bytes; "full.jpg" must give
  // "failed" twice and keep its bytes.
  for (const auto& [name, bytes] : files) {
    const QString path = QDir(folder).filePath(name);
    did.append(
        line(name, Verdict(dry.out, path), Verdict(real.out, path), after.at(name) != bytes));
    const QString verdict = required.contains(name) ? required.at(name) : QStringLiteral("changed");
    const bool changes = verdict == QStringLiteral("changed");
    must.append(line(name, changes ? QStringLiteral("would change") : verdict, verdict, changes));
  }
  EXPECT_EQ(did.join(u'\n').toStdString(), must.join(u'\n').toStdString())
      << "dry run:\n"
      << dry.Said() << "\nreal run:\n"
      << real.Said();
}

}  // namespace
}  // namespace support
