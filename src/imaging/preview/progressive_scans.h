// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A progressive frame decoded into its planes (progressive_scans.cpp): its DC scans, the AC
// band scans of components with a 2x2 IDCT, one task per component beside the DC, then each
// block's reduced IDCT. The other AC bands are only checked for their restart markers.

#include <cstdint>
#include <span>
#include <vector>

#include "imaging/preview/jpeg_layout.h"
#include "imaging/preview/sample_plane.h"
#include "imaging/preview/task_pool.h"

namespace imaging::detail {

const char* DecodeProgressive(std::span<const std::uint8_t> file, const JpegLayout& layout,
                              TaskPool& pool, std::vector<SamplePlane>& planes);

}  // namespace imaging::detail
