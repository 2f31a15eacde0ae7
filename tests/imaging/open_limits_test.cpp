// SPDX-License-Identifier: GPL-2.0-or-later
// What an open refuses before it decodes pixels (a decode past the memory budget, a decompression
// bomb, data cut before its pixels end, a BMP header no picture can have) and what it must still
// open; and 16-bit PNGs decoded at 8 bits a channel.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <functional>
#include <optional>
#include <string>

#include "hostile_files.h"
#include "in_memory.h"
#include "pictures.h"

using imaging::Problem;
using imaging::StatusCode;
using support::AppendBigEndian;
using support::Crc32;
using support::Encode;
using support::Pattern;

namespace {

void PutLe(QByteArray& bytes, qsizetype at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) {
    bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

QByteArray PngChunk(const char* type, const QByteArray& data) {
  QByteArray chunk;
  AppendBigEndian(chunk, static_cast<std::uint32_t>(data.size()));
  const QByteArray typed = QByteArray(type) + data;
  chunk.append(typed);
  AppendBigEndian(chunk, Crc32(typed));
  return chunk;
}

// A PNG header claiming the size and depth, a little pixel data and `padding` bytes of a private
// chunk: the file's size without the pixels to fill it.
QByteArray PngClaiming(std::uint32_t width, std::uint32_t height, int depth, int colourType,
                       qsizetype padding = 0) {
  QByteArray ihdr;
  AppendBigEndian(ihdr, width);
  AppendBigEndian(ihdr, height);
  ihdr.append(static_cast<char>(depth));
  ihdr.append(static_cast<char>(colourType));
  ihdr.append("\0\0\0", 3);
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  png.append(PngChunk("IHDR", ihdr));
  if (padding > 0) {
    png.append(PngChunk("prVt", QByteArray(padding, '\0')));
  }
  png.append(PngChunk("IDAT", QByteArray("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)));
  png.append(PngChunk("IEND", {}));
  return png;
}

// 14 + 12 bytes of OS/2 headers and 12 of pixels.
QByteArray Os2BmpClaiming(std::uint16_t width, std::uint16_t height) {
  QByteArray bmp(38, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  PutLe(bmp, 2, 38, 4);
  PutLe(bmp, 10, 26, 4);
  PutLe(bmp, 14, 12, 4);
  PutLe(bmp, 18, width, 2);
  PutLe(bmp, 20, height, 2);
  PutLe(bmp, 22, 1, 2);
  PutLe(bmp, 24, 24, 2);
  return bmp;
}

QByteArray JpegWriting(const QImage& image, bool progressive) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setProgressiveScanWrite(progressive);
  writer.write(image);
  return bytes;
}

// A small JPEG whose frame header claims the size; its scans stay those of 16 x 16 pixels.
QByteArray JpegClaiming(int width, int height, bool progressive) {
  QByteArray jpeg = JpegWriting(Pattern(16, 16), progressive);
  const qsizetype sof = jpeg.indexOf(progressive ? "\xff\xc2" : "\xff\xc0", 2);
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xff);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 0xff);
  return jpeg;
}

// A 4-colour GIF by hand (Qt does not write GIF): 3-bit LZW codes with a clear code every two
// pixels, so that the table never grows.
QByteArray Gif(int width, int height) {
  QByteArray gif("GIF89a");
  const auto u16 = [&](int v) {
    gif.append(static_cast<char>(v & 0xff));
    gif.append(static_cast<char>(v >> 8));
  };
  u16(width);
  u16(height);
  gif.append("\xf1\x00\x00", 3);
  gif.append("\xff\xff\xff\xdc\x00\x00\x00\xc8\x00\x00\x00\xdc", 12);
  gif.append('\x2c');
  u16(0);
  u16(0);
  u16(width);
  u16(height);
  gif.append('\x00');
  gif.append('\x02');
  QByteArray data;
  std::uint32_t bits = 0;
  int count = 0;
  const auto put = [&](int code) {
    bits |= static_cast<std::uint32_t>(code) << count;
    for (count += 3; count >= 8; count -= 8) {
      data.append(static_cast<char>(bits & 0xff));
      bits >>= 8;
    }
  };
  for (int i = 0; i < width * height; ++i) {
    if (i % 2 == 0) {
      put(4);
    }
    put((i % width) * 4 / width);
  }
  put(5);
  if (count > 0) {
    data.append(static_cast<char>(bits & 0xff));
  }
  for (qsizetype at = 0; at < data.size(); at += 255) {
    const QByteArray block = data.mid(at, 255);
    gif.append(static_cast<char>(block.size()));
    gif.append(block);
  }
  gif.append('\x00');
  gif.append('\x3b');
  return gif;
}

QByteArray CutAt(const QByteArray& whole, double share) {
  return whole.left(static_cast<qsizetype>(static_cast<double>(whole.size()) * share));
}

// Qt's 24-bit BMP (40-byte info header) with one field set.
QByteArray BmpWith(qsizetype at, std::uint32_t value, int size,
                   QImage::Format format = QImage::Format_RGB32) {
  QByteArray bmp = Encode(Pattern(47, 33).convertToFormat(format), "bmp");
  PutLe(bmp, at, value, size);
  return bmp;
}

// The growth of the peak resident size over `run`, in KiB; none where the system cannot reset it.
std::optional<long> PeakGrowthKiB(const std::function<void()>& run) {
  const auto field = [](const char* name) -> long {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
      return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith(name)) {
        return line.mid(static_cast<qsizetype>(std::strlen(name))).trimmed().split(' ')[0].toLong();
      }
    }
    return -1;
  };
  QFile clear("/proc/self/clear_refs");
  if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
    return std::nullopt;
  }
  clear.close();
  const long before = field("VmRSS:");
  run();
  const long peak = field("VmHWM:");
  if (before < 0 || peak < 0) {
    return std::nullopt;
  }
  return peak - before;
}

struct LimitCase {
  const char* name;
  std::function<QByteArray()> make;
  StatusCode code;
  Problem problem;
  const char* subject = nullptr;  // checked where given
  const char* figure = nullptr;
};

class AnOpenWithinLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(AnOpenWithinLimits, refusesOrOpensAsItsHeaderCalls) {
  const LimitCase& row = GetParam();
  const QByteArray bytes = row.make();
  std::unique_ptr<TGPBitmap> picture;
  const std::optional<long> grewKiB = PeakGrowthKiB([&] { picture = support::Open(bytes); });
  const imaging::Status status = picture->GetLastStatus();
  EXPECT_EQ(status.code, row.code) << status.detail;
  EXPECT_EQ(status.problem, row.problem) << status.detail;
  if (row.subject) {
    EXPECT_EQ(status.subject, row.subject) << status.detail;
  }
  if (row.figure) {
    EXPECT_EQ(status.figure, row.figure) << status.detail;
  }
  if (status.ok()) {
    return;
  }
  EXPECT_FALSE(status.detail.empty());
  EXPECT_EQ(picture->GetWidth(), 0u);
  // Refused from the header: nothing near the picture's size was ever touched.
  if (grewKiB) {
    EXPECT_LT(*grewKiB, 64 * 1024) << "KiB of peak resident growth";
  }
}

// Header offsets in a BMP with a 40-byte info header.
constexpr qsizetype kOffBits = 10, kInfoSize = 14, kWidth = 18, kHeight = 22, kPlanes = 26,
                    kBitCount = 28, kCompression = 30, kClrUsed = 46;

INSTANTIATE_TEST_SUITE_P(
    All, AnOpenWithinLimits,
    ::testing::Values(
        // 1 GiB of RGB32 from 38 bytes: within the budget, but 28 million times the file.
        LimitCase{"Os2Bmp16384In38Bytes", [] { return Os2BmpClaiming(16384, 16384); },
                  StatusCode::TooLarge, Problem::DecodeBomb, "16384 x 16384", "28256364"},
        // 16-bit RGBA at 8 bits: ARGB32 and its flattened RGB32 copy, 2 GiB, in a file large
        // enough not to be a bomb.
        LimitCase{"Png16BitRgbaOverBudget",
                  [] { return PngClaiming(16384, 16384, 16, 6, qsizetype{40} << 20); },
                  StatusCode::TooLarge, Problem::OverMemoryBudget, "16384 x 16384", "2048"},
        LimitCase{"Png16BitRgbaInAFewBytes", [] { return PngClaiming(16384, 16384, 16, 6); },
                  StatusCode::TooLarge, Problem::DecodeBomb, "16384 x 16384"},
        // 1.07 GiB at 16 bits a channel, 549 MiB at 8.
        LimitCase{"Png16BitRgbFitsAt8Bits",
                  [] { return PngClaiming(12000, 12000, 16, 2, qsizetype{9} << 20); },
                  StatusCode::Ok, Problem::None},
        // 768 MiB of coefficients (4:2:0) and 1 GiB of output from under a kilobyte.
        LimitCase{"ProgressiveJpegClaiming16384", [] { return JpegClaiming(16384, 16384, true); },
                  StatusCode::TooLarge, Problem::DecodeBomb, "16384 x 16384"},
        // A 24 MP camera's picture needs 96 MB, progressive 168 MB: both under the bomb floor.
        LimitCase{"CameraJpeg6000x4000", [] { return JpegClaiming(6000, 4000, false); },
                  StatusCode::Ok, Problem::None},
        LimitCase{"ProgressiveCameraJpeg6000x4000", [] { return JpegClaiming(6000, 4000, true); },
                  StatusCode::Ok, Problem::None},

        LimitCase{"BmpCut", [] { return CutAt(Encode(Pattern(301, 203), "bmp"), 0.6); },
                  StatusCode::Damaged, Problem::PixelsCut, "BMP"},
        LimitCase{"BmpCutByARow", [] { return CutAt(Encode(Pattern(301, 203), "bmp"), 0.999); },
                  StatusCode::Damaged, Problem::PixelsCut, "BMP"},
        LimitCase{"PngCut", [] { return CutAt(Encode(Pattern(301, 203), "png"), 0.6); },
                  StatusCode::Damaged, Problem::PixelsCut, "PNG"},
        LimitCase{"PngWithoutIend",
                  [] {
                    const QByteArray png = Encode(Pattern(301, 203), "png");
                    return png.left(png.size() - 12);
                  },
                  StatusCode::Damaged, Problem::PixelsCut, "PNG"},
        LimitCase{"GifCut", [] { return CutAt(Gif(61, 40), 0.6); }, StatusCode::Damaged,
                  Problem::PixelsCut, "GIF"},
        // Sub-blocks whole, but the codes run out without an end code.
        LimitCase{"GifCodesCut",
                  [] {
                    QByteArray gif = Gif(61, 40);
                    const qsizetype lastBlock = gif.size() - 2 - 256;
                    gif[lastBlock] = 0;  // the last full sub-block ends the data
                    return gif.left(lastBlock + 1) + QByteArray("\x3b", 1);
                  },
                  StatusCode::Damaged, Problem::PixelsCut, "GIF"},
        LimitCase{"BmpWhole", [] { return Encode(Pattern(301, 203), "bmp"); }, StatusCode::Ok,
                  Problem::None},
        LimitCase{"GifWhole", [] { return Gif(61, 40); }, StatusCode::Ok, Problem::None},

        LimitCase{"BmpBitCount33", [] { return BmpWith(kBitCount, 33, 2); }, StatusCode::Damaged,
                  Problem::HeaderAbsurd, "biBitCount 33"},
        LimitCase{"BmpPlanes2", [] { return BmpWith(kPlanes, 2, 2); }, StatusCode::Damaged,
                  Problem::HeaderAbsurd, "biPlanes 2"},
        LimitCase{"BmpWidth0", [] { return BmpWith(kWidth, 0, 4); }, StatusCode::Damaged,
                  Problem::HeaderAbsurd, "biWidth 0"},
        LimitCase{"BmpWidthNegative",
                  [] { return BmpWith(kWidth, static_cast<std::uint32_t>(-47), 4); },
                  StatusCode::Damaged, Problem::HeaderAbsurd, "biWidth -47"},
        LimitCase{"BmpHeight0", [] { return BmpWith(kHeight, 0, 4); }, StatusCode::Damaged,
                  Problem::HeaderAbsurd, "biHeight 0"},
        LimitCase{"BmpCompression9", [] { return BmpWith(kCompression, 9, 4); },
                  StatusCode::Damaged, Problem::HeaderAbsurd, "biCompression 9"},
        LimitCase{"BmpRle8At24Bits", [] { return BmpWith(kCompression, 1, 4); },
                  StatusCode::Damaged, Problem::HeaderAbsurd, "biCompression 1"},
        LimitCase{"BmpPaletteOver256",
                  [] { return BmpWith(kClrUsed, 300, 4, QImage::Format_Indexed8); },
                  StatusCode::Damaged, Problem::HeaderAbsurd, "biClrUsed 300"},
        LimitCase{"BmpPalettePastTheFile", [] { return BmpWith(kClrUsed, 100000, 4); },
                  StatusCode::Damaged, Problem::HeaderAbsurd, "biClrUsed 100000"},
        LimitCase{"BmpPixelsPastTheFile", [] { return BmpWith(kOffBits, 1u << 30, 4); },
                  StatusCode::Damaged, Problem::HeaderAbsurd, "bfOffBits 1073741824"},
        LimitCase{"BmpHeaderSize44", [] { return BmpWith(kInfoSize, 44, 4); }, StatusCode::Damaged,
                  Problem::HeaderAbsurd, "biSize 44"},
        LimitCase{"Os2BmpBitCount7",
                  [] {
                    QByteArray bmp = Os2BmpClaiming(2, 2);
                    PutLe(bmp, 24, 7, 2);
                    return bmp;
                  },
                  StatusCode::Damaged, Problem::HeaderAbsurd, "bcBitCount 7"}),
    [](const auto& info) { return std::string(info.param.name); });

// `image` composited on white, as the preview and the working copy show it.
QImage OnWhite(const QImage& image) {
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(0, 0, image);
  return flat;
}

// 16-bit channels whose low bytes differ from their high ones, with alpha varying where there is
// one.
QImage SixteenBit(QImage::Format format) {
  QImage image(61, 37, QImage::Format_RGBA64);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const auto c = [](int v) { return static_cast<quint16>((v * 2654435761u) >> 16); };
      image.setPixelColor(x, y,
                          QColor::fromRgba64(c(x * 7 + y), c(x + y * 13), c(x * y + 5),
                                             static_cast<quint16>(65535 - x * 900)));
    }
  }
  return image.convertToFormat(format);
}

struct SixteenBitCase {
  const char* name;
  QImage::Format format;
};

class ASixteenBitPng : public ::testing::TestWithParam<SixteenBitCase> {};

TEST_P(ASixteenBitPng, drawsTheEightBitPixelsOfItsSixteenBitDecode) {
  const QByteArray png = Encode(SixteenBit(GetParam().format), "png");
  ASSERT_EQ(png[24], 16) << "Qt wrote no 16-bit PNG";
  const QImage reference = OnWhite(QImage::fromData(png, "png"));
  auto picture = support::Open(png);
  ASSERT_TRUE(picture->GetLastStatus().ok()) << picture->GetLastStatus().detail;
  QImage surface(reference.size(), QImage::Format_RGB32);
  surface.fill(Qt::white);
  TGPGraphics graphics(surface);
  ASSERT_TRUE(graphics.DrawImage(*picture, 0, 0, surface.width(), surface.height()).ok());
  int worst = 0;
  for (int y = 0; y < surface.height(); ++y) {
    for (int x = 0; x < surface.width(); ++x) {
      const QRgb got = surface.pixel(x, y);
      const QRgb want = reference.pixel(x, y);
      worst = std::max({worst, std::abs(qRed(got) - qRed(want)),
                        std::abs(qGreen(got) - qGreen(want)), std::abs(qBlue(got) - qBlue(want))});
    }
  }
  EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(All, ASixteenBitPng,
                         ::testing::Values(SixteenBitCase{"Rgba", QImage::Format_RGBA64},
                                           SixteenBitCase{"Rgb", QImage::Format_RGBX64},
                                           SixteenBitCase{"Grey", QImage::Format_Grayscale16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ASixteenBitPng, keepsItsColourSpaceAndDensityInTheWorkingCopy) {
  QImage image = SixteenBit(QImage::Format_RGBX64);
  image.setColorSpace(QColorSpace::DisplayP3);
  image.setDotsPerMeterX(11811);  // 300 dpi
  image.setDotsPerMeterY(11811);
  auto picture = support::Open(Encode(image, "png"));
  ASSERT_TRUE(picture->GetLastStatus().ok()) << picture->GetLastStatus().detail;
  QByteArray jpeg;
  ASSERT_TRUE(support::SaveToBytes(*picture, jpeg).ok());
  const QImage saved = QImage::fromData(jpeg, "jpeg");
  EXPECT_EQ(saved.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
  EXPECT_NEAR(saved.dotsPerMeterX(), 11811, 40);
}

// Chunks whole up to IEND, but the compressed rows stop halfway: the open cannot tell without
// inflating, the decode for the working copy does.
TEST(APngWhoseCompressedRowsStopHalfway, isCalledCutWhenItsPixelsAreDecoded) {
  for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_RGBA64}) {
    SCOPED_TRACE(static_cast<int>(format));
    const QByteArray whole = Encode(Pattern(301, 203).convertToFormat(format), "png");
    const qsizetype idat = whole.indexOf("IDAT") - 4;
    const auto length = static_cast<qsizetype>(
        static_cast<std::uint32_t>(static_cast<unsigned char>(whole[idat])) << 24 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(whole[idat + 1])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(whole[idat + 2])) << 8 |
        static_cast<unsigned char>(whole[idat + 3]));
    const QByteArray cut =
        whole.left(idat) + PngChunk("IDAT", whole.mid(idat + 8, length / 2)) + PngChunk("IEND", {});
    auto picture = support::Open(cut);
    ASSERT_TRUE(picture->GetLastStatus().ok()) << picture->GetLastStatus().detail;
    QByteArray jpeg;
    const imaging::Status saved = support::SaveToBytes(*picture, jpeg);
    EXPECT_EQ(saved.code, StatusCode::Damaged) << saved.detail;
    EXPECT_EQ(saved.problem, Problem::PixelsCut) << saved.detail;
    EXPECT_EQ(saved.subject, "PNG");
  }
}

}  // namespace
