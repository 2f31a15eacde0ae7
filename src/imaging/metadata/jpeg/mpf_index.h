// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The index of a multi-picture JPEG (an APP2 "MPF\0" segment, as cameras write for a second
// picture behind the first): each picture's size and offset. A metadata edit that changes the
// first picture's length must tell the index, or readers cut the first picture short or miss the
// others.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace imaging::metadata {

struct MpfOutcome {
  bool ok = true;
  std::string reason;  // English; empty when ok
};

// `payload` is the APP2 payload from "MPF\0" on. The first picture's entry (at offset 0) grows by
// `growth` bytes; the others, whose offsets count from the index's own TIFF header, move by `shift`
// (the growth of what lies between that header and them), but for those at offset 0, which the
// index places nowhere. An index without entries is left as it is.
MpfOutcome AdjustMpfIndex(std::vector<std::uint8_t>& payload, std::int64_t growth,
                          std::int64_t shift);

}  // namespace imaging::metadata
