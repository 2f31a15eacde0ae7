// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The scan of a sequential frame decoded into its planes: its restart intervals side by side on
// the pool's threads (sequential_scan.cpp), or, for a scan without restarts, in speculative
// chunks (chunked_scan.h).

#include <vector>

#include "imaging/preview/entropy.h"
#include "imaging/preview/jpeg_layout.h"
#include "imaging/preview/sample_plane.h"
#include "imaging/preview/task_pool.h"

namespace imaging::detail {

const char* DecodeSequentialScan(const PlainScanData& plain, const JpegLayout& layout,
                                 const JpegScan& scan, TaskPool& pool,
                                 std::vector<SamplePlane>& planes);

}  // namespace imaging::detail
