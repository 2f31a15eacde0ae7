// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A Fujifilm RAF file's own header: after the magic and the version fields, a directory of
// big-endian offsets and lengths (the embedded JPEG, the CFA header, the CFA data). The Exif lies
// in the JPEG's APP1 segment; the JPEG is rewritten in the room the layout leaves it, and nothing
// after it moves.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace imaging::metadata {

inline constexpr std::size_t kRafJpegOffsetField = 84;  // then its length, at 88

struct RafPart {
  std::size_t from = 0;
  std::size_t size = 0;
};

struct RafLayout {
  RafPart jpeg;
  RafPart cfaHeader;
  RafPart cfa;
  // Where the JPEG may run to: the next part's start (the CFA header, the CFA data, or the part a
  // newer header names at 120), or the file's end, when every byte between the JPEG's end and
  // there is zero padding; the JPEG's own end otherwise.
  std::size_t roomEnd = 0;
};

struct RafOutcome {
  bool ok = true;
  std::string reason;  // English; empty when ok
};

bool IsRaf(std::span<const std::uint8_t> bytes);

// The parts the header names, each within the file, the JPEG starting with SOI after the header
// and overlapping no other part. Refused with the reason otherwise.
RafOutcome ReadRafLayout(std::span<const std::uint8_t> file, RafLayout& layout);

// The file with `jpeg` in place of its embedded JPEG, the header's length field telling it, the
// bytes it no longer takes zeroed; refused when it needs more room than the layout leaves.
RafOutcome PlaceRafJpeg(std::span<const std::uint8_t> file, const RafLayout& layout,
                        std::span<const std::uint8_t> jpeg, std::vector<std::uint8_t>& out);

}  // namespace imaging::metadata
