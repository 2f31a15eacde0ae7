// SPDX-License-Identifier: GPL-2.0-or-later
// The real program on copies of the camera samples and on generated files, read back with
// exiftool: dates shifted with their copies, time zones, lossless saves, modification times, dry
// runs, the files that cannot be changed, the walk and the exit codes.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <map>

#include <fcntl.h>

#include <sys/stat.h>

#include "batch_fixtures.h"
#include "exiftool.h"
#include "files.h"
#include "imaging/imaging.h"
#include "memory_stream.h"
#include "pictures.h"
#include "programs.h"

namespace {

using support::ExifToolByGroup;
using support::ReadFile;
using support::RunBatch;

// The copy of a JPEG with one ASCII property set through the imaging layer, whatever its text.
QByteArray WithText(const QByteArray& jpeg, std::uint32_t tag, std::string text) {
  // The source stream and the picture stay in scope together until the save into the second stream
  // is done, and the bytes passed in are never altered.
  support::MemoryStream source(jpeg);
  TGPBitmap picture(source);
  // The terminator goes in before the item is built, because the item's length has to count it and
  // its value points straight into this string's buffer. Appending later could move the buffer and
  // leave the item pointing at freed memory.
  text.push_back('\0');
  const PropertyItem item{tag, static_cast<std::uint32_t>(text.size()), PropertyTagTypeASCII,
                          text.data()};
  EXPECT_TRUE(picture.SetPropertyItem(item).ok());
  CLSID jpegEncoder;
  EXPECT_GE(FindEncoderByMimeType(u"image/jpeg", jpegEncoder), 0);
  support::MemoryStream out;
  EXPECT_TRUE(picture.Save(out, jpegEncoder).ok());
  return out.bytes();
}

// Gives each test its own folder of real files to run the program on: the camera samples plus the
// generated dated.jpg. The summaries expected below count these files, so five is the baseline,
// and a sample added to or dropped from the list changes every such number.
class ABatch : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test goes on to read tags
    // without exiftool.
    if (!support::HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
    // The photos sit one level below the scratch folder, so whatever lies directly in the scratch
    // folder is neither walked by the program nor listed by Contents().
    photos_ = QDir(scratch_.path()).filePath("photos");
    ASSERT_TRUE(QDir().mkpath(photos_));
    for (const char* sample : support::kSamples) {
      support::CopySample(sample, Photo(sample));
    }
    support::WriteFile(Photo("dated.jpg"), support::DatedJpeg(scratch_.path()));
  }

  QString Photo(const QString& name) const { return QDir(photos_).filePath(name); }

  // Maps each file name in the photo folder, without its subfolders, to its bytes. Comparing two
  // of these maps therefore shows edits as well as files added or lost. Hidden files are included
  // so that a leftover with a leading dot counts too.
  std::map<QString, QByteArray> Contents() const {
    std::map<QString, QByteArray> contents;
    for (const QString& name : QDir(photos_).entryList(QDir::Files | QDir::Hidden)) {
      contents[name] = ReadFile(Photo(name));
    }
    return contents;
  }

  // Deletes the folder and all in it when the fixture is destroyed, which is after each test, so
  // no test sees another's changes.
  QTemporaryDir scratch_;
  QString photos_;
};

// exiftool's Exif date moved by `seconds`, by Qt's calendar rather than ours.
QString Shifted(const QString& exifDate, qint64 seconds) {
  // The text is parsed as local time and then relabelled as UTC with the same digits. Otherwise a
  // daylight saving change on the test machine could add or drop an hour during the addition. With
  // 3600 seconds, 2008:05:30 15:56:01 becomes 2008:05:30 16:56:01.
  QDateTime date = QDateTime::fromString(exifDate, "yyyy:MM:dd HH:mm:ss");
  date.setTimeSpec(Qt::UTC);
  return date.addSecs(seconds).toString("yyyy:MM:dd HH:mm:ss");
}

TEST_F(ABatch, shiftsTheThreeDatesAndTheirCopiesAndKeepsTheCompressedData) {
  const std::map<QString, QByteArray> before = Contents();
  std::map<QString, QJsonObject> read;
  // The tags must be read before the run, since the program saves over these files and the
  // expected values are worked out from the old ones.
  for (const auto& [name, bytes] : before) {
    read[name] = ExifToolByGroup(Photo(name));
  }
  // The same amount as the "1 01:30" given to the program: 86400 + 5400 = 91800 seconds.
  const qint64 shift = 24 * 3600 + 90 * 60;
  const support::Outcome run = RunBatch({"--shift", "1 01:30", photos_});
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("Changed: 5, unchanged: 0, skipped: 0, failed: 0"));

  // Each copy and the Exif date it copies: a copy moves from its own value and keeps its form
  // and zone; a date only of the Exif date's day goes to the day the moved Exif date falls on.
  const struct {
    const char* copy;
    const char* exif;
  } copies[] = {
      {"XMP-exif:DateTimeOriginal", "ExifIFD:DateTimeOriginal"},
      {"XMP-photoshop:DateCreated", "ExifIFD:DateTimeOriginal"},
      {"XMP-exif:DateTimeDigitized", "ExifIFD:CreateDate"},
      {"XMP-xmp:CreateDate", "ExifIFD:CreateDate"},
      {"XMP-tiff:DateTime", "IFD0:ModifyDate"},
      {"XMP-xmp:ModifyDate", "IFD0:ModifyDate"},
  };
  for (const auto& [name, bytes] : before) {
    SCOPED_TRACE(name.toStdString());
    const QJsonObject after = ExifToolByGroup(Photo(name));
    for (const char* exif : {"ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate", "IFD0:ModifyDate"}) {
      // The samples do not all carry the same tags, so a tag that was absent before the run is
      // passed over.
      if (read[name].contains(exif)) {
        EXPECT_EQ(after[exif].toString(), Shifted(read[name][exif].toString(), shift)) << exif;
      }
    }
    for (const auto& [copy, exif] : copies) {
      if (read[name].contains(copy)) {
        const QString old = read[name][copy].toString();
        const QString exifBefore = read[name][exif].toString();
        // Three cases. Text that is not 10 characters long has a time: its first 19 characters are
        // shifted and the rest, such as +09:00, is put back as it was. A bare date equal to the
        // Exif day takes the moved Exif day: with 2024:02:28 23:30:00 it becomes 2024:03:01,
        // though one day on would be only 02:29. Any other bare date moves by whole days, here
        // 91800 / 86400 = 1.
        const QString expected = old.size() != 10 ? Shifted(old.left(19), shift) + old.mid(19)
                                 : exifBefore.left(10) == old ? after[exif].toString().left(10)
                                                              : QDate::fromString(old, "yyyy:MM:dd")
                                                                    .addDays(shift / 86400)
                                                                    .toString("yyyy:MM:dd");
        EXPECT_EQ(after[copy].toString(), expected) << copy;
      }
    }
    EXPECT_EQ(support::CompressedData(ReadFile(Photo(name))), support::CompressedData(bytes));
    // Without this, two empty results would compare equal above and prove nothing.
    EXPECT_FALSE(support::CompressedData(bytes).isEmpty());
  }

  // The generated file holds every copy: across the leap day into March, each in its own form.
  const QJsonObject dated = ExifToolByGroup(Photo("dated.jpg"));
  const struct {
    const char* key;
    const char* value;
  } rows[] = {
      {"ExifIFD:DateTimeOriginal", "2024:03:01 01:00:00"},
      {"ExifIFD:CreateDate", "2024:03:01 01:00:05"},
      {"IFD0:ModifyDate", "2024:03:02 11:30:00"},
      {"XMP-exif:DateTimeOriginal", "2024:03:01 01:00:00+09:00"},
      {"XMP-exif:DateTimeDigitized", "2024:03:01 01:00:05"},
      {"XMP-xmp:CreateDate", "2024:03:01 01:00:05+09:00"},
      {"XMP-xmp:ModifyDate", "2024:03:02 11:30:00Z"},
      {"XMP-tiff:DateTime", "2024:03:02 11:30:00"},
      {"XMP-photoshop:DateCreated", "2024:03:01"},
      {"IPTC:DateCreated", "2024:03:01"},
      {"IPTC:TimeCreated", "01:00:00+09:00"},
      {"IPTC:DigitalCreationDate", "2024:03:01"},
      {"IPTC:DigitalCreationTime", "01:00:05+09:00"},
      {"XMP-dc:Title", "kept"},
  };
  // Unlike the loop above, this one does not pass over absent tags: a missing key reads as an
  // empty string and fails. IPTC keeps date and time in separate fields, so a shift past midnight
  // has to carry from the time into the date.
  for (const auto& row : rows) {
    EXPECT_EQ(dated[row.key].toString(), row.value) << row.key;
  }
}

TEST_F(ABatch, writesTheTimeZonesIntoTheExifIfd) {
  const support::Outcome run = RunBatch({"--shift", "-8:00", "--offset", "+01:00", photos_});
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
  for (const auto& [name, bytes] : Contents()) {
    SCOPED_TRACE(name.toStdString());
    const QJsonObject read = ExifToolByGroup(Photo(name));
    for (const char* tag : {"OffsetTime", "OffsetTimeOriginal", "OffsetTimeDigitized"}) {
      EXPECT_EQ(read[QStringLiteral("ExifIFD:") + tag].toString(), "+01:00") << tag;
      EXPECT_FALSE(read.contains(QStringLiteral("IFD0:") + tag)) << tag;
    }
  }
  // The original 23:30:00 less eight hours. The offset is only recorded beside the date and does
  // not move it a further hour.
  EXPECT_EQ(ExifToolByGroup(Photo("dated.jpg"))["ExifIFD:DateTimeOriginal"].toString(),
            "2024:02:28 15:30:00");
}

TEST_F(ABatch, setsThePropertiesAsTheWindowDoes) {
  // The environment passed here holds no variables, and so names no locale, while the model
  // contains Japanese characters that must still arrive intact in the file.
  const support::Outcome run = RunBatch({"--make", "Maker X", "--model", "機種 Y", "--exposure",
                                         "1/60", "--date", "2020:01:02 03:04:05", photos_},
                                        QProcessEnvironment());
  ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
  for (const char* name : {"Canon_40D.jpg", "Pentax_K10D.jpg", "dated.jpg"}) {
    SCOPED_TRACE(name);
    const QJsonObject read = ExifToolByGroup(Photo(name));
    EXPECT_EQ(read["IFD0:Make"].toString(), "Maker X");
    EXPECT_EQ(read["IFD0:Model"].toString(), "機種 Y");
    EXPECT_EQ(read["ExifIFD:ExposureTime"].toString(), "1/60");
    EXPECT_EQ(read["ExifIFD:DateTimeOriginal"].toString(), "2020:01:02 03:04:05");
    // Where a file has an XMP copy of the make, it must follow the Exif value.
    if (read.contains("XMP-tiff:Make")) {
      EXPECT_EQ(read["XMP-tiff:Make"].toString(), "Maker X");
    }
  }
}

TEST_F(ABatch, keepsTheModificationTimeOnlyWhenAsked) {
  // utimensat takes the access time first and the modification time second, so the check below
  // uses old[1]. The odd nanoseconds reveal a time restored only to the whole second.
  const timespec old[2] = {{981158400, 123456789}, {981158400, 123456789}};  // 2001-02-03
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "--keep-time" : "without --keep-time");
    const QString photo = Photo("Canon_40D.jpg");
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(photo).constData(), old, 0), 0);
    // The two rounds write different makes to the same photo. With the same text the second run
    // would find nothing to change, leave the file alone and so keep its time even without the
    // option.
    QStringList arguments = {"--make", keep ? "Kept" : "Not kept", photo};
    if (keep) {
      arguments.prepend("--keep-time");
    }
    ASSERT_EQ(RunBatch(arguments).exitCode, 0);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec == old[1].tv_sec && info.st_mtim.tv_nsec == old[1].tv_nsec, keep);
  }
}

TEST_F(ABatch, changesNoByteInADryRunAndTellsEveryChange) {
  const std::map<QString, QByteArray> before = Contents();
  const support::Outcome run = RunBatch(
      {"-n", "--shift", "1:00", "--make", "X", "--offset", "+09:00", "--keep-time", photos_});
  EXPECT_EQ(run.exitCode, 0);
  // Compares names as well as bytes, so a file left behind by the dry run fails here too.
  EXPECT_EQ(Contents(), before);
  // One joined string, so the change lines must follow their file's line directly and in this
  // order.
  EXPECT_TRUE(run.out.contains("would change: " + Photo("Canon_40D.jpg") +
                               "\n"
                               "  Make: \"Canon\" → \"X\"\n"
                               "  DateTimeOriginal: \"2008:05:30 15:56:01\" → \"2008:05:30 "
                               "16:56:01\"\n"))
      << run.out.toStdString();
  EXPECT_TRUE(run.out.contains("  OffsetTime: (none) → \"+09:00\"\n"));
  EXPECT_TRUE(run.out.contains("Would change: 5, unchanged: 0, skipped: 0, failed: 0"));
}

TEST_F(ABatch, reportsWhatItCannotChangeAndSavesTheRest) {
  const QString readOnly = Photo("read-only.jpg");
  QFile::copy(support::Sample("Canon_40D.jpg"), readOnly);
  ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
  // Keeps only the first 300 bytes, so the file begins as a JPEG but breaks off early.
  support::WriteFile(Photo("damaged.jpg"), ReadFile(support::Sample("Canon_40D.jpg")).left(300));
  support::WriteFile(Photo("picture.png"), support::Encode(support::PhotoLike(47, 33), "png"));
  // The same picture as picture.png under a JPEG name: one is turned down for its name, this one
  // for its content, each with its own message.
  support::WriteFile(Photo("png-with-jpeg-name.jpg"),
                     support::Encode(support::PhotoLike(47, 33), "png"));
  // A date whose digits are all blanks cannot be shifted. The file is then skipped whole, so the
  // new make is not written either.
  support::WriteFile(Photo("unknown-date.jpg"), WithText(ReadFile(support::Sample("Canon_40D.jpg")),
                                                         0x9003, "    :  :     :  :  "));
  const std::map<QString, QByteArray> before = Contents();

  const support::Outcome run = RunBatch({"--shift", "1:00", "--make", "X", photos_});
  EXPECT_EQ(run.exitCode, 1);
  const struct {
    const char* name;
    const char* line;  // what follows the path on its line
    bool changed;
  } rows[] = {
      {"read-only.jpg", ": cannot be saved: no permission to write the file", false},
      {"damaged.jpg", ": cannot be opened: ", false},
      {"picture.png", ": not a JPEG, TIFF, raw, HEIF or WebP file; no file is converted", false},
      {"png-with-jpeg-name.jpg",
       ": its content is none of JPEG, TIFF, HEIF and WebP; no file is converted", false},
      {"unknown-date.jpg", ": DateTimeOriginal is not a date: \"    :  :     :  :  \"", false},
      {"Canon_40D.jpg", "", true},
      {"Nikon_D70.jpg", "", true},
      {"dated.jpg", "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The verdict comes from the first letter after the colon and space: the c of "cannot" means
    // failed, any other letter skipped. The changed rows must be sorted out first, because their
    // text is empty and has no third character to read.
    const QString verdict = row.changed          ? "changed: "
                            : row.line[2] == 'c' ? "failed: "
                                                 : "skipped: ";
    EXPECT_TRUE(run.out.contains(verdict + Photo(row.name) + row.line)) << run.out.toStdString();
    EXPECT_EQ(ReadFile(Photo(row.name)) != before.at(row.name), row.changed);
    if (row.changed) {
      EXPECT_EQ(ExifToolByGroup(Photo(row.name))["IFD0:Make"].toString(), "X");
    }
  }
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(readOnly).constData(), &info), 0);
  // The mask drops the file type bits, leaving the permissions set above.
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  // The five files from SetUp change; the two PNG files and the unknown date are skipped; the
  // damaged and the read-only file fail. The failures are listed again after the summary,
  // damaged.jpg first.
  EXPECT_TRUE(run.out.contains("Changed: 5, unchanged: 0, skipped: 3, failed: 2\nFailed:\n  " +
                               Photo("damaged.jpg") + ": cannot be opened: "))
      << run.out.toStdString();
  EXPECT_TRUE(run.out.contains("\n  " + readOnly + ": cannot be saved: "));
  EXPECT_EQ(Contents().size(), before.size());  // no file left beside them
}

TEST_F(ABatch, walksFoldersAndNamesEachFileOnce) {
  QDir folder(photos_);
  ASSERT_TRUE(QDir().mkpath(Photo("trip/day 2")));
  ASSERT_TRUE(QFile::copy(support::Sample("Nikon_D70.jpg"), Photo("trip/day 2/UPPER.JPEG")));
  ASSERT_TRUE(QFile::link(Photo("Canon_40D.jpg"), Photo("link.jpg")));
  support::WriteFile(Photo("notes.txt"), "a note");
  // Without -r the subfolder is left out, and with it UPPER.JPEG makes the sixth change. A link
  // found inside a folder is skipped, but one named as an argument is followed, so its target,
  // given next, counts as a repeat.
  const struct {
    QStringList arguments;
    QStringList lines;
    const char* summary;
  } rows[] = {
      {{photos_},
       {"would change: " + Photo("Canon_40D.jpg"),
        "skipped: " + Photo("link.jpg") + ": a symbolic link inside a folder is not followed",
        "skipped: " + Photo("notes.txt") + ": not a JPEG, TIFF, raw, HEIF or WebP file"},
       "Would change: 5, unchanged: 0, skipped: 2, failed: 0"},
      {{"-r", "-j", "1", photos_},
       {"would change: " + Photo("trip/day 2/UPPER.JPEG")},
       "Would change: 6, unchanged: 0, skipped: 2, failed: 0"},
      {{Photo("link.jpg"), Photo("Canon_40D.jpg"), Photo("missing.jpg")},
       {"would change: " + Photo("link.jpg"),
        "skipped: " + Photo("Canon_40D.jpg") + ": the same file as " + Photo("link.jpg"),
        "failed: " + Photo("missing.jpg") + ": No such file or directory"},
       "Would change: 1, unchanged: 0, skipped: 1, failed: 1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments.join(' ').toStdString());
    // The dry run leaves the files as they are, so each row starts from the same folder.
    const support::Outcome run = RunBatch(QStringList{"-n", "--make", "X"} + row.arguments);
    for (const QString& line : row.lines) {
      EXPECT_TRUE(run.out.contains(line)) << line.toStdString() << "\n" << run.out.toStdString();
    }
    EXPECT_TRUE(run.out.contains(row.summary)) << run.out.toStdString();
  }
}

TEST_F(ABatch, exitsWithZeroOnlyWhenNoFileFailed) {
  support::WriteFile(Photo("picture.png"), support::Encode(support::PhotoLike(47, 33), "png"));
  // These runs do save, so order matters: the first row needs the sample's own make, Canon, which
  // the third row replaces with X. A skipped or unchanged file still gives 0, while one missing
  // path gives 1 even though the other file is saved.
  const struct {
    QStringList arguments;
    int exitCode;
    const char* line;
  } rows[] = {
      {{"--make", "Canon", Photo("Canon_40D.jpg")}, 0, "unchanged: "},
      {{"--make", "X", Photo("picture.png")}, 0, "skipped: "},
      {{"--make", "X", Photo("Canon_40D.jpg"), Photo("nowhere")}, 1, "failed: "},
      {{"--remove", Photo("dated.jpg")}, 0, "changed: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments.join(' ').toStdString());
    const support::Outcome run = RunBatch(row.arguments);
    EXPECT_EQ(run.exitCode, row.exitCode);
    EXPECT_TRUE(run.out.contains(row.line)) << run.out.toStdString();
  }
  const QJsonObject removed = ExifToolByGroup(Photo("dated.jpg"));
  for (const char* key : {"IFD0:Make", "IFD0:Model", "ExifIFD:DateTimeOriginal",
                          "XMP-exif:DateTimeOriginal", "IPTC:DateCreated"}) {
    EXPECT_FALSE(removed.contains(key)) << key;
  }
  // The title shows that removal takes out the listed properties and their copies, not the whole
  // XMP block.
  EXPECT_EQ(removed["XMP-dc:Title"].toString(), "kept");
}

TEST_F(ABatch, reportsInJapaneseUnderAJapaneseLocale) {
  // Starts empty and holds only LANG, so no LC_ALL from the tester's own environment is in it to
  // take precedence.
  QProcessEnvironment japanese;
  japanese.insert("LANG", "ja_JP.UTF-8");
  const support::Outcome run =
      RunBatch({"-n", "--make", "Canon", Photo("Canon_40D.jpg")}, japanese);
  // The sample's make is already Canon, so the file is reported as unchanged and the summary
  // counts 0, 1, 0, 0.
  EXPECT_TRUE(run.out.contains("変更なし: " + Photo("Canon_40D.jpg"))) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains("変更予定: 0、変更なし: 1、スキップ: 0、失敗: 0"));
}

}  // namespace
