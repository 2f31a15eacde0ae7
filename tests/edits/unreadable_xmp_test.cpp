// SPDX-License-Identifier: GPL-2.0-or-later
// The window's save of a photo whose XMP packet Exiv2 cannot read (a property repeated) and
// exiftool reads: the date, make and model copies take the new values in the packet's text, a
// copy the packet repeats stays as it was, a removal takes them all out, and nothing else changes.

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "edit_support.h"
#include "exiftool.h"
#include "exiftool_scratch.h"
#include "files.h"
#include "jpeg_walk.h"
#include "unreadable_xmp.h"

namespace support {
namespace {

struct Case {
  const char* name;
  QByteArray extra, second;  // as UnreadablePacket takes them
  QStringList options;       // the window's fields
  // What the save must make each tag read; none: as it read before (a copy left alone).
  std::vector<std::pair<QString, std::optional<QString>>> after;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

const QStringList kAll = {"--date", "2010:01:02 03:04:05", "--make", "Maker X", "--model",
                          "Model Y"};

const Case kCases[] = {
    {"aRepeatedFormat",
     "<dc:format>image/jpeg</dc:format><dc:format>image/jpeg</dc:format>",
     {},
     kAll,
     {{"IFD0:Make", "Maker X"},
      {"IFD0:Model", "Model Y"},
      {"ExifIFD:DateTimeOriginal", "2010:01:02 03:04:05"},
      {"XMP-tiff:Make", "Maker X"},
      {"XMP-tiff:Model", "Model Y"},
      {"XMP-exif:DateTimeOriginal", "2010:01:02 03:04:05+02:00"},
      {"XMP-photoshop:DateCreated", "2010:01:02"}}},
    {"aRepeatedDateCopy",
     {},
     "<exif:DateTimeOriginal>2008-05-30T15:56:02</exif:DateTimeOriginal>",
     {"--date", "2010:01:02 03:04:05"},
     {{"ExifIFD:DateTimeOriginal", "2010:01:02 03:04:05"},
      {"XMP-exif:DateTimeOriginal", std::nullopt},
      {"XMP-photoshop:DateCreated", "2010:01:02"}}},
    {"aRepeatedMake",
     {},
     "<tiff:Make>Canon</tiff:Make>",
     {"--make", "Maker X", "--model", "Model Y"},
     {{"IFD0:Make", "Maker X"},
      {"IFD0:Model", "Model Y"},
      {"XMP-tiff:Make", std::nullopt},
      {"XMP-tiff:Model", "Model Y"}}},
};

class AWindowSave : public support::ExifToolScratchTest<testing::TestWithParam<Case>> {};

TEST_P(AWindowSave, setsTheCopiesItCanTellApartInAPacketExiv2CannotRead) {
  const Case& c = GetParam();
  const QByteArray source =
      WithPacket(ReadFile(Sample(kUnreadableXmpSample)), UnreadablePacket(c.extra, c.second));
  ASSERT_TRUE(TryWriteFile(Path("original.jpg"), source));
  const Outcome run =
      RunWindow(Path("original.jpg"), Path("edited.jpg"), c.options, scratch_.path());
  ASSERT_EQ(run.exitCode, 0) << run.Said();

  // exiftool's own edit of the Exif tags: the maker note it then reads differently (by the make),
  // and the tags it works out from the edited ones.
  std::set<QString> changed;
  QStringList arguments;
  for (const auto& [key, value] : c.after) {
    changed.insert(key);
    if (value && !key.startsWith("XMP")) {
      arguments << "-" + key + "=" + *value;
    }
  }
  ASSERT_TRUE(TryWriteFile(Path("reference.jpg"), source));
  ASSERT_TRUE(ExifToolWrite(Path("reference.jpg"), arguments));

  const View before = Read(Path("original.jpg"));
  const View after = Read(Path("edited.jpg"));
  const View reference = Read(Path("reference.jpg"));
  ASSERT_TRUE(before.read && after.read && reference.read);
  for (const auto& [key, value] : c.after) {
    ASSERT_TRUE(before.Has(key)) << key.toStdString() << " in the fixture";
    if (value) {
      EXPECT_EQ(after.Text(key), *value) << key.toStdString();
    } else {
      EXPECT_TRUE(after.tags.at(key) == before.tags.at(key)) << key.toStdString() << " changed";
    }
  }
  EXPECT_EQ(Differences(before, after, &reference, changed), QStringList());
  EXPECT_EQ(NewWarnings(before, after, &reference), QStringList());
  EXPECT_TRUE(ScanData(ReadFile(Path("edited.jpg"))) == ScanData(source));
}

// The removal takes out every occurrence of each copy, a repeated one too: none is left to
// disagree.
TEST_F(AWindowSave, removesEveryCopyInAPacketExiv2CannotRead) {
  const QByteArray source = WithPacket(
      ReadFile(Sample(kUnreadableXmpSample)),
      UnreadablePacket({}, "<exif:DateTimeOriginal>2008-05-30T15:56:02</exif:DateTimeOriginal>"));
  ASSERT_TRUE(TryWriteFile(Path("original.jpg"), source));
  const Outcome run =
      RunWindow(Path("original.jpg"), Path("edited.jpg"), {"--remove"}, scratch_.path());
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  const QStringList exif = {"IFD0:Make", "IFD0:Model", "ExifIFD:DateTimeOriginal",
                            "ExifIFD:ExposureTime"};
  const QStringList copies = {"XMP-tiff:Make", "XMP-tiff:Model", "XMP-exif:DateTimeOriginal",
                              "XMP-photoshop:DateCreated"};
  QStringList arguments;
  for (const QString& key : exif) {
    arguments << "-" + key + "=";
  }
  ASSERT_TRUE(TryWriteFile(Path("reference.jpg"), source));
  ASSERT_TRUE(ExifToolWrite(Path("reference.jpg"), arguments));

  const View before = Read(Path("original.jpg"));
  const View after = Read(Path("edited.jpg"));
  const View reference = Read(Path("reference.jpg"));
  ASSERT_TRUE(before.read && after.read && reference.read);
  std::set<QString> changed;
  for (const QString& key : exif + copies) {
    EXPECT_TRUE(before.Has(key)) << key.toStdString() << " in the fixture";
    EXPECT_FALSE(after.Has(key)) << key.toStdString();
    changed.insert(key);
  }
  // The reference keeps the XMP copies, which exiftool works its composite tags out from too.
  EXPECT_EQ(Differences(before, after, &reference, changed)
                .filter(QRegularExpression("^(?!Composite:)"))
                .join('\n')
                .toStdString(),
            "");
  EXPECT_EQ(NewWarnings(before, after, &reference), QStringList());
  EXPECT_TRUE(ScanData(ReadFile(Path("edited.jpg"))) == ScanData(source));
}

INSTANTIATE_TEST_SUITE_P(Edits, AWindowSave, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace support
