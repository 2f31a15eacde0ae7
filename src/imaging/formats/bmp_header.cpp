// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/formats/bmp_header.h"

#include <algorithm>
#include <string>

namespace imaging::detail {
namespace {

// Checks the headers of a BMP held in memory, and whether its pixel data is all there, without
// decoding a picture. ReadBmpHeader fills a BmpHeader from fixed little-endian offsets and refuses
// values that contradict each other or the file's size. CheckBmpPixelsWhole relies on a header
// accepted that way: it works out where the pixels start, then compares sizes for plain rows or
// walks the codes for RLE.
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

// No bounds check here: the caller makes sure that the bytes read lie inside `b`.
std::uint32_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8;
}
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return Le16(b, at) | Le16(b, at + 2) << 16;
}

Status Absurd(const char* field, std::int64_t value, const std::string& why) {
  return Failure(StatusCode::Damaged, Problem::HeaderAbsurd,
                 std::string(field) + " " + std::to_string(value),
                 "BMP header: " + std::string(field) + " " + std::to_string(value) + ": " + why);
}

bool KnownHeaderSize(std::uint32_t size) {
  // Core (OS/2 1.x), the short OS/2 2.x, and Windows' 40, 52, 56, 108 and 124; 64 is OS/2 2.x.
  for (const std::uint32_t known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    if (size == known) {
      return true;
    }
  }
  return false;
}

bool KnownCompression(std::uint32_t compression) {
  // RGB, RLE8, RLE4, bitfields, JPEG, PNG, alpha bitfields, and the three CMYK forms.
  return compression <= 6 || (compression >= 11 && compression <= 13);
}

// The RLE runs from `at`: whole when they reach the end-of-bitmap code or the last row.
bool RleWhole(std::span<const std::uint8_t> bmp, std::size_t at, const BmpHeader& header) {
  // `at` must not lie past the end, or the unsigned `bmp.size() - at` would wrap; the caller
  // checks the start, and each step below checks before it advances. Only rows are counted, not
  // columns.
  const bool four = header.compression == kRle4;
  const std::int64_t rows = header.Rows();
  std::int64_t y = 0;
  while (y < rows) {
    if (bmp.size() - at < 2) {
      return false;
    }
    const std::uint8_t count = bmp[at];
    const std::uint8_t code = bmp[at + 1];
    at += 2;
    if (count != 0) {
      continue;  // a run: one byte of colour
    }
    switch (code) {
      case 0:  // end of line
        ++y;
        break;
      case 1:  // end of bitmap
        return true;
      case 2:  // delta
        if (bmp.size() - at < 2) {
          return false;
        }
        // The second byte is the number of rows to go down; the first, the columns, does not
        // matter here. `y` may pass `rows`, which ends the loop.
        y += bmp[at + 1];
        at += 2;
        break;
      default: {  // absolute: `code` pixels, padded to a 16-bit boundary
        // Two pixels share a byte in RLE4: 5 pixels take 3 bytes, padded to 4. In RLE8 they take 5
        // bytes, padded to 6.
        std::size_t bytes = four ? (code + 1u) / 2 : code;
        bytes += bytes & 1;
        if (bmp.size() - at < bytes) {
          return false;
        }
        at += bytes;
      }
    }
  }
  return true;
}

}  // namespace

// Zero colours used stands for the full palette up to 8 bits, such as 16 entries for 4 bits, and
// for none above that.
std::uint64_t BmpHeader::PaletteEntries() const {
  if (colorsUsed != 0) {
    return colorsUsed;
  }
  return bitCount <= 8 ? std::uint64_t{1} << bitCount : 0;
}

Status ReadBmpHeader(std::span<const std::uint8_t> bmp, BmpHeader& header) {
  header = {};
  // 18 bytes are needed to read the header's size, the 4 bytes at 14; the rest is checked once
  // that size is known.
  if (bmp.size() < kFileHeaderSize + 4) {
    return {StatusCode::Damaged, "BMP header: the file ends inside its headers"};
  }
  header.pixelOffset = Le32(bmp, 10);
  header.headerSize = Le32(bmp, 14);
  if (!KnownHeaderSize(header.headerSize)) {
    return Absurd("biSize", header.headerSize, "no BMP header has that size");
  }
  if (bmp.size() < kFileHeaderSize + header.headerSize) {
    return {StatusCode::Damaged, "BMP header: the file ends inside its headers"};
  }
  const char* widthField = "biWidth";
  const char* heightField = "biHeight";
  const char* planesField = "biPlanes";
  const char* bitsField = "biBitCount";
  if (header.Core()) {
    widthField = "bcWidth";
    heightField = "bcHeight";
    planesField = "bcPlanes";
    bitsField = "bcBitCount";
    header.width = Le16(bmp, 18);
    header.height = Le16(bmp, 20);
    header.planes = Le16(bmp, 22);
    header.bitCount = Le16(bmp, 24);
  } else {
    header.width = static_cast<std::int32_t>(Le32(bmp, 18));
    header.height = static_cast<std::int32_t>(Le32(bmp, 22));
    header.planes = Le16(bmp, 26);
    header.bitCount = Le16(bmp, 28);
    // Each field is read only when the header reaches it: compression ends at byte 34, which is 14
    // + 20, and the colour count at byte 50, which is 14 + 36.
    if (header.headerSize >= 20) {
      header.compression = Le32(bmp, 30);
    }
    if (header.headerSize >= 36) {
      header.colorsUsed = Le32(bmp, 46);
    }
    // Masks follow a 40-byte header with bitfields, or are part of a longer one.
    const std::size_t alphaAt = header.headerSize >= 56 ? 66 : 0;
    if (alphaAt != 0) {
      header.alphaMask = Le32(bmp, alphaAt);
    } else if (header.headerSize == 40 && header.compression == kAlphaBitfields &&
               bmp.size() >= 70) {
      header.alphaMask = Le32(bmp, 66);
    }
  }

  if (header.width <= 0) {
    return Absurd(widthField, header.width, "a picture is at least one pixel wide");
  }
  // Other negative heights pass. INT32_MIN is refused since its positive counterpart does not fit
  // in 32 bits.
  if (header.height == 0 || header.height == INT32_MIN) {
    return Absurd(heightField, header.height, "a picture is at least one pixel high");
  }
  if (header.planes != 1) {
    return Absurd(planesField, header.planes, "a BMP has one plane");
  }
  const std::uint32_t bits = header.bitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return Absurd(bitsField, bits, "a BMP has 1, 4, 8, 16, 24 or 32 bits a pixel");
  }
  const std::uint32_t compression = header.compression;
  if (!KnownCompression(compression)) {
    return Absurd("biCompression", compression, "no BMP compression has that number");
  }
  if ((compression == kRle8 && bits != 8) || (compression == kRle4 && bits != 4) ||
      ((compression == kBitfields || compression == kAlphaBitfields) && bits != 16 && bits != 32)) {
    return Absurd("biCompression", compression,
                  "it does not go with " + std::to_string(bits) + " bits a pixel");
  }
  // With 4 bits, 16 colours pass and 17 do not.
  if (bits <= 8 && header.colorsUsed > (1u << bits)) {
    return Absurd("biClrUsed", header.colorsUsed,
                  "more colours than " + std::to_string(bits) + " bits can index");
  }
  // Bitfield masks after a 40-byte header, then the palette.
  std::uint64_t paletteAt = kFileHeaderSize + header.headerSize;
  // The masks take 4 bytes each, three of them or four with alpha, and push the palette back by 12
  // or 16 bytes.
  if (header.headerSize == 40 && (compression == kBitfields || compression == kAlphaBitfields)) {
    paletteAt += compression == kAlphaBitfields ? 16 : 12;
  }
  // A palette the header only implies and the file cuts is a cut file, not an absurd header.
  if (header.colorsUsed != 0 &&
      paletteAt + header.PaletteEntries() * header.PaletteEntrySize() > bmp.size()) {
    return Absurd("biClrUsed", header.colorsUsed, "the palette would end past the file");
  }
  if (header.pixelOffset >= bmp.size()) {
    return Absurd("bfOffBits", header.pixelOffset, "the pixels would start past the file");
  }
  return Status::Ok();
}

Status CheckBmpPixelsWhole(std::span<const std::uint8_t> bmp, const BmpHeader& header) {
  // Qt's reader starts at bfOffBits, or right after the palette where the offset points before it.
  std::uint64_t paletteEnd =
      kFileHeaderSize + header.headerSize + header.PaletteEntries() * header.PaletteEntrySize();
  if (header.headerSize == 40 &&
      (header.compression == kBitfields || header.compression == kAlphaBitfields)) {
    paletteEnd += header.compression == kAlphaBitfields ? 16 : 12;
  }
  const std::uint64_t start = std::max<std::uint64_t>(header.pixelOffset, paletteEnd);
  // Stays true for the remaining compressions, whose data is not examined here.
  bool whole = true;
  if (header.compression == kRle8 || header.compression == kRle4) {
    whole = start < bmp.size() && RleWhole(bmp, static_cast<std::size_t>(start), header);
  } else if (header.compression == kRgb || header.compression == kBitfields ||
             header.compression == kAlphaBitfields) {
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 gives
    // 16 bytes.
    const std::uint64_t stride =
        (static_cast<std::uint64_t>(header.width) * header.bitCount + 31) / 32 * 4;
    const auto rows = static_cast<std::uint64_t>(header.Rows());
    // The start is compared first, so the subtraction cannot wrap. At 32 bits a row has at most 4
    // * (2^31 - 1) bytes, and times 2^31 - 1 rows that still fits in 64 bits.
    whole = start <= bmp.size() && stride * rows <= bmp.size() - start;
  }
  if (!whole) {
    return Failure(
        StatusCode::Damaged, Problem::PixelsCut, "BMP",
        "the BMP's data ends before its " + std::to_string(header.Rows()) + " rows of pixels do");
  }
  return Status::Ok();
}

}  // namespace imaging::detail
