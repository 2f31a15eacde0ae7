// SPDX-License-Identifier: GPL-2.0-or-later
// A generated photo with a camera's maker note, XMP dates in several forms (fractions, zones, a
// date only, the minutes form, an attribute), dates that only XMP or IPTC carry, empty language
// alternatives and IPTC with a current digest: what each edit makes of every copy, spelled out.

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

#include "edit_cases.h"
#include "edit_support.h"
#include "exiftool.h"
#include "files.h"
#include "jpeg_walk.h"

namespace support {
namespace {

struct Row {
  const char* key;
  const char* value;  // nullptr: the tag is gone
};

// What the generated photo holds before any edit (kGeneratedXmp and GeneratedJpeg()).
const Row kGenerated[] = {
    {"ExifIFD:DateTimeOriginal", "2020:01:02 23:30:00"},
    {"ExifIFD:ExposureTime", "1/60"},
    {"XMP-exif:DateTimeOriginal", "2020:01:02 23:59:30.5Z"},
    {"XMP-photoshop:DateCreated", "2020:01:01"},
    {"XMP-exif:DateTimeDigitized", "2019:12:31 23:30:00"},
    {"XMP-xmp:CreateDate", "2020:01:02 03:04:05.25+02:00"},
    {"XMP-xmp:ModifyDate", "2020:02:29 23:30+09:00"},
    {"XMP-tiff:DateTime", "2021:06:30 23:15:00-04:00"},
    {"XMP-tiff:Make", "Generated Maker"},
    {"XMP-tiff:Model", "Generated Model"},
    {"XMP-exif:ExposureTime", "1/60"},
    {"XMP-dc:Title", ""},
    {"IPTC:DateCreated", "2020:01:02"},
    {"IPTC:TimeCreated", "23:45:00+02:00"},
    {"IPTC:DigitalCreationDate", "2019:12:31"},
    {"IPTC:DigitalCreationTime", "23:59:59-05:00"},
    {"IPTC:ObjectName", "kept"},
};

struct CopyCase {
  const char* name;
  Program program;
  QStringList options;
  std::vector<Row> after;  // the tags that change; the others of kGenerated stay
};

const CopyCase kCopyCases[] = {
    {"shift",
     Program::Batch,
     {"--shift", "1:00"},
     {
         {"ExifIFD:DateTimeOriginal", "2020:01:03 00:30:00"},
         // From its own value, not from the Exif date it copies.
         {"XMP-exif:DateTimeOriginal", "2020:01:03 00:59:30.5Z"},
         // A date only moves by whole days, and this one is not the Exif date's day.
         {"XMP-photoshop:DateCreated", "2020:01:01"},
         // The dates only XMP has.
         {"XMP-exif:DateTimeDigitized", "2020:01:01 00:30:00"},
         {"XMP-xmp:CreateDate", "2020:01:02 04:04:05.25+02:00"},
         {"XMP-xmp:ModifyDate", "2020:03:01 00:30+09:00"},
         {"XMP-tiff:DateTime", "2021:07:01 00:15:00-04:00"},
         // Each IPTC date moves with its time.
         {"IPTC:DateCreated", "2020:01:03"},
         {"IPTC:TimeCreated", "00:45:00+02:00"},
         {"IPTC:DigitalCreationDate", "2020:01:01"},
         {"IPTC:DigitalCreationTime", "00:59:59-05:00"},
     }},
    {"date",
     Program::Window,
     {"--date", "2021:02:03 04:05:06"},
     {
         {"ExifIFD:DateTimeOriginal", "2021:02:03 04:05:06"},
         {"XMP-exif:DateTimeOriginal", "2021:02:03 04:05:06Z"},
         {"XMP-photoshop:DateCreated", "2021:02:03"},
         {"IPTC:DateCreated", "2021:02:03"},
         {"IPTC:TimeCreated", "04:05:06+02:00"},
     }},
    {"make_and_model",
     Program::Batch,
     {"--make", kLongMake, "--model", "Y"},
     {
         {"IFD0:Make", kLongMake},
         {"XMP-tiff:Make", kLongMake},
         {"IFD0:Model", "Y"},
         {"XMP-tiff:Model", "Y"},
     }},
    {"exposure",
     Program::Window,
     {"--exposure", "1/125"},
     {
         {"ExifIFD:ExposureTime", "1/125"},
         {"XMP-exif:ExposureTime", "1/125"},
     }},
    {"remove",
     Program::Window,
     {"--remove"},
     {
         {"IFD0:Make", nullptr},
         {"IFD0:Model", nullptr},
         {"ExifIFD:DateTimeOriginal", nullptr},
         {"ExifIFD:ExposureTime", nullptr},
         {"XMP-tiff:Make", nullptr},
         {"XMP-tiff:Model", nullptr},
         {"XMP-exif:DateTimeOriginal", nullptr},
         {"XMP-photoshop:DateCreated", nullptr},
         {"XMP-exif:ExposureTime", nullptr},
         {"IPTC:DateCreated", nullptr},
         {"IPTC:TimeCreated", nullptr},
     }},
};

// The element of `name` in the packet, as written: "<dc:title>...</dc:title>".
QByteArray Element(const QByteArray& jpeg, const QByteArray& name) {
  for (const Segment& segment : Segments(jpeg)) {
    if (segment.label == QStringLiteral("APP1 XMP")) {
      const qsizetype start = segment.bytes.indexOf("<" + name + ">");
      const QByteArray end = "</" + name + ">";
      const qsizetype stop = segment.bytes.indexOf(end, start);
      return start < 0 || stop < 0 ? QByteArray()
                                   : segment.bytes.mid(start, stop + end.size() - start);
    }
  }
  return {};
}

void PrintTo(const CopyCase& edit, std::ostream* out) {
  *out << edit.name;
}

// Compares as Reads() does: a rational as a number.
testing::AssertionResult ReadsAs(const View& view, const char* key, const char* value) {
  if (Reads(view, {key, value ? std::optional<QString>(value) : std::nullopt})) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << key << " reads " << (view.Has(key) ? view.Text(key).toStdString() : "(none)")
         << ", expected " << (value ? value : "(none)");
}

class AGeneratedPhoto : public testing::TestWithParam<CopyCase> {
 protected:
  void SetUp() override {
    if (!HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
    bytes_ = GeneratedJpeg(scratch_.path(), Sample("Canon_DIGITAL_IXUS_400.jpg"));
    ASSERT_FALSE(bytes_.isEmpty());
    ASSERT_TRUE(TryWriteFile(original_, bytes_));
    const View before = support::Read(original_);
    for (const Row& row : kGenerated) {
      ASSERT_TRUE(ReadsAs(before, row.key, row.value)) << "in the fixture";
    }
    ASSERT_EQ(before.Text("Photoshop:IPTCDigest"), before.Text("File:CurrentIPTCDigest"));
    ASSERT_TRUE(before.Has("Canon:CanonModelID")) << "the fixture has no maker note";
  }

  QTemporaryDir scratch_;
  const QString original_ = QDir(scratch_.path()).filePath("original.jpg");
  const QString edited_ = QDir(scratch_.path()).filePath("edited.jpg");
  QByteArray bytes_;
};

TEST_P(AGeneratedPhoto, changesEachCopyInItsOwnFormAndKeepsTheRest) {
  const CopyCase& edit = GetParam();
  const Outcome run =
      RunEdit({edit.name, edit.program, edit.options, {}}, original_, edited_, scratch_.path());
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  const View before = support::Read(original_);
  const View after = support::Read(edited_);
  for (const Row& row : kGenerated) {
    const auto changed = std::find_if(edit.after.begin(), edit.after.end(),
                                      [&](const Row& r) { return QByteArray(r.key) == row.key; });
    const char* expected = changed == edit.after.end() ? row.value : changed->value;
    EXPECT_TRUE(ReadsAs(after, row.key, expected));
  }
  for (const Row& row : edit.after) {
    EXPECT_TRUE(ReadsAs(after, row.key, row.value));
  }
  EXPECT_EQ(after.Text("Photoshop:IPTCDigest"), after.Text("File:CurrentIPTCDigest"))
      << "the IPTC digest is no longer current";
  // The empty language alternatives stay as they were written.
  const QByteArray written = ReadFile(edited_);
  for (const char* name : {"dc:title", "dc:description"}) {
    EXPECT_FALSE(Element(bytes_, name).isEmpty()) << name;
    EXPECT_EQ(Element(written, name).toStdString(), Element(bytes_, name).toStdString()) << name;
  }
  // exiftool decodes the maker note by the make: it reads the same while the make stays.
  std::set<QString> changed = {"File:CurrentIPTCDigest", "Photoshop:IPTCDigest"};
  for (const Row& row : edit.after) {
    changed.insert(row.key);
  }
  if (!changed.contains("IFD0:Make")) {
    EXPECT_EQ(Differences(before, after, nullptr, changed).filter(QRegularExpression("^Canon")),
              QStringList())
        << "the maker note changed";
  }
  EXPECT_TRUE(ScanData(written) == ScanData(bytes_));
}

INSTANTIATE_TEST_SUITE_P(Edits, AGeneratedPhoto, testing::ValuesIn(kCopyCases),
                         [](const testing::TestParamInfo<CopyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace support
