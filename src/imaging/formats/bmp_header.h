// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A BMP's file and info headers read by hand: Qt's reader says no more than "Unable to read image
// data" of a header it refuses, and reads a file whose pixels are cut as if they were all there.

#include <cstdint>
#include <span>

#include "imaging/status.h"

namespace imaging::detail {

struct BmpHeader {
  std::uint32_t pixelOffset = 0;  // bfOffBits
  std::uint32_t headerSize = 0;   // biSize; 12 for an OS/2 core header
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: stored top-down
  std::uint32_t planes = 0;
  std::uint32_t bitCount = 0;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
  std::uint32_t alphaMask = 0;  // of a V3 header or later; 0 where the header has none

  bool Core() const { return headerSize == 12; }
  std::int64_t Rows() const { return height < 0 ? -height : height; }
  // Each palette entry: three bytes in a core header, four in the others.
  std::uint32_t PaletteEntrySize() const { return Core() ? 3 : 4; }
  std::uint64_t PaletteEntries() const;
};

// The headers of `bmp`, or HeaderAbsurd naming the field (in the format's own names, "biBitCount
// 33") that no BMP can hold. Damaged without a problem when the headers themselves are cut.
Status ReadBmpHeader(std::span<const std::uint8_t> bmp, BmpHeader& header);

// PixelsCut when the data ends before the pixels do: the rows of an uncompressed BMP, the runs of
// an RLE one up to its end-of-bitmap code or its last row.
Status CheckBmpPixelsWhole(std::span<const std::uint8_t> bmp, const BmpHeader& header);

}  // namespace imaging::detail
