// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/formats/png_file.h"

#include <QColorSpace>
#include <QSysInfo>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>
#include <zlib.h>

namespace imaging::detail {
namespace {

// Reads PNG data in two ways: by walking its chunks directly in memory, and by a full libpng
// decode to 32-bit pixels. The walk serves both the header reader, which also learns whether the
// file reaches IEND, and the check that inflates the IDAT data merely to count it. The decode
// shares one Reader among libpng's callbacks and ReadRows, holding the input position, the error
// text and the image. An error raised inside ReadRows jumps back to its start, and
// DecodePngAt8Bits then frees libpng's structures whether or not the read succeeded.
std::uint32_t Be32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// The caller must have made sure that four bytes exist at `at`.
bool TypeIs(std::span<const std::uint8_t> b, std::size_t at, const char* type) {
  return std::memcmp(b.data() + at, type, 4) == 0;
}

// Calls `visit(type offset, data)` for each chunk up to IEND; false where the data ends first.
template <class Visit>
bool WalkChunks(std::span<const std::uint8_t> png, Visit&& visit) {
  // Skips the 8-byte signature. The data must be at least that long, or the unsigned subtraction
  // in the loop would wrap.
  std::size_t at = 8;
  while (png.size() - at >= 8) {
    const std::uint64_t length = Be32(png, at);
    if (TypeIs(png, at + 4, "IEND")) {
      return true;  // its CRC may be missing: Qt's reader takes that
    }
    // The four extra bytes are the CRC. The sum is 64-bit, so a length near the 32-bit limit
    // cannot wrap, and passing this check keeps `at` within the data for the next round.
    if (png.size() - at - 8 < length + 4) {
      return false;
    }
    // A visitor that returns false ends the walk early, which is not reported as a cut.
    if (!visit(at + 4, png.subspan(at + 8, static_cast<std::size_t>(length)))) {
      return true;
    }
    // Length, type and CRC take 12 bytes: an IHDR of 13 data bytes at offset 8 puts the next chunk
    // at 33.
    at += 12 + static_cast<std::size_t>(length);
  }
  return false;
}

// Lives in DecodePngAt8Bits, outside the frame that longjmp returns to, so the string, image and
// row vector keep their contents and are destroyed normally after an error.
struct Reader {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  std::string error;
  png_structp png = nullptr;
  png_infop info = nullptr;
  QImage image;
  std::vector<png_bytep> rows;
};

void ReadData(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  if (reader->data.size() - reader->at < length) {
    // Does not return: png_error ends in OnError's jump, so the copy below never reads past the
    // data.
    png_error(png, "the data ends before the picture does");
  }
  std::memcpy(out, reader->data.data() + reader->at, length);
  reader->at += length;
}

// libpng requires that an error handler never return. The message is copied into the Reader first,
// since the jump abandons the frames between here and ReadRows.
void OnError(png_structp png, png_const_charp message) {
  static_cast<Reader*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

// Warnings are dropped and decoding goes on; with a null handler libpng would use its own default
// one.
void OnWarning(png_structp, png_const_charp) {}

// The colour space as Qt's reader takes it: an ICC profile first, then sRGB, then gamma (with
// the chromaticities where they are given).
QColorSpace ColourSpaceOf(png_structp png, png_infop info) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileSize = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profileSize) != 0) {
    QColorSpace icc = QColorSpace::fromIccProfile(
        QByteArray(reinterpret_cast<const char*>(profile), static_cast<qsizetype>(profileSize)));
    // A profile Qt cannot use is passed over, and the next source of colour information is tried.
    if (icc.isValid()) {
      return icc;
    }
  }
  int intent = -1;
  if (png_get_sRGB(png, info, &intent) != 0 && intent >= 0 && intent <= 3) {
    return QColorSpace::SRgb;
  }
  double gamma = 0;
  if (png_get_gAMA(png, info, &gamma) != 0 && gamma > 0) {
    // gAMA holds the encoding exponent and Qt takes the decoding one: 0.45455 becomes about 2.2.
    const auto inverse = static_cast<float>(1.0 / gamma);
    double wx = 0, wy = 0, rx = 0, ry = 0, gx = 0, gy = 0, bx = 0, by = 0;
    if (png_get_cHRM(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by) != 0) {
      QColorSpace chrm(QPointF(wx, wy), QPointF(rx, ry), QPointF(gx, gy), QPointF(bx, by),
                       QColorSpace::TransferFunction::Gamma, inverse);
      if (chrm.isValid()) {
        return chrm;
      }
    }
    return QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Gamma, inverse);
  }
  return {};
}

// libpng returns here through longjmp on any error: nothing with a destructor lives in this frame.
bool ReadRows(Reader& r) {
  // Must come before any libpng call that can fail here, since OnError jumps to this point; the
  // second return is the failure path.
  if (setjmp(png_jmpbuf(r.png)) != 0) {
    return false;
  }
  png_set_read_fn(r.png, &r, ReadData);
  png_read_info(r.png, r.info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int type = 0;
  int interlace = 0;
  png_get_IHDR(r.png, r.info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
  // tRNS counts as alpha because the expansion below turns it into a real alpha channel, which
  // leaves no room for a filler byte.
  const bool alpha =
      (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(r.png, r.info, PNG_INFO_tRNS);
  // Scales rather than dropping the low byte: a 16-bit 0x00ff becomes 1, not 0.
  png_set_scale_16(r.png);
  png_set_expand(r.png);  // palettes, low-bit greys and tRNS to 8-bit channels with alpha
  png_set_gray_to_rgb(r.png);
  if (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
    png_set_bgr(r.png);  // Qt's 32-bit formats are 0xAARRGGBB words
    if (!alpha) {
      // Gives the bytes B, G, R, 0xff in memory, which a little-endian machine reads as
      // 0xffRRGGBB.
      png_set_filler(r.png, 0xff, PNG_FILLER_AFTER);
    }
  } else if (alpha) {
    // A big-endian word needs alpha first in memory, so RGBA becomes ARGB.
    png_set_swap_alpha(r.png);
  } else {
    png_set_filler(r.png, 0xff, PNG_FILLER_BEFORE);
  }
  png_set_interlace_handling(r.png);
  // Applies the transformations requested above to `info`, so it has to follow them; the row size
  // checked next is the transformed one.
  png_read_update_info(r.png, r.info);
  // libpng writes directly into the image's lines, so a row of any size but four bytes a pixel
  // must stop here.
  if (png_get_rowbytes(r.png, r.info) != std::size_t{width} * 4) {
    png_error(r.png, "unexpected row layout");
  }
  r.image = QImage(static_cast<int>(width), static_cast<int>(height),
                   alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (r.image.isNull()) {
    // Goes through png_error so that this failure leaves by the same path and with the same kind
    // of message as libpng's own.
    png_error(r.png, "out of memory");
  }
  r.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) {
    r.rows[y] = r.image.scanLine(static_cast<int>(y));
  }
  png_read_image(r.png, r.rows.data());
  // Reads on through IEND, so a file that ends after its last row still fails. The null argument
  // discards what the later chunks say.
  png_read_end(r.png, nullptr);
  r.image.setColorSpace(ColourSpaceOf(r.png, r.info));
  r.image.setDotsPerMeterX(static_cast<int>(png_get_x_pixels_per_meter(r.png, r.info)));
  r.image.setDotsPerMeterY(static_cast<int>(png_get_y_pixels_per_meter(r.png, r.info)));
  return true;
}

}  // namespace

std::optional<PngHead> ReadPngHead(std::span<const std::uint8_t> png) {
  // The 29 bytes are the signature, the chunk's length and type, and IHDR's 13 data bytes, which
  // covers the fixed offsets read below. The signature itself is not compared.
  if (png.size() < 8 + 8 + 13 || !TypeIs(png, 12, "IHDR") || Be32(png, 8) < 13) {
    return std::nullopt;
  }
  PngHead head;
  head.width = Be32(png, 16);
  head.height = Be32(png, 20);
  head.bitDepth = png[24];
  head.colourType = png[25];
  head.interlaced = png[28] != 0;
  head.reachesEnd = WalkChunks(png, [&](std::size_t type, std::span<const std::uint8_t>) {
    if (TypeIs(png, type, "tRNS")) {
      head.transparency = true;
    }
    // Never stops the walk, so its result says only whether IEND was reached.
    return true;
  });
  return head;
}

// All IDAT chunks form one zlib stream, so a single inflate state runs across them. The output
// goes to a reused 64 KiB buffer and is only counted, which keeps memory small whatever the
// picture's size.
bool PngPixelDataWhole(std::span<const std::uint8_t> png, const PngHead& head) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    return true;  // no verdict without zlib; the decoder's own error stands
  }
  std::vector<std::uint8_t> sink(64 * 1024);
  std::uint64_t inflated = 0;
  int result = Z_OK;
  WalkChunks(png, [&](std::size_t type, std::span<const std::uint8_t> data) {
    if (!TypeIs(png, type, "IDAT")) {
      return true;
    }
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    while (zs.avail_in > 0 && result == Z_OK) {
      zs.next_out = sink.data();
      zs.avail_out = static_cast<uInt>(sink.size());
      result = inflate(&zs, Z_NO_FLUSH);
      inflated += sink.size() - zs.avail_out;
      // Means only that inflate could make no progress with the buffers it had, so it is not held
      // against the stream.
      if (result == Z_BUF_ERROR) {
        result = Z_OK;
      }
    }
    // Stops the walk once the stream has ended or failed; the result is judged below.
    return result == Z_OK;
  });
  inflateEnd(&zs);
  if (result != Z_STREAM_END) {
    return false;
  }
  if (head.interlaced) {
    return true;  // seven passes of their own sizes: the stream's end is what counts
  }
  // Indexed by colour type; the zeros stand at 1 and 5, which PNG does not define.
  static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  const int channels =
      head.colourType >= 0 && head.colourType <= 6 ? kChannels[head.colourType] : 0;
  // The leading 1 is each row's filter byte, and the bits are rounded up to bytes: ten 1-bit
  // pixels take 1 + 17 / 8 = 3.
  const std::uint64_t rowBytes =
      1 +
      (std::uint64_t{head.width} * static_cast<std::uint64_t>(channels * head.bitDepth) + 7) / 8;
  return inflated >= rowBytes * head.height;
}

bool DecodePngAt8Bits(const QByteArray& png, QImage& out, std::string& error) {
  Reader reader;
  reader.data = std::span(reinterpret_cast<const std::uint8_t*>(png.constData()),
                          static_cast<std::size_t>(png.size()));
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, OnError, OnWarning);
  reader.info = reader.png ? png_create_info_struct(reader.png) : nullptr;
  if (!reader.info) {
    // Also reached when the first structure could not be created; libpng accepts the null pointer.
    png_destroy_read_struct(&reader.png, nullptr, nullptr);
    error = "libpng could not start";
    return false;
  }
  const bool read = ReadRows(reader);
  // Runs before the result is looked at, so success and failure both free the structures.
  png_destroy_read_struct(&reader.png, &reader.info, nullptr);
  if (!read) {
    error = reader.error.empty() ? "the PNG could not be decoded" : reader.error;
    return false;
  }
  // `out` is set only on success, and the move hands over the pixels without copying them.
  out = std::move(reader.image);
  return true;
}

}  // namespace imaging::detail
