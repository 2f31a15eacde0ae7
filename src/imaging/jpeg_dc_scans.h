#pragma once
// The scans of a JPEG decoded into the samples of its 1/8-scale picture: each block's quantised
// DC coefficient through the 1x1 inverse DCT, or, for components with a 2x2 reduced IDCT, that
// IDCT over the DC and the 24 AC coefficients it reads. Sequential scans run in parallel by
// restart interval or by speculative chunks; progressive files are read through their DC scans
// and the AC scans of components with a 2x2 IDCT, the other AC scans passed over unread.
// Entry in jpeg_dc_scans.cpp; the decoders in jpeg_sequential_scan, jpeg_chunked_scan and
// jpeg_progressive_scans, what they share in jpeg_scan_plan.h and jpeg_reduced_idct.h.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/jpeg_layout.h"
#include "imaging/jpeg_tasks.h"

namespace imaging::detail {

// One component's samples at the 1/8 scale, for the blocks the picture shows.
struct SamplePlane {
  int size = 1;        // samples per block side: the component's idctSize
  int neededWide = 0;  // blocks the picture shows, set by the caller
  int neededHigh = 0;
  std::vector<std::uint8_t> samples;  // neededWide * size wide, neededHigh * size high
  int stride() const { return neededWide * size; }
};

// Fills one plane per component, whose `size` and needed blocks are set. nullptr on success, else
// why the file is declined: data that does not decode cleanly, speculative chunks that do not
// synchronise, or values whose transform might not match libjpeg-turbo's. A scan is split into
// speculative chunks of no fewer than the pool's grain, one per thread of the pool.
const char* DecodeScans(std::span<const std::uint8_t> file, const JpegLayout& layout,
                        TaskPool& pool, std::vector<SamplePlane>& planes);

}  // namespace imaging::detail
