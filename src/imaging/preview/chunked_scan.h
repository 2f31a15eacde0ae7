// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One restart interval decoded in speculative chunks on the pool's threads: each chunk from a
// guessed start, then the chunks synchronised with the true decode and their DC differences
// merged into the planes (chunked_scan.cpp). Called by sequential_scan.cpp.

#include "imaging/preview/entropy.h"
#include "imaging/preview/scan_plan.h"
#include "imaging/preview/task_pool.h"

namespace imaging::detail {

// The scan's one interval in `plain` split into `chunks` (more than one) by its bytes.
const char* DecodeChunkedScan(const PlainScanData& plain, int chunks, TaskPool& pool,
                              const ScanPlan& plan);

}  // namespace imaging::detail
