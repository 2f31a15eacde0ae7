// SPDX-License-Identifier: GPL-2.0-or-later
// The entry to the scan decoders: each plane sized, then the frame handed to the progressive
// decoder (progressive_scans.cpp) or its one scan destuffed for the sequential decoder
// (sequential_scan.cpp).
#include "imaging/preview/scan_decoders.h"

#include "imaging/preview/entropy.h"
#include "imaging/preview/progressive_scans.h"
#include "imaging/preview/sequential_scan.h"

namespace imaging::detail {

const char* DecodeScans(std::span<const std::uint8_t> file, const JpegLayout& layout,
                        TaskPool& pool, std::vector<SamplePlane>& planes) {
  for (std::size_t c = 0; c < planes.size(); ++c) {
    const JpegComponent& component = layout.components[c];
    SamplePlane& plane = planes[c];
    const int wide =
        layout.components.size() == 1 ? component.blocksWide : layout.mcusWide * component.h;
    const int high =
        layout.components.size() == 1 ? component.blocksHigh : layout.mcusHigh * component.v;
    if (plane.neededWide > wide || plane.neededHigh > high) {
      return "a component has fewer blocks than the picture needs";
    }
    // Every sample is written before it is read: each needed block is placed once.
    plane.samples.resize(static_cast<std::size_t>(plane.stride()) *
                         static_cast<std::size_t>(plane.neededHigh * plane.size));
  }
  if (layout.progressive) {
    return DecodeProgressive(file, layout, pool, planes);
  }
  PlainScanData plain;
  const JpegScan& scan = layout.scans.front();  // the layout allows one sequential scan
  if (!Destuff(file.subspan(scan.dataBegin, scan.dataEnd - scan.dataBegin), &pool, plain)) {
    return "restart markers out of order";
  }
  return DecodeSequentialScan(plain, layout, scan, pool, planes);
}

}  // namespace imaging::detail
