// SPDX-License-Identifier: GPL-2.0-or-later
// --shift-from: the shift a photo of a clock gives (its true time minus its DateTimeOriginal), as
// the dry run tells it and as the run applies it to every file given, read back with exiftool;
// and the photos and times it refuses, before any file is touched.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/reference_shift.h"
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

// Seconds in a day. The rows below build their shifts from it: kDay + 2 * 3600 + 3 * 60 + 4 is
// 93784 s, shown as "+1 day 02:03:04".
constexpr std::int64_t kDay = 86400;

// One sign stands in front and holds for the days and the time together: -(kDay + 3600) is -90000
// s and reads "-1 day 01:00:00", not two days back and 23 hours on. Zero carries no sign, the days
// are left out below one whole day, and "day" takes its plural from two on.
TEST(AShownShift, tellsItsDaysAndTimeWithOneSign) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } rows[] = {
      {0, "00:00:00"},
      {59, "+00:00:59"},
      {-2 * 3600, "-02:00:00"},
      {kDay + 2 * 3600 + 3 * 60 + 4, "+1 day 02:03:04"},
      {-(kDay + 3600), "-1 day 01:00:00"},
      {2 * kDay + 10, "+2 days 00:00:10"},
      {-31 * kDay, "-31 days 00:00:00"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seconds);
    EXPECT_EQ(batch::ShownShift(row.seconds).toStdString(), row.text);
  }
}

// Rows with an error must be refused with a message that begins so; the two with nullptr must
// parse into the photo and time they name. 2024:02:29 passes as a leap day while 2023:02:29 is
// refused, so the calendar is checked and not just the digits. The last rows pair the option with
// others that set dates, remove or only list.
TEST(AShiftFromCommandLine, takesAPhotoAndATrueTimeAndNoOtherShift) {
  const struct {
    std::vector<std::string> arguments;
    const char* error;  // none for a command line that runs
    // The defaults here and on trueTime let the refused rows stop after their message.
    std::string photo = {};
    ExifDateTime trueTime = {};
  } rows[] = {
      {{"--shift-from", "clock.jpg=2024:02:29 23:59:58", "d"},
       nullptr,
       "clock.jpg",
       {2024, 2, 29, 23, 59, 58}},
      // The time holds no '='; the photo's name may.
      {{"--shift-from=a=b.jpg=2024:01:02 03:04:05", "d"},
       nullptr,
       "a=b.jpg",
       {2024, 1, 2, 3, 4, 5}},
      {{"--shift-from", "clock.jpg", "d"}, "--shift-from takes PHOTO=YYYY:MM:DD HH:MM:SS"},
      {{"--shift-from", "=2024:01:02 03:04:05", "d"}, "--shift-from takes PHOTO="},
      {{"--shift-from", "clock.jpg=2023:02:29 00:00:00", "d"}, "--shift-from takes PHOTO="},
      {{"--shift-from", "clock.jpg=2024:01:02 03:04", "d"}, "--shift-from takes PHOTO="},
      {{"--shift-from", "clock.jpg=2024-01-02T03:04:05", "d"}, "--shift-from takes PHOTO="},
      {{"--shift-from", "clock.jpg=2024:01:02 03:04:05", "--shift", "1:00", "d"},
       "--shift and --shift-from cannot be combined"},
      {{"--date", "2024:01:01 00:00:00", "--shift-from", "clock.jpg=2024:01:02 03:04:05", "d"},
       "--date and --shift-from cannot be combined"},
      {{"--remove", "--shift-from", "clock.jpg=2024:01:02 03:04:05", "d"},
       "--remove cannot be combined with --shift-from"},
      {{"--list-location", "--shift-from", "clock.jpg=2024:01:02 03:04:05", "d"},
       "--list-location changes nothing and cannot be combined with --shift-from"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const batch::ParsedCommandLine parsed = batch::ParseCommandLine(row.arguments, 2);
    if (row.error) {
      // Fatal, because std::get below would throw if the command line had been accepted.
      ASSERT_TRUE(std::holds_alternative<batch::UsageError>(parsed));
      // Only the beginning is compared, so a row may give a short prefix such as "--shift-from
      // takes PHOTO=" and leave the rest of the message open.
      EXPECT_TRUE(std::get<batch::UsageError>(parsed).message.startsWith(row.error))
          << std::get<batch::UsageError>(parsed).message.toStdString();
      continue;
    }
    // gtest evaluates the streamed text only when the assertion fails, so std::get<UsageError> is
    // not reached for a command line that parsed.
    ASSERT_TRUE(std::holds_alternative<batch::BatchOptions>(parsed))
        << std::get<batch::UsageError>(parsed).message.toStdString();
    const batch::BatchOptions& options = std::get<batch::BatchOptions>(parsed);
    // Must stop the test here: the next two lines dereference the optional.
    ASSERT_TRUE(options.shiftFrom.has_value());
    EXPECT_EQ(options.shiftFrom->photo, row.photo);
    EXPECT_EQ(options.shiftFrom->trueTime, row.trueTime);
    EXPECT_FALSE(options.shiftSeconds.has_value());  // worked out from the photo at the start
  }
}

// The JPEG with its DateTimeOriginal set through the imaging layer, whatever its text.
QByteArray WithDateTaken(const QByteArray& jpeg, std::string text) {
  // Declared before the picture that reads from it, so it is destroyed after it.
  support::MemoryStream source(jpeg);
  TGPBitmap picture(source);
  // The terminating NUL is part of an Exif ASCII value and of its count: the 19 characters of a
  // date give a size of 20. It has to be added before the item is built, since push_back may move
  // the buffer that text.data() points to.
  text.push_back('\0');
  // 0x9003 is Exif's DateTimeOriginal. The item only points into `text`, which therefore has to
  // live until SetPropertyItem has returned.
  const PropertyItem item{0x9003, static_cast<std::uint32_t>(text.size()), PropertyTagTypeASCII,
                          text.data()};
  // EXPECT rather than ASSERT here and below: gtest's fatal assertions need a function that
  // returns void.
  EXPECT_TRUE(picture.SetPropertyItem(item).ok());
  CLSID jpegEncoder;
  // Fills in jpegEncoder, which holds nothing defined before this call; a negative result counts
  // as no encoder found.
  EXPECT_GE(FindEncoderByMimeType(u"image/jpeg", jpegEncoder), 0);
  support::MemoryStream out;
  EXPECT_TRUE(picture.Save(out, jpegEncoder).ok());
  return out.bytes();
}

// exiftool's Exif date moved by `seconds`, by Qt's calendar rather than ours.
QString Shifted(const QString& exifDate, qint64 seconds) {
  // A text that is no date, such as the empty one of a file without the tag, gives an invalid
  // QDateTime; it stays invalid through addSecs and prints as an empty string, so such a file is
  // expected to stay undated.
  QDateTime date = QDateTime::fromString(exifDate, "yyyy:MM:dd HH:mm:ss");
  // Keeps the digits and only relabels them as UTC. In local time a shift across a change to or
  // from daylight saving would come out an hour off.
  date.setTimeSpec(Qt::UTC);
  return date.addSecs(seconds).toString("yyyy:MM:dd HH:mm:ss");
}

// Gives each test its own scratch folder, in which Card() lays out photos to shift and Clock()
// names the picture the shift is taken from. Results are read back with exiftool, so without it
// the tests are skipped.
class AReferenceShift : public testing::Test {
 protected:
  void SetUp() override {
    if (!support::HaveExifTool()) {
      // A skip in SetUp, like a fatal failure in it, keeps the test body from running.
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
  }

  // A folder of photos, and beside it the clock: a copy of the Canon sample, whose own clock
  // said 2008:05:30 15:56:01.
  QString Card(const QString& name) {
    // `name` is a bare folder name, and the return value is the full path. The clock is written
    // next to the folder and not into it, so giving the folder to the batch does not give it the
    // clock as well.
    const QString card = QDir(scratch_.path()).filePath(name);
    EXPECT_TRUE(QDir().mkpath(card));
    for (const char* sample : support::kSamples) {
      support::CopySample(sample, QDir(card).filePath(sample));
    }
    support::WriteFile(QDir(card).filePath("dated.jpg"), support::DatedJpeg(scratch_.path()));
    support::CopySample("Canon_40D.jpg", Clock(name));
    return card;
  }
  // Takes the card's name as passed to Card(), not the path Card() returns: "card1" gives
  // card1-clock.jpg in the scratch folder.
  QString Clock(const QString& card) const {
    return QDir(scratch_.path()).filePath(card + "-clock.jpg");
  }

  QTemporaryDir scratch_;
};

// Maps each file name in the folder to its DateTimeOriginal as exiftool prints it. A file without
// the tag still gets an entry, with an empty text, so the map's size is also the number of files.
std::map<QString, QString> DatesTaken(const QString& folder) {
  std::map<QString, QString> dates;
  for (const QString& name : QDir(folder).entryList(QDir::Files)) {
    dates[name] =
        ExifToolByGroup(QDir(folder).filePath(name))["ExifIFD:DateTimeOriginal"].toString();
  }
  return dates;
}

// The first row traced: 2008:05:31 18:00:05 minus the clock's 2008:05:30 15:56:01 is 1 day
// 02:04:04, or 93844 s. The third goes back over the end of April: 31 days lead from 29 April to
// 30 May, and 12:00:00 to 15:56:01 adds 03:56:01. The seconds are written out by hand in each row,
// so the expected dates do not rest on the batch's own arithmetic.
TEST_F(AReferenceShift, movesEveryFileGivenByTheTrueTimeMinusTheClocksDateTaken) {
  const struct {
    const char* name;
    const char* trueTime;
    const char* shown;
    std::int64_t seconds;
    bool clockGiven;  // the clock is among the files given, and moves with them
    bool dryRun;
  } rows[] = {
      {"across a day", "2008:05:31 18:00:05", "+1 day 02:04:04", kDay + 2 * 3600 + 4 * 60 + 4, true,
       false},
      {"backwards", "2008:05:30 13:56:01", "-02:00:00", -2 * 3600, false, false},
      {"backwards across a month", "2008:04:29 12:00:00", "-31 days 03:56:01",
       -(31 * kDay + 3 * 3600 + 56 * 60 + 1), true, false},
      {"in a dry run", "2008:05:31 18:00:05", "+1 day 02:04:04", kDay + 2 * 3600 + 4 * 60 + 4, true,
       true},
  };
  int card = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh card for each row, since a run rewrites its files. The counter is raised here, so
    // the clock's name on the next line must be formed after it.
    const QString folder = Card(QStringLiteral("card%1").arg(++card));
    const QString clock = Clock(QStringLiteral("card%1").arg(card));
    // Dates and bytes have to be read before the run, which may change both.
    const std::map<QString, QString> before = DatesTaken(folder);
    const QByteArray clockBefore = ReadFile(clock);
    QStringList arguments{"--shift-from", clock + "=" + row.trueTime, folder};
    if (row.clockGiven) {
      arguments.push_back(clock);
    }
    if (row.dryRun) {
      arguments.prepend("-n");
    }
    const support::Outcome run = RunBatch(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.Said();
    // startsWith, since the shift has to be told before anything about the files.
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("shift from %1: %2 (its clock said 2008:05:30 "
                                                  "15:56:01, the true time was %3)\n")
                                       .arg(clock, row.shown, row.trueTime)))
        << run.Said();
    // Every file in the folder is expected to change, hence "unchanged: 0"; the clock adds one
    // only when it was given as a file too.
    const int files = static_cast<int>(before.size()) + (row.clockGiven ? 1 : 0);
    EXPECT_TRUE(run.out.contains(QStringLiteral("%1: %2, unchanged: 0")
                                     .arg(row.dryRun ? "Would change" : "Changed")
                                     .arg(files)))
        << run.Said();

    for (const auto& [name, date] : DatesTaken(folder)) {
      SCOPED_TRACE(name.toStdString());
      EXPECT_EQ(date, row.dryRun ? before.at(name) : Shifted(before.at(name), row.seconds));
    }
    const QString clockNow = ExifToolByGroup(clock)["ExifIFD:DateTimeOriginal"].toString();
    // Moving the clock by (true time - clock time) lands it on the true time. When it only served
    // as the reference, or in a dry run, its bytes must be untouched.
    if (row.clockGiven && !row.dryRun) {
      EXPECT_EQ(clockNow, row.trueTime);  // the clock's photo now carries the true time
    } else {
      EXPECT_EQ(ReadFile(clock), clockBefore);
    }
  }
}

// The clock may be photographed in any format the batch edits.
TEST_F(AReferenceShift, takesTheClockFromEveryFormat) {
  // One card serves all the rows, because -n leaves its files as they are.
  const QString folder = Card("card");
  const struct {
    const char* sample;
    const char* clockSaid;
  } rows[] = {{"formats/Stonehenge.heic", "2015:07:16 15:38:54"},
              {"formats/IMG_1361.dng", "2020:12:29 14:24:45"},
              {"formats/exiv2-bug1199.webp", "2015:07:16 15:38:54"},
              {"formats/Reagan.tiff", "2004:06:21 23:37:53"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sample);
    // The sample is named where it lies, without a copy: it is only the reference and is not among
    // the files given to the batch.
    const QString clock = support::Sample(row.sample);
    const support::Outcome run =
        RunBatch({"-n", "--shift-from", clock + "=2024:01:01 00:00:00", folder});
    ASSERT_EQ(run.exitCode, 0) << run.Said();
    EXPECT_TRUE(run.out.contains(QStringLiteral("(its clock said %1, the true time was "
                                                "2024:01:01 00:00:00)")
                                     .arg(row.clockSaid)))
        << run.Said();
  }
}

// Each refusal must exit with 2, give its reason on stderr and print nothing on stdout, with the
// card's files unchanged byte for byte. The row with 24:00:00 names the undated photo yet expects
// the message about the argument's form, so the form is judged before the photo's date.
TEST_F(AReferenceShift, isRefusedWithItsReasonBeforeAnyFileIsTouched) {
  const QString folder = Card("card");
  const QByteArray canon = ReadFile(support::Sample("Canon_40D.jpg"));
  const QString undated = QDir(scratch_.path()).filePath("undated.jpg");
  // A picture encoded from scratch, which carries no DateTimeOriginal.
  support::WriteFile(undated, support::Encode(support::PhotoLike(64, 48), "jpeg", 90));
  const QString blank = QDir(scratch_.path()).filePath("blank-date.jpg");
  // Blanks and colons in the layout of an Exif date: the tag is there but holds no date, which
  // calls for another message than a missing tag.
  support::WriteFile(blank, WithDateTaken(canon, "    :  :     :  :  "));
  const QString notes = QDir(scratch_.path()).filePath("notes.jpg");
  support::WriteFile(notes, "no picture");
  const QString missing = QDir(scratch_.path()).filePath("missing.jpg");
  QProcessEnvironment japanese;
  japanese.insert("LANG", "ja_JP.UTF-8");

  // A lambda called on the spot, so that the snapshot taken before the runs can be const.
  const std::map<QString, QByteArray> before = [&] {
    std::map<QString, QByteArray> contents;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
      contents[name] = ReadFile(QDir(folder).filePath(name));
    }
    return contents;
  }();
  const struct {
    QString argument;  // --shift-from's value
    QString message;   // what stderr starts with, after the program's name
    // Rows that omit it pass an empty environment to RunBatch; only the last asks for Japanese
    // messages.
    QProcessEnvironment environment = {};
  } rows[] = {
      {undated + "=2008:05:31 18:00:05",
       "--shift-from: " + undated + " has no DateTimeOriginal to take the shift from"},
      {blank + "=2008:05:31 18:00:05", "--shift-from: the DateTimeOriginal of " + blank +
                                           " is not a date: \"    :  :     :  :  \""},
      {missing + "=2008:05:31 18:00:05", "--shift-from: " + missing + " cannot be opened: "},
      {notes + "=2008:05:31 18:00:05", "--shift-from: " + notes + " cannot be opened: "},
      {undated + "=2008:05:31 24:00:00", "--shift-from takes PHOTO=YYYY:MM:DD HH:MM:SS"},
      {undated + "=2008:05:31 18:00:05",
       "--shift-from: " + undated + " には動かす量を求める DateTimeOriginal がありません",
       japanese},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argument.toStdString());
    // The undated and blank photos are also given as files to edit, next to the folder.
    const support::Outcome run =
        RunBatch({"--shift-from", row.argument, folder, undated, blank}, row.environment);
    EXPECT_EQ(run.exitCode, 2);
    // Compares the beginning only, so what follows "cannot be opened: " is left open.
    EXPECT_TRUE(run.err.startsWith("photo-properties-batch: " + row.message)) << run.Said();
    EXPECT_TRUE(run.err.contains("--help"));
    EXPECT_TRUE(run.out.isEmpty()) << run.Said();
    for (const auto& [name, bytes] : before) {
      EXPECT_EQ(ReadFile(QDir(folder).filePath(name)), bytes) << name.toStdString();
    }
  }
}

}  // namespace
