// SPDX-License-Identifier: GPL-2.0-or-later
// A sequential scan decoded by restart interval, one task each; a single interval goes to the
// speculative decoder (chunked_scan.cpp) when the pool has threads for it.
#include "imaging/preview/sequential_scan.h"

#include <algorithm>
#include <cstdlib>

#include "imaging/preview/chunked_scan.h"
#include "imaging/preview/scan_plan.h"

namespace imaging::detail {

namespace {

// MCUs [first, first + count) of a sequential scan from the start of a restart interval.
const char* DecodeRun(const PlainScanData& plain, std::size_t begin, std::size_t end,
                      std::int64_t first, std::int64_t count, const ScanPlan& plan) {
  BitReader in(plain.bytes.data(), begin, end);
  std::array<int, 4> predictor{};
  std::array<std::int16_t, kKeptCoefficients> kept{};
  const std::int64_t perMcu = static_cast<std::int64_t>(plan.mcu.size());
  BlockCursor cursor(plan, first * perMcu);
  for (std::int64_t b = 0; b < count * perMcu; ++b, cursor.Advance()) {
    const BlockPlace& place = cursor.place();
    int difference = 0;
    if (!DecodeSequentialBlock(in, *place.dc, *place.ac, difference,
                               place.keeps ? kept.data() : nullptr)) {
      return "a block does not decode";
    }
    int& dc = predictor[static_cast<std::size_t>(place.component)];
    dc += difference;
    if (std::abs(dc) > kMaxDc) {
      return "a DC coefficient beyond 16 bits";
    }
    if (!plan.writers[static_cast<std::size_t>(place.component)].Put(cursor.bx(), cursor.by(), dc,
                                                                     kept.data())) {
      return kBeyondIdct;
    }
  }
  return EndsCleanly(in) ? nullptr : "a scan's data does not end with its last block";
}

}  // namespace

const char* DecodeSequentialScan(const PlainScanData& plain, const JpegLayout& layout,
                                 const JpegScan& scan, TaskPool& pool,
                                 std::vector<SamplePlane>& planes) {
  const ScanPlan plan = PlanScan(layout, scan, planes);
  std::int64_t perInterval = 0;
  if (const char* why = CheckRestartIntervals(plan, scan, plain, perInterval)) {
    return why;
  }
  const auto intervals = static_cast<int>(plain.segmentStarts.size());
  if (intervals == 1 && pool.threads() > 1) {
    const auto chunks = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(pool.threads()), plain.bytes.size() / pool.grainBytes()));
    if (chunks > 1) {
      return DecodeChunkedScan(plain, chunks, pool, plan);
    }
  }
  return pool.Run(intervals, [&](int s) {
    const auto at = static_cast<std::size_t>(s);
    const std::int64_t first = s * perInterval;
    return DecodeRun(plain, plain.segmentStarts[at], SegmentEnd(plain, at), first,
                     std::min(perInterval, plan.mcus - first), plan);
  });
}

}  // namespace imaging::detail
