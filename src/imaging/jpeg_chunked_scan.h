#pragma once
// One restart interval decoded in speculative chunks on the pool's threads: each chunk from a
// guessed start, then the chunks synchronised with the true decode and their DC differences
// merged into the planes (jpeg_chunked_scan.cpp). Called by jpeg_sequential_scan.cpp.

#include "imaging/jpeg_entropy.h"
#include "imaging/jpeg_scan_plan.h"
#include "imaging/jpeg_tasks.h"

namespace imaging::detail {

// The scan's one interval in `plain` split into `chunks` (more than one) by its bytes.
const char* DecodeSpeculatively(const PlainScanData& plain, int chunks, TaskPool& pool,
                                const ScanPlan& plan);

}  // namespace imaging::detail
