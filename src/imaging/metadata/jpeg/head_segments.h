// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The segments of a JPEG's head of one kind, which the writer's edits look up.

#include <cstddef>
#include <vector>

#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"

namespace imaging::detail {

inline std::vector<std::size_t> SegmentsOf(const metadata::JpegHead& head,
                                           metadata::SegmentKind kind) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < head.segments.size(); ++i) {
    if (head.segments[i].kind == kind) {
      found.push_back(i);
    }
  }
  return found;
}

}  // namespace imaging::detail
