// SPDX-License-Identifier: GPL-2.0-or-later
// The read-back check against a faulty writer, on a TIFF of five pages whose Make grew to the
// file's end: the written file is spoilt where only a walk of every page finds it, beyond the
// IFDs Exiv2 reads, and the check must refuse it by itself.

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstdint>
#include <string>

#include "imaging/metadata/exif_internal.h"
#include "tiff_builder.h"

namespace {

using namespace imaging::detail;
using imaging::metadata::PhotoContainer;

// The chain is this long so that the last page lies beyond the IFDs Exiv2 reads, and each row of
// kSpoilt damages only that page.
constexpr int kPages = 5;

support::BuiltTiff FivePages() {
  std::vector<support::IfdSpec> ifds;
  std::vector<QByteArray> strips;
  for (int page = 0; page < kPages; ++page) {
    // Page and strip share an index, so layout.blobs.back() is the last page's strip. The first
    // page takes a different last argument and is the one that carries Make.
    ifds.push_back({[page](const support::TiffLayout& layout) {
                      auto entries =
                          support::StripImage(layout, page, 8, 2, 1, 1, page == 0 ? 0 : 2);
                      if (page == 0) {
                        // Seven characters do not fit an entry's four-byte value field, so Make's
                        // text lies outside the table.
                        entries.push_back(support::AsciiEntry(support::tag::kMake, "Camera1"));
                      }
                      return entries;
                    },
                    page + 1 < kPages ? page + 1 : -1});
    // The 16 bytes differ from page to page: 0x30 for the first, 0x34 for the fifth.
    strips.push_back(QByteArray(16, static_cast<char>(0x30 + page)));
  }
  return support::BuildTiff(ifds, strips);
}

// Where the last page's next-IFD field lies: its table's entry count, its entries, then the field.
qsizetype LastNextField(const support::BuiltTiff& tiff) {
  const auto at = static_cast<qsizetype>(tiff.layout.ifds.back());
  // Only the low byte of the little-endian count is read, which is enough below 256 entries. With
  // 10 entries the field lies 2 + 120 = 122 bytes after the table's start.
  const auto count = static_cast<std::uint8_t>(tiff.bytes[at]);
  return at + 2 + 12 * count;
}

void PutLe32(QByteArray& bytes, qsizetype at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
  }
}

// Offsets come from the source's layout but are used on the written file, so each row relies on
// the rewrite leaving the last page where it was.
struct Spoilt {
  const char* name;
  void (*spoil)(QByteArray& written, const support::BuiltTiff& source);
};

const Spoilt kSpoilt[] = {
    {"fifthPageStripByte",
     [](QByteArray& written, const support::BuiltTiff& source) {
       // Flipping the lowest bit changes the byte whatever it held, here 0x34 to 0x35, and leaves
       // every offset and size intact.
       const auto at = static_cast<qsizetype>(source.layout.blobs.back() + 3);
       written[at] = static_cast<char>(written[at] ^ 1);
     }},
    {"lastNextPointerIntoGrownBytes",
     [](QByteArray& written, const support::BuiltTiff& source) {
       // The source's size is the offset of the first appended byte. It lies inside the written
       // file, so a bounds check alone would accept this pointer.
       PutLe32(written, LastNextField(source), static_cast<std::uint32_t>(source.bytes.size()));
     }},
    {"lastNextPointerPastTheEnd",
     [](QByteArray& written, const support::BuiltTiff& source) {
       PutLe32(written, LastNextField(source), static_cast<std::uint32_t>(written.size() + 64));
     }},
};

void PrintTo(const Spoilt& row, std::ostream* out) {
  *out << row.name;
}

class AWrittenTiffOfFivePages : public testing::TestWithParam<Spoilt> {};

TEST_P(AWrittenTiffOfFivePages, isRefusedWhenAPageBeyondExiv2sIsSpoilt) {
  const support::BuiltTiff source = FivePages();
  ExifStoreData data;
  static_cast<Metadata&>(data) =
      ReadMetadata(source.bytes, imaging::metadata::PhotoContainer::Tiff);
  // The Exif data as read is kept as the original; the change to Make travels only in exifEdits.
  data.originalExif = data.exif;
  const std::string make = "A much longer camera make";
  data.exifEdits.push_back(
      {imaging::metadata::TiffIfd::Ifd0, support::tag::kMake,
       imaging::metadata::TiffValue{2, static_cast<std::uint32_t>(make.size() + 1),
                                    std::vector<std::uint8_t>(make.begin(), make.end() + 1)}});
  HeadRewrite rewrite;
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(RewriteContainer(PhotoContainer::Tiff, source.bytes, data, rewrite, out).ok());
  QByteArray written(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
  ASSERT_GT(written.size(), source.bytes.size());
  // The undamaged file must pass first, or the refusal below could have a cause other than the
  // spoiling. The same `rewrite` that RewriteContainer was given goes to both checks.
  const imaging::Status sound =
      CheckWrittenContainer(PhotoContainer::Tiff, data, source.bytes, written, rewrite, true);
  ASSERT_TRUE(sound.ok()) << sound.detail;

  GetParam().spoil(written, source);
  const imaging::Status spoilt =
      CheckWrittenContainer(PhotoContainer::Tiff, data, source.bytes, written, rewrite, true);
  EXPECT_EQ(spoilt.code, imaging::StatusCode::VerifyFailed) << spoilt.detail;
  EXPECT_EQ(spoilt.problem, imaging::Problem::ContainerDamaged) << spoilt.detail;
}

INSTANTIATE_TEST_SUITE_P(Writes, AWrittenTiffOfFivePages, testing::ValuesIn(kSpoilt),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
