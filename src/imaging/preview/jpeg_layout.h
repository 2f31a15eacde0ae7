// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The segments of a JPEG file read into its frame, tables and scans, for the preview decoder. Only
// what that decoder covers is accepted: 8-bit Huffman-coded sequential or progressive frames of
// one (grey) or three (YCbCr) components with common sampling factors, well-formed up to EOI. Any
// other file is refused with a reason, so that it takes the general decoder instead.
// The segment walk is in segment_walk, the header segments in jpeg_headers, the search for a
// scan's end in scan_end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace imaging::detail {

struct HuffmanTableData {
  std::array<std::uint8_t, 17> counts{};  // codes of each length, 1 to 16
  std::vector<std::uint8_t> symbols;
};

struct JpegComponent {
  int id = 0;
  int h = 1;  // sampling factors
  int v = 1;
  int quantTable = 0;
  int blocksWide = 0;  // blocks holding picture data, as a single-component scan visits them
  int blocksHigh = 0;
  // Sample size of its 1/8-scale reduced IDCT: 1 for most, 2 where libjpeg-turbo scales the
  // chroma of a 2x2-subsampled picture up by the IDCT instead of by upsampling.
  int idctSize = 1;
};

struct JpegScan {
  std::vector<int> components;   // indices into JpegLayout::components, in scan order
  std::array<int, 4> dcTable{};  // index into JpegLayout::huffman, or -1
  std::array<int, 4> acTable{};
  int ss = 0, se = 63, ah = 0, al = 0;
  int restartInterval = 0;
  std::size_t dataBegin = 0;  // the entropy-coded bytes, still stuffed, RST markers included
  std::size_t dataEnd = 0;
  int restartMarkers = 0;  // in the data, found in order RST0 to RST7 and round again
};

struct JpegLayout {
  int width = 0;
  int height = 0;
  bool progressive = false;
  std::vector<JpegComponent> components;
  int hMax = 1;
  int vMax = 1;
  int mcusWide = 0;  // of an interleaved scan
  int mcusHigh = 0;
  std::array<std::array<std::uint16_t, 64>, 4> quant{};  // natural order
  std::vector<HuffmanTableData> huffman;                 // every table as defined, in file order
  std::vector<JpegScan> scans;
  // Of a progressive frame, per component and zigzag index, the low bit its last scan left
  // (-1: never sent; 0: exact).
  std::vector<std::array<int, 64>> coefficientBits;
  // JFIF density, as a reader reports it: 0 none, 1 dots per inch, 2 dots per cm.
  int densityUnit = 0;
  int xDensity = 0;
  int yDensity = 0;
};

// Zigzag position to natural (row-major) position.
inline constexpr const std::array<std::uint8_t, 64> kZigzagToNatural{
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

}  // namespace imaging::detail
