// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The check of an item's boxes before libheif decodes it, and what its decode then allocates.

#include <cstdint>

#include "imaging/pixels/heif_meta.h"
#include "imaging/status.h"

namespace imaging::pixels::heif_detail {

// What libheif allocates for an item beside the converted image: the planes of its own canvas, and
// the inputs (tiles, overlaid images) decoded before they are pasted onto it.
struct Allocation {
  std::uint64_t canvasPixels = 0;
  std::uint64_t inputPixels = 0;
};

// The threads libheif decodes grid tiles with, each holding its own planes.
unsigned DecodingThreads();

// Whether what libheif will decode for an item, and allocate for it, is what its boxes say: a
// coded image's stream codes its 'ispe' size, a grid's or overlay's canvas is its 'ispe' size and
// its tiles make that canvas. libheif 1.15 trusts the stream and the grid's own fields for what it
// allocates, and the 'ispe' for what it reports.
// `allocation` gets what decoding item `id` allocates.
Status CheckItem(const Meta& meta, std::uint32_t id, Allocation& allocation);

}  // namespace imaging::pixels::heif_detail
