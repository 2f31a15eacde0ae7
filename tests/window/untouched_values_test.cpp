// SPDX-License-Identifier: GPL-2.0-or-later
// A save changes what the user edited and nothing else: untouched fields keep their stored bytes,
// and an edit or a removal reaches the XMP and IPTC copies of the property.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstring>
#include <vector>

#include "exiftool.h"
#include "files.h"
#include "in_memory.h"
#include "jpeg_walk.h"
#include "main_window.h"
#include "pictures.h"
#include "property_items.h"

namespace {

using support::MainWindow;

// Goes through the iterator constructor, so each char converts by value to an unsigned byte:
// "\xe9" becomes 0xE9 even where char is signed. A literal reaches the string_view only up to its
// first zero, so bytes after an embedded zero would be lost.
std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// An EXIF text value counts its closing zero, which the string_view leaves out, so it's added
// here. "Caf\xe9" gives the five bytes 43 61 66 E9 00.
std::vector<std::uint8_t> TextBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes = Bytes(text);
  bytes.push_back(0);
  return bytes;
}

// Numerator first, both in the machine's own byte order: on a little-endian machine 10/800 is 0A
// 00 00 00 20 03 00 00. The fraction is not reduced, so 10/800 and 1/80 differ in bytes, and the
// tests can tell a kept value from a rewritten one.
std::vector<std::uint8_t> RationalBytes(std::uint32_t numerator, std::uint32_t denominator) {
  std::vector<std::uint8_t> bytes(8);
  std::memcpy(bytes.data(), &numerator, 4);
  std::memcpy(bytes.data() + 4, &denominator, 4);
  return bytes;
}

// A JPEG whose properties hold exactly these bytes, as a camera or another program wrote them.
QByteArray PhotoWith(const std::vector<OwnedPropertyItem>& items) {
  auto picture = support::Open(support::Encode(support::Pattern(47, 33), "jpeg", 90));
  for (const OwnedPropertyItem& item : items) {
    // EXPECT rather than ASSERT: a fatal assertion returns without a value and won't compile in a
    // function that returns one.
    EXPECT_TRUE(picture->SetPropertyItem(item.item()).ok());
  }
  QByteArray bytes;
  EXPECT_TRUE(support::SaveToBytes(*picture, bytes).ok());
  return bytes;
}

// Reads the file from disk again rather than asking the window, so it sees what the save really
// wrote. A missing tag gives an empty vector, which equals none of the values expected in the
// tests and so fails the comparison.
std::vector<std::uint8_t> StoredBytes(const QString& path, std::uint32_t tag) {
  auto picture = support::Open(support::ReadFile(path));
  const std::optional<OwnedPropertyItem> item = support::ItemOf(*picture, tag);
  return item ? item->bytes() : std::vector<std::uint8_t>{};
}

// EXIF tag numbers in decimal: 0x010F, 0x0110, 0x9003 and 0x829A.
constexpr std::uint32_t kMake = 271;
constexpr std::uint32_t kModel = 272;
constexpr std::uint32_t kDate = 36867;
constexpr std::uint32_t kExposure = 33434;

// Each row stores one property, edits one field and names the bytes the stored tag must hold
// afterwards. In all rows but the last the edited field belongs to another tag, so the expected
// bytes are the stored ones.
TEST(AnUntouchedField, keepsItsStoredBytesWhenAnotherFieldIsSaved) {
  // With its closing zero this is 40,001 bytes, which still fits in a single JPEG segment, whose
  // length field has 16 bits.
  const std::string longModel(40000, 'M');
  const struct {
    const char* name;
    // Tag, EXIF type and bytes; type 2 is text and type 5 an unsigned rational.
    OwnedPropertyItem stored;
    int editedField;  // 0 to 3, in table order
    QString edit;
    std::vector<std::uint8_t> saved;  // of the stored item's tag
  } rows[] = {
      {"exposure 10/800",
       {kExposure, 5, RationalBytes(10, 800)},
       2,
       "2024:05:17 14:32:10",
       RationalBytes(10, 800)},
      {"exposure 25/10", {kExposure, 5, RationalBytes(25, 10)}, 0, "Edited", RationalBytes(25, 10)},
      {"exposure 30/1", {kExposure, 5, RationalBytes(30, 1)}, 1, "Edited", RationalBytes(30, 1)},
      {"Latin-1 make",
       {kMake, 2, TextBytes("Caf\xe9")},
       2,
       "2024:05:17 14:32:10",
       TextBytes("Caf\xe9")},
      {"CP932 make",
       {kMake, 2, TextBytes("\x83\x4c\x83\x84\x83\x6d\x83\x93")},
       1,
       "Edited",
       TextBytes("\x83\x4c\x83\x84\x83\x6d\x83\x93")},
      {"40,000-character model",
       {kModel, 2, TextBytes(longModel)},
       0,
       "Edited",
       TextBytes(longModel)},
      // The edited field itself still goes through the codec: the numerator is 1.
      {"edited exposure", {kExposure, 5, RationalBytes(10, 800)}, 3, "1/60", RationalBytes(1, 60)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new window for each row, so no opened text or working copy carries over from the row
    // before.
    MainWindow window;  // a UTF-8 system
    const QString path = window.File("photo.jpg");
    support::WriteFile(path, PhotoWith({row.stored}));
    window.Open(path);
    if (row.stored.item().id == kModel) {
      EXPECT_EQ(window.Fields()[1], QString::fromStdString(longModel));  // shown whole
    }
    // All four texts are read back and set again with only one changed. The other three therefore
    // pass through SetFields as well, but with the text they already show, and must still count as
    // untouched.
    QStringList fields = window.Fields();
    fields[row.editedField] = row.edit;
    window.SetFields(fields[0], fields[1], fields[2], fields[3]);
    window.PressSave();
    EXPECT_EQ(window.TakeErrors(), QStringList());
    EXPECT_EQ(StoredBytes(path, row.stored.item().id), row.saved);
  }
}

TEST(AnUntouchedField, countsAsUntouchedWhenTypedBackToItsOpenedText) {
  MainWindow window;
  const QString path = window.File("photo.jpg");
  support::WriteFile(path, PhotoWith({{kExposure, 5, RationalBytes(10, 800)}}));
  window.Open(path);
  // The exact text, spaces included, matters: typing back "10/800" would be a different string
  // from the opened one.
  ASSERT_EQ(window.Fields()[3], "10 / 800");
  // The exposure first gets another text and then its opened one, so the field has been changed on
  // the way. What counts at the save is the text it ends with.
  window.SetFields("Edited", "", "", "1/5");
  window.SetFields("Edited", "", "", "10 / 800");
  window.PressSave();
  // An edited exposure is written with numerator 1, so a stored 10 shows that the value did not go
  // through the codec. The new make proves that the save took place.
  EXPECT_EQ(StoredBytes(path, kExposure), RationalBytes(10, 800));
  EXPECT_EQ(StoredBytes(path, kMake), TextBytes("Edited"));
}

// exiftool's reading of every copy, by group: {"XMP-tiff:Make": "…", "IPTC:DateCreated": "…"}.
QJsonObject AllCopies(const QString& path) {
  QProcess exiftool;
  // -a keeps tags that occur more than once, and -G1 puts the exact group before each name, such
  // as IFD0 or XMP-tiff, which keeps the copies apart.
  exiftool.start("exiftool", {"-j", "-a", "-G1", "-Make", "-Model", "-DateTimeOriginal",
                              "-DateCreated", "-TimeCreated", "-ExposureTime", "-Title", path});
  exiftool.waitForFinished(30000);
  // exiftool prints an array with one object per file, and only one file is asked for. Output that
  // is empty or cut short parses to an empty array, so the caller gets an empty object and its
  // comparisons fail.
  const QJsonArray all = QJsonDocument::fromJson(exiftool.readAllStandardOutput()).array();
  return all.isEmpty() ? QJsonObject() : all.first().toObject();
}

bool HasXmp(const QString& path) {
  QProcess exiftool;
  // -s3 prints bare values without tag names, so anything left after trimming means that the file
  // holds XMP.
  exiftool.start("exiftool", {"-s3", "-XMP:all", path});
  exiftool.waitForFinished(30000);
  return !exiftool.readAllStandardOutput().trimmed().isEmpty();
}

// Writes XMP and IPTC copies with exiftool, as Lightroom or digiKam would have left them.
void AddCopies(const QString& path, const QStringList& assignments) {
  QProcess exiftool;
  // -overwrite_original stops exiftool from leaving a backup copy beside the photo.
  exiftool.start("exiftool",
                 QStringList{"-q", "-overwrite_original"} + assignments + QStringList{path});
  ASSERT_TRUE(exiftool.waitForFinished(30000));
  ASSERT_EQ(exiftool.exitCode(), 0) << exiftool.readAllStandardError().toStdString();
}

// The photo starts with EXIF values only. A test that needs XMP or IPTC copies adds them with
// AddCopies before it opens the file in the window.
class APhotoWithCopies : public testing::Test {
 protected:
  void SetUp() override {
    if (!support::HaveExifTool()) {
      // Skipping in SetUp also keeps the test body from running, so the tests can rely on exiftool
      // being there.
      GTEST_SKIP() << "exiftool is not installed";
    }
    path_ = window_.File("photo.jpg");
    support::WriteFile(path_, PhotoWith({{kMake, 2, TextBytes("Old Make")},
                                         {kModel, 2, TextBytes("Old Model")},
                                         {kDate, 2, TextBytes("2008:05:30 15:56:01")},
                                         {kExposure, 5, RationalBytes(1, 160)}}));
  }

  MainWindow window_;
  QString path_;
};

TEST_F(APhotoWithCopies, inXmpAndIptcHasThemAllEditedAndKeepsTheRest) {
  AddCopies(path_, {"-XMP-tiff:Make=Old Make", "-XMP-tiff:Model=Old Model",
                    "-XMP-exif:DateTimeOriginal=2008:05:30 15:56:01+02:00",
                    "-XMP-photoshop:DateCreated=2008:05:30 15:56:01+02:00",
                    "-XMP-exif:ExposureTime=1/160", "-XMP-dc:Title=Iguana",
                    "-IPTC:DateCreated=2008:05:30", "-IPTC:TimeCreated=15:56:01+02:00"});
  // Taken after exiftool has rewritten the file and before the window opens it, so the later
  // comparison covers the window's save alone.
  const QByteArray scan = support::ScanData(support::ReadFile(path_));
  window_.Open(path_);
  window_.SetFields("New Make", "New Model", "2024:05:17 14:32:10", "1/60");
  window_.PressSave();
  ASSERT_EQ(window_.TakeErrors(), QStringList());

  const QJsonObject saved = AllCopies(path_);
  // Used twice: with the values after the save, then with the keys alone after the removal. The
  // typed date has no time zone, so the copies keep their +02:00. IPTC holds date and time apart:
  // "2024:05:17 14:32:10" becomes "2024:05:17" and "14:32:10+02:00".
  const struct {
    const char* key;
    const char* value;
  } rows[] = {
      {"IFD0:Make", "New Make"},
      {"XMP-tiff:Make", "New Make"},
      {"IFD0:Model", "New Model"},
      {"XMP-tiff:Model", "New Model"},
      {"ExifIFD:DateTimeOriginal", "2024:05:17 14:32:10"},
      {"XMP-exif:DateTimeOriginal", "2024:05:17 14:32:10+02:00"},
      {"XMP-photoshop:DateCreated", "2024:05:17 14:32:10+02:00"},
      {"IPTC:DateCreated", "2024:05:17"},
      {"IPTC:TimeCreated", "14:32:10+02:00"},
      {"ExifIFD:ExposureTime", "1/60"},
      {"XMP-exif:ExposureTime", "1/60"},
      {"XMP-dc:Title", "Iguana"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    // Through QVariant, because exiftool may print a value as a JSON number, for which
    // QJsonValue::toString gives an empty string. A missing key also ends as an empty string and
    // fails.
    EXPECT_EQ(saved.value(row.key).toVariant().toString(), row.value);
  }
  EXPECT_EQ(support::ScanData(support::ReadFile(path_)), scan);

  window_.PressRemove();
  ASSERT_EQ(window_.TakeErrors(), QStringList());
  const QJsonObject removed = AllCopies(path_);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    // The title is the one key that must still be there; for every other row the key itself must
    // be gone, not just its value.
    EXPECT_EQ(removed.contains(row.key), std::string_view(row.key) == "XMP-dc:Title");
  }
  EXPECT_EQ(removed.value("XMP-dc:Title").toString(), "Iguana");
}

// EXIF takes the text as typed, but "sometime in May" can't be turned into an XMP or IPTC date, so
// those copies keep the old one.
TEST_F(APhotoWithCopies, whoseDateIsNoValidDateLeavesTheDateCopiesAlone) {
  AddCopies(path_, {"-XMP-exif:DateTimeOriginal=2008:05:30 15:56:01+02:00",
                    "-IPTC:DateCreated=2008:05:30"});
  window_.Open(path_);
  window_.SetFields("", "", "sometime in May", "");
  window_.PressSave();
  ASSERT_EQ(window_.TakeErrors(), QStringList());
  const QJsonObject saved = AllCopies(path_);
  EXPECT_EQ(saved.value("ExifIFD:DateTimeOriginal").toString(), "sometime in May");
  EXPECT_EQ(saved.value("XMP-exif:DateTimeOriginal").toString(), "2008:05:30 15:56:01+02:00");
  EXPECT_EQ(saved.value("IPTC:DateCreated").toString(), "2008:05:30");
}

// An edit updates copies that exist and creates none: without AddCopies, the saved file must still
// have no XMP at all.
TEST_F(APhotoWithCopies, onlyInExifGetsNoXmp) {
  window_.Open(path_);
  window_.SetFields("New Make", "", "2024:05:17 14:32:10", "");
  window_.PressSave();
  ASSERT_EQ(window_.TakeErrors(), QStringList());
  EXPECT_EQ(AllCopies(path_).value("IFD0:Make").toString(), "New Make");
  EXPECT_FALSE(HasXmp(path_));
}

}  // namespace
