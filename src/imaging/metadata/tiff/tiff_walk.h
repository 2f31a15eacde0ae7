// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The walk of a TIFF structure: every IFD a reader reaches, and the three an edit changes read
// with every range the block's other IFDs use.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/metadata/tiff/tiff_entries.h"

namespace imaging::metadata::tiff_detail {

// The block's structure as far as an edit needs it: the three IFDs edits reach, and every range
// that something in the block points at, so that no byte another entry uses is zeroed.
struct Structure {
  bool bigEndian = false;
  std::array<Ifd, 3> ifds;  // by TiffIfd
  std::vector<Range> used;
  std::array<std::string, 3> broken;  // by TiffIfd: why that IFD could not be read
  // Why nothing may be appended: a chained IFD's next pointer would then lead into what grew.
  std::string dangling;

  Ifd& At(TiffIfd which) { return ifds[static_cast<std::size_t>(which)]; }
  const Ifd& At(TiffIfd which) const { return ifds[static_cast<std::size_t>(which)]; }
};

// Reads the header and the IFDs. An IFD that cannot be read is noted in `broken` under its name;
// only an edit that reaches it fails on that.
std::optional<std::string> ReadStructure(std::span<const std::uint8_t> block, Structure& out,
                                         TiffLayout layout);

}  // namespace imaging::metadata::tiff_detail
