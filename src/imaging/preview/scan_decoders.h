// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The scans of a JPEG decoded into the samples of its 1/8-scale picture: each block's quantised
// DC coefficient through the 1x1 inverse DCT, or, for components with a 2x2 reduced IDCT, that
// IDCT over the DC and the 24 AC coefficients it reads. Sequential scans run in parallel by
// restart interval or by speculative chunks; progressive files are read through their DC scans
// and the AC scans of components with a 2x2 IDCT, the other AC scans passed over unread.
// Entry in scan_decoders.cpp; the decoders in sequential_scan, chunked_scan and
// progressive_scans, what they share in scan_plan.h and reduced_idct.h.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/preview/jpeg_layout.h"
#include "imaging/preview/sample_plane.h"
#include "imaging/preview/task_pool.h"

namespace imaging::detail {

// Fills one plane per component, whose `size` and needed blocks are set. nullptr on success, else
// why the file is declined: data that does not decode cleanly, speculative chunks that do not
// synchronise, or values whose transform might not match libjpeg-turbo's. A scan is split into
// speculative chunks of no fewer than the pool's grain, one per thread of the pool.
const char* DecodeScans(std::span<const std::uint8_t> file, const JpegLayout& layout,
                        TaskPool& pool, std::vector<SamplePlane>& planes);

}  // namespace imaging::detail
