// SPDX-License-Identifier: GPL-2.0-or-later
// The save and remove commands: what the written file carries, and what they leave alone.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>

#include "exiftool.h"
#include "exiv2_exif.h"
#include "files.h"
#include "imaging/imaging.h"
#include "jpeg_walk.h"
#include "main_window.h"
#include "pictures.h"

namespace {

using support::ExifEntry;
using support::FieldsOf;
using support::MainWindow;

// Drives the window's save and remove commands on real files and checks what ends up on disk. A
// test opens a picture, fills the four text fields, presses a button, then compares the file, the
// path the window holds and the errors it collected. A blank field stands for the value read at
// opening, so many checks hinge on which earlier state a save falls back to. Of the six tags here
// four match the fields; FNumber and Artist are bystanders that a removal has to leave in place.
const std::vector<ExifEntry> kFourProperties{
    {"Exif.Image.Make", 2, "Maker"},
    {"Exif.Image.Model", 2, "Camera"},
    {"Exif.Photo.DateTimeOriginal", 2, "2020:01:02 03:04:05"},
    {"Exif.Photo.ExposureTime", 5, "1/125"},
    {"Exif.Photo.FNumber", 5, "28/10"},
    {"Exif.Image.Artist", 2, "Someone"},
};

// Puts a tagged JPEG in the window's folder but does not open it, so that a test can also press
// the buttons with no picture open.
class ASavedPicture : public testing::Test {
 protected:
  void SetUp() override {
    source_ = window_.File("photo.jpg");
    // Kept in memory as the reference for later comparisons, because a save replaces the file
    // itself.
    original_ =
        support::WithExif(support::Encode(support::Pattern(47, 33), "jpeg", 90), kFourProperties);
    support::WriteFile(source_, original_);
  }

  MainWindow window_;
  QString source_;
  QByteArray original_;
};

// With no picture open, both commands must end without an error and without leaving a new file or
// folder beside photo.jpg.
TEST_F(ASavedPicture, isNotWrittenBeforeAnyPictureWasOpened) {
  window_.PressSave();
  window_.PressRemove();
  EXPECT_EQ(window_.TakeErrors(), QStringList());
  EXPECT_EQ(QDir(window_.Folder().path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{"photo.jpg"});
}

// All rows run on one opened picture, so each row also checks that blanks go back to the values
// read at opening and not to the row before. The third row writes "New" and 1/60; the fourth
// leaves model and date blank and must get "Camera" and the 2020 date again. White space alone
// counts as blank, but blanks around a text are stored with it. An exposure without a slash is the
// denominator: "250" is saved as 1 / 250.
TEST_F(ASavedPicture, keepsTheWorkingCopysValueWhereAFieldIsBlank) {
  const struct {
    const char* name;
    QStringList fields;
    QStringList saved;
  } rows[] = {
      {"allBlank", {"", "", "", ""}, {"Maker", "Camera", "2020:01:02 03:04:05", "1 / 125"}},
      {"blanksOnly",
       {"  ", "\t", " \r\n", "   "},
       {"Maker", "Camera", "2020:01:02 03:04:05", "1 / 125"}},
      {"someEdited",
       {"New", "", "2021:12:31 23:59:59", "1/60"},
       {"New", "Camera", "2021:12:31 23:59:59", "1 / 60"}},
      {"asciiKeepsItsBlanks",
       {" Spaced ", "", "", "250"},
       {" Spaced ", "Camera", "2020:01:02 03:04:05", "1 / 250"}},
  };
  window_.Open(source_);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    window_.SetFields(row.fields[0], row.fields[1], row.fields[2], row.fields[3]);
    window_.PressSave();
    EXPECT_EQ(window_.TakeErrors(), QStringList());
    EXPECT_EQ(FieldsOf(source_), row.saved);
    EXPECT_EQ(window_.Fields(), row.fields);  // the fields are never changed by a save
  }
}

TEST_F(ASavedPicture, neverRemembersAnEarlierSaveOrRemoval) {
  window_.Open(source_);
  window_.SetFields("First", "", "", "");
  window_.PressSave();
  window_.SetFields("", "", "", "");
  window_.PressSave();
  EXPECT_EQ(FieldsOf(source_)[0], "Maker");

  // Three of these texts would be odd values to save, but a removal has no use for them: it must
  // clear the file and leave the fields as typed.
  window_.SetFields("Typed", "in", "every", "1/2");
  window_.PressRemove();
  EXPECT_EQ(FieldsOf(source_), (QStringList{"", "", "", ""}));
  EXPECT_EQ(window_.Fields(), (QStringList{"Typed", "in", "every", "1/2"}));
  // The removal emptied the file only. Saving with blank fields therefore brings back all four
  // values from the working copy.
  window_.SetFields("", "", "", "");
  window_.PressSave();
  EXPECT_EQ(FieldsOf(source_), (QStringList{"Maker", "Camera", "2020:01:02 03:04:05", "1 / 125"}));
  EXPECT_EQ(window_.TakeErrors(), QStringList());
}

// Equal scan data shows that the picture was not decoded and encoded again. The check that the
// whole file differs comes first, since an unwritten file would pass the scan comparison too.
TEST_F(ASavedPicture, replacesAnOpenedJpegInPlaceWithItsCompressedDataUnchanged) {
  window_.Open(source_);
  window_.SetFields("Edited", "", "", "");
  window_.PressSave();
  EXPECT_EQ(window_.Path(), source_);
  const QByteArray saved = support::ReadFile(source_);
  EXPECT_NE(saved, original_);
  EXPECT_EQ(support::ScanData(saved), support::ScanData(original_));
}

// The first save moves the window's path from the PNG to the new JPEG, and the second one must
// write to that path instead of deriving another name.
TEST_F(ASavedPicture, ofAPngIsAJpegBesideItAndLaterSavesWriteTheSameFile) {
  const QString png = window_.File("drawing.png");
  const QByteArray pngBytes = support::Encode(support::Pattern(47, 33), "png");
  support::WriteFile(png, pngBytes);
  window_.Open(png);
  window_.SetFields("Painter", "", "", "");
  window_.PressSave();
  const QString jpeg = window_.File("drawing.jpg");
  EXPECT_EQ(window_.Path(), jpeg);
  EXPECT_EQ(support::ReadFile(png), pngBytes);
  EXPECT_EQ(FieldsOf(jpeg)[0], "Painter");
  window_.SetFields("Again", "", "", "");
  window_.PressSave();
  EXPECT_EQ(FieldsOf(jpeg)[0], "Again");
  // The three are photo.jpg from SetUp, drawing.png and drawing.jpg.
  EXPECT_EQ(QDir(window_.Folder().path()).entryList(QDir::Files).size(), 3);
}

// Needs the picture to be held by the window after opening, as the save has no file left to read
// from.
TEST_F(ASavedPicture, isWrittenEvenWhenTheOpenedFileWasDeleted) {
  window_.Open(source_);
  ASSERT_TRUE(QFile::remove(source_));
  window_.SetFields("Restored", "", "", "");
  window_.PressSave();
  EXPECT_EQ(window_.TakeErrors(), QStringList());
  EXPECT_EQ(FieldsOf(source_)[0], "Restored");
}

// The denominator is everything after the first slash, and the message quotes it: "1/2/3" gives
// '2/3' and "1/" gives an empty text. A PNG is opened because its save target does not exist yet,
// so a missing drawing.jpg proves that nothing was written, not even the three valid fields.
TEST_F(ASavedPicture, isNotWrittenWhenTheExposureTimeIsNoInteger) {
  const struct {
    QString field;
    QString message;
  } rows[] = {
      {"1/abc", "'abc' は有効な整数値ではありません"},
      {"1/", "'' は有効な整数値ではありません"},
      {"1/2/3", "'2/3' は有効な整数値ではありません"},
      {"1/0.5", "'0.5' は有効な整数値ではありません"},
  };
  const QString png = window_.File("drawing.png");
  support::WriteFile(png, support::Encode(support::Pattern(47, 33), "png"));
  window_.Open(png);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field.toStdString());
    window_.SetFields("Valid", "Texts", "2020:01:01 00:00:00", row.field);
    window_.PressSave();
    EXPECT_EQ(window_.TakeErrors(), QStringList{row.message});
    EXPECT_EQ(window_.Path(), png);
    EXPECT_FALSE(QFile::exists(window_.File("drawing.jpg")));
  }
  // The refused saves must leave the window usable: the same picture is saved once the exposure is
  // valid.
  window_.SetFields("Valid", "Texts", "2020:01:01 00:00:00", "1/8");
  window_.PressSave();
  EXPECT_EQ(window_.TakeErrors(), QStringList());
  EXPECT_EQ(FieldsOf(window_.File("drawing.jpg")),
            (QStringList{"Valid", "Texts", "2020:01:01 00:00:00", "1 / 8"}));
}

// The name has nine characters, the wide space included. Code page 932 stores each in two bytes, 9
// x 2 + 1 = 19 with the NUL, and UTF-8 in three, 9 x 3 + 1 = 28.
TEST(ASavedJapaneseMake, readsBackAsTypedInEitherCodePage) {
  const struct {
    platform::CodePage codePage;
    int bytes;  // of the stored value, its NUL included
  } rows[] = {{platform::kCodePage932, 19}, {platform::kCodePageUtf8, 28}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.codePage.name);
    MainWindow window({5, 1}, row.codePage);
    const QString path = window.File("photo.jpg");
    support::WriteFile(path, support::Encode(support::Pattern(16, 16), "jpeg", 90));
    window.Open(path);
    window.SetFields("キヤノン　株式会社", "", "", "");
    window.PressSave();
    EXPECT_EQ(window.TakeErrors(), QStringList());
    // Opened again so that the field shows what was decoded from the file, not what was typed.
    window.Open(path);
    EXPECT_EQ(window.Fields()[0], "キヤノン　株式会社");
    TGPBitmap picture(path.toStdU16String());
    // The reported size covers the PropertyItem structure and the value behind it, hence the sum.
    EXPECT_EQ(picture.GetPropertyItemSize(271), sizeof(PropertyItem) + row.bytes);
    // Only the UTF-8 row is compared with exiftool's output, and only where the tool is installed;
    // the checks above run regardless.
    if (row.codePage == platform::kCodePageUtf8 && support::HaveExifTool()) {
      EXPECT_EQ(support::ExifToolNumeric(path).value("Make").toString(), "キヤノン　株式会社");
    }
  }
}

TEST_F(ASavedPicture, withoutPropertiesLacksExactlyTheFour) {
  window_.Open(source_);
  window_.PressRemove();
  EXPECT_EQ(window_.TakeErrors(), QStringList());
  std::vector<std::string> before;
  std::vector<std::string> after;
  for (const auto& entry : support::ExifOf(original_))
    before.push_back(entry.key);
  for (const auto& entry : support::ExifOf(support::ReadFile(source_)))
    after.push_back(entry.key);
  for (const char* removed : {"Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.DateTimeOriginal",
                              "Exif.Photo.ExposureTime"}) {
    // Each key must be there beforehand, or its absence after the removal would prove nothing.
    EXPECT_NE(std::find(before.begin(), before.end(), removed), before.end()) << removed;
    before.erase(std::remove(before.begin(), before.end(), removed), before.end());
  }
  // Sorted because a rewrite may order the entries differently. Vectors, unlike sets, still notice
  // a key that is lost or doubled.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}

TEST(APictureWithoutProperties, isNeverWrittenOnSystemsOfVersion6OrLater) {
  const QByteArray original =
      support::WithExif(support::Encode(support::Pattern(47, 33), "jpeg", 90), kFourProperties);
  for (const platform::SystemVersion version :
       {platform::SystemVersion{6, 0}, platform::SystemVersion{6, 1},
        platform::SystemVersion{10, 0}}) {
    SCOPED_TRACE(testing::Message() << version.major << "." << version.minor);
    MainWindow window(version);
    const QString path = window.File("photo.jpg");
    support::WriteFile(path, original);
    window.Open(path);
    EXPECT_FALSE(window->Button3->isEnabled());
    // Calls the handler past the disabled button, so the handler has to hold back by itself.
    window->Button3Click(nullptr);  // even run directly, it does nothing
    EXPECT_EQ(support::ReadFile(path), original);
    EXPECT_EQ(window.TakeErrors(), QStringList());
  }
}

// What exiftool's validation warns about a file, less the lines naming the file itself.
QStringList ValidationWarnings(const QString& path) {
  // The -a option keeps repeated warnings and -s3 prints bare values without tag names, which lets
  // lines from two files be compared as plain texts.
  QProcess exiftool;
  exiftool.start("exiftool", {"-validate", "-warning", "-a", "-s3", path});
  exiftool.waitForFinished(30000);
  QStringList lines =
      QString::fromUtf8(exiftool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  lines.sort();
  return lines;
}

// Each sample is copied twice: one copy is edited, the other stays as the reference. The blank
// Make must equal the reference's, while the other three fields must show the edits.
TEST(ASavedCameraPhoto, carriesTheEditsForExiftoolAndAddsNoWarning) {
  if (!support::HaveExifTool())
    GTEST_SKIP() << "exiftool is not installed";
  for (const char* sample :
       {"Canon_40D.jpg", "Fujifilm_FinePix_E500.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"}) {
    SCOPED_TRACE(sample);
    MainWindow window;
    const QString source = window.File("source.jpg");
    const QString path = window.File(sample);
    support::WriteFile(source, support::ReadFile(support::Sample(sample)));
    support::WriteFile(path, support::ReadFile(support::Sample(sample)));
    window.Open(path);
    window.SetFields("", "Edited Model", "2024:02:29 12:00:00", "1/400");
    window.PressSave();
    EXPECT_EQ(window.TakeErrors(), QStringList());
    const QJsonObject saved = support::ExifToolNumeric(path);
    const QJsonObject original = support::ExifToolNumeric(source);
    EXPECT_EQ(saved.value("Make"), original.value("Make"));
    EXPECT_EQ(saved.value("Model").toString(), "Edited Model");
    EXPECT_EQ(saved.value("DateTimeOriginal").toString(), "2024:02:29 12:00:00");
    EXPECT_DOUBLE_EQ(saved.value("ExposureTime").toDouble(), 1.0 / 400);
    // Camera files may bring warnings of their own, so only a warning that the untouched copy
    // lacks counts as a failure.
    const QStringList before = ValidationWarnings(source);
    for (const QString& warning : ValidationWarnings(path)) {
      EXPECT_TRUE(before.contains(warning)) << "new warning: " << warning.toStdString();
    }
  }
}

}  // namespace
