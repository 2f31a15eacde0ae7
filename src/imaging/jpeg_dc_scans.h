#pragma once
// The scans of a JPEG decoded into what a 1/8-scale picture needs: each block's quantised DC
// coefficient, and for components with a 2x2 reduced IDCT the 24 AC coefficients it reads.
// Sequential scans run in parallel by restart interval or by speculative chunks; progressive
// files are read through their DC scans, their AC scans passed over unread.

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/jpeg_layout.h"

namespace imaging::detail {

struct CoefficientGrid {
  int wide = 0;  // blocks, counting an interleaved scan's padding blocks
  int high = 0;
  std::vector<std::int32_t> dc;
  std::vector<std::int16_t> kept;  // kKeptCoefficients a block, for an idctSize of 2 only
};

// Fills one grid per component. nullptr on success, else why the file is declined: data that
// does not decode cleanly, or speculative chunks that do not synchronise. `threads` >= 1; a scan
// is split into speculative chunks of no fewer than `minChunkBytes`.
const char* DecodeScans(std::span<const std::uint8_t> file, const JpegLayout& layout, int threads,
                        std::size_t minChunkBytes, std::vector<CoefficientGrid>& grids);

}  // namespace imaging::detail
