// SPDX-License-Identifier: GPL-2.0-or-later
// A HEIF save parses its source's box tree once, for the writer and the check alike, and the
// written file's once, in the check; the XMP edit made before an Exif item is added tells the add
// how the boxes it touched now lie, so that intermediate file is not parsed at all: what it tells
// must be what a parse of its result finds.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "exiftool.h"
#include "exiftool_scratch.h"
#include "files.h"
#include "format_files.h"
#include "heif_fixtures.h"
#include "imaging/metadata/exif_store.h"
#include "imaging/metadata/heif/heif_item_add.h"
#include "imaging/metadata/heif/heif_parse.h"
#include "property_items.h"

namespace {

using imaging::metadata::BmffBox;
using imaging::metadata::HeifParse;
using imaging::metadata::PhotoContainer;
using Span = std::span<const std::uint8_t>;

QByteArray Sample(const char* name) {
  return support::ReadFile(support::Sample(QStringLiteral("formats/") + name));
}

class AHeifSave : public support::ExifToolScratchTest<> {};

TEST_F(AHeifSave, parsesTheSourceOnceAndTheWrittenFileOnce) {
  const QByteArray stonehenge = Sample("Stonehenge.heic");
  const struct {
    const char* name;
    QByteArray file;
    std::uint32_t tag;
    std::string value;
    const char* shownAs;     // exiftool's key
    const char* xmpShownAs;  // of the XMP copy the edit reaches, if any
  } rows[] = {
      {"the Exif and XMP items replaced where they lie", stonehenge, tags::kDateTimeOriginal,
       "2020:01:02 03:04:05", "ExifIFD:DateTimeOriginal", "XMP-photoshop:DateCreated"},
      {"the Exif item grown into a new 'mdat'", stonehenge, tags::kModel, std::string(3000, 'M'),
       "IFD0:Model", nullptr},
      {"an Exif item added", Sample("heic.heic"), tags::kModel, "Edited", "IFD0:Model", nullptr},
      {"an Exif item added after the XMP's edit", support::WithoutExifItem(stonehenge),
       tags::kDateTimeOriginal, "2020:01:02 03:04:05", "ExifIFD:DateTimeOriginal",
       "XMP-photoshop:DateCreated"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.file.isEmpty());
    const QString sourcePath = Path("source.heic");
    const QString writtenPath = Path("written.heic");
    support::WriteFile(sourcePath, row.file);

    imaging::detail::ExifStore store;
    ASSERT_TRUE(imaging::detail::ExifStore::Read(row.file, store, PhotoContainer::Heif).ok());
    ASSERT_TRUE(store.Set(support::AsciiItem(row.tag, row.value).item()).ok());
    std::vector<std::uint8_t> out;
    imaging::metadata::HeifParseWatch watch;
    const imaging::Status written = store.WriteInPlace(PhotoContainer::Heif, row.file, out);
    ASSERT_TRUE(written.ok()) << written.detail;
    ASSERT_EQ(watch.parsed.size(), 2u);
    EXPECT_EQ(static_cast<const void*>(watch.parsed[0].data()),
              static_cast<const void*>(row.file.constData()));
    EXPECT_EQ(watch.parsed[0].size(), static_cast<std::size_t>(row.file.size()));
    EXPECT_EQ(watch.parsed[1].data(), out.data());
    EXPECT_EQ(watch.parsed[1].size(), out.size());

    support::WriteFile(writtenPath, QByteArray(reinterpret_cast<const char*>(out.data()),
                                               static_cast<qsizetype>(out.size())));
    const QJsonObject before = support::ExifToolByGroup(sourcePath);
    const QJsonObject after = support::ExifToolByGroup(writtenPath);
    EXPECT_EQ(after.value(row.shownAs).toString().toStdString(), row.value);
    if (row.xmpShownAs != nullptr) {
      EXPECT_EQ(after.value(row.xmpShownAs).toString().toStdString(), row.value);
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
      if (!support::Incidental(it.key()) &&
          !support::NamedOneOf(it.key(),
                               {"DateTimeOriginal", "CreateDate", "DateCreated", "Model"})) {
        EXPECT_EQ(support::Shown(after.value(it.key())), support::Shown(it.value()))
            << it.key().toStdString();
      }
    }
    EXPECT_EQ(support::ValidationWarnings(writtenPath), support::ValidationWarnings(sourcePath));
    EXPECT_EQ(support::ImageData(writtenPath), support::ImageData(sourcePath));
  }
}

// What the add takes from a parse, as text, so that a difference shows where it is.
std::string Described(const HeifParse& parse) {
  std::string text;
  const auto box = [&text](const BmffBox& b) {
    text += imaging::metadata::BoxTypeName(b.type) + " " + std::to_string(b.from) + "+" +
            std::to_string(b.content - b.from) + ".." + std::to_string(b.end) +
            (b.sizeToEnd ? " to end" : "") + "\n";
  };
  for (const BmffBox& b : parse.boxes.top) {
    box(b);
  }
  for (const BmffBox& b : parse.boxes.children) {
    box(b);
  }
  for (const auto& item : parse.locations.items) {
    text += "item " + std::to_string(item.id) + " base " + std::to_string(item.base);
    for (const auto& extent : item.extents) {
      text += ' ' + std::to_string(extent.offset) + "/" + std::to_string(extent.length) + "@" +
              std::to_string(extent.offsetField) + "," + std::to_string(extent.lengthField);
    }
    text += "\n";
  }
  for (const auto& entry : {parse.exif, parse.xmp}) {
    if (entry) {
      text += "metadata " + std::to_string(entry->item.id) + " " +
              std::to_string(entry->item.from) + "/" + std::to_string(entry->item.size) + "\n";
    }
  }
  return text + parse.boxesRefused + parse.itemsRefused + parse.locationsRefused;
}

// The replace's account of the file it made, against a parse of that file: items kept in place,
// moved to a new 'mdat', and a last box that ran to the end of the file and now has a size.
TEST(TheParseAReplaceHandsOn, isWhatAParseOfItsResultFinds) {
  const auto load = [](const char* name) {
    const QByteArray sample = Sample(name);
    return std::vector<std::uint8_t>(sample.begin(), sample.end());
  };
  const std::vector<std::uint8_t> stonehenge = load("Stonehenge.heic");
  // The AVIF's last box has a 32-bit size, which 0 makes run to the end of the file.
  std::vector<std::uint8_t> toEnd = load("avif_exif_xmp.avif");
  HeifParse parse;
  std::string reason;
  ASSERT_TRUE(imaging::metadata::ParseHeif(toEnd, parse, reason)) << reason;
  const BmffBox last = parse.boxes.top.back();
  ASSERT_EQ(last.content - last.from, 8u);
  std::fill_n(toEnd.begin() + static_cast<std::ptrdiff_t>(last.from), 4, std::uint8_t{0});

  const std::vector<std::uint8_t> small(16, 'x');
  const std::vector<std::uint8_t> large(20000, 'y');
  const struct {
    const char* name;
    const std::vector<std::uint8_t>* file;
    const std::vector<std::uint8_t>* exif;
    const std::vector<std::uint8_t>* xmp;
  } rows[] = {
      {"both in place", &stonehenge, &small, &small},
      {"the XMP moved", &stonehenge, nullptr, &large},
      {"both moved", &stonehenge, &large, &large},
      {"both moved past a last box that ran to the end", &toEnd, &large, &large},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HeifParse source;
    ASSERT_TRUE(imaging::metadata::ParseHeif(*row.file, source, reason)) << reason;
    const auto value = [](const std::vector<std::uint8_t>* bytes) {
      return bytes ? std::optional<Span>(*bytes) : std::nullopt;
    };
    std::vector<std::uint8_t> out;
    HeifParse told;
    ASSERT_TRUE(imaging::metadata::ReplaceHeifItems(*row.file, source, value(row.exif),
                                                    value(row.xmp), out, &told)
                    .ok);
    HeifParse found;
    ASSERT_TRUE(imaging::metadata::ParseHeif(out, found, reason)) << reason;
    EXPECT_EQ(Described(told), Described(found));
  }
}

}  // namespace
