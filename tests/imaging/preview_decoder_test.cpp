// SPDX-License-Identifier: GPL-2.0-or-later
// The 1/8-scale preview decoder against Qt's JPEG reader at the same scaled size: the same bytes,
// or a refusal where the table allows one; and the window's preview of each camera sample drawn
// the same with and without it.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "hostile_files.h"
#include "imaging/imaging.h"
#include "imaging/preview/preview_decoder.h"
#include "imaging/preview/task_pool.h"
#include "jpeg_variants.h"
#include "pictures.h"

namespace {

using imaging::detail::DecodePreview;
using imaging::detail::PreviewDecoderScope;
using support::JpegCoding;
using support::Progression;

// Saturated noise over gradients: large chroma AC coefficients, and colours that clamp.
QImage Colourful(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  std::minstd_rand noise(7);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int n = static_cast<int>(noise() % 160);
      line[x] = qRgb((x * 3 + n) & 255, (y * 5 + ((x / 3) % 2) * 200) & 255,
                     ((x ^ y) + n * ((y / 4) % 2)) & 255);
    }
  }
  return image;
}

// Flat 8 x 8 blocks of every Cb and Cr pair, with varied Y, taken as raw YCbCr at quality 100:
// each block's DC is its value, so the colour conversion is met for every chroma pair.
// A 23 x 17 progressive grey file with restarts every 3 MCUs: its DC scan, then one AC scan of
// coefficients 10 to 63 only. libjpeg's own writer never makes one (it sends every coefficient).
QByteArray GreyWithoutFirstAcBands() {
  return QByteArray::fromBase64(
      "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYIDAoMDAsKCwsNDhIQDQ4RDgsL"
      "EBYQERMUFRUVDA8XGBYUGBIUFRT/wgALCAARABcBAREA/8QAFwABAAMAAAAAAAAAAAAAAAAAAAcICf/dAAQAA//aAAgB"
      "AQAAAACmx//Qnc//0dKz/8QAFhABAQEAAAAAAAAAAAAAAAAAAKIQ/9oACAEBAAo/AJSl/9CUpf/R3//Z");
}

QByteArray ColourSweep() {
  QImage ycc(2048, 2048, QImage::Format_RGB32);
  for (int y = 0; y < ycc.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(ycc.scanLine(y));
    for (int x = 0; x < ycc.width(); ++x) {
      const int cb = x / 8;
      const int cr = y / 8;
      line[x] = qRgb((cb * 7 + cr * 13) & 255, cb, cr);
    }
  }
  return support::EncodeJpeg(ycc, {.lumaH = 1, .lumaV = 1, .quality = 100, .rawYcc = true});
}

QByteArray File(const QString& name) {
  QFile file(QStringLiteral(PP_TEST_DATA) + "/samples/" + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  return file.readAll();
}

QSize EighthOf(QSize size) {
  return QSize(size.width() / 8, size.height() / 8);
}

QSize StoredSize(const QByteArray& jpeg) {
  QBuffer buffer;
  buffer.setData(jpeg);
  buffer.open(QIODevice::ReadOnly);
  return QImageReader(&buffer, "jpeg").size();
}

// What the open path decodes at 1/8 through Qt's reader.
QImage ReaderAtEighth(const QByteArray& jpeg, QSize scaled) {
  QBuffer buffer;
  buffer.setData(jpeg);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "jpeg");
  reader.setAutoTransform(false);
  reader.setScaledSize(scaled);
  return reader.read();
}

::testing::AssertionResult SameBytes(const QImage& expected, const QImage& actual) {
  if (expected.format() != actual.format() || expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << "format " << expected.format() << " vs " << actual.format() << ", size "
           << expected.width() << "x" << expected.height() << " vs " << actual.width() << "x"
           << actual.height();
  }
  const auto rowBytes = static_cast<std::size_t>(expected.width() * expected.depth() / 8);
  for (int y = 0; y < expected.height(); ++y) {
    if (std::memcmp(expected.constScanLine(y), actual.constScanLine(y), rowBytes) != 0) {
      for (std::size_t i = 0; i < rowBytes; ++i) {
        if (expected.constScanLine(y)[i] != actual.constScanLine(y)[i]) {
          return ::testing::AssertionFailure()
                 << "row " << y << " byte " << i << ": " << int(expected.constScanLine(y)[i])
                 << " vs " << int(actual.constScanLine(y)[i]);
        }
      }
    }
  }
  if (expected.dotsPerMeterX() != actual.dotsPerMeterX() ||
      expected.dotsPerMeterY() != actual.dotsPerMeterY()) {
    return ::testing::AssertionFailure() << "density differs";
  }
  return ::testing::AssertionSuccess();
}

struct Row {
  std::string name;
  std::function<QByteArray()> make;
  // Null: the decoder must answer. Otherwise why the file may take the general decoder.
  const char* fallback = nullptr;
};

JpegCoding Sampling(int h, int v) {
  return {.lumaH = h, .lumaV = v};
}

std::vector<Row> Rows() {
  const auto coded = [](QImage picture, JpegCoding coding) {
    return [picture, coding] { return support::EncodeJpeg(picture, coding); };
  };
  const QImage odd = Colourful(301, 203);
  const QImage even = Colourful(320, 240);
  const QImage photo = support::PhotoLike(2000, 1504);
  const QImage large = Colourful(1600, 1200);
  std::vector<Row> rows{
      {"baseline 4:4:4 odd size", coded(odd, Sampling(1, 1))},
      {"baseline 4:2:2 odd size", coded(odd, Sampling(2, 1))},
      {"baseline 4:2:0 odd size", coded(odd, Sampling(2, 2))},
      {"baseline 4:4:0 odd size", coded(odd, Sampling(1, 2))},
      {"baseline grey odd size", coded(odd, {.grey = true})},
      {"baseline 4:2:0 MCU multiple", coded(even, Sampling(2, 2))},
      {"baseline 4:2:0 quality 100", coded(odd, {.quality = 100})},
      {"baseline 4:2:0 quality 10", coded(odd, {.quality = 10})},
      {"restarts every MCU 4:2:0", coded(odd, {.restartMcus = 1})},
      {"restarts every 7 MCUs 4:2:2", coded(odd, {.lumaH = 2, .lumaV = 1, .restartMcus = 7})},
      {"restarts every 5 MCUs grey", coded(odd, {.grey = true, .restartMcus = 5})},
      {"restarts every 9 MCUs 4:4:4", coded(odd, {.lumaH = 1, .lumaV = 1, .restartMcus = 9})},
      {"progressive 4:4:4 successive approximation",
       coded(odd, {.lumaH = 1, .lumaV = 1, .progression = Progression::Simple})},
      {"progressive 4:2:2 successive approximation",
       coded(odd, {.lumaH = 2, .lumaV = 1, .progression = Progression::Simple})},
      {"progressive grey successive approximation",
       coded(odd, {.grey = true, .progression = Progression::Simple})},
      {"progressive 4:4:4 without approximation",
       coded(odd, {.lumaH = 1, .lumaV = 1, .progression = Progression::WithoutApproximation})},
      {"progressive 4:2:2 DC by component",
       coded(odd, {.lumaH = 2, .lumaV = 1, .progression = Progression::SeparateDc})},
      {"progressive grey without approximation",
       coded(odd, {.grey = true, .progression = Progression::WithoutApproximation})},
      {"progressive 4:4:4 with restarts",
       coded(odd, {.lumaH = 1, .lumaV = 1, .restartMcus = 3, .progression = Progression::Simple})},
      // Restarts reset the EOB runs of the chroma AC bands that the 2x2 IDCT reads.
      {"progressive 4:2:0 with restarts",
       coded(odd, {.restartMcus = 2, .progression = Progression::Simple})},
      {"progressive 4:2:0 photo 3 MP", coded(photo, {.progression = Progression::Simple})},
      {"progressive 4:2:0 saturated 1.9 MP", coded(large, {.progression = Progression::Simple})},
      {"progressive 4:2:0 AC never refined", coded(odd, {.progression = Progression::Unrefined}),
       "libjpeg-turbo smooths blocks whose first AC coefficients are inexact"},
      // Found by the differential fuzzer: smoothing reaches a 1x1 IDCT too, where libjpeg-turbo
      // moves the DC itself when a component's first AC coefficients never arrive.
      {"progressive grey without AC 1 to 9 (fuzzed)", GreyWithoutFirstAcBands,
       "libjpeg-turbo smooths blocks whose first AC coefficients are inexact"},
      {"progressive 4:2:0 successive approximation",
       coded(odd, {.progression = Progression::Simple})},
      {"progressive 4:2:0 without approximation",
       coded(odd, {.progression = Progression::WithoutApproximation})},
      {"speculative 4:2:0 photo 3 MP", coded(photo, {.quality = 92})},
      {"speculative 4:2:0 saturated 1.9 MP", coded(large, Sampling(2, 2))},
      {"speculative 4:4:4 saturated 1.9 MP", coded(large, Sampling(1, 1))},
      {"speculative grey photo 3 MP", coded(photo, {.grey = true, .quality = 98})},
      {"restarts 4:2:0 photo 3 MP", coded(photo, {.restartMcus = 125, .quality = 92})},
      {"colour sweep raw YCbCr 4:4:4", ColourSweep},
      {"Qt's writer, 4:2:0", [odd] { return support::Encode(odd, "jpeg", 80); }},
      {"Qt's writer, progressive", [odd] { return support::Encode(odd, "jpeg", 80, true); }},
  };
  for (const char* sample :
       {"Canon_40D.jpg", "Nikon_D70.jpg", "Fujifilm_FinePix_E500.jpg", "Pentax_K10D.jpg"}) {
    rows.push_back({std::string("camera ") + sample, [sample] { return File(sample); }});
  }
  for (const support::NamedFile& file : support::SmallHostileFiles()) {
    if (file.bytes.startsWith("\xff\xd8")) {
      const char* fallback = nullptr;
      if (file.name == "jpeg-claims-65500x65500.jpg") {
        fallback = "its frame claims more pixels than the layer opens, and its scan ends early";
      }
      rows.push_back({"hostile " + file.name, [bytes = file.bytes] { return bytes; }, fallback});
    }
  }
  return rows;
}

TEST(DecodedPreview, GivesTheReadersBytesOrDeclinesWhereAllowed) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    const QByteArray jpeg = row.make();
    const QSize scaled = EighthOf(StoredSize(jpeg));
    if (scaled.isEmpty()) {
      ADD_FAILURE() << "the row's picture is too small for a 1/8 preview";
      continue;
    }
    const QImage expected = ReaderAtEighth(jpeg, scaled);
    // One thread; eight with the default chunks; eight with 256-byte chunks, which makes every
    // sequential row without restarts speculate, mostly from points inside a code; and a chunk
    // for each of 64 threads, many too short to fall into step before the next begins, so that
    // the true decode bridges whole chunks.
    for (auto [threads, chunk] :
         {std::pair{1, 0}, std::pair{8, 0}, std::pair{8, 256}, std::pair{64, 16}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
      const auto preview = DecodePreview(jpeg, scaled, threads, static_cast<std::size_t>(chunk));
      if (preview.image.isNull()) {
        EXPECT_NE(row.fallback, nullptr) << "declined: " << preview.declined;
        continue;
      }
      EXPECT_TRUE(SameBytes(expected, preview.image));
    }
  }
}

TEST(DecodedPreview, DeclinesWhatItDoesNotCover) {
  const QImage odd = Colourful(301, 203);
  const QByteArray jpeg = support::EncodeJpeg(odd, Sampling(2, 2));
  const QSize eighth = EighthOf(odd.size());
  // A quarter-scale request, a truncated scan, a scan whose data breaks off into a marker.
  EXPECT_TRUE(DecodePreview(jpeg, odd.size() / 4).image.isNull());
  EXPECT_TRUE(DecodePreview(jpeg.left(jpeg.size() - 40), eighth).image.isNull());
  QByteArray broken = jpeg;
  broken.replace(broken.size() - 60, 2, "\xff\xd3");
  EXPECT_TRUE(DecodePreview(broken, eighth).image.isNull());
  EXPECT_TRUE(DecodePreview(QByteArray("\xff\xd8\xff\xd9"), eighth).image.isNull());
  // A 16 x 16 progressive file whose interleaved DC scan names its components out of frame
  // order (3, 1, 2), which libjpeg-turbo refuses ("Invalid component ID 2 in SOS").
  const QByteArray outOfOrder = QByteArray::fromBase64(
      "/9j/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxl"
      "Z2P/2wBDARESEhgVGC8aGi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2Nj"
      "Y2P/wgARCAAQABADAREAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAT/xAAWAQEBAQAAAAAAAAAAAAAAAAAAAQX/"
      "2gAMAwEAAhADEAAAAZppAD//2gAMAwEAAwACAAAAENtv/8QAFBABAAAAAAAAAAAAAAAAAAAAIP/aAAgBAQABPwAf/8QA"
      "FBEBAAAAAAAAAAAAAAAAAAAAIP/aAAgBAgEBPwAf/8QAFBEBAAAAAAAAAAAAAAAAAAAAIP/aAAgBAwEBPwAf/9k=");
  ASSERT_EQ(outOfOrder.size(), 341);
  EXPECT_TRUE(QImage::fromData(outOfOrder, "JPEG").isNull()) << "libjpeg-turbo takes it now";
  EXPECT_TRUE(DecodePreview(outOfOrder, QSize(2, 2)).image.isNull());
}

// Scan headers libjpeg-turbo refuses (get_sos, the progression checks of its progressive entropy
// decoder, its Huffman table lookup) or only warns about, over one 16 x 16 picture of three 1 x 1
// components (ids 1, 2, 3), every block a flat grey: 4 MCUs of 3 blocks. Each DC and AC table has
// one 1-bit code, so each block costs one bit a scan (two in a sequential scan), padded with ones.
QByteArray Bytes(std::initializer_list<int> bytes) {
  QByteArray out;
  for (int b : bytes) {
    out += char(b);
  }
  return out;
}

// FF, the marker, a length that counts itself, the payload.
QByteArray Segment(int marker, const QByteArray& payload) {
  const auto length = payload.size() + 2;
  return Bytes({0xff, marker, int(length >> 8), int(length & 0xff)}) + payload;
}

QByteArray Sos(std::initializer_list<int> payload) {
  return Segment(0xda, Bytes(payload));
}

enum class Frame { Sequential, Progressive, None };

QByteArray Picture(Frame frame, const std::vector<QByteArray>& scans) {
  QByteArray jpeg = Bytes({0xff, 0xd8});                     // SOI
  jpeg += Segment(0xdb, Bytes({0x00}) + QByteArray(64, 1));  // 8-bit table 0: all ones
  if (frame != Frame::None) {
    jpeg += Segment(frame == Frame::Progressive ? 0xc2 : 0xc0,  // SOF2 or SOF0
                    Bytes({8,                                   // precision
                           0, 16, 0, 16,                        // height, width
                           3,                                   // components
                           1, 0x11, 0,                          // id 1, 1 x 1, table 0
                           2, 0x11, 0, 3, 0x11, 0}));           // ids 2 and 3 alike
  }
  // DC table 0 and AC table 0: one code of length 1, for DC category 0 and for EOB.
  for (int table : {0x00, 0x10}) {
    jpeg += Segment(0xc4, Bytes({table, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}));
  }
  for (const QByteArray& scan : scans) {
    jpeg += scan;
  }
  return jpeg + Bytes({0xff, 0xd9});  // EOI
}

// A first DC scan of all three components (12 one-bit blocks), and each component's AC band.
const QByteArray kDcScan = Sos({3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0x00}) + Bytes({0x00, 0x0f});
QByteArray AcScan(int id) {
  return Sos({1, id, 0x00, 1, 63, 0x00}) + Bytes({0x0f});  // Ss 1, Se 63; 4 one-bit blocks
}
// The sequential scan: 12 blocks of two bits.
const QByteArray kSequentialScan =
    Sos({3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0x00}) + Bytes({0x00, 0x00, 0x00});

struct ScanCase {
  std::string name;
  Frame frame;
  std::vector<QByteArray> scans;
  bool readerRefuses;  // else libjpeg-turbo decodes it, mostly with a warning
};

std::vector<ScanCase> ScanCases() {
  const QByteArray ac1 = AcScan(1), ac2 = AcScan(2), ac3 = AcScan(3);
  const auto P = Frame::Progressive;
  const auto S = Frame::Sequential;
  return {
      // Ns, then (Cs, Td << 4 | Ta) each; Ss, Se, Ah << 4 | Al; then the entropy-coded data.
      {"component id 4, not in the frame",
       P,
       {Sos({3, 1, 0x00, 2, 0x00, 4, 0x00, 0, 0, 0x00}) + Bytes({0x00, 0x0f}), ac1, ac2, ac3},
       true},
      {"component 1 twice in one scan",
       P,
       {Sos({3, 1, 0x00, 1, 0x00, 3, 0x00, 0, 0, 0x00}) + Bytes({0x00, 0x0f}), ac1, ac2, ac3},
       true},
      {"components 2, 1 out of the frame's order",
       P,
       {Sos({2, 2, 0x00, 1, 0x00, 0, 0, 0x00}) + Bytes({0x00}),
        Sos({1, 3, 0x00, 0, 0, 0x00}) + Bytes({0x0f}), ac1, ac2, ac3},
       true},
      {"five components in a scan",
       P,
       {Sos({5, 1, 0x00, 2, 0x00, 3, 0x00, 1, 0x00, 2, 0x00, 0, 0, 0x00}) + Bytes({0x00, 0x0f}),
        ac1, ac2, ac3},
       true},
      {"no component in a scan", P, {Sos({0, 0, 0, 0x00}), kDcScan, ac1, ac2, ac3}, true},
      {"a length one past its three components",
       P,
       {Sos({3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0x00, 0}) + Bytes({0x00, 0x0f}), ac1, ac2, ac3},
       true},
      {"a length two short of its three components",
       P,
       {Sos({3, 1, 0x00, 2, 0x00, 3, 0x00}) + Bytes({0x00, 0x0f}), ac1, ac2, ac3},
       true},
      {"a DC scan with Se 5",
       P,
       {Sos({3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 5, 0x00}) + Bytes({0x00, 0x0f}), ac1, ac2, ac3},
       true},
      {"an AC scan with Se 64", P, {kDcScan, Sos({1, 1, 0x00, 1, 64, 0x00}) + Bytes({0x0f})}, true},
      {"an AC scan with Ss 10 above Se 5",
       P,
       {kDcScan, Sos({1, 1, 0x00, 10, 5, 0x00}) + Bytes({0x0f}), ac1, ac2, ac3},
       true},
      {"an AC scan of two components",
       P,
       {kDcScan, Sos({2, 1, 0x00, 2, 0x00, 1, 63, 0x00}) + Bytes({0x00}), ac3},
       true},
      {"Al 14",
       P,
       {Sos({3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0x0e}) + Bytes({0x00, 0x0f}), ac1, ac2, ac3},
       true},
      // A first DC scan at Al 1, then a refinement with Ah 1 whose Al is not 0.
      {"a refinement with Al not Ah - 1",
       P,
       {Sos({3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0x01}) + Bytes({0x00, 0x0f}),
        Sos({3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0x11}) + Bytes({0x00, 0x0f}), ac1, ac2, ac3},
       true},
      {"AC table 1, never defined",
       P,
       {kDcScan, Sos({1, 1, 0x01, 1, 63, 0x00}) + Bytes({0x0f}), ac2, ac3},
       true},
      {"AC table 2, never defined",
       P,
       {kDcScan, Sos({1, 1, 0x02, 1, 63, 0x00}) + Bytes({0x0f}), ac2, ac3},
       true},
      {"DC table 3, never defined",
       P,
       {Sos({3, 1, 0x30, 2, 0x00, 3, 0x00, 0, 0, 0x00}) + Bytes({0x00, 0x0f}), ac1, ac2, ac3},
       true},
      {"DC table 5, beyond the four",
       P,
       {Sos({3, 1, 0x50, 2, 0x00, 3, 0x00, 0, 0, 0x00}) + Bytes({0x00, 0x0f}), ac1, ac2, ac3},
       true},
      {"a scan before the frame header", Frame::None, {kSequentialScan}, true},
      {"sequential: DC table 2, never defined",
       S,
       {Sos({3, 1, 0x20, 2, 0x00, 3, 0x00, 0, 63, 0x00}) + Bytes({0x00, 0x00, 0x00})},
       true},
      {"sequential: AC table 3, never defined",
       S,
       {Sos({3, 1, 0x00, 2, 0x03, 3, 0x00, 0, 63, 0x00}) + Bytes({0x00, 0x00, 0x00})},
       true},
      {"sequential: component id 9",
       S,
       {Sos({3, 1, 0x00, 2, 0x00, 9, 0x00, 0, 63, 0x00}) + Bytes({0x00, 0x00, 0x00})},
       true},
      // What libjpeg-turbo only warns about: the preview declines rather than match its guesses.
      {"a DC refinement before any first DC scan",
       P,
       {Sos({3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0x10}) + Bytes({0x0f}), ac1, ac2, ac3},
       false},
      {"an AC scan before the DC scan", P, {ac1, kDcScan, ac2, ac3}, false},
      {"an AC refinement with Ah 2 after Al 0",
       P,
       {kDcScan, ac1, ac2, ac3, Sos({1, 1, 0x00, 1, 63, 0x21}) + Bytes({0x0f})},
       false},
      {"the same AC band sent twice", P, {kDcScan, ac1, ac2, ac3, ac1}, false},
      // libjpeg-turbo's lookup of a scan's ids takes 3 before 2, and decodes in the scan's order.
      {"components 3, 2, read in the scan's order",
       P,
       {Sos({2, 3, 0x00, 2, 0x00, 0, 0, 0x00}) + Bytes({0x00}),
        Sos({1, 1, 0x00, 0, 0, 0x00}) + Bytes({0x0f}), ac1, ac2, ac3},
       false},
      // A sequential decode takes the standard tables for numbers 0 and 1 when none are defined.
      {"sequential: AC table 1, never defined",
       S,
       {Sos({3, 1, 0x01, 2, 0x00, 3, 0x00, 0, 63, 0x00}) + Bytes({0x00, 0x00, 0x00})},
       false},
      {"sequential: Se 62",
       S,
       {Sos({3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 62, 0x00}) + Bytes({0x00, 0x00, 0x00})},
       false},
      {"sequential: Al 1",
       S,
       {Sos({3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0x01}) + Bytes({0x00, 0x00, 0x00})},
       false},
  };
}

TEST(DecodedPreview, DeclinesEveryScanHeaderTheReaderRefusesOrWarnsAbout) {
  // The fixture itself decodes, by both, to the same bytes.
  for (const QByteArray& good :
       {Picture(Frame::Progressive, {kDcScan, AcScan(1), AcScan(2), AcScan(3)}),
        Picture(Frame::Sequential, {kSequentialScan})}) {
    const QImage expected = ReaderAtEighth(good, QSize(2, 2));
    ASSERT_FALSE(expected.isNull());
    const auto preview = DecodePreview(good, QSize(2, 2), 1);
    ASSERT_FALSE(preview.image.isNull()) << preview.declined;
    EXPECT_TRUE(SameBytes(expected, preview.image));
  }
  for (const ScanCase& row : ScanCases()) {
    SCOPED_TRACE(row.name);
    const QByteArray jpeg = Picture(row.frame, row.scans);
    EXPECT_EQ(ReaderAtEighth(jpeg, QSize(2, 2)).isNull(), row.readerRefuses);
    for (auto [threads, chunk] : {std::pair{1, 0}, std::pair{4, 16}}) {
      EXPECT_TRUE(DecodePreview(jpeg, QSize(2, 2), threads, static_cast<std::size_t>(chunk))
                      .image.isNull());
    }
  }
}

// libjpeg-turbo refuses a frame wider or taller than 65,500 however few pixels it has.
TEST(DecodedPreview, DeclinesAFrameWiderThanTheReaderTakes) {
  QByteArray jpeg = Bytes({0xff, 0xd8});                     // SOI
  jpeg += Segment(0xdb, Bytes({0x00}) + QByteArray(64, 1));  // 8-bit table 0: all ones
  jpeg += Segment(0xc0, Bytes({8,                            // precision
                               0, 8, 0xff, 0xdd,             // height 8, width 65,501
                               1, 1, 0x11, 0}));             // one component: id 1, 1 x 1
  for (int table : {0x00, 0x10}) {
    jpeg += Segment(0xc4, Bytes({table, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}));
  }
  jpeg += Sos({1, 1, 0x00, 0, 63, 0x00});
  jpeg += QByteArray(8188 * 2 / 8, 0);  // 8,188 blocks of two bits
  jpeg += Bytes({0xff, 0xd9});
  const QSize eighth(65501 / 8, 1);
  EXPECT_TRUE(ReaderAtEighth(jpeg, eighth).isNull());
  EXPECT_TRUE(DecodePreview(jpeg, eighth, 1).image.isNull());
}

// The decode's worker pool: every task runs once, across task lists of one (run on the calling
// thread before any worker exists) and of many, and the first refusal is the answer.
TEST(DecodedPreview, PoolRunsEachTaskOnceAndReportsARefusal) {
  for (int round = 0; round < 200; ++round) {
    imaging::detail::TaskPool pool(6, 1);
    std::vector<std::atomic<int>> runs(64);
    EXPECT_EQ(pool.Run(1, [&](int i) { return ++runs[static_cast<std::size_t>(i)], nullptr; }),
              nullptr);
    for (int list = 0; list < 3; ++list) {
      EXPECT_EQ(pool.Run(64, [&](int i) { return ++runs[static_cast<std::size_t>(i)], nullptr; }),
                nullptr);
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ASSERT_EQ(runs[i], i == 0 ? 4 : 3) << "task " << i << ", round " << round;
    }
    EXPECT_STREQ(pool.Run(64, [](int i) { return i == 40 ? "refused" : nullptr; }), "refused");
    // A list after a refusal starts afresh, whatever a worker late for the refused one does.
    std::vector<std::atomic<int>> after(64);
    EXPECT_EQ(pool.Run(64, [&](int i) { return ++after[static_cast<std::size_t>(i)], nullptr; }),
              nullptr);
    for (std::size_t i = 0; i < after.size(); ++i) {
      ASSERT_EQ(after[i], 1) << "task " << i << " after a refusal, round " << round;
    }
  }
}

// The window's preview, drawn as the open command draws it, with and without the decoder.
TEST(DecodedPreview, LeavesEachCameraSamplesDrawnPreviewUnchanged) {
  for (const char* sample :
       {"Canon_40D.jpg", "Nikon_D70.jpg", "Fujifilm_FinePix_E500.jpg", "Pentax_K10D.jpg"}) {
    SCOPED_TRACE(sample);
    const auto draw = [&](int threads) {
      PreviewDecoderScope scope(threads);
      const QString path = QStringLiteral(PP_TEST_DATA) + "/samples/" + sample;
      TGPBitmap picture(path.toStdU16String());
      EXPECT_TRUE(picture.GetLastStatus().ok());
      const int width = 289;
      const int height = static_cast<int>(
          std::lround(289.0 * picture.GetHeight() / std::max(1u, picture.GetWidth())));
      QImage surface(width, std::max(height, 1), QImage::Format_RGB32);
      surface.fill(Qt::white);
      EXPECT_TRUE(TGPGraphics(surface).DrawImage(picture, 0, 0, width, height).ok());
      return surface;
    };
    const QImage before = draw(PreviewDecoderScope::kGeneralDecoder);
    EXPECT_TRUE(SameBytes(before, draw(1)));
    EXPECT_TRUE(SameBytes(before, draw(0)));
  }
}

}  // namespace
