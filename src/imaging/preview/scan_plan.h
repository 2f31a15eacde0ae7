// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the scan decoders share: a scan's plan (the blocks of its MCU, their Huffman decoders and
// each component's writer into its plane), the walk over its blocks, and the checks on where its
// data and restart intervals end. Planned in scan_plan.cpp; used by sequential_scan.cpp,
// chunked_scan.cpp and progressive_scans.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/preview/entropy.h"
#include "imaging/preview/jpeg_layout.h"
#include "imaging/preview/reduced_idct.h"
#include "imaging/preview/sample_plane.h"

namespace imaging::detail {

// libjpeg-turbo keeps coefficients as 16-bit numbers; a DC beyond them is no photo, and is left
// to it rather than matched through its wrap-around.
inline constexpr int kMaxDc = 32767;

// Turns a block's coefficients into its samples; blocks outside the picture are only decoded.
struct PlaneWriter {
  SamplePlane* plane = nullptr;
  std::uint16_t dcQuant = 0;
  TwoByTwoQuant quant2x2{};

  bool Put(int bx, int by, int dc, const std::int16_t* kept) const {
    if (bx >= plane->neededWide || by >= plane->neededHigh) {
      return true;
    }
    const auto stride = static_cast<std::size_t>(plane->stride());
    if (plane->size == 1) {
      plane->samples[static_cast<std::size_t>(by) * stride + static_cast<std::size_t>(bx)] =
          Idct1x1(dc, dcQuant);
      return true;
    }
    std::uint8_t* top = plane->samples.data() + static_cast<std::size_t>(by) * 2 * stride +
                        static_cast<std::size_t>(bx) * 2;
    return Idct2x2(dc, kept, quant2x2, top, top + stride);
  }
};

inline constexpr const char* kBeyondIdct =
    "a chroma block's values are beyond what the SIMD IDCT computes alike";

struct BlockPlace {
  int component = 0;
  int dx = 0;  // within the MCU, in blocks
  int dy = 0;
  int h = 1;  // blocks of the component per MCU
  int v = 1;
  bool keeps = false;  // the 2x2 IDCT's AC coefficients are kept
  const HuffmanDecoder* dc = nullptr;
  const HuffmanDecoder* ac = nullptr;
};

struct ScanPlan {
  std::vector<BlockPlace> mcu;  // the blocks of one MCU, in decoding order
  std::int64_t mcusWide = 0;
  std::int64_t mcus = 0;
  std::vector<std::unique_ptr<HuffmanDecoder>> decoders;
  std::vector<PlaneWriter> writers;  // per component
};

// The plan of `scan`, whose writers fill `planes`.
ScanPlan PlanScan(const JpegLayout& layout, const JpegScan& scan, std::vector<SamplePlane>& planes);

// Walks the blocks of a scan in decoding order: the MCU, and the place in it.
struct BlockCursor {
  const ScanPlan* plan;
  std::int64_t mx = 0;
  std::int64_t my = 0;
  int j = 0;

  BlockCursor(const ScanPlan& p, std::int64_t block) : plan(&p) {
    const auto perMcu = static_cast<std::int64_t>(p.mcu.size());
    const std::int64_t mcu = block / perMcu;
    mx = mcu % p.mcusWide;
    my = mcu / p.mcusWide;
    j = static_cast<int>(block % perMcu);
  }
  const BlockPlace& place() const { return plan->mcu[static_cast<std::size_t>(j)]; }
  int bx() const { return static_cast<int>(mx * place().h + place().dx); }
  int by() const { return static_cast<int>(my * place().v + place().dy); }
  void Advance() {
    if (++j == static_cast<int>(plan->mcu.size())) {
      j = 0;
      if (++mx == plan->mcusWide) {
        mx = 0;
        ++my;
      }
    }
  }
};

// A run of MCUs ends where its bytes do, but for the padding bits of its last byte.
inline bool EndsCleanly(const BitReader& in) {
  return !in.Overran() && std::uint64_t{in.end()} * 8 - in.Position() < 8;
}

// The MCUs of each restart interval into `perInterval`; a reason when the restart markers found do
// not make that many intervals.
const char* CheckRestartIntervals(const ScanPlan& plan, const JpegScan& scan,
                                  const PlainScanData& plain, std::int64_t& perInterval);

// Where restart interval `s` of the destuffed data ends.
inline std::size_t SegmentEnd(const PlainScanData& plain, std::size_t s) {
  return s + 1 < plain.segmentStarts.size() ? plain.segmentStarts[s + 1] : plain.bytes.size();
}

}  // namespace imaging::detail
