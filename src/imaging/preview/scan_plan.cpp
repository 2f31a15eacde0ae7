// SPDX-License-Identifier: GPL-2.0-or-later
// Plans a scan for the scan decoders and checks its restart intervals; see scan_plan.h.
#include "imaging/preview/scan_plan.h"

namespace imaging::detail {

namespace {

// A negative table number yields a null decoder. Otherwise the plan owns the new decoder through a
// unique_ptr, so the returned pointer stays valid while `decoders` grows or the plan is moved.
const HuffmanDecoder* DecoderFor(const JpegLayout& layout, int table, ScanPlan& plan) {
  if (table < 0) {
    return nullptr;
  }
  plan.decoders.push_back(
      std::make_unique<HuffmanDecoder>(layout.huffman[static_cast<std::size_t>(table)]));
  return plan.decoders.back().get();
}

}  // namespace

ScanPlan PlanScan(const JpegLayout& layout, const JpegScan& scan,
                  std::vector<SamplePlane>& planes) {
  ScanPlan plan;
  const bool interleaved = scan.components.size() > 1;
  if (interleaved) {
    plan.mcusWide = layout.mcusWide;
    plan.mcus = std::int64_t{layout.mcusWide} * layout.mcusHigh;
  } else {
    // A scan of one component has one block per MCU and covers just that component's own blocks,
    // without those that would fill up the frame's last MCUs.
    const JpegComponent& c = layout.components[static_cast<std::size_t>(scan.components[0])];
    plan.mcusWide = c.blocksWide;
    plan.mcus = std::int64_t{c.blocksWide} * c.blocksHigh;
  }
  for (std::size_t i = 0; i < scan.components.size(); ++i) {
    const int index = scan.components[i];
    const JpegComponent& c = layout.components[static_cast<std::size_t>(index)];
    const HuffmanDecoder* dc = DecoderFor(layout, scan.dcTable[i], plan);
    const HuffmanDecoder* ac = DecoderFor(layout, scan.acTable[i], plan);
    const int h = interleaved ? c.h : 1;
    const int v = interleaved ? c.v : 1;
    // Row by row, the order the blocks are coded in: h = 2, v = 2 gives (dx, dy) = (0,0), (1,0),
    // (0,1), (1,1).
    for (int dy = 0; dy < v; ++dy) {
      for (int dx = 0; dx < h; ++dx) {
        plan.mcu.push_back({index, dx, dy, h, v, c.idctSize == 2, dc, ac});
      }
    }
  }
  plan.writers.resize(layout.components.size());
  // Indexed by the component's number in the layout, as BlockPlace::component is, not by its
  // position in the scan. The writers point into `planes`, which must not be resized while the
  // plan is in use.
  for (std::size_t c = 0; c < layout.components.size(); ++c) {
    const auto& quant = layout.quant[static_cast<std::size_t>(layout.components[c].quantTable)];
    plan.writers[c] = {&planes[c], quant[0], QuantFor2x2(quant)};
  }
  return plan;
}

const char* CheckRestartIntervals(const ScanPlan& plan, const JpegScan& scan,
                                  const PlainScanData& plain, std::int64_t& perInterval) {
  perInterval = scan.restartInterval == 0 ? plan.mcus : scan.restartInterval;
  // Rounded up, since the last interval may be short: 100 MCUs at 30 per interval need (100 + 29)
  // / 30 = 4 segments, the last of 10 MCUs.
  const std::int64_t intervals = (plan.mcus + perInterval - 1) / perInterval;
  return static_cast<std::int64_t>(plain.segmentStarts.size()) == intervals
             ? nullptr
             : "restart markers do not match the restart interval";
}

}  // namespace imaging::detail
