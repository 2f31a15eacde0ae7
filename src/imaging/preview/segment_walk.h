// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The walk over a JPEG's segments up to EOI that fills its layout (segment_walk.cpp). Frame,
// table and scan headers are read in jpeg_headers, the end of each scan's data found in scan_end.

#include <cstdint>
#include <span>

#include "imaging/preview/jpeg_layout.h"
#include "imaging/preview/task_pool.h"

namespace imaging::detail {

// Reads `file` up to its EOI. Returns nullptr and fills `layout` on success, or the reason the
// preview decoder does not take the file. The end of a large scan is searched for on the pool's
// threads, if one is given.
const char* ReadJpegLayout(std::span<const std::uint8_t> file, JpegLayout& layout,
                           TaskPool* pool = nullptr);

}  // namespace imaging::detail
