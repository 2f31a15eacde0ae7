// SPDX-License-Identifier: GPL-2.0-or-later
// The files of one shot (IMG_0001.CR2 beside IMG_0001.JPG): which files the walk's list groups,
// and the one line the real program tells them on, in the dry run, the run and the summary's
// failures, each file with its own verdict.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "batch/file_walk.h"
#include "files.h"
#include "programs.h"

namespace {

using support::RunBatch;

// Expected shots are given as indices into `paths`. In "apart in the walk" the shot is {0, 2}: the
// sidecar between the two files does not part them and is not in the shot, and B.JPG, alone with
// its stem, forms none. Extensions match in any case while stems must match exactly, and a path
// listed twice is still one file.
TEST(AShot, isTheFilesOfOneFolderThatDifferOnlyInAPictureExtension) {
  const struct {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::vector<std::size_t>> shots;
    // Runs parallel to `shots`, one stem for each, with its folder but without the extension; rows
    // that expect no shot leave it empty.
    std::vector<std::string> stems = {};
  } rows[] = {
      {"a raw file and its JPEG", {"d/IMG_1.CR2", "d/IMG_1.JPG"}, {{0, 1}}, {"d/IMG_1"}},
      {"extensions in any case", {"d/A.nef", "d/A.JPG", "d/A.dng"}, {{0, 1, 2}}, {"d/A"}},
      {"apart in the walk", {"d/A.CR2", "d/A.CR2.xmp", "d/A.JPG", "d/B.JPG"}, {{0, 2}}, {"d/A"}},
      {"two shots", {"A.CR2", "A.JPG", "B.ARW", "B.jpeg"}, {{0, 1}, {2, 3}}, {"A", "B"}},
      {"one file alone", {"d/A.JPG", "d/B.CR2"}, {}},
      {"in two folders", {"a/IMG_1.CR2", "b/IMG_1.JPG"}, {}},
      {"beside a file of no picture format", {"d/IMG_1.JPG", "d/IMG_1.txt"}, {}},
      {"stems in another case", {"d/img_1.cr2", "d/IMG_1.JPG"}, {}},
      {"one path named twice", {"d/A.JPG", "d/A.JPG"}, {}},
      {"names that are all extension", {"d/.JPG", "d/.CR2"}, {}},
      {"a dot in the folder's name only", {"d.JPG/A", "d.JPG/B"}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<batch::BatchFile> files;
    for (const std::string& path : row.paths) {
      // Only the path differs between the files here; all have the verdict Take and the remaining
      // fields empty.
      files.push_back({path, batch::Verdict::Take, {}, {}, {}});
    }
    const std::vector<batch::Shot> shots = batch::ShotsOf(files);
    // Fatal, because the loop indexes the row's shots and stems by the number of shots returned.
    ASSERT_EQ(shots.size(), row.shots.size());
    for (std::size_t i = 0; i < shots.size(); ++i) {
      EXPECT_EQ(shots[i].files, row.shots[i]);
      EXPECT_EQ(shots[i].stem, row.stems[i]);
    }
  }
}

// Lays out ten files whose verdicts differ within a shot: 0001 pairs a photo with a skipped raw
// file, 0003 a photo that cannot be saved with a raw file that can, and 0004 two files that both
// change. 0002 and 0005.jpg are photos outside any shot. This gives the summary's 6 changed, 3
// skipped (.X3F, .X3F.xmp, .txt) and 1 failed.
class AShotReport : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.isValid());
    Copy("Canon_40D.jpg", "IMG_0001.JPG");
    // A raw format the batch does not edit.
    support::WriteFile(Photo("IMG_0001.X3F"), "a raw file");
    // A raw developer's sidecar, which the walk lists between the shot's two files.
    support::WriteFile(Photo("IMG_0001.X3F.xmp"), "<x:xmpmeta/>");
    Copy("Nikon_D70.jpg", "IMG_0002.JPG");
    Copy("Pentax_K10D.jpg", "IMG_0003.JPG");
    // Without write permission the save is refused, in the dry run too, while the file can still
    // be read for the listing.
    ASSERT_EQ(::chmod(QFile::encodeName(Photo("IMG_0003.JPG")).constData(), 0444), 0);
    // A raw file the batch edits: a TIFF from a Nikon.
    Copy("formats/Reagan.tiff", "IMG_0003.NEF");
    Copy("Canon_40D.jpg", "IMG_0004.JPG");
    Copy("Canon_40D.jpg", "IMG_0004.jpeg");
    support::WriteFile(Photo("IMG_0005.txt"), "a note");
    Copy("Canon_40D.jpg", "IMG_0005.jpg");
  }

  // `name` is relative to the scratch folder; Photo() makes it the full path that the program
  // prints.
  void Copy(const char* sample, const QString& name) { support::CopySample(sample, Photo(name)); }
  QString Photo(const QString& name) const { return QDir(scratch_.path()).filePath(name); }

  QTemporaryDir scratch_;
};

// The rows share one folder, so their order matters: the dry runs expect Make to go from "Canon"
// to "X" and have to come before the row that really writes "X". The listing comes last, and what
// it expects does not depend on Make.
TEST_F(AShotReport, tellsEachShotOnOneLineWithEveryFilesVerdict) {
  const QString skippedRaw =
      "skipped (not a JPEG, TIFF, raw, HEIF or WebP file; no file is converted)";
  // Ends where the message goes on with details the test leaves open. The entry after it in a row
  // picks the output up again at the closing brackets, with the .NEF file's verdict.
  const QString readOnly =
      ".JPG failed (cannot be saved: no permission to write the file (the file is read-only: ";
  QProcessEnvironment japanese;
  japanese.insert("LANG", "ja_JP.UTF-8");
  const struct {
    const char* name;
    QStringList options;
    QProcessEnvironment environment;
    // Pieces of the output rather than whole lines: some stop within a line and others span
    // several.
    QStringList lines;  // in this order
    int exitCode;       // 1 while the read-only photo fails
  } rows[] = {
      {"a dry run",
       {"-n", "--make", "X"},
       {},
       {Photo("IMG_0001") + " (.JPG .X3F): .JPG would change, .X3F " + skippedRaw + "\n" +
            "  Make: \"Canon\" → \"X\"\n",
        "skipped: " + Photo("IMG_0001.X3F.xmp") + ": not a photo file the batch edits",
        "would change: " + Photo("IMG_0002.JPG") + "\n",
        Photo("IMG_0003") + " (.JPG .NEF): " + readOnly,
        "), .NEF would change\n  Make: \"NIKON CORPORATION\" → \"X\"\n",
        // More than one file of the shot changes: the extension tells whose change it is.
        Photo("IMG_0004") + " (.JPG .jpeg): .JPG would change, .jpeg would change\n" +
            "  .JPG Make: \"Canon\" → \"X\"\n  .jpeg Make: \"Canon\" → \"X\"\n",
        "would change: " + Photo("IMG_0005.jpg") + "\n",
        "skipped: " + Photo("IMG_0005.txt") + ": not a JPEG",
        "Would change: 6, unchanged: 0, skipped: 3, failed: 1\nFailed:\n  " + Photo("IMG_0003") +
            " (.JPG .NEF): " + readOnly},
       1},
      {"in Japanese",
       {"-n", "--make", "X"},
       japanese,
       {Photo("IMG_0001") + "（.JPG .X3F）: .JPG 変更予定、.X3F "
                            "スキップ（JPEG、TIFF、RAW、HEIF、WebP のどのファイルでも"
                            "ありません。ファイルの変換はしません）\n"},
       1},
      {"a run",
       {"--make", "X"},
       {},
       {Photo("IMG_0001") + " (.JPG .X3F): .JPG changed, .X3F " + skippedRaw + "\n",
        "changed: " + Photo("IMG_0002.JPG") + "\n", Photo("IMG_0003") + " (.JPG .NEF): " + readOnly,
        "), .NEF changed\n", Photo("IMG_0004") + " (.JPG .jpeg): .JPG changed, .jpeg changed\n",
        "Changed: 6, unchanged: 0, skipped: 3, failed: 1\nFailed:\n  " + Photo("IMG_0003") +
            " (.JPG .NEF): " + readOnly},
       1},
      {"a listing",
       {"--list-location"},
       {},
       {Photo("IMG_0001") + " (.JPG .X3F): .JPG location in GPS IFD (GPSVersionID), .X3F " +
            skippedRaw + "\n",
        Photo("IMG_0003") +
            " (.JPG .NEF): .JPG no location, .NEF location in GPS IFD (GPSVersionID)\n"},
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const support::Outcome run =
        RunBatch(row.options + QStringList{scratch_.path()}, row.environment);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.Said();
    // Searching onwards from the last match is what checks the order.
    qsizetype from = 0;
    for (const QString& line : row.lines) {
      const qsizetype at = run.out.indexOf(line, from);
      // indexOf gives -1 for a piece that is missing or stands only before `from`, and that fails
      // here.
      EXPECT_GE(at, from) << line.toStdString() << "\n" << run.Said();
      // max keeps the position after a miss: the -1 must not be carried into the search for the
      // pieces that follow.
      from = std::max(from, at);
    }
  }
}

}  // namespace
