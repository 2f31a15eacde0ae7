// SPDX-License-Identifier: GPL-2.0-or-later
// The HEIF decoder against libheif's own decode of the same bytes: the item it picks for a size,
// its pixels, and the files it refuses before anything is decoded. Hostile files are the samples
// with their boxes edited.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <QImage>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "imaging/pixels/heif_pixels.h"

// x265, which encodes the alpha rows' HEIC, keeps four blocks for the process's life; they are the
// system's, not ours. LeakSanitizer asks the program for this list.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n";
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using imaging::Problem;
using imaging::StatusCode;

Bytes Sample(const char* name) {
  const QByteArray bytes =
      support::ReadFile(QString(PP_TEST_DATA "/samples/formats/") + QString::fromUtf8(name));
  return Bytes(bytes.begin(), bytes.end());
}

std::uint32_t Read32(const Bytes& file, std::size_t at) {
  return std::uint32_t{file[at]} << 24 | std::uint32_t{file[at + 1]} << 16 |
         std::uint32_t{file[at + 2]} << 8 | file[at + 3];
}

void Write16(Bytes& file, std::size_t at, std::uint32_t value) {
  file[at] = static_cast<std::uint8_t>(value >> 8);
  file[at + 1] = static_cast<std::uint8_t>(value);
}

void Write32(Bytes& file, std::size_t at, std::uint32_t value) {
  Write16(file, at, value >> 16);
  Write16(file, at + 2, value & 0xffff);
}

struct Box {
  std::size_t from = 0;
  std::size_t content = 0;
  std::size_t end = 0;
  std::string type;
};

// The boxes of [begin, end); the samples use 32-bit sizes only.
std::vector<Box> Children(const Bytes& file, std::size_t begin, std::size_t end) {
  std::vector<Box> boxes;
  for (std::size_t at = begin; at + 8 <= end;) {
    const std::uint32_t size = Read32(file, at);
    boxes.push_back(
        {at, at + 8, at + size, std::string(file.begin() + at + 4, file.begin() + at + 8)});
    at += size;
  }
  return boxes;
}

// The `nth` box of `type` at the end of `path` from the top ("meta", "iprp", "ipco"); 'meta' and
// 'iref' are full boxes.
Box Find(const Bytes& file, const std::vector<std::string>& path, const std::string& type,
         int nth = 0) {
  std::size_t begin = 0;
  std::size_t end = file.size();
  for (const std::string& parent : path) {
    for (const Box& box : Children(file, begin, end)) {
      if (box.type == parent) {
        begin = box.content + (parent == "meta" || parent == "iref" ? 4 : 0);
        end = box.end;
        break;
      }
    }
  }
  for (const Box& box : Children(file, begin, end)) {
    if (box.type == type && nth-- == 0) {
      return box;
    }
  }
  throw std::runtime_error("no box " + type);
}

const std::vector<std::string> kIpco = {"meta", "iprp", "ipco"};

void Append16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
void Append32(Bytes& out, std::uint32_t value) {
  Append16(out, value >> 16);
  Append16(out, value & 0xffff);
}
Bytes MakeBox(const char* type, const Bytes& content, int fullBoxVersion = -1) {
  Bytes box;
  const std::size_t header = fullBoxVersion >= 0 ? 12 : 8;
  Append32(box, static_cast<std::uint32_t>(header + content.size()));
  box.insert(box.end(), type, type + 4);
  if (fullBoxVersion >= 0) {
    Append32(box, static_cast<std::uint32_t>(fullBoxVersion) << 24);
  }
  box.insert(box.end(), content.begin(), content.end());
  return box;
}

// Stonehenge's one HEVC image under `levels` overlays, each naming the next (the last, the HEVC
// item) `fanOut` times: a few hundred kilobytes that name the image fanOut^levels times.
Bytes OverlayFanOut(int levels, std::uint32_t fanOut) {
  const Bytes sample = Sample("Stonehenge.heic");
  const Box ipco = Find(sample, {"meta", "iprp"}, "ipco");
  const Box hdlr = Find(sample, {"meta"}, "hdlr");
  const Box mdat = Find(sample, {}, "mdat");
  // The sample's coded image is the first extent of item 1 in its 'mdat'.
  const Bytes tile(sample.begin() + 0x12ac, sample.begin() + 0x12ac + 0x3495);
  std::vector<std::uint32_t> overlays;
  for (int level = 0; level < levels; ++level) {
    overlays.push_back(10 + static_cast<std::uint32_t>(level));
  }
  Bytes infes;
  const auto infe = [&](std::uint32_t id, const char* type) {
    Bytes content;
    Append16(content, id);
    Append16(content, 0);
    content.insert(content.end(), type, type + 4);
    content.push_back(0);
    const Bytes box = MakeBox("infe", content, 2);
    infes.insert(infes.end(), box.begin(), box.end());
  };
  infe(1, "hvc1");
  for (const std::uint32_t id : overlays) {
    infe(id, "iovl");
  }
  Bytes iinfContent;
  Append16(iinfContent, static_cast<std::uint32_t>(1 + overlays.size()));
  iinfContent.insert(iinfContent.end(), infes.begin(), infes.end());
  Bytes references;
  for (std::size_t k = 0; k < overlays.size(); ++k) {
    Bytes content;
    Append16(content, overlays[k]);
    Append16(content, fanOut);
    for (std::uint32_t i = 0; i < fanOut; ++i) {
      Append16(content, k + 1 < overlays.size() ? overlays[k + 1] : 1);
    }
    const Bytes dimg = MakeBox("dimg", content);
    references.insert(references.end(), dimg.begin(), dimg.end());
  }
  // The HEVC item keeps the sample's associations (hvcC, ispe...); each overlay takes its 'ispe'.
  Bytes ipmaContent;
  Append32(ipmaContent, static_cast<std::uint32_t>(1 + overlays.size()));
  for (const std::uint8_t byte : {0, 1, 5, 0x81, 0x82, 0x03, 0x84, 0x05}) {
    ipmaContent.push_back(byte);
  }
  for (const std::uint32_t id : overlays) {
    Append16(ipmaContent, id);
    ipmaContent.push_back(1);
    ipmaContent.push_back(0x03);
  }
  Bytes iprpContent(sample.begin() + ipco.from, sample.begin() + ipco.end);
  const Bytes ipma = MakeBox("ipma", ipmaContent, 0);
  iprpContent.insert(iprpContent.end(), ipma.begin(), ipma.end());
  // An overlay of 300 x 200, every input at (0, 0).
  Bytes overlay = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Append16(overlay, 300);
  Append16(overlay, 200);
  overlay.resize(overlay.size() + 4 * fanOut, 0);
  Bytes pitm;
  Append16(pitm, overlays.front());
  const auto build = [&](std::uint32_t tileOffset) {
    Bytes ilocContent = {0x44, 0x00};
    Append16(ilocContent, static_cast<std::uint32_t>(1 + overlays.size()));
    const auto extent = [&](std::uint32_t id, std::uint32_t method, std::uint32_t offset,
                            std::uint32_t length) {
      Append16(ilocContent, id);
      Append16(ilocContent, method);
      Append16(ilocContent, 0);
      Append16(ilocContent, 1);
      Append32(ilocContent, offset);
      Append32(ilocContent, length);
    };
    extent(1, 0, tileOffset, static_cast<std::uint32_t>(tile.size()));
    for (const std::uint32_t id : overlays) {
      extent(id, 1, 0, static_cast<std::uint32_t>(overlay.size()));
    }
    Bytes metaContent(sample.begin() + hdlr.from, sample.begin() + hdlr.end);
    for (const Bytes& box : {MakeBox("pitm", pitm, 0), MakeBox("iinf", iinfContent, 0),
                             MakeBox("iref", references, 0), MakeBox("iprp", iprpContent),
                             MakeBox("iloc", ilocContent, 1), MakeBox("idat", overlay)}) {
      metaContent.insert(metaContent.end(), box.begin(), box.end());
    }
    return MakeBox("meta", metaContent, 0);
  };
  (void)mdat;
  const Bytes ftyp(sample.begin(), sample.begin() + 24);
  const std::size_t metaSize = build(0).size();
  Bytes file = ftyp;
  const Bytes meta = build(static_cast<std::uint32_t>(ftyp.size() + metaSize + 8));
  file.insert(file.end(), meta.begin(), meta.end());
  const Bytes media = MakeBox("mdat", tile);
  file.insert(file.end(), media.begin(), media.end());
  return file;
}

// The samples' properties, by their place among those of their type in 'ipco'.
std::function<void(Bytes&)> SetIspe(int nth, std::uint32_t width, std::uint32_t height) {
  return [=](Bytes& file) {
    const Box ispe = Find(file, kIpco, "ispe", nth);
    Write32(file, ispe.content + 4, width);
    Write32(file, ispe.content + 8, height);
  };
}

// 'irot' counts quarter turns anticlockwise.
void TurnQuarter(Bytes& file) {
  file[Find(file, kIpco, "irot").content] = 1;
}

// IMG_3578's grid lies in 'idat': version, flags, rows - 1, columns - 1, width and height.
std::function<void(Bytes&)> SetGrid(int rows, int columns, std::uint32_t width,
                                    std::uint32_t height) {
  return [=](Bytes& file) {
    const std::size_t grid = Find(file, {"meta"}, "idat").content;
    file[grid + 2] = static_cast<std::uint8_t>(rows - 1);
    file[grid + 3] = static_cast<std::uint8_t>(columns - 1);
    Write16(file, grid + 4, width);
    Write16(file, grid + 6, height);
  };
}

// IMG_3578's grid and thumbnail share one 'irot' (property 5); the thumbnail's association with it
// is pointed at its 'colr' (property 1) instead, so that a turn reaches the grid alone.
void UnturnThumbnail(Bytes& file) {
  const Box ipma = Find(file, {"meta", "iprp"}, "ipma");
  std::size_t at = ipma.content + 8;  // version 0, flags 0: 16-bit ids, 8-bit associations
  for (std::uint32_t entries = Read32(file, ipma.content + 4); entries > 0; --entries) {
    const std::uint32_t id = std::uint32_t{file[at]} << 8 | file[at + 1];
    const int count = file[at + 2];
    for (int i = 0; i < count; ++i) {
      std::uint8_t& association = file[at + 3 + i];
      if (id == 50 && (association & 0x7f) == 5) {
        association = static_cast<std::uint8_t>((association & 0x80) | 1);
      }
    }
    at += 3 + count;
  }
}

// IMG_3578 with a grid of 63 x 47 tiles making 32000 x 24000, each reference repeating one of the
// 48 real tiles: boxes that hold together, for a picture far beyond the decode budget. The 'meta'
// box, grown by the new references, moves to the end of the file and its old place becomes a
// 'free' box, so that no location in 'mdat' moves.
void GrowGrid(Bytes& file) {
  constexpr int kRows = 47;
  constexpr int kColumns = 63;
  const Box meta = Find(file, {}, "meta");
  Bytes moved(file.begin() + meta.from, file.begin() + meta.end);
  const Box dimg = Find(moved, {"meta", "iref"}, "dimg");
  const Box iref = Find(moved, {"meta"}, "iref");
  const std::size_t count = dimg.content + 2;  // version 0: a 16-bit from_item_ID first
  const std::size_t tiles = std::uint32_t{moved[count]} << 8 | moved[count + 1];
  Bytes references;
  for (std::size_t i = tiles; i < kRows * kColumns; ++i) {
    const std::size_t tile = count + 2 + 2 * (i % tiles);
    references.push_back(moved[tile]);
    references.push_back(moved[tile + 1]);
  }
  moved.insert(moved.begin() + dimg.end, references.begin(), references.end());
  Write16(moved, count, kRows * kColumns);
  const auto grow = [&](std::size_t at) {
    Write32(moved, at, Read32(moved, at) + static_cast<std::uint32_t>(references.size()));
  };
  grow(dimg.from);
  grow(iref.from);
  grow(0);
  SetGrid(kRows, kColumns, 32000, 24000)(moved);
  SetIspe(1, 32000, 24000)(moved);
  std::memcpy(&file[meta.from + 4], "free", 4);
  file.insert(file.end(), moved.begin(), moved.end());
}

// A 96 x 64 picture whose alpha falls from left to right, encoded by libheif itself (x265 or aom),
// which writes the alpha as an auxiliary image.
std::function<void(Bytes&)> EncodedWithAlpha(heif_compression_format format) {
  return [format](Bytes& file) {
    constexpr int kWidth = 96;
    constexpr int kHeight = 64;
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                        heif_context_free);
    heif_encoder* encoder = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(context.get(), format, &encoder).code,
              heif_error_Ok);
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> held(encoder,
                                                                        heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* picture = nullptr;
    ASSERT_EQ(heif_image_create(kWidth, kHeight, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                                &picture)
                  .code,
              heif_error_Ok);
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(picture, heif_image_release);
    ASSERT_EQ(heif_image_add_plane(picture, heif_channel_interleaved, kWidth, kHeight, 8).code,
              heif_error_Ok);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t* pixel = plane + y * stride + 4 * x;
        pixel[0] = static_cast<std::uint8_t>(x * 2);
        pixel[1] = static_cast<std::uint8_t>(y * 3);
        pixel[2] = 160;
        pixel[3] = static_cast<std::uint8_t>(255 - x * 2);
      }
    }
    ASSERT_EQ(heif_context_encode_image(context.get(), picture, encoder, nullptr, nullptr).code,
              heif_error_Ok);
    heif_writer writer{1, [](heif_context*, const void* data, std::size_t size, void* out) {
                         const auto* bytes = static_cast<const std::uint8_t*>(data);
                         static_cast<Bytes*>(out)->assign(bytes, bytes + size);
                         return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
                       }};
    ASSERT_EQ(heif_context_write(context.get(), &writer, &file).code, heif_error_Ok);
  };
}

// libheif's own decode of the primary image, or of its first thumbnail, in `chroma`'s layout.
QImage LibheifDecode(const Bytes& file, bool thumbnail,
                     heif_chroma chroma = heif_chroma_interleaved_RGB) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  heif_image_handle* primary = nullptr;
  heif_image_handle* item = nullptr;
  heif_image* image = nullptr;
  heif_item_id id = 0;
  if (heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr)
              .code != heif_error_Ok ||
      heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok) {
    return {};
  }
  if (thumbnail && heif_image_handle_get_list_of_thumbnail_IDs(primary, &id, 1) == 1 &&
      heif_image_handle_get_thumbnail(primary, id, &item).code != heif_error_Ok) {
    item = nullptr;
  }
  const heif_image_handle* decoded = thumbnail ? item : primary;
  QImage result;
  if (decoded != nullptr &&
      heif_decode_image(decoded, &image, heif_colorspace_RGB, chroma, nullptr).code ==
          heif_error_Ok) {
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    result = QImage(plane, heif_image_get_primary_width(image),
                    heif_image_get_primary_height(image), stride,
                    chroma == heif_chroma_interleaved_RGB ? QImage::Format_RGB888
                                                          : QImage::Format_RGBA8888)
                 .copy();
    heif_image_release(image);
  }
  heif_image_handle_release(item);
  heif_image_handle_release(primary);
  return result;
}

double MeanDifference(const QImage& a, const QImage& b) {
  const QImage left = a.convertToFormat(QImage::Format_RGB888);
  const QImage right = b.convertToFormat(QImage::Format_RGB888);
  std::uint64_t sum = 0;
  for (int y = 0; y < left.height(); ++y) {
    for (int x = 0; x < left.width() * 3; ++x) {
      sum += std::abs(left.constScanLine(y)[x] - right.constScanLine(y)[x]);
    }
  }
  return static_cast<double>(sum) / (3.0 * left.width() * left.height());
}

struct DecodeRow {
  const char* name;
  const char* sample;                // none: `edit` makes the file
  std::function<void(Bytes&)> edit;  // none: the sample as it is
  QSize needed;
  QSize shown;     // what ReadHeifSize gives
  bool thumbnail;  // the thumbnail serves rather than the primary image
  QSize decoded;
  bool primaryDecoded = true;  // false: the primary image is beyond any decode
  bool alpha = false;
};

void PrintTo(const DecodeRow& row, std::ostream* out) {
  *out << row.name;
}

class DecodingAHeif : public testing::TestWithParam<DecodeRow> {};

TEST_P(DecodingAHeif, GivesLibheifsPixelsOfTheItemThatCoversTheNeededSize) {
  const DecodeRow& row = GetParam();
  Bytes file = row.sample != nullptr ? Sample(row.sample) : Bytes();
  if (row.edit) {
    ASSERT_NO_FATAL_FAILURE(row.edit(file));
  }
  QSize shown;
  const imaging::Status read = imaging::pixels::ReadHeifSize(file, shown);
  ASSERT_TRUE(read.ok()) << read.detail;
  EXPECT_EQ(shown, row.shown);

  QImage out;
  const imaging::Status decoded = imaging::pixels::DecodeHeif(file, row.needed, out);
  ASSERT_TRUE(decoded.ok()) << decoded.detail;
  ASSERT_EQ(out.size(), row.decoded);
  EXPECT_EQ(out.hasAlphaChannel(), row.alpha);

  // Byte for byte what libheif gives for the item, its transformations applied, alpha apart.
  const QImage item = LibheifDecode(file, row.thumbnail);
  ASSERT_EQ(item.size(), row.decoded);
  EXPECT_EQ(out.convertToFormat(QImage::Format_RGB888), item);
  if (row.alpha) {
    EXPECT_EQ(out.convertToFormat(QImage::Format_RGBA8888),
              LibheifDecode(file, false, heif_chroma_interleaved_RGBA));
  }

  // And a thumbnail is the primary image's picture at its size: another encoding of it, so its
  // edges and noise differ (a mean of about 5 for the samples' thumbnails), where another crop,
  // orientation or colour would differ by tens.
  if (row.thumbnail && row.primaryDecoded) {
    const QImage primary =
        LibheifDecode(file, false)
            .scaled(row.decoded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LE(MeanDifference(out, primary), 8.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, DecodingAHeif,
    testing::Values(
        DecodeRow{"stonehenge", "Stonehenge.heic", {}, {289, 193}, {300, 200}, false, {300, 200}},
        DecodeRow{"iphoneThumbnailForThePreview",
                  "IMG_3578.heic",
                  {},
                  {289, 217},
                  {4032, 3024},
                  true,
                  {320, 240}},
        DecodeRow{"iphoneThumbnailJustLargeEnough",
                  "IMG_3578.heic",
                  {},
                  {320, 240},
                  {4032, 3024},
                  true,
                  {320, 240}},
        DecodeRow{"iphoneGridOneRowBeyondTheThumbnail",
                  "IMG_3578.heic",
                  {},
                  {320, 241},
                  {4032, 3024},
                  false,
                  {4032, 3024}},
        DecodeRow{"heifThumbnail", "heic.heic", {}, {289, 193}, {1280, 854}, true, {320, 212}},
        DecodeRow{"heifPrimaryBeyondTheThumbnail",
                  "heic.heic",
                  {},
                  {321, 213},
                  {1280, 854},
                  false,
                  {1280, 854}},
        DecodeRow{"avifSmallerThanNeeded",
                  "avif_exif_xmp.avif",
                  {},
                  {289, 289},
                  {120, 120},
                  false,
                  {120, 120}},
        DecodeRow{"turnedHeic",
                  "Stonehenge.heic",
                  TurnQuarter,
                  {193, 289},
                  {200, 300},
                  false,
                  {200, 300}},
        DecodeRow{"turnedIphoneThumbnail",
                  "IMG_3578.heic",
                  TurnQuarter,
                  {217, 289},
                  {3024, 4032},
                  true,
                  {240, 320}},
        DecodeRow{"turnedIphoneGrid",
                  "IMG_3578.heic",
                  TurnQuarter,
                  {241, 320},
                  {3024, 4032},
                  false,
                  {3024, 4032}},
        DecodeRow{"thumbnailInTheOtherOrientation",
                  "IMG_3578.heic",
                  [](Bytes& file) {
                    UnturnThumbnail(file);
                    TurnQuarter(file);
                  },
                  {180, 240},  // which the 320 x 240 thumbnail would cover, lying on its side
                  {3024, 4032},
                  false,
                  {3024, 4032}},
        DecodeRow{"thumbnailClaimingMoreThanThePrimary",
                  "IMG_3578.heic",
                  SetIspe(2, 30000, 22500),
                  {289, 217},
                  {4032, 3024},
                  false,
                  {4032, 3024}},
        DecodeRow{"thumbnailOfAPrimaryBeyondTheBudget",
                  "IMG_3578.heic",
                  GrowGrid,
                  {289, 217},
                  {32000, 24000},
                  true,
                  {320, 240},
                  false},
        DecodeRow{"heicWithAlpha",
                  nullptr,
                  EncodedWithAlpha(heif_compression_HEVC),
                  {96, 64},
                  {96, 64},
                  false,
                  {96, 64},
                  true,
                  true},
        DecodeRow{"avifWithAlpha",
                  nullptr,
                  EncodedWithAlpha(heif_compression_AV1),
                  {96, 64},
                  {96, 64},
                  false,
                  {96, 64},
                  true,
                  true}),
    [](const testing::TestParamInfo<DecodeRow>& info) { return std::string(info.param.name); });

struct RefusalRow {
  const char* name;
  const char* sample;  // none: `edit` makes the file
  std::function<void(Bytes&)> edit;
  QSize needed;
  StatusCode code;
  Problem problem;
  const char* reason;  // a part of the detail
  bool sizeRead;       // the boxes hold together: only the decode refuses it
};

void PrintTo(const RefusalRow& row, std::ostream* out) {
  *out << row.name;
}

class RefusingAHeif : public testing::TestWithParam<RefusalRow> {};

TEST_P(RefusingAHeif, BeforeAnythingIsDecoded) {
  const RefusalRow& row = GetParam();
  Bytes file = row.sample != nullptr ? Sample(row.sample) : Bytes();
  if (row.edit) {
    ASSERT_NO_FATAL_FAILURE(row.edit(file));
  }
  const auto start = std::chrono::steady_clock::now();
  QSize shown(-7, -7);
  const imaging::Status read = imaging::pixels::ReadHeifSize(file, shown);
  QImage out(1, 1, QImage::Format_RGB32);
  const imaging::Status decoded = imaging::pixels::DecodeHeif(file, row.needed, out);
  // A decode of what these files claim takes seconds and gigabytes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  EXPECT_EQ(read.ok(), row.sizeRead) << read.detail;
  if (!row.sizeRead) {
    EXPECT_EQ(shown, QSize(-7, -7));
    EXPECT_EQ(read.detail, decoded.detail);
  }
  EXPECT_EQ(decoded.code, row.code) << imaging::StatusName(decoded.code);
  EXPECT_EQ(decoded.problem, row.problem);
  EXPECT_NE(decoded.detail.find(row.reason), std::string::npos) << decoded.detail;
  EXPECT_EQ(out.size(), QSize(1, 1));
}

INSTANTIATE_TEST_SUITE_P(
    HostileBoxes, RefusingAHeif,
    testing::Values(RefusalRow{"overlaysNamingOneAnotherManyTimes",
                               nullptr,
                               [](Bytes& file) { file = OverlayFanOut(2, 65535); },
                               {289, 193},
                               StatusCode::Damaged,
                               Problem::HeaderAbsurd,
                               "name their inputs more than",
                               false},
                    RefusalRow{"ispeBeyondLibheifsSideLimit",
                               "Stonehenge.heic",
                               SetIspe(0, 60000, 60000),
                               {289, 193},
                               StatusCode::TooLarge,
                               Problem::None,
                               "exceeds the maximum image size",
                               false},
                    RefusalRow{"gridBeyondTheDecodeBudget",
                               "IMG_3578.heic",
                               GrowGrid,
                               {321, 241},
                               StatusCode::TooLarge,
                               Problem::DecodeBomb,
                               "32000 x 24000 pixels need",
                               true},
                    RefusalRow{"ispeSmallerThanTheStream",
                               "Stonehenge.heic",
                               SetIspe(0, 30, 20),
                               {289, 193},
                               StatusCode::Damaged,
                               Problem::HeaderAbsurd,
                               "codes 300 x 200, its 'ispe' says 30 x 20",
                               false},
                    RefusalRow{"ispeLargerThanTheStream",
                               "Stonehenge.heic",
                               SetIspe(0, 20000, 20000),
                               {289, 193},
                               StatusCode::Damaged,
                               Problem::HeaderAbsurd,
                               "codes 300 x 200, its 'ispe' says 20000 x 20000",
                               false},
                    RefusalRow{"avifIspeSmallerThanTheStream",
                               "avif_exif_xmp.avif",
                               SetIspe(0, 12, 12),
                               {289, 289},
                               StatusCode::Damaged,
                               Problem::HeaderAbsurd,
                               "codes 120 x 120, its 'ispe' says 12 x 12",
                               false},
                    RefusalRow{"gridOfMoreTilesThanItNames",
                               "IMG_3578.heic",
                               SetGrid(8, 8, 4032, 3024),
                               {321, 241},
                               StatusCode::Damaged,
                               Problem::HeaderAbsurd,
                               "has 8 x 8 tiles, its references name 48",
                               false},
                    RefusalRow{"gridOfFewerTilesThanItNames",
                               "IMG_3578.heic",
                               SetGrid(1, 1, 4032, 3024),
                               {321, 241},
                               StatusCode::Damaged,
                               Problem::HeaderAbsurd,
                               "has 1 x 1 tiles, its references name 48",
                               false},
                    RefusalRow{"gridCanvasBeyondItsIspe",
                               "IMG_3578.heic",
                               SetGrid(6, 8, 30000, 30000),
                               {321, 241},
                               StatusCode::Damaged,
                               Problem::HeaderAbsurd,
                               "makes 30000 x 30000, its 'ispe' says 4032 x 3024",
                               false},
                    RefusalRow{"gridLargerThanItsTilesMake",
                               "IMG_3578.heic",
                               [](Bytes& file) {
                                 SetGrid(6, 8, 8000, 6000)(file);
                                 SetIspe(1, 8000, 6000)(file);
                               },
                               {321, 241},
                               StatusCode::Damaged,
                               Problem::HeaderAbsurd,
                               "8 x 6 tiles of 512 x 512 cannot make 8000 x 6000",
                               false},
                    RefusalRow{"tileIspeSmallerThanItsStream",
                               "IMG_3578.heic",
                               SetIspe(0, 64, 64),
                               {321, 241},
                               StatusCode::Damaged,
                               Problem::HeaderAbsurd,
                               "codes 512 x 512, its 'ispe' says 64 x 64",
                               false},
                    RefusalRow{"tileIspeLargerThanItsStream",
                               "IMG_3578.heic",
                               SetIspe(0, 30000, 30000),
                               {321, 241},
                               StatusCode::Damaged,
                               Problem::HeaderAbsurd,
                               "codes 512 x 512, its 'ispe' says 30000 x 30000",
                               false},
                    RefusalRow{"thumbnailIspeSmallerThanItsStream",
                               "IMG_3578.heic",
                               SetIspe(2, 100, 75),
                               {80, 60},
                               StatusCode::Damaged,
                               Problem::HeaderAbsurd,
                               "codes 320 x 240, its 'ispe' says 100 x 75",
                               true},
                    RefusalRow{"alphaIspeSmallerThanItsStream",
                               nullptr,
                               [](Bytes& file) {
                                 EncodedWithAlpha(heif_compression_HEVC)(file);
                                 SetIspe(1, 48, 32)(file);  // the alpha image's
                               },
                               {96, 64},
                               StatusCode::Damaged,
                               Problem::HeaderAbsurd,
                               "codes 96 x 64, its 'ispe' says 48 x 32",
                               false},
                    RefusalRow{"cutShort",
                               "IMG_3578.heic",
                               [](Bytes& file) { file.resize(file.size() / 2); },
                               {321, 241},
                               StatusCode::Damaged,
                               Problem::None,
                               "references data outside of file bounds",
                               false},
                    RefusalRow{"noHeifAtAll",
                               "Reagan.tiff",
                               {},
                               {289, 193},
                               StatusCode::Damaged,
                               Problem::None,
                               "libheif: ",
                               false}),
    [](const testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

}  // namespace
