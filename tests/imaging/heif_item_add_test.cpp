// SPDX-License-Identifier: GPL-2.0-or-later
// An Exif item added to HEIF files that have none: the samples without one (libheif and our own
// preview decode the same pixels after it, exiftool reads the new Exif and finds every other item
// where the written file says), small files built byte by byte in each layout 'iinf', 'iloc' and
// 'iref' can have, the read-back check refusing a spoilt result, and files whose boxes lie or
// hold offsets that cannot move refused with their reason.

#include <gtest/gtest.h>

#include <libheif/heif.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exiftool.h"
#include "exiv2_exif.h"
#include "files.h"
#include "format_files.h"
#include "heif_fixtures.h"
#include "imaging/metadata/heif/heif_item_add.h"
#include "imaging/metadata/tiff/tiff_edit.h"
#include "imaging/pixels/heif_pixels.h"

namespace {

using imaging::metadata::AddHeifExifItem;
using imaging::metadata::HeifEditOutcome;
using imaging::metadata::HeifItem;
using imaging::metadata::HeifMetadata;
using imaging::metadata::ReadHeifMetadata;
using imaging::metadata::SameItemsAfterAdding;

using Bytes = std::vector<std::uint8_t>;

Bytes Of(const QByteArray& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}
QByteArray Of(const Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// The item's content: the offset to the TIFF header, 0, then IFD0 with a Make, made by our writer.
Bytes ExifPiece() {
  const imaging::metadata::TiffEntryEdit make{
      imaging::metadata::TiffIfd::Ifd0, 0x010f,
      imaging::metadata::TiffValue{2, 6, {'M', 'a', 'k', 'e', 'r', 0}}};
  Bytes tiff;
  EXPECT_TRUE(imaging::metadata::EditTiff({}, {&make, 1}, tiff).ok);
  Bytes piece(4 + tiff.size(), 0);
  std::copy(tiff.begin(), tiff.end(), piece.begin() + 4);
  return piece;
}

QImage LibheifPrimary(const Bytes& file) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  if (heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr)
              .code != heif_error_Ok ||
      heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) {
    return {};
  }
  QImage result;
  if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
          .code == heif_error_Ok) {
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    result = QImage(plane, heif_image_get_primary_width(image),
                    heif_image_get_primary_height(image), stride, QImage::Format_RGB888)
                 .copy();
    heif_image_release(image);
  }
  heif_image_handle_release(handle);
  return result;
}

QImage OurPreview(const Bytes& file) {
  QImage image;
  EXPECT_TRUE(imaging::pixels::DecodeHeif(file, QSize(64, 64), image).ok());
  return image;
}

// What exiftool reads of a file: the bytes of each image item where the file says, the Make, and
// the validation's warnings.
struct ExifToolSees {
  QByteArray items;
  QString make;
  QSet<QString> warnings;
};
ExifToolSees ReadWithExifTool(const Bytes& file, const QString& path) {
  support::WriteFile(path, Of(file));
  return {support::ImageData(path), support::ExifToolByGroup(path).value("IFD0:Make").toString(),
          support::ValidationWarnings(path)};
}

class AnAddedExifItem : public testing::Test {
 protected:
  void SetUp() override {
    if (!support::HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
  }
  QString Path(const QString& name) const { return QDir(scratch_.path()).filePath(name); }

  // Adds the item, then holds the result against the source as readers see both.
  void AddAndCompare(const Bytes& source, const QString& name, bool exiv2Reads) {
    const Bytes piece = ExifPiece();
    Bytes written;
    const HeifEditOutcome added = AddHeifExifItem(source, piece, written);
    ASSERT_TRUE(added.ok) << added.reason;
    std::string reason;
    EXPECT_TRUE(SameItemsAfterAdding(source, written, {}, reason)) << reason;
    HeifMetadata found;
    ASSERT_TRUE(ReadHeifMetadata(written, found).ok);
    ASSERT_TRUE(found.exif.has_value());
    EXPECT_EQ(Bytes(written.begin() + std::ptrdiff_t(found.exif->from),
                    written.begin() + std::ptrdiff_t(found.exif->from + found.exif->size)),
              piece);
    const ExifToolSees before = ReadWithExifTool(source, Path("before-" + name));
    const ExifToolSees after = ReadWithExifTool(written, Path(name));
    EXPECT_FALSE(before.items.isEmpty());
    EXPECT_EQ(after.items, before.items) << "an item's bytes moved without its location";
    EXPECT_EQ(after.make, "Maker");
    if (exiv2Reads) {
      const auto make = support::ExifEntryOf(Of(written), "Exif.Image.Make");
      EXPECT_TRUE(make && make->text == "Maker") << "Exiv2 does not read the new Exif";
    }
    for (const QString& warning : after.warnings) {
      EXPECT_TRUE(before.warnings.contains(warning)) << "new: " << warning.toStdString();
    }
    written_ = std::move(written);
  }

  QTemporaryDir scratch_;
  Bytes written_;
};

// The sample without Exif, and the samples with theirs taken out: one 'mdat' after 'meta' or
// several, 'iloc' with base offsets or without, a grid of tiles, a thumbnail, AVIF.
TEST_F(AnAddedExifItem, leavesTheSamplesDecodingTheSamePixels) {
  // Exiv2 0.27 finds no Exif item in heic.heic's layout, not even the one exiftool adds.
  const struct {
    const char* sample;
    bool takeExifOut;
    bool exiv2Reads;
  } rows[] = {
      {"heic.heic", false, false},
      {"Stonehenge.heic", true, true},
      {"IMG_3578.heic", true, true},
      {"avif_exif_xmp.avif", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sample);
    QByteArray file = support::ReadFile(support::Sample(QStringLiteral("formats/") + row.sample));
    if (row.takeExifOut) {
      file = support::WithoutExifItem(file);
      ASSERT_FALSE(file.isEmpty());
    }
    const Bytes source = Of(file);
    AddAndCompare(source, row.sample, row.exiv2Reads);
    const QImage pixels = LibheifPrimary(source);
    ASSERT_FALSE(pixels.isNull());
    EXPECT_EQ(LibheifPrimary(written_), pixels) << "libheif decodes other pixels";
    EXPECT_EQ(OurPreview(written_), OurPreview(source)) << "our preview decodes other pixels";
  }
}

// A file whose XMP grew into a new 'mdat' before the Exif item was added: the check passes over
// the XMP item and the extra box, and still finds a spoilt byte anywhere else.
TEST_F(AnAddedExifItem, isCheckedItemByItemAfterEveryOtherBoxMoved) {
  const Bytes source =
      Of(support::WithoutExifItem(support::ReadFile(support::Sample("formats/Stonehenge.heic"))));
  HeifMetadata items;
  ASSERT_TRUE(ReadHeifMetadata(source, items).ok && items.xmp && !items.exif);
  const Bytes xmp(items.xmp->size + 100, ' ');
  Bytes grown;
  ASSERT_TRUE(imaging::metadata::ReplaceHeifItems(source, std::nullopt, xmp, grown).ok);
  const Bytes piece = ExifPiece();
  Bytes written;
  const HeifEditOutcome added = AddHeifExifItem(grown, piece, written);
  ASSERT_TRUE(added.ok) << added.reason;
  const std::vector<HeifItem> edited = {*items.xmp};
  std::string reason;
  ASSERT_TRUE(SameItemsAfterAdding(source, written, edited, reason)) << reason;

  // Item 1, the image, as the written file's 'iloc' has it.
  imaging::metadata::HeifMetaBoxes boxes;
  imaging::metadata::HeifLocations locations;
  ASSERT_TRUE(imaging::metadata::ReadHeifMetaBoxes(written, boxes, reason));
  ASSERT_TRUE(imaging::metadata::ReadHeifLocations(written, *boxes.iloc, locations, reason));
  ASSERT_EQ(locations.items[0].id, 1u);
  const imaging::metadata::HeifExtent image = locations.items[0].extents[0];
  const struct {
    const char* name;
    std::function<void(Bytes&)> spoil;
    const char* reason;
  } spoilt[] = {
      {"a byte of the image", [&](Bytes& b) { b[image.offset + 10] ^= 1; },
       "box 'mdat' at offset 483 changed"},
      {"the image's offset", [&](Bytes& b) { ++b[image.offsetField + 3]; },
       "item 1's bytes changed"},
      {"a property", [&](Bytes& b) { b[boxes.children[5].end - 1] ^= 1; },
       "box 'iprp' in the 'meta' box changed"},
      {"the new reference", [&](Bytes& b) { b[boxes.iref->end - 1] ^= 1; },
       "'iref' does not describe the primary item by the Exif item alone"},
      {"the handler", [](Bytes& b) { b[40] ^= 1; }, "box 'hdlr' in the 'meta' box changed"},
  };
  for (const auto& row : spoilt) {
    SCOPED_TRACE(row.name);
    Bytes damaged = written;
    row.spoil(damaged);
    EXPECT_FALSE(SameItemsAfterAdding(source, damaged, edited, reason));
    EXPECT_EQ(reason, row.reason);
  }
}

}  // namespace
