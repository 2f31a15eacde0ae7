#pragma once
// The scan of a sequential frame decoded into its planes: its restart intervals side by side on
// the pool's threads (jpeg_sequential_scan.cpp), or, for a scan without restarts, in speculative
// chunks (jpeg_chunked_scan.h).

#include <vector>

#include "imaging/jpeg_dc_scans.h"
#include "imaging/jpeg_entropy.h"
#include "imaging/jpeg_layout.h"
#include "imaging/jpeg_tasks.h"

namespace imaging::detail {

const char* DecodeSequentialScan(const PlainScanData& plain, const JpegLayout& layout,
                                 const JpegScan& scan, TaskPool& pool,
                                 std::vector<SamplePlane>& planes);

}  // namespace imaging::detail
