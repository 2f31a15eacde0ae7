// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The header segments of a JPEG read and checked for the preview decoder (jpeg_headers.cpp): the
// frame, the quantisation and Huffman tables, and each scan's header with the progression of its
// coefficients. The walk over the segments that calls them is in segment_walk.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/preview/jpeg_layout.h"

namespace imaging::detail {

// The segments' bytes, read from the front. The segment walk checks that a segment's bytes are
// there before its reader takes them.
class SegmentReader {
 public:
  explicit SegmentReader(std::span<const std::uint8_t> file) : file_(file) {}
  bool Has(std::size_t n) const { return at_ <= file_.size() && file_.size() - at_ >= n; }
  std::uint8_t Byte() { return file_[at_++]; }
  int Word() {
    const int high = file_[at_];
    const int low = file_[at_ + 1];
    at_ += 2;
    return high << 8 | low;
  }
  std::size_t at() const { return at_; }
  void Seek(std::size_t at) { at_ = at; }
  std::span<const std::uint8_t> file() const { return file_; }

 private:
  std::span<const std::uint8_t> file_;
  std::size_t at_ = 0;
};

struct Progression {
  // Per component and coefficient, the low bit last decoded (-1: none yet), as libjpeg-turbo
  // tracks it to warn about an inconsistent progression.
  std::vector<std::array<int, 64>> bits;
};

// Each reads one segment's payload of `length` bytes (the length field included) from `in`, and
// returns the reason the preview decoder does not take it, or nullptr.
const char* ReadFrame(SegmentReader& in, int length, bool progressive, JpegLayout& layout);
const char* ReadQuantTables(SegmentReader& in, int length, JpegLayout& layout,
                            std::array<bool, 4>& defined);
// `dcNow` and `acNow` map each table number to its index in layout.huffman, -1 while undefined.
const char* ReadHuffmanTables(SegmentReader& in, int length, JpegLayout& layout,
                              std::array<int, 4>& dcNow, std::array<int, 4>& acNow);
const char* ReadScanHeader(SegmentReader& in, int length, JpegLayout& layout,
                           const std::array<int, 4>& dcNow, const std::array<int, 4>& acNow,
                           int restartInterval, Progression& progression, JpegScan& scan);

}  // namespace imaging::detail
