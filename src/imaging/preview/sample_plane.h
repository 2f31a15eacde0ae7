// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What every scan decoder writes into: one component's samples at the preview's scale. Below the
// decoders, so that the entry (scan_decoders) and the decoders it calls share it without
// including each other.

#include <cstdint>
#include <vector>

namespace imaging::detail {

// One component's samples at the 1/8 scale, for the blocks the picture shows.
struct SamplePlane {
  int size = 1;        // samples per block side: the component's idctSize
  int neededWide = 0;  // blocks the picture shows, set by the caller
  int neededHigh = 0;
  std::vector<std::uint8_t> samples;  // neededWide * size wide, neededHigh * size high
  int stride() const { return neededWide * size; }
};

}  // namespace imaging::detail
