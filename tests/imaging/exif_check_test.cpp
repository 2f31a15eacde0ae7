// SPDX-License-Identifier: GPL-2.0-or-later
// The read-back check against what a faulty writer would leave: a camera photo's Model edit is
// written, then one byte of the result is spoilt where the writer could have gone wrong, and the
// check must refuse it with the right problem. The check reads the written bytes, never the
// writer's own account of them.

#include <gtest/gtest.h>

#include <QByteArray>

#include "files.h"
#include "imaging/metadata/exif_internal.h"
#include "property_items.h"
#include "raw_fixtures.h"

namespace {

using imaging::Problem;
using namespace imaging::detail;

struct Spoilt {
  const char* name;
  // Where in the written head to spoil a byte; -1 when the writer did not write the thing.
  qsizetype (*where)(const QByteArray& head, const HeadRewrite& rewrite);
  Problem problem;
  const char* subject;  // empty: any
};

qsizetype Nth(const QByteArray& head, const char* text, int n) {
  qsizetype at = -1;
  for (int i = 0; i < n; ++i) {
    at = head.indexOf(text, at + 1);
    if (at < 0) {
      return -1;
    }
  }
  return at;
}

const Spoilt kSpoilt[] = {
    {"the edited value",
     [](const QByteArray& head, const HeadRewrite&) { return Nth(head, "Other model", 1); },
     Problem::ValueDiffers, "Exif.Image.Model"},
    {"a value the edit left alone",
     [](const QByteArray& head, const HeadRewrite&) { return Nth(head, "2004:08:27 13:52:55", 1); },
     Problem::ValueDiffers, ""},
    {"the XMP copy",
     [](const QByteArray& head, const HeadRewrite&) { return Nth(head, "Other model", 2); },
     Problem::ValueDiffers, "Xmp.tiff.Model"},
    {"the maker note",
     [](const QByteArray& head, const HeadRewrite& rewrite) {
       const auto note = imaging::metadata::TiffEntryBytes(
           ByteSpan(rewrite.oldExif), imaging::metadata::TiffIfd::Exif, 0x927c);
       if (!note || note->size() < 64) {
         return qsizetype{-1};
       }
       const QByteArray bytes(reinterpret_cast<const char*>(note->data()),
                              static_cast<qsizetype>(note->size()));
       const qsizetype at = head.indexOf(bytes);
       return at < 0 ? at : at + bytes.size() / 2;
     },
     Problem::MakerNoteChanged, ""},
    {"the thumbnail",
     [](const QByteArray& head, const HeadRewrite&) {
       const qsizetype thumbnail = head.indexOf("\xff\xd8\xff", 4);
       return thumbnail < 0 ? thumbnail : thumbnail + 200;
     },
     Problem::ThumbnailChanged, ""},
    {"a quantisation table the save did not touch",
     [](const QByteArray& head, const HeadRewrite&) {
       const qsizetype table = head.lastIndexOf("\xff\xdb");
       return table < 0 ? table : table + 10;
     },
     Problem::SegmentChanged, ""},
};

void PrintTo(const Spoilt& row, std::ostream* out) {
  *out << row.name;
}

// The file's metadata as Exiv2 reads it, with the Model set to "Other model" in IFD0.
ExifStoreData ModelEdited(const QByteArray& file) {
  ExifStoreData data;
  static_cast<Metadata&>(data) =
      ReadMetadata(file, imaging::metadata::SniffContainer(ByteSpan(file)).kind);
  data.originalExif = data.exif;
  const OwnedPropertyItem model = support::AsciiItem(tags::kModel, "Other model");
  data.exifEdits.push_back(
      {imaging::metadata::TiffIfd::Ifd0, tags::kModel,
       imaging::metadata::TiffValue{model.item().type, model.item().length, model.bytes()}});
  return data;
}

class AWrittenPhoto : public testing::TestWithParam<Spoilt> {};

TEST_P(AWrittenPhoto, isRefusedWithOneSpoiltByte) {
  const QByteArray jpeg = support::ReadFile(support::Sample("Canon_DIGITAL_IXUS_400.jpg"));
  ExifStoreData data = ModelEdited(jpeg);
  const OwnedPropertyItem model = support::AsciiItem(tags::kModel, "Other model");
  SetCopies(data, tags::kModel, model.item());
  ASSERT_TRUE(data.xmpChanged) << "the sample's XMP copy of the Model is gone";

  HeadRewrite rewrite;
  Encoded out;
  ASSERT_TRUE(RewriteJpeg(jpeg, data, rewrite, out).ok());
  const imaging::Status sound = CheckWritten(data, jpeg, rewrite, true);
  ASSERT_TRUE(sound.ok()) << sound.detail;

  const qsizetype at = GetParam().where(rewrite.head, rewrite);
  ASSERT_GE(at, 0) << "the written head lacks it";
  ASSERT_LT(at, rewrite.head.size());
  rewrite.head[at] = static_cast<char>(rewrite.head[at] ^ 0x01);
  const imaging::Status spoilt = CheckWritten(data, jpeg, rewrite, true);
  EXPECT_EQ(spoilt.code, imaging::StatusCode::VerifyFailed) << spoilt.detail;
  EXPECT_EQ(spoilt.problem, GetParam().problem) << spoilt.detail;
  if (*GetParam().subject != '\0') {
    EXPECT_EQ(spoilt.subject, GetParam().subject);
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, AWrittenPhoto, testing::ValuesIn(kSpoilt), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
});

// The same for a TIFF-based, HEIF, WebP and CR3 file: a Model edit written in the file's own
// format, then one byte of its image data spoilt, which the check must find by itself.
struct SpoiltImage {
  const char* sample;
  imaging::metadata::PhotoContainer kind;
  // Where a byte of the picture's own data lies in the written file.
  std::size_t (*where)(const QByteArray& written, const ExifStoreData& data);
  QByteArray (*make)() = nullptr;  // a file made here, in place of the sample
  Problem problem = Problem::ContainerDamaged;
};

std::size_t RafField(const QByteArray& raf, int at) {
  std::size_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value = value << 8 | static_cast<std::uint8_t>(raf[at + i]);
  }
  return value;
}

const SpoiltImage kSpoiltImages[] = {
    {"formats/Reagan.tiff", imaging::metadata::PhotoContainer::Tiff,
     [](const QByteArray&, const ExifStoreData& data) {
       return static_cast<std::size_t>(ImagePieces(data.originalExif).at(0).from + 7);
     }},
    // The image item, as exiftool's -v3 locates it: offset 0x12ac, 0x3495 bytes.
    {"formats/Stonehenge.heic", imaging::metadata::PhotoContainer::Heif,
     [](const QByteArray&, const ExifStoreData&) { return std::size_t{0x12ac + 100}; }},
    // The image item's offset in 'iloc', which the Exif item's edit leaves as it was.
    {"formats/Stonehenge.heic", imaging::metadata::PhotoContainer::Heif,
     [](const QByteArray& written, const ExifStoreData&) {
       const qsizetype offset = written.indexOf(QByteArray("\x00\x00\x12\xac", 4));
       EXPECT_GT(offset, written.indexOf("iloc"));
       return static_cast<std::size_t>(offset + 3);
     }},
    {"formats/exiv2-bug1199.webp", imaging::metadata::PhotoContainer::Webp,
     [](const QByteArray& written, const ExifStoreData&) {
       return static_cast<std::size_t>(written.indexOf("VP8 ") + 8 + 100);  // the picture's chunk
     }},
    // A RAF's CFA data and header, its JPEG's compressed data, and its header's camera name.
    {"formats/DSCF0001.raf", imaging::metadata::PhotoContainer::Raf,
     [](const QByteArray& written, const ExifStoreData&) { return RafField(written, 100) + 50; },
     support::SampleRaf},
    {"formats/DSCF0002.raf", imaging::metadata::PhotoContainer::Raf,
     [](const QByteArray& written, const ExifStoreData&) { return RafField(written, 92) + 6; },
     support::SampleRaf},
    {"formats/DSCF0003.raf", imaging::metadata::PhotoContainer::Raf,
     [](const QByteArray& written, const ExifStoreData&) {
       return RafField(written, 84) + RafField(written, 88) - 20;
     },
     support::SampleRaf},
    {"formats/DSCF0004.raf", imaging::metadata::PhotoContainer::Raf,
     [](const QByteArray&, const ExifStoreData&) { return std::size_t{30}; }, support::SampleRaf},
    // An RW2's strip, and the compressed data of its JpgFromRaw, which grew to the file's end.
    {"formats/P1000001.rw2", imaging::metadata::PhotoContainer::Tiff,
     [](const QByteArray&, const ExifStoreData& data) {
       return static_cast<std::size_t>(ImagePieces(data.originalExif).at(0).from + 7);
     },
     support::SampleRw2},
    {"formats/P1000002.rw2", imaging::metadata::PhotoContainer::Tiff,
     [](const QByteArray& written, const ExifStoreData&) {
       return static_cast<std::size_t>(written.lastIndexOf("\xff\xd9") - 10);
     },
     support::SampleRw2, Problem::ValueDiffers},
    {"formats/Canon-R6-pruned.CR3", imaging::metadata::PhotoContainer::Cr3,
     [](const QByteArray& written, const ExifStoreData&) {
       return static_cast<std::size_t>(written.indexOf("PRVW") + 1000);  // the preview JPEG
     }},
    // The pruned sample's chunks lie past its end, the same distance past it after an edit.
    {"formats/Canon-R6-pruned.CR3", imaging::metadata::PhotoContainer::Cr3,
     [](const QByteArray& written, const ExifStoreData&) {
       return static_cast<std::size_t>(written.indexOf("co64") + 4 + 8 + 7);  // a chunk's offset
     }},
};

void PrintTo(const SpoiltImage& row, std::ostream* out) {
  *out << row.sample;
}

class AWrittenFileOfItsOwnFormat : public testing::TestWithParam<SpoiltImage> {};

TEST_P(AWrittenFileOfItsOwnFormat, isRefusedWithOneSpoiltByteOfItsImage) {
  const QByteArray file =
      GetParam().make ? GetParam().make() : support::ReadFile(support::Sample(GetParam().sample));
  ExifStoreData data = ModelEdited(file);
  HeadRewrite rewrite;
  std::vector<std::uint8_t> out;
  const imaging::Status written = RewriteContainer(GetParam().kind, file, data, rewrite, out);
  ASSERT_TRUE(written.ok()) << written.detail;
  QByteArray bytes(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
  const imaging::Status sound =
      CheckWrittenContainer(GetParam().kind, data, file, bytes, rewrite, true);
  ASSERT_TRUE(sound.ok()) << sound.detail;

  const std::size_t at = GetParam().where(bytes, data);
  ASSERT_LT(at, static_cast<std::size_t>(bytes.size()));
  bytes[static_cast<qsizetype>(at)] = static_cast<char>(bytes[static_cast<qsizetype>(at)] ^ 1);
  const imaging::Status spoilt =
      CheckWrittenContainer(GetParam().kind, data, file, bytes, rewrite, true);
  EXPECT_EQ(spoilt.code, imaging::StatusCode::VerifyFailed) << spoilt.detail;
  EXPECT_EQ(spoilt.problem, GetParam().problem) << spoilt.detail;
}

INSTANTIATE_TEST_SUITE_P(Formats, AWrittenFileOfItsOwnFormat, testing::ValuesIn(kSpoiltImages),
                         [](const auto& info) {
                           std::string name = info.param.sample + 8;  // past "formats/"
                           name += '_' + std::to_string(info.index);
                           std::replace(name.begin(), name.end(), '.', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
