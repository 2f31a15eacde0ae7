// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The chunks of a JPEG's extended XMP: each an APP1 segment with the GUID, the whole packet's
// length and the chunk's offset in it. Putting them together and naming a packet by its GUID are
// declared with the writer's other helpers (exif_internal.h).

#include <cstdint>
#include <string_view>
#include <vector>

namespace imaging::detail {

// The packet cut into chunk segments, one after another, each as full as a segment holds.
std::vector<std::uint8_t> ExtendedXmpSegments(std::string_view packet, std::string_view guid);

}  // namespace imaging::detail
