// SPDX-License-Identifier: GPL-2.0-or-later
// Opening pictures: formats by content, sizes from the header, and what a failed open leaves.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exiv2_exif.h"
#include "files.h"
#include "hostile_files.h"
#include "in_memory.h"
#include "jpeg_walk.h"
#include "memory_stream.h"
#include "pictures.h"
#include "property_items.h"

using imaging::StatusCode;
using support::AppendBigEndian;
using support::Crc32;
using support::Encode;
using support::Pattern;

namespace {

// A PNG whose header claims the size; no pixel data follows.
QByteArray PngHeaderClaiming(std::uint32_t width, std::uint32_t height) {
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  // The type goes into the same buffer as the fields because a PNG CRC covers both, while the
  // length written before it counts the fields alone: 4 + 4 + 5 = 13.
  QByteArray ihdr("IHDR");
  AppendBigEndian(ihdr, width);
  AppendBigEndian(ihdr, height);
  ihdr.append("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, deflate, no filter, no interlace
  AppendBigEndian(png, 13);
  png.append(ihdr);
  AppendBigEndian(png, Crc32(ihdr));
  // A little data, as a real bomb has: the reader looks for it before it tells the size.
  const QByteArray idat("IDAT\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 13);
  // The literal holds 13 bytes including its four-byte type, so the length field says 9.
  AppendBigEndian(png, 9);
  png.append(idat);
  AppendBigEndian(png, Crc32(idat));
  // IEND has no data: its length is 0 and its CRC is a constant that can be written out.
  AppendBigEndian(png, 0);
  png.append("IEND\xae\x42\x60\x82", 8);
  return png;
}

// A JPEG whose SOF0 claims the size.
QByteArray JpegClaiming(int width, int height) {
  // A real 16 by 16 JPEG supplies valid tables and scan data; the patch below changes the frame
  // header's two size fields and leaves the length of the file alone.
  QByteArray jpeg = Encode(Pattern(16, 16), "jpeg");
  // The search starts after the two-byte start-of-image marker. From the SOF0 marker, two bytes of
  // marker, two of length and one of precision put the height at +5 and the width at +7, both
  // big-endian. A height of 65000 is stored as fd e8.
  const qsizetype sof = jpeg.indexOf("\xff\xc0", 2);
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xff);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 0xff);
  return jpeg;
}

// GIF by hand (Qt reads GIF but does not write it). LZW at 3-bit codes with a clear code after
// every two pixels, so that the code table never grows: plain, valid, uncompressed data.
QByteArray Gif(int width, int height, int frames, bool transparentFirstColour) {
  QByteArray gif("GIF89a");
  auto u16 = [&](int v) {
    gif.append(static_cast<char>(v & 0xff));
    gif.append(static_cast<char>(v >> 8));
  };
  u16(width);
  u16(height);
  gif.append("\xf1\x00\x00", 3);                                       // global table of 4 colours
  gif.append("\xff\xff\xff\xdc\x00\x00\x00\xc8\x00\x00\x00\xdc", 12);  // white, red, green, blue
  // Each frame covers the whole canvas: its descriptor repeats the position 0, 0 and the full
  // width and height.
  for (int frame = 0; frame < frames; ++frame) {
    if (transparentFirstColour) {
      gif.append("\x21\xf9\x04\x01\x00\x00\x00\x00", 8);  // transparent index 0
    }
    gif.append('\x2c');
    u16(0);
    u16(0);
    u16(width);
    u16(height);
    // No flags: the frame has no colour table of its own, so it uses the global one, and its rows
    // are not interlaced.
    gif.append('\x00');
    gif.append('\x02');  // minimum code size 2: clear = 4, end = 5
    QByteArray data;
    std::uint32_t bits = 0;
    int count = 0;
    // GIF packs codes from the low bit up. The first three codes 4, 0, 0 make nine bits: the byte
    // 04 goes out and one bit stays in the accumulator for the next code.
    auto putCode = [&](int code) {
      bits |= static_cast<std::uint32_t>(code) << count;
      count += 3;
      while (count >= 8) {
        data.append(static_cast<char>(bits & 0xff));
        bits >>= 8;
        count -= 8;
      }
    };
    for (int i = 0; i < width * height; ++i) {
      // The decoder's table starts with codes 0 to 5. After a clear, the first pixel adds no entry
      // and the second adds entry 6, so the table stays below the eight entries at which codes
      // would widen to four bits.
      if (i % 2 == 0) {
        putCode(4);
      }
      const int x = i % width;
      // The first frame is white on its left half and red on its right; later frames are all
      // green. For a width of 47 the red starts at column 23. With the transparent flag the white
      // half becomes see-through.
      putCode(frame == 0 ? (x < width / 2 ? 0 : 1) : 2);
    }
    putCode(5);
    // A last partial byte is padded with zero bits.
    if (count > 0) {
      data.append(static_cast<char>(bits & 0xff));
    }
    // The length of a data block is a single byte, so the data is cut at 255. For 47 by 33 there
    // are 1551 pixels, 776 clears and one end code: 2328 codes of 3 bits, or 873 bytes, in blocks
    // of 255, 255, 255 and 108.
    for (qsizetype at = 0; at < data.size(); at += 255) {
      const QByteArray block = data.mid(at, 255);
      gif.append(static_cast<char>(block.size()));
      gif.append(block);
    }
    // A block of length zero ends the frame's data.
    gif.append('\x00');
  }
  gif.append('\x3b');
  return gif;
}

// An 8-bit RLE BMP, each row one run of one colour.
QByteArray BmpRle8(int width, int height) {
  QByteArray pixels;
  for (int y = 0; y < height; ++y) {
    // The run length is one byte, and zero would begin an escape instead of a run, so the width
    // must be from 1 to 255.
    pixels.append(static_cast<char>(width));
    // Rows alternate between palette entries 0 and 1.
    pixels.append(static_cast<char>(y % 2));
    pixels.append("\x00\x00", 2);  // end of line
  }
  pixels.append("\x00\x01", 2);  // end of bitmap
  QByteArray bmp;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      bmp.append(static_cast<char>((v >> (8 * i)) & 0xff));
    }
  };
  auto u16 = [&](int v) {
    bmp.append(static_cast<char>(v & 0xff));
    bmp.append(static_cast<char>(v >> 8));
  };
  // The pixels start after the 14-byte file header, the 40-byte info header and two palette
  // entries of 4 bytes, at byte 62. The fields below must add up to this, since a reader jumps
  // straight to the offset.
  const int offset = 14 + 40 + 2 * 4;
  bmp.append("BM");
  u32(static_cast<std::uint32_t>(offset + pixels.size()));
  u32(0);
  u32(offset);
  u32(40);
  u32(static_cast<std::uint32_t>(width));
  // The height is positive, which means rows stored from the bottom up, the order that RLE data
  // needs.
  u32(static_cast<std::uint32_t>(height));
  u16(1);
  u16(8);
  u32(1);  // BI_RLE8
  u32(static_cast<std::uint32_t>(pixels.size()));
  u32(2835);
  u32(2835);
  u32(2);
  u32(0);
  // Palette entries are blue, green, red and a spare byte, hence 00 00 ff 00 for red.
  bmp.append("\x00\x00\xff\x00\xff\x00\x00\x00", 8);  // red, blue
  bmp.append(pixels);
  return bmp;
}

// Qt's BMP with its height negated and rows reversed: stored top-down.
QByteArray BmpTopDown(const QImage& image) {
  QByteArray bmp = Encode(image, "bmp");
  // The height field lies at byte 22, after the 14-byte file header and the info header's size and
  // width. It is signed and little-endian: -33 is written as df ff ff ff. The pixel rows keep the
  // order in which Encode stored them; the format test compares sizes, not colours.
  const qint32 height = -image.height();
  for (int i = 0; i < 4; ++i) {
    bmp[22 + i] = static_cast<char>((static_cast<std::uint32_t>(height) >> (8 * i)) & 0xff);
  }
  return bmp;
}

QByteArray Progressive(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  // The progressive setting belongs to the writer and must be set before the write.
  writer.setProgressiveScanWrite(true);
  writer.write(image);
  return bytes;
}

// ImageMagick for the variants Qt cannot write; empty when it is not installed.
QByteArray Convert(const QByteArray& input, const QStringList& options, const QString& output) {
  if (QStandardPaths::findExecutable("convert").isEmpty()) {
    return {};
  }
  QTemporaryDir dir;
  support::WriteFile(dir.filePath("in.png"), input);
  QProcess process;
  // The output name has no extension, so the "format:" prefix tells ImageMagick what to write.
  process.start("convert", QStringList{dir.filePath("in.png")} + options +
                               QStringList{output + ":" + dir.filePath("out")});
  // A timeout after 60 seconds or a failed conversion gives the same empty result as a missing
  // program, and opensAndReportsItsSize then skips the row.
  if (!process.waitForFinished(60000) || process.exitCode() != 0) {
    return {};
  }
  return support::ReadFile(dir.filePath("out"));
}

// The bytes come from a function so that they are made when the row's test runs, including any run
// of an external program. The name becomes part of the test's name, so it must be unique and made
// of letters and digits.
struct FormatCase {
  const char* name;
  std::function<QByteArray()> make;
  int width;
  int height;
};

class APictureFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(APictureFormat, opensAndReportsItsSize) {
  const QByteArray bytes = GetParam().make();
  // Of the makers, Convert is the one that reports with empty bytes that it could not produce the
  // variant.
  if (bytes.isEmpty()) {
    GTEST_SKIP() << "ImageMagick's convert is not installed";
  }
  auto picture = support::Open(bytes);
  EXPECT_EQ(picture->GetLastStatus().code, StatusCode::Ok) << picture->GetLastStatus().detail;
  EXPECT_EQ(picture->GetWidth(), static_cast<std::uint32_t>(GetParam().width));
  EXPECT_EQ(picture->GetHeight(), static_cast<std::uint32_t>(GetParam().height));
  // The pixels decode too: a working copy can be made of every format.
  QByteArray jpeg;
  EXPECT_TRUE(support::SaveToBytes(*picture, jpeg).ok());
  // The saved file is a JPEG whatever the source format was. JPEG loses detail, so the size is
  // compared and the pixels are not.
  EXPECT_EQ(QImage::fromData(jpeg, "jpeg").size(), QSize(GetParam().width, GetParam().height));
}

// Sides that are no multiple of 8 or 16 leave partial JPEG blocks at the right and bottom. They
// also force padding in BMP rows: 47 pixels of 3 bytes make 141, stored as 144.
const QImage kOdd = Pattern(47, 33);

// The rows vary pixel layout, compression and row order while the size stays at 47 by 33, except
// for the last one, which is 5 by 3. A new row needs a maker and the size that the opened picture
// should report.
INSTANTIATE_TEST_SUITE_P(
    All, APictureFormat,
    ::testing::Values(
        FormatCase{"PngRgb", [] { return Encode(kOdd, "png"); }, 47, 33},
        FormatCase{"PngAlpha", [] { return Encode(Pattern(47, 33, QImage::Format_ARGB32), "png"); },
                   47, 33},
        FormatCase{"PngPalette",
                   [] { return Encode(kOdd.convertToFormat(QImage::Format_Indexed8), "png"); }, 47,
                   33},
        FormatCase{"PngGrey",
                   [] { return Encode(kOdd.convertToFormat(QImage::Format_Grayscale8), "png"); },
                   47, 33},
        FormatCase{"Png16Bit",
                   [] { return Encode(kOdd.convertToFormat(QImage::Format_RGBA64), "png"); }, 47,
                   33},
        FormatCase{"PngInterlaced",
                   [] {
                     // This row and JpegCmyk depend on ImageMagick and are skipped without it.
                     return Convert(Encode(kOdd, "png"), {"-interlace", "PNG"}, "png");
                   },
                   47, 33},
        FormatCase{"JpegBaseline", [] { return Encode(kOdd, "jpeg"); }, 47, 33},
        FormatCase{"JpegProgressive", [] { return Progressive(kOdd); }, 47, 33},
        FormatCase{"JpegGrey",
                   [] { return Encode(kOdd.convertToFormat(QImage::Format_Grayscale8), "jpeg"); },
                   47, 33},
        FormatCase{"JpegCmyk",
                   [] {
                     return Convert(Encode(kOdd, "png"), {"-colorspace", "CMYK"}, "jpg");
                   },
                   47, 33},
        FormatCase{"Bmp24", [] { return Encode(kOdd, "bmp"); }, 47, 33},
        FormatCase{"Bmp32", [] { return Encode(Pattern(47, 33, QImage::Format_ARGB32), "bmp"); },
                   47, 33},
        FormatCase{"Bmp8",
                   [] { return Encode(kOdd.convertToFormat(QImage::Format_Indexed8), "bmp"); }, 47,
                   33},
        FormatCase{"Bmp1", [] { return Encode(kOdd.convertToFormat(QImage::Format_Mono), "bmp"); },
                   47, 33},
        FormatCase{"BmpRle8", [] { return BmpRle8(47, 33); }, 47, 33},
        FormatCase{"BmpTopDown", [] { return BmpTopDown(kOdd); }, 47, 33},
        FormatCase{"Gif", [] { return Gif(47, 33, 1, false); }, 47, 33},
        FormatCase{"GifTransparentTwoFrames", [] { return Gif(47, 33, 2, true); }, 47, 33},
        FormatCase{"PngNamedNothing", [] { return Encode(Pattern(5, 3), "png"); }, 5, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Like FormatCase, but with the status expected in place of a size.
struct FailureCase {
  const char* name;
  std::function<QByteArray()> make;
  StatusCode code;
};

class AFailedOpen : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AFailedOpen, saysWhyAndLeavesAnEmptyPicture) {
  auto picture = support::Open(GetParam().make());
  EXPECT_EQ(picture->GetLastStatus().code, GetParam().code) << picture->GetLastStatus().detail;
  // The detail text must be there as well as the code, so a failure can be explained to the user.
  EXPECT_FALSE(picture->GetLastStatus().detail.empty());
  EXPECT_EQ(picture->GetWidth(), 0u);
  EXPECT_EQ(picture->GetHeight(), 0u);
}

// The rows fall into three groups. Bytes with no known signature are NotAPicture; a known
// signature with nothing usable behind it is Damaged; a readable header with an excessive size is
// TooLarge. 65000 by 65000 stays within the limit of a side and fails on its 4.2 billion pixels,
// while 65535 by 16 is about a million pixels and fails on its width alone.
INSTANTIATE_TEST_SUITE_P(
    All, AFailedOpen,
    ::testing::Values(
        FailureCase{"Empty", [] { return QByteArray(); }, StatusCode::NotAPicture},
        FailureCase{"Text", [] { return QByteArray("hello, world"); }, StatusCode::NotAPicture},
        FailureCase{"TiffHeader", [] { return QByteArray("II*\0\x08\0\0\0\0\0", 10); },
                    StatusCode::NotAPicture},
        FailureCase{"PngSignatureOnly", [] { return QByteArray("\x89PNG\r\n\x1a\n", 8); },
                    StatusCode::Damaged},
        FailureCase{"JpegStartOnly", [] { return QByteArray("\xff\xd8\xff\xe0", 4); },
                    StatusCode::Damaged},
        FailureCase{"GifHeaderOnly", [] { return QByteArray("GIF89a"); }, StatusCode::Damaged},
        FailureCase{"PngBomb", [] { return PngHeaderClaiming(60000, 60000); },
                    StatusCode::TooLarge},
        FailureCase{"JpegBomb", [] { return JpegClaiming(65000, 65000); }, StatusCode::TooLarge},
        // Past libjpeg's 65,500 a side: too large, not "damaged".
        FailureCase{"JpegWiderThanDecodersTake", [] { return JpegClaiming(65535, 16); },
                    StatusCode::TooLarge},
        FailureCase{"JpegTallerThanDecodersTake", [] { return JpegClaiming(16, 65501); },
                    StatusCode::TooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(APictureThatFailedToOpen, doesNothingAndSaysSo) {
  auto picture = support::Open(QByteArray("not a picture"));
  const auto make = support::AsciiItem(271, "Canon");
  // The getters have no status to return, so they answer with zero and an empty list; the calls
  // that change, save or draw return NoPicture.
  EXPECT_EQ(picture->GetPropertyItemSize(271), 0u);
  EXPECT_TRUE(picture->GetPropertyIdList().empty());
  EXPECT_EQ(picture->SetPropertyItem(make.item()).code, StatusCode::NoPicture);
  EXPECT_EQ(picture->RemovePropertyItem(271).code, StatusCode::NoPicture);
  support::MemoryStream out;
  EXPECT_EQ(picture->Save(out, support::JpegEncoder()).code, StatusCode::NoPicture);
  // A refused save must leave the destination stream untouched.
  EXPECT_EQ(out.Size(), 0u);
  QImage surface(10, 10, QImage::Format_RGB32);
  // The white fill makes a stray drawing visible: the probe at 5, 5 lies in the middle of the
  // target rectangle.
  surface.fill(Qt::white);
  TGPGraphics graphics(surface);
  EXPECT_EQ(graphics.DrawImage(*picture, 0, 0, 10, 10).code, StatusCode::NoPicture);
  EXPECT_EQ(surface.pixel(5, 5), QColor(Qt::white).rgb());
}

// At four bytes a pixel, 60000 by 60000 would take 14.4 GB. The limit of one second is there to
// catch an open that starts on the pixels before it judges the size.
TEST(ADecompressionBomb, isRefusedQuickly) {
  QElapsedTimer timer;
  timer.start();
  auto picture = support::Open(PngHeaderClaiming(60000, 60000));
  EXPECT_EQ(picture->GetLastStatus().code, StatusCode::TooLarge);
  EXPECT_LT(timer.elapsed(), 1000);
}

TEST(ATruncatedJpeg, stillOpensDrawsAndSaves) {
  const QByteArray whole = Encode(Pattern(301, 203), "jpeg", 90);
  // The headers come first in a JPEG, so dropping the last third takes away the end of the
  // compressed data and leaves the size readable.
  const QByteArray cut = whole.left(whole.size() * 2 / 3);
  auto picture = support::Open(cut);
  ASSERT_TRUE(picture->GetLastStatus().ok()) << picture->GetLastStatus().detail;
  EXPECT_EQ(picture->GetWidth(), 301u);
  QImage surface(100, 70, QImage::Format_RGB32);
  surface.fill(Qt::white);
  TGPGraphics graphics(surface);
  EXPECT_TRUE(graphics.DrawImage(*picture, 0, 0, 100, 70).ok());
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok());
  // Equal scan data shows that the save copied the compressed data as it stood, cut end included.
  // Decoding and encoding again would have produced a complete scan.
  EXPECT_EQ(support::ScanData(saved), support::ScanData(cut));
}

TEST(AStreamPicture, isReadFromItsFirstByteWhateverThePosition) {
  support::MemoryStream stream(Encode(kOdd, "png"));
  // From here a reader would find just the last three bytes of the PNG, without its signature, so
  // the open succeeds only if it goes back to the start.
  stream.Seek(stream.Size() - 3);
  TGPBitmap picture(stream);
  EXPECT_TRUE(picture.GetLastStatus().ok()) << picture.GetLastStatus().detail;
  EXPECT_EQ(picture.GetWidth(), 47u);
}

TEST(AFilePicture, isReadOnceAndSavesAfterTheFileIsGone) {
  QTemporaryDir dir;
  const QString path = dir.filePath("gone.jpg");
  const QByteArray source =
      support::WithExif(Encode(kOdd, "jpeg"), {{"Exif.Image.Make", 2, "Maker"}});
  support::WriteFile(path, source);
  TGPBitmap picture(path.toStdU16String());
  ASSERT_TRUE(picture.GetLastStatus().ok()) << picture.GetLastStatus().detail;
  // The file goes away before the first edit, so the edit and the save must both work from what
  // the constructor took in.
  ASSERT_TRUE(QFile::remove(path));
  // The edit gives the save new metadata to write; the last check shows that the image data came
  // through it unchanged.
  ASSERT_TRUE(picture.SetPropertyItem(support::AsciiItem(272, "Model").item()).ok());
  const QString copy = dir.filePath("copy.jpg");
  ASSERT_TRUE(picture.Save(copy.toStdU16String(), support::JpegEncoder()).ok())
      << picture.GetLastStatus().detail;
  EXPECT_EQ(support::ScanData(support::ReadFile(copy)), support::ScanData(source));
}

TEST(AFilePicture, thatCannotBeReadSaysWhy) {
  QTemporaryDir dir;
  // One path does not exist; the other is a directory, which exists but cannot be read as a file.
  for (const QString& path : {dir.filePath("missing.png"), dir.path()}) {
    SCOPED_TRACE(path.toStdString());
    TGPBitmap picture(path.toStdU16String());
    EXPECT_EQ(picture.GetLastStatus().code, StatusCode::ReadFailed);
    EXPECT_FALSE(picture.GetLastStatus().detail.empty());
    EXPECT_EQ(picture.GetWidth(), 0u);
  }
}

TEST(AFilePicture, thatIsNoRegularFileIsRefusedAtOnce) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("pipe.jpg");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0) << std::strerror(errno);
  // A writer that goes away after a while, so that a reader that waits on the pipe ends too.
  const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // While this end is open, a reader can open the pipe without waiting, and its read then blocks
  // for data that does not come.
  ASSERT_GE(writer, 0) << std::strerror(errno);
  // The condition variable serves as a sleep that can be cut short: its predicate stays false, so
  // the wait ends after two seconds or when the jthread's destructor requests a stop. Two seconds
  // is longer than the limit of 1000 ms below, so a reader that waits is released and fails the
  // check instead of hanging the test. The thread closes the descriptor on both paths.
  const std::jthread closer([writer](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, std::chrono::seconds(2), [] { return false; });
    ::close(writer);
  });
  // Reading /dev/null ends at once with no bytes. Judged by content it would be an empty file,
  // which is NotAPicture; ReadFailed shows that the kind of file was what counted.
  for (const QString& path : {fifo, QStringLiteral("/dev/null")}) {
    SCOPED_TRACE(path.toStdString());
    QElapsedTimer timer;
    timer.start();
    // The constructor does the opening, so the timer has to start before it.
    TGPBitmap picture(path.toStdU16String());
    EXPECT_EQ(picture.GetLastStatus().code, StatusCode::ReadFailed)
        << picture.GetLastStatus().detail;
    EXPECT_FALSE(picture.GetLastStatus().detail.empty());
    EXPECT_LT(timer.elapsed(), 1000) << "waited on the file";
  }
}

TEST(AFilePicture, largerThanAnyPictureWeDecodeIsRefusedUnread) {
  QTemporaryDir dir;
  const QString path = dir.filePath("huge.bmp");
  // The signature marks the file as a BMP, and all that follows reads as zeros. TooLarge must
  // therefore come from the length of the file and not from a size in its header.
  support::WriteFile(path, "BM");
  // Sparse: 2 GiB and a byte, of which nothing is on disk.
  ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), (off_t{2} << 30) + 1), 0)
      << std::strerror(errno);
  QElapsedTimer timer;
  timer.start();
  TGPBitmap picture(path.toStdU16String());
  EXPECT_EQ(picture.GetLastStatus().code, StatusCode::TooLarge) << picture.GetLastStatus().detail;
  EXPECT_LT(timer.elapsed(), 1000) << "the file was read";
}

// The width and height are those expected after the orientation is applied to a stored picture of
// 47 by 33.
struct OrientationCase {
  int orientation;
  std::uint32_t width;
  std::uint32_t height;
};

class AnOrientedPicture : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(AnOrientedPicture, reportsItsSizeAsItIsSeen) {
  // The tag is written as Exif type 3, an unsigned short.
  const QByteArray jpeg =
      support::WithExif(Encode(kOdd, "jpeg"),
                        {{"Exif.Image.Orientation", 3, std::to_string(GetParam().orientation)}});
  auto picture = support::Open(jpeg);
  EXPECT_EQ(picture->GetWidth(), GetParam().width);
  EXPECT_EQ(picture->GetHeight(), GetParam().height);
}

// Orientations 5 to 8 include a quarter turn, so 47 by 33 is reported as 33 by 47. The value 9
// lies outside Exif's range of 1 to 8 and leaves the size as stored.
INSTANTIATE_TEST_SUITE_P(All, AnOrientedPicture,
                         ::testing::Values(OrientationCase{1, 47, 33}, OrientationCase{3, 47, 33},
                                           OrientationCase{4, 47, 33}, OrientationCase{5, 33, 47},
                                           OrientationCase{6, 33, 47}, OrientationCase{8, 33, 47},
                                           OrientationCase{9, 47, 33}),
                         [](const auto& info) {
                           return "Orientation" + std::to_string(info.param.orientation);
                         });

}  // namespace
