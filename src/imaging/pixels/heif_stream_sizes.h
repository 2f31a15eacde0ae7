// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The picture sizes a coded item's stream headers give (HEVC sequence parameter sets, AV1
// sequence headers), which is what its decoder allocates.

#include <cstdint>
#include <vector>

#include "imaging/pixels/heif_meta.h"

namespace imaging::pixels::heif_detail {

struct Size {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const Size&) const = default;
  std::uint64_t Pixels() const { return width * height; }
};

// The sizes the sequence parameter sets of an HEVC item code: those of its 'hvcC', which libheif
// hands the decoder first, and those among the item's own NAL units.
bool HevcSizes(const Meta& meta, const Box& hvcC, Bytes data, std::vector<Size>& sizes);

// The frame sizes the AV1 sequence headers of an item allow: those among the configuration OBUs
// of its 'av1C', which libheif hands the decoder first, and those among the item's own OBUs.
bool Av1Sizes(const Meta& meta, const Box& av1C, Bytes data, std::vector<Size>& sizes);

}  // namespace imaging::pixels::heif_detail
