// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The search for the end of a scan's entropy-coded data (scan_end.cpp), with the checks on
// its RST markers on the way. Called for each scan by the segment walk in segment_walk.cpp; the
// data is destuffed later, in entropy.cpp.

#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/preview/task_pool.h"

namespace imaging::detail {

// The end of the entropy-coded data that starts at `begin`: the first marker that is not RSTn.
// The first stretch is read here, which is where most scans end; the rest of the file, if need
// be, in stretches on the pool's threads.
const char* FindDataEnd(std::span<const std::uint8_t> file, std::size_t begin, bool restarts,
                        TaskPool* pool, std::size_t& end, int& markers);

}  // namespace imaging::detail
