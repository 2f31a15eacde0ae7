// SPDX-License-Identifier: GPL-2.0-or-later
#include "hostile_files.h"

#include <zlib.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <array>
#include <random>

#include "pictures.h"
#include "tiff_builder.h"

namespace support {
namespace {

void Be16(QByteArray& out, std::uint16_t value) {
  out.append(static_cast<char>(value >> 8));
  out.append(static_cast<char>(value & 0xFF));
}

void Be32(QByteArray& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.append(static_cast<char>((value >> shift) & 0xFF));
}

std::uint16_t ReadBe16(const QByteArray& bytes, qsizetype at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

std::uint32_t ReadBe32(const QByteArray& bytes, qsizetype at) {
  return (std::uint32_t{ReadBe16(bytes, at)} << 16) | ReadBe16(bytes, at + 2);
}

constexpr std::uint16_t kExifIfdPointer = 0x8769;
constexpr std::uint16_t kMake = 0x010F;
constexpr std::uint16_t kModel = 0x0110;
constexpr std::uint16_t kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kExposureTime = 0x829A;

// The TIFF header of every hand-made block here: little-endian, 42, IFD0 at offset 8.
QByteArray TiffHeader() {
  QByteArray tiff("II", 2);  // byte order: little-endian
  Le16(tiff, 42);            // TIFF magic number
  Le32(tiff, 8);             // offset of IFD0, right behind the header
  return tiff;
}

QByteArray ExifPayload(const QByteArray& tiff) {
  return QByteArray("Exif\0\0", 6) + tiff;
}

QByteArray PngChunk(const char* type, const QByteArray& data) {
  QByteArray chunk;
  Be32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.append(type, 4);
  chunk.append(data);
  const uLong crc =
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.constData() + 4),
            static_cast<uInt>(chunk.size() - 4));
  Be32(chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

QByteArray PngSignature() {
  return QByteArray("\x89PNG\r\n\x1a\n", 8);
}

QByteArray Ihdr(std::uint32_t width, std::uint32_t height, char bitDepth = 8, char colourType = 2) {
  QByteArray ihdr;
  Be32(ihdr, width);
  Be32(ihdr, height);
  ihdr.append(bitDepth);
  ihdr.append(colourType);  // 2: RGB, 6: RGBA
  ihdr.append('\x00');      // compression: deflate
  ihdr.append('\x00');      // filter method 0
  ihdr.append('\x00');      // not interlaced
  return ihdr;
}

// Deflates rows into IDAT chunks of at most 64 KB as they come, so that a picture of any size
// needs only one row and one chunk in memory.
class IdatWriter {
 public:
  explicit IdatWriter(QIODevice& out) : out_(out), buffer_(64 * 1024, '\0') {
    // Z_RLE: the rows here are runs, and it is several times faster than the default on them.
    deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_RLE);
    Rewind();
  }
  ~IdatWriter() { deflateEnd(&stream_); }
  IdatWriter(const IdatWriter&) = delete;
  IdatWriter& operator=(const IdatWriter&) = delete;

  bool Write(const QByteArray& row) { return Deflate(row, Z_NO_FLUSH); }
  bool Finish() { return Deflate({}, Z_FINISH); }

 private:
  bool Deflate(const QByteArray& input, int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    stream_.avail_in = static_cast<uInt>(input.size());
    for (;;) {
      const int result = deflate(&stream_, flush);
      if (result == Z_STREAM_ERROR)
        return false;
      const bool full = stream_.avail_out == 0;
      if (full || result == Z_STREAM_END) {
        if (!Emit())
          return false;
      }
      if (result == Z_STREAM_END)
        return true;
      if (!full && stream_.avail_in == 0 && flush == Z_NO_FLUSH)
        return true;
    }
  }

  bool Emit() {
    const auto used = static_cast<qsizetype>(buffer_.size() - stream_.avail_out);
    const QByteArray chunk = PngChunk("IDAT", buffer_.left(used));
    Rewind();
    return out_.write(chunk) == chunk.size();
  }

  void Rewind() {
    stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
    stream_.avail_out = static_cast<uInt>(buffer_.size());
  }

  QIODevice& out_;
  QByteArray buffer_;
  z_stream stream_{};
};

// Inserts `chunk` in front of the first chunk of type `before`.
QByteArray InsertChunkBefore(const QByteArray& png, const char* before, const QByteArray& chunk) {
  qsizetype at = 8;
  while (at + 8 <= png.size()) {
    if (png.mid(at + 4, 4) == QByteArray(before, 4))
      return png.left(at) + chunk + png.mid(at);
    at += 12 + static_cast<qsizetype>(ReadBe32(png, at));
  }
  return {};
}

QImage Gradient(QImage::Format format) {
  QImage image(47, 33, format);  // odd sizes on purpose
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgb(x * 5, y * 7, 128));
  }
  return image;
}

QByteArray Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format, 90);
  return bytes;
}

// A marker segment: 0xFF, the marker, the length (counting itself) and the body.
void JpegSegment(QByteArray& out, std::uint8_t marker, const QByteArray& body) {
  out.append('\xFF');
  out.append(static_cast<char>(marker));
  Be16(out, static_cast<std::uint16_t>(body.size() + 2));
  out.append(body);
}

constexpr std::uint8_t kSof2 = 0xC2;
constexpr std::uint8_t kDht = 0xC4;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kDqt = 0xDB;

QByteArray Soi() {
  return QByteArray("\xFF\xD8", 2);
}

QByteArray Eoi() {
  return QByteArray("\xFF\xD9", 2);
}

// The 341-byte file of the security review: 16 x 16, three components, a DC first scan over 1, 2,
// 3, then a DC refinement scan over 1, 3, 2, then one AC scan per component.
constexpr char kScanOutOfFrameOrder[] =
    "/9j/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1xeXBkeFxl"
    "Z2P/2wBDARESEhgVGC8aGi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2Nj"
    "Y2P/wgARCAAQABADAREAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAT/xAAWAQEBAQAAAAAAAAAAAAAAAAAAAQX/"
    "2gAMAwEAAhADEAAAAZppAD//2gAMAwEAAwACAAAAENtv/8QAFBABAAAAAAAAAAAAAAAAAAAAIP/aAAgBAQABPwAf/8QA"
    "FBEBAAAAAAAAAAAAAAAAAAAAIP/aAAgBAgEBPwAf/8QAFBEBAAAAAAAAAAAAAAAAAAAAIP/aAAgBAwEBPwAf/9k=";

}  // namespace

IfdEntry AsciiEntry(std::uint16_t tag, const QByteArray& text) {
  QByteArray value = text;
  value.append('\0');
  return {tag, 2, static_cast<std::uint32_t>(value.size()), value};
}

IfdEntry RationalEntry(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
  QByteArray value;
  Le32(value, numerator);
  Le32(value, denominator);
  return {tag, 5, 1, value};
}

IfdEntry UndefinedEntry(std::uint16_t tag, const QByteArray& bytes) {
  return {tag, 7, static_cast<std::uint32_t>(bytes.size()), bytes};
}

QByteArray Tiff(std::vector<IfdEntry> ifd0, std::vector<IfdEntry> exifIfd) {
  if (exifIfd.empty()) {
    return BuildTiff({{[&](const TiffLayout&) { return ifd0; }}}, {}).bytes;
  }
  const auto withPointer = [&](const TiffLayout& layout) {
    std::vector<IfdEntry> entries = ifd0;
    entries.push_back(Long(kExifIfdPointer, {layout.ifds[1]}));
    return entries;
  };
  return BuildTiff({{withPointer}, {[&](const TiffLayout&) { return exifIfd; }}}, {}).bytes;
}

QByteArray TiffWithFourProperties(const FourProperties& p) {
  return Tiff({AsciiEntry(kMake, p.make), AsciiEntry(kModel, p.model)},
              {AsciiEntry(kDateTimeOriginal, p.dateTimeOriginal),
               RationalEntry(kExposureTime, p.exposureNumerator, p.exposureDenominator)});
}

QByteArray PlainJpeg() {
  return Encoded(Gradient(QImage::Format_RGB32), "JPEG");
}

QByteArray WithExifSegmentAfterJfif(const QByteArray& jpeg, const QByteArray& tiff) {
  const QByteArray payload = ExifPayload(tiff);
  QByteArray segment("\xFF\xE1", 2);                              // APP1 marker
  Be16(segment, static_cast<std::uint16_t>(payload.size() + 2));  // length, counting itself
  segment.append(payload);
  qsizetype at = 2;  // behind SOI
  if (jpeg.size() > 6 && jpeg.mid(2, 2) == QByteArray("\xFF\xE0", 2))
    at = 4 + ReadBe16(jpeg, 4);  // behind JFIF's APP0
  return jpeg.left(at) + segment + jpeg.mid(at);
}

QByteArray WithExifSegment(const QByteArray& jpeg, const QByteArray& tiff) {
  const QByteArray payload = ExifPayload(tiff);
  QByteArray segment("\xFF\xE1", 2);
  Be16(segment, static_cast<std::uint16_t>(payload.size() + 2));
  segment.append(payload);
  return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray UnreadableTiff() {
  return QByteArray("MM\0\x2a\xff\xff\xff\xf0", 8);
}

std::uint32_t Crc32(const QByteArray& bytes) {
  return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0),
                                          reinterpret_cast<const Bytef*>(bytes.constData()),
                                          static_cast<uInt>(bytes.size())));
}

void AppendBigEndian(QByteArray& out, std::uint32_t value) {
  Be32(out, value);
}

QByteArray WithChunkBeforeIdat(const QByteArray& png, const char* type, const QByteArray& data) {
  return InsertChunkBefore(png, "IDAT", PngChunk(type, data));
}

QByteArray JpegWithExifBeyondSegment() {
  // 76 bytes of TIFF in all; every offset below is from the TIFF header.
  constexpr std::uint32_t kEnd = 76;
  QByteArray t = TiffHeader();  // 0..7
  // IFD0 at 8
  Le16(t, 3);                //  8: three entries
  Le16(t, kMake);            // 10: Make
  Le16(t, 2);                //     ASCII
  Le32(t, 0x7FFFFFF0);       //     2^31 - 16 bytes
  Le32(t, 0xFFFFFF00);       //     at 4 GB - 256, far past the end
  Le16(t, kModel);           // 22: Model
  Le16(t, 2);                //     ASCII
  Le32(t, 64);               //     64 bytes
  Le32(t, kEnd - 8);         //     starting 8 bytes before the end: 56 of them are missing
  Le16(t, kExifIfdPointer);  // 34: Exif IFD pointer
  Le16(t, 4);                //     LONG
  Le32(t, 1);                //     one
  Le32(t, 50);               //     Exif IFD at 50
  Le32(t, 0x00FFFFF0);       // 46: next IFD at 16 MB, past the end
  // Exif IFD at 50
  Le16(t, 3);                  // 50: three entries claimed, two present
  Le16(t, kExposureTime);      // 52: ExposureTime
  Le16(t, 5);                  //     RATIONAL (8 bytes each)
  Le32(t, 0x20000001);         //     2^29 + 1 of them: 8 x count wraps to 8 in 32 bits
  Le32(t, 16);                 //     at 16, inside IFD0
  Le16(t, kDateTimeOriginal);  // 64: DateTimeOriginal
  Le16(t, 2);                  //     ASCII
  Le32(t, 20);                 //     20 bytes
  Le32(t, 0x00010000);         //     at 64 KB, past the end and past any APP1 segment
  // 76: the segment ends where the third entry and the next-IFD offset would be
  Q_ASSERT(t.size() == kEnd);
  return WithExifSegmentAfterJfif(PlainJpeg(), t);
}

QByteArray JpegWithIfdLoop(IfdLoop loop) {
  QByteArray t = TiffHeader();  // 0..7, IFD0 at 8
  switch (loop) {
    case IfdLoop::NextIfdBackToIfd0:
      Le16(t, 1);               //  8: one entry
      Le16(t, kMake);           // 10: Make
      Le16(t, 2);               //     ASCII
      Le32(t, 5);               //     5 bytes
      Le32(t, 26);              //     at 26
      Le32(t, 32);              // 22: next IFD (IFD1) at 32
      t.append("Loop\0\0", 6);  // 26: "Loop", NUL, pad
      Le16(t, 1);               // 32: IFD1, one entry
      Le16(t, 0x0100);          // 34: ImageWidth
      Le16(t, 3);               //     SHORT
      Le32(t, 1);               //     one
      Le32(t, 47);              //     47, in the entry
      Le32(t, 8);               // 46: next IFD: back to IFD0
      break;
    case IfdLoop::Ifd0ExifPointerToIfd0:
      Le16(t, 2);                //  8: two entries
      Le16(t, kMake);            // 10: Make
      Le16(t, 2);                //     ASCII
      Le32(t, 5);                //     5 bytes
      Le32(t, 38);               //     at 38
      Le16(t, kExifIfdPointer);  // 22: Exif IFD pointer
      Le16(t, 4);                //     LONG
      Le32(t, 1);                //     one
      Le32(t, 8);                //     Exif IFD at 8: IFD0 itself
      Le32(t, 0);                // 34: no next IFD
      t.append("Loop\0", 5);     // 38: "Loop", NUL
      break;
    case IfdLoop::ExifIfdPointsToItself:
      Le16(t, 2);                //  8: two entries
      Le16(t, kMake);            // 10: Make
      Le16(t, 2);                //     ASCII
      Le32(t, 5);                //     5 bytes
      Le32(t, 38);               //     at 38
      Le16(t, kExifIfdPointer);  // 22: Exif IFD pointer
      Le16(t, 4);                //     LONG
      Le32(t, 1);                //     one
      Le32(t, 44);               //     Exif IFD at 44
      Le32(t, 0);                // 34: no next IFD
      t.append("Loop\0\0", 6);   // 38: "Loop", NUL, pad
      Le16(t, 2);                // 44: Exif IFD, two entries
      Le16(t, kExposureTime);    // 46: ExposureTime
      Le16(t, 5);                //     RATIONAL
      Le32(t, 1);                //     one
      Le32(t, 74);               //     at 74
      Le16(t, kExifIfdPointer);  // 58: Exif IFD pointer, inside the Exif IFD
      Le16(t, 4);                //     LONG
      Le32(t, 1);                //     one
      Le32(t, 44);               //     at 44: the Exif IFD itself
      Le32(t, 0);                // 70: no next IFD
      Le32(t, 1);                // 74: 1 /
      Le32(t, 250);              //     250 s
      break;
  }
  return WithExifSegmentAfterJfif(PlainJpeg(), t);
}

QByteArray JpegWithExifSegmentOfLength(int segmentLength) {
  // The length field counts itself (2) and the "Exif\0\0" header (6) as well as the TIFF block.
  const qsizetype tiffSize = segmentLength - 2 - 6;
  const FourProperties four;
  auto build = [&](qsizetype fillerSize) {
    QByteArray comment("ASCII\0\0\0", 8);  // UserComment's character code
    while (comment.size() < fillerSize)
      comment.append(static_cast<char>('A' + comment.size() % 26));
    return Tiff({AsciiEntry(kMake, four.make), AsciiEntry(kModel, four.model)},
                {AsciiEntry(kDateTimeOriginal, four.dateTimeOriginal),
                 RationalEntry(kExposureTime, four.exposureNumerator, four.exposureDenominator),
                 UndefinedEntry(kFillerTag, comment)});
  };
  // The comment is the last value of the block, so its size moves the total one for one.
  const qsizetype fillerSize = tiffSize - build(8).size() + 8;
  const QByteArray tiff = build(fillerSize);
  Q_ASSERT(tiff.size() == tiffSize);
  return WithExifSegmentAfterJfif(PlainJpeg(), tiff);
}

QByteArray JpegWithTrailer(const QByteArray& trailer) {
  return WithExifSegmentAfterJfif(PlainJpeg(), TiffWithFourProperties()) + trailer;
}

QByteArray VideoTrailer(int size) {
  QByteArray video;
  Be32(video, 24);                                     // box size
  video.append("ftypisom", 8);                         // file type box, major brand
  Be32(video, 0x200);                                  // minor version
  video.append("isommp42", 8);                         // compatible brands
  Be32(video, static_cast<std::uint32_t>(size - 24));  // media data box: the rest
  video.append("mdat", 4);
  std::mt19937 random(7);
  while (video.size() < size)
    video.append(static_cast<char>(random() & 0xFF));
  // A second SOI with an Exif APP1 and a stray EOI, as an embedded JPEG would have them.
  video.replace(size / 3, 10,
                QByteArray("\xFF\xD8\xFF\xE1\x00\x08"
                           "Exif",
                           10));
  video.replace(size / 2, 2, QByteArray("\xFF\xD9", 2));
  return video.left(size);
}

QByteArray PngWithExifAfterIdat() {
  return InsertChunkBefore(Encoded(Gradient(QImage::Format_RGB32), "PNG"), "IEND",
                           PngChunk("eXIf", TiffWithFourProperties()));
}

QByteArray PngWithExifBeforeIdat() {
  return InsertChunkBefore(Encoded(Gradient(QImage::Format_RGB32), "PNG"), "IDAT",
                           PngChunk("eXIf", TiffWithFourProperties()));
}

QByteArray GifWithoutFrames() {
  QByteArray gif("GIF89a", 6);  // signature and version
  Le16(gif, 47);                // logical screen width
  Le16(gif, 33);                // logical screen height
  gif.append('\xF0');           // global colour table, 8-bit colour resolution, 2 entries
  gif.append('\x00');           // background colour index
  gif.append('\x00');           // no pixel aspect ratio
  gif.append("\x00\x00\x00\xFF\xFF\xFF", 6);  // black, white
  gif.append('\x3B');                         // trailer: no image descriptor came
  return gif;
}

QByteArray GifClaiming(std::uint16_t width, std::uint16_t height) {
  QByteArray gif("GIF89a", 6);  // signature and version
  Le16(gif, width);             // logical screen width
  Le16(gif, height);            // logical screen height
  gif.append('\xF0');           // global colour table, 8-bit colour resolution, 2 entries
  gif.append('\x00');           // background colour index
  gif.append('\x00');           // no pixel aspect ratio
  gif.append("\x00\x00\x00\xFF\xFF\xFF", 6);  // black, white
  gif.append('\x2C');                         // image descriptor
  Le16(gif, 0);                               // left
  Le16(gif, 0);                               // top
  Le16(gif, 1);                               // width
  Le16(gif, 1);                               // height
  gif.append('\x00');                         // no local colour table, not interlaced
  gif.append('\x02');                         // LZW minimum code size
  gif.append("\x02\x44\x01\x00", 4);          // one sub-block: clear, index 0, end; terminator
  gif.append('\x3B');                         // trailer
  return gif;
}

QByteArray JpegClaiming(std::uint16_t width, std::uint16_t height) {
  QByteArray jpeg = PlainJpeg();
  const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
  if (sof < 0)
    return {};
  // SOF0: marker, length (2), precision (1), then height and width
  QByteArray size;
  Be16(size, height);
  Be16(size, width);
  return jpeg.replace(sof + 5, 4, size);
}

QByteArray BmpClaiming(std::uint32_t width, std::uint32_t height) {
  QByteArray bmp("BM", 2);  // file header: type
  Le32(bmp, 14 + 40 + 16);  // file size: the headers and 16 bytes of pixels
  Le16(bmp, 0);             // reserved
  Le16(bmp, 0);             // reserved
  Le32(bmp, 14 + 40);       // pixels start behind the two headers
  Le32(bmp, 40);            // info header size (BITMAPINFOHEADER)
  Le32(bmp, width);         // width
  Le32(bmp, height);        // height, positive: bottom-up
  Le16(bmp, 1);             // planes
  Le16(bmp, 24);            // bits per pixel
  Le32(bmp, 0);             // no compression
  Le32(bmp, 0);             // image size: may be 0 when uncompressed
  Le32(bmp, 2835);          // 72 dpi horizontally
  Le32(bmp, 2835);          // and vertically
  Le32(bmp, 0);             // colours used
  Le32(bmp, 0);             // important colours
  bmp.append(16, '\x7F');   // 2 x 2 pixels, rows padded to 8 bytes; a larger claim lacks the rest
  return bmp;
}

QByteArray PngClaiming(std::uint32_t width, std::uint32_t height, std::uint32_t rows) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  buffer.write(PngSignature());
  buffer.write(PngChunk("IHDR", Ihdr(width, height)));
  {
    IdatWriter idat(buffer);
    const QByteArray row(1 + 3 * static_cast<qsizetype>(width), '\0');  // filter None, black
    for (std::uint32_t y = 0; y < rows; ++y)
      idat.Write(row);
    idat.Finish();
  }
  buffer.write(PngChunk("IEND", {}));
  return png;
}

bool WriteBandedPng(QIODevice& out, std::uint32_t width, std::uint32_t height,
                    std::span<const QRgb> bandColours, std::uint32_t noiseRows) {
  if (out.write(PngSignature()) != 8 || out.write(PngChunk("IHDR", Ihdr(width, height))) < 0)
    return false;
  const auto bands = static_cast<std::uint32_t>(bandColours.size());
  const std::uint32_t bandHeight = (height + bands - 1) / bands;
  const auto rowBytes = 1 + 3 * static_cast<qsizetype>(width);
  // Rows inside a band repeat the one above: filter Up makes them all zeros.
  const QByteArray sameAsAbove = QByteArray(1, '\x02') + QByteArray(rowBytes - 1, '\0');
  IdatWriter idat(out);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    QByteArray row;
    if (y < noiseRows) {
      row.reserve(rowBytes);
      row.append('\0');  // filter None
      for (qsizetype x = 1; x < rowBytes; ++x) {
        noise = noise * 1664525u + 1013904223u;
        row.append(static_cast<char>(noise >> 24));
      }
    } else if (y % bandHeight == 0 || y == noiseRows) {
      const QRgb colour = bandColours[y / bandHeight];
      row.reserve(rowBytes);
      row.append('\0');  // filter None
      for (std::uint32_t x = 0; x < width; ++x) {
        row.append(static_cast<char>(qRed(colour)));
        row.append(static_cast<char>(qGreen(colour)));
        row.append(static_cast<char>(qBlue(colour)));
      }
    }
    if (!idat.Write(row.isEmpty() ? sameAsAbove : row))
      return false;
  }
  if (!idat.Finish())
    return false;
  return out.write(PngChunk("IEND", {})) == 12;
}

QByteArray ProgressiveScanBomb(std::uint16_t width, std::uint16_t height, int acScans) {
  QByteArray jpeg = Soi();
  QByteArray dqt(1, '\x00');  // 8-bit values, table 0
  dqt.append(64, '\x01');     // every coefficient quantised by 1
  JpegSegment(jpeg, kDqt, dqt);
  QByteArray sof(1, '\x08');  // 8-bit samples
  Be16(sof, height);
  Be16(sof, width);
  sof.append('\x01');             // one component (grey)
  sof.append("\x01\x11\x00", 3);  // id 1, sampled 1 x 1, quantisation table 0
  JpegSegment(jpeg, kSof2, sof);  // progressive, Huffman-coded
  // Each table holds one code, the 1-bit "0", for symbol 0: a DC difference of category 0 (zero)
  // and, in the AC table, EOB. A zero bit is an empty block either way.
  QByteArray dht;
  for (const char classAndId : {'\x00', '\x10'}) {  // DC table 0, AC table 0
    dht.append(classAndId);
    dht.append('\x01');      // one code of length 1
    dht.append(15, '\x00');  // none of lengths 2 to 16
    dht.append('\x00');      // its symbol
  }
  JpegSegment(jpeg, kDht, dht);
  // DC first scan: component 1 with DC table 0, Ss 0, Se 0, Ah 0, Al 0.
  JpegSegment(jpeg, kSos, QByteArray("\x01\x01\x00\x00\x00\x00", 6));
  const qsizetype blocks = qsizetype{(width + 7) / 8} * ((height + 7) / 8);
  jpeg.append(QByteArray(blocks / 8, '\0'));  // one zero bit per block
  if (blocks % 8 != 0)
    jpeg.append(static_cast<char>(0xFF >> (blocks % 8)));  // the last blocks, padded with ones
  for (int scan = 0; scan < acScans; ++scan) {
    // First AC scan: component 1 with AC table 0, Ss 1, Se 63, Ah 0, Al 0. Repeating it is no
    // error: each one only sets the same coefficients again.
    JpegSegment(jpeg, kSos, QByteArray("\x01\x01\x00\x01\x3F\x00", 6));
    jpeg.append('\0');  // eight EOBs; the marker behind ends the data early
  }
  return jpeg + Eoi();
}

QByteArray PngWithXmpPacket(int properties) {
  QByteArray xmp(
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:pp=\"http://ns.example.org/hostile/1.0/\">");
  xmp.reserve(xmp.size() + qsizetype{properties} * 26 + 64);
  for (int i = 1; i <= properties; ++i) {
    const QByteArray n = QByteArray::number(i);
    xmp += "<pp:p" + n + ">x</pp:p" + n + ">";
  }
  xmp += "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  QByteArray itxt("XML:com.adobe.xmp", 17);  // keyword
  itxt.append('\0');                         // its terminator
  itxt.append('\0');                         // not compressed
  itxt.append('\0');                         // compression method
  itxt.append('\0');                         // no language tag
  itxt.append('\0');                         // no translated keyword
  itxt.append(xmp);
  return InsertChunkBefore(PngWithExifBeforeIdat(), "IDAT", PngChunk("iTXt", itxt));
}

QByteArray Os2BmpClaiming(std::uint16_t width, std::uint16_t height) {
  QByteArray bmp("BM", 2);  // file header: type
  Le32(bmp, 38);            // file size: what there is
  Le16(bmp, 0);             // reserved
  Le16(bmp, 0);             // reserved
  Le32(bmp, 14 + 12);       // pixels start behind the two headers
  Le32(bmp, 12);            // info header size: BITMAPCOREHEADER
  Le16(bmp, width);         // width
  Le16(bmp, height);        // height, bottom-up
  Le16(bmp, 1);             // planes
  Le16(bmp, 24);            // bits per pixel
  bmp.append(12, '\x7F');   // four pixels of the first row
  return bmp;
}

bool Write16BitPng(QIODevice& out, std::uint32_t width, std::uint32_t height) {
  if (out.write(PngSignature()) != 8 || out.write(PngChunk("IHDR", Ihdr(width, height, 16, 6))) < 0)
    return false;
  const auto rowBytes = 1 + 8 * qsizetype{width};
  QByteArray first(rowBytes, '\0');  // filter None
  for (std::uint32_t x = 0; x < width; ++x) {
    const auto red = static_cast<std::uint16_t>(x * 65535ull / std::max(1u, width - 1));
    char* pixel = first.data() + 1 + 8 * qsizetype{x};  // R, G, B, A; 16 bits each, big-endian
    pixel[0] = static_cast<char>(red >> 8);
    pixel[1] = static_cast<char>(red & 0xFF);
    pixel[4] = '\x80';  // blue: half
    pixel[6] = '\xFF';  // alpha: opaque
    pixel[7] = '\xFF';
  }
  // Filter Up over the same row: all zeros.
  const QByteArray sameAsAbove = QByteArray(1, '\x02') + QByteArray(rowBytes - 1, '\0');
  IdatWriter idat(out);
  if (height > 0 && !idat.Write(first))
    return false;
  for (std::uint32_t y = 1; y < height; ++y) {
    if (!idat.Write(sameAsAbove))
      return false;
  }
  return idat.Finish() && out.write(PngChunk("IEND", {})) == 12;
}

QByteArray Png16Bit(std::uint32_t width, std::uint32_t height) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  return Write16BitPng(buffer, width, height) ? png : QByteArray();
}

QByteArray ProgressiveJpegHeadersOnly(std::uint16_t width, std::uint16_t height) {
  QByteArray jpeg = Soi();
  // APP0: JFIF 1.01, no density unit, 1:1, no thumbnail
  JpegSegment(jpeg, 0xE0, QByteArray("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));
  for (const char table : {'\x00', '\x01'}) {  // luminance and chrominance, 8-bit values
    QByteArray dqt(1, table);
    dqt.append(64, '\x10');
    JpegSegment(jpeg, kDqt, dqt);
  }
  QByteArray sof(1, '\x08');  // 8-bit samples
  Be16(sof, height);
  Be16(sof, width);
  sof.append('\x03');                                     // three components
  sof.append("\x01\x22\x00\x02\x11\x01\x03\x11\x01", 9);  // Y 2 x 2 table 0; Cb, Cr 1 x 1 table 1
  JpegSegment(jpeg, kSof2, sof);
  // The two DC tables of the JPEG standard's annex K: code counts per length, then symbols.
  QByteArray dht("\x00", 1);  // DC table 0
  dht.append("\x00\x01\x05\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00", 16);
  dht.append("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", 12);
  dht.append('\x01');  // DC table 1
  dht.append("\x00\x03\x01\x01\x01\x01\x01\x01\x01\x01\x01\x00\x00\x00\x00\x00", 16);
  dht.append("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", 12);
  JpegSegment(jpeg, kDht, dht);
  // DC first scan over the three components (Y with DC table 0, Cb and Cr with 1), Ss 0, Se 0,
  // Ah 0, Al 0; its data never comes.
  JpegSegment(jpeg, kSos, QByteArray("\x03\x01\x00\x02\x10\x03\x10\x00\x00\x00", 10));
  return jpeg + Eoi();
}

QByteArray GifOf(std::uint16_t width, std::uint16_t height) {
  QByteArray gif("GIF89a", 6);  // signature and version
  Le16(gif, width);             // logical screen width
  Le16(gif, height);            // logical screen height
  gif.append('\xF7');           // global colour table of 256 entries, 8-bit colour resolution
  gif.append('\x00');           // background colour index
  gif.append('\x00');           // no pixel aspect ratio
  for (int level = 0; level < 256; ++level)
    gif.append(3, static_cast<char>(level));  // grey levels
  gif.append('\x2C');                         // image descriptor
  Le16(gif, 0);                               // left
  Le16(gif, 0);                               // top
  Le16(gif, width);
  Le16(gif, height);
  gif.append('\x00');  // no local colour table, not interlaced
  gif.append('\x08');  // LZW minimum code size: codes start 9 bits wide
  // After a clear code each code adds a table entry; 128 of them leave the next free code below
  // 512, where codes would widen.
  constexpr std::uint32_t kClear = 256;
  constexpr std::uint32_t kEnd = 257;
  QByteArray codes;
  std::uint32_t bits = 0;
  int pending = 0;
  auto put = [&](std::uint32_t code) {  // least significant bit first
    bits |= code << pending;
    for (pending += 9; pending >= 8; pending -= 8) {
      codes.append(static_cast<char>(bits & 0xFF));
      bits >>= 8;
    }
  };
  const qsizetype pixels = qsizetype{width} * height;
  for (qsizetype i = 0; i < pixels; ++i) {
    if (i % 128 == 0)
      put(kClear);
    put(static_cast<std::uint32_t>((i % width + 2 * (i / width)) & 0xFF));
  }
  put(kEnd);
  if (pending > 0)
    codes.append(static_cast<char>(bits & 0xFF));
  for (qsizetype at = 0; at < codes.size(); at += 255) {  // sub-blocks of up to 255 bytes
    const qsizetype size = std::min<qsizetype>(255, codes.size() - at);
    gif.append(static_cast<char>(size));
    gif.append(codes.mid(at, size));
  }
  gif.append('\x00');  // block terminator
  gif.append('\x3B');  // trailer
  return gif;
}

QByteArray WholePicture(const char* format) {
  if (qstrcmp(format, "gif") == 0)
    return GifOf(320, 240);
  // Noise keeps the PNG's data large, so that half the file ends inside it.
  return support::Encode(support::PhotoLike(320, 240), format);
}

QByteArray PictureCutMidPixels(const char* format) {
  const QByteArray whole = WholePicture(format);
  return whole.left(whole.size() / 2);
}

QByteArray JpegWithDhtFlood(int count) {
  const QByteArray jpeg = PlainJpeg();
  const qsizetype dht = jpeg.indexOf(QByteArray("\xFF\xC4", 2));
  if (dht < 0)
    return {};
  const QByteArray segment = jpeg.mid(dht, 2 + ReadBe16(jpeg, dht + 2));
  return jpeg.left(dht) + segment.repeated(count) + jpeg.mid(dht);
}

QByteArray JpegWithRestartFlood(int count) {
  QByteArray jpeg = PlainJpeg();
  QByteArray markers;
  for (int i = 0; i < count; ++i) {
    markers.append('\xFF');
    markers.append(static_cast<char>(0xD0 + i % 8));
  }
  return jpeg.insert(jpeg.size() - 2, markers);  // in front of EOI
}

QByteArray JpegWithScanOutOfFrameOrder() {
  return QByteArray::fromBase64(kScanOutOfFrameOrder);
}

QByteArray JpegWithScanInFrameOrder() {
  QByteArray jpeg = JpegWithScanOutOfFrameOrder();
  const QByteArray sos("\xFF\xDA", 2);
  const qsizetype refinement = jpeg.indexOf(sos, jpeg.indexOf(sos) + 2);
  if (refinement < 0)
    return {};
  // Behind the marker, the length and the component count: an id and a table byte for each of
  // the three. The frame lists ids 1, 2, 3.
  const qsizetype at = refinement + 5;
  std::array<QByteArray, 3> components{jpeg.mid(at, 2), jpeg.mid(at + 2, 2), jpeg.mid(at + 4, 2)};
  std::ranges::sort(components, [](const QByteArray& a, const QByteArray& b) {
    return static_cast<std::uint8_t>(a[0]) < static_cast<std::uint8_t>(b[0]);
  });
  return jpeg.replace(at, 6, components[0] + components[1] + components[2]);
}

std::vector<NamedFile> SmallHostileFiles() {
  return {
      {"jpeg-exif-beyond-segment.jpg", JpegWithExifBeyondSegment()},
      {"jpeg-ifd1-loops-back-to-ifd0.jpg", JpegWithIfdLoop(IfdLoop::NextIfdBackToIfd0)},
      {"jpeg-exif-pointer-to-ifd0.jpg", JpegWithIfdLoop(IfdLoop::Ifd0ExifPointerToIfd0)},
      {"jpeg-exif-ifd-points-to-itself.jpg", JpegWithIfdLoop(IfdLoop::ExifIfdPointsToItself)},
      {"jpeg-exif-segment-of-65533.jpg", JpegWithExifSegmentOfLength(65533)},
      {"jpeg-video-trailer.jpg", JpegWithTrailer(VideoTrailer(100 * 1024))},
      {"png-exif-after-idat.png", PngWithExifAfterIdat()},
      {"gif-without-frames.gif", GifWithoutFrames()},
      {"bmp-claims-50000x50000.bmp", BmpClaiming(50000, 50000)},
      {"gif-1x1-frame-on-65535x65535-screen.gif", GifClaiming(65535, 65535)},
      {"gif-1x1.gif", GifClaiming(1, 1)},
      {"bmp-2x2.bmp", BmpClaiming(2, 2)},
      {"jpeg-claims-65500x65500.jpg", JpegClaiming(65500, 65500)},
      {"png-claims-60000x60000.png", PngClaiming(60000, 60000, 8)},
      {"bmp-os2-claims-16384x16384.bmp", Os2BmpClaiming(16384, 16384)},
  };
}

}  // namespace support
