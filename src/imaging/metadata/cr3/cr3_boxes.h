// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A Canon CR3 file: an ISO media file whose 'moov' holds Canon's own 'uuid' box, and in it the
// Exif as four TIFF structures (CMT1: IFD0, CMT2: the Exif IFD, CMT3: the maker note, CMT4: the
// GPS IFD), each a block of its own whose IFD0 is that IFD, and a thumbnail (THMB); beside 'moov',
// the XMP packet and the JPEG preview (PRVW) in 'uuid' boxes of their own. A part that grows grows
// the boxes around it and moves what follows: every absolute offset the file holds past it (each
// track's chunk offsets, Canon's CTBO table) moves with it, and a box that might hold one which is
// not understood refuses the growth.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace imaging::metadata {

// The parts an edit may replace: the four TIFF structures and the XMP packet.
enum class Cr3Part { Cmt1, Cmt2, Cmt3, Cmt4, Xmp };
inline constexpr std::size_t kCr3Parts = 5;

struct Cr3Span {
  std::size_t from = 0;
  std::size_t size = 0;
};

// A place in the file as one of its tables tells it, which may lie past a file cut short.
struct Cr3Chunk {
  std::uint64_t from = 0;
  std::uint64_t size = 0;
};

struct Cr3Layout {
  std::array<std::optional<Cr3Span>, kCr3Parts> parts;  // by Cr3Part, the payloads
  std::optional<Cr3Span> preview;                       // PRVW's JPEG
  std::optional<Cr3Span> thumbnail;                     // THMB's JPEG
  std::vector<Cr3Chunk> boxTable;                       // CTBO's entries: a box's offset, length
};

struct Cr3Outcome {
  bool ok = true;
  std::string reason;  // English, empty when ok
};

// The file's parts, found through its boxes, each size checked against its parent.
Cr3Outcome ReadCr3(std::span<const std::uint8_t> file, Cr3Layout& layout);

// Each track's chunks, as 'stsc', 'stsz' and 'stco' or 'co64' place them: the offset and the
// length of the samples each chunk holds, in track order.
Cr3Outcome ReadCr3Chunks(std::span<const std::uint8_t> file,
                         std::vector<std::vector<Cr3Chunk>>& tracks);

struct Cr3Replacement {
  Cr3Part part = Cr3Part::Cmt1;
  std::span<const std::uint8_t> bytes;
};

// The file with the parts replaced, the boxes holding them resized and every absolute offset past
// a part that changed size moved by as much. Refused with the reason where an offset would pass
// what its field holds or lies inside a replaced part, or where the size changes and a box that
// may hold offsets is not one understood here. `out` is untouched on failure.
Cr3Outcome ReplaceCr3Parts(std::span<const std::uint8_t> file,
                           std::span<const Cr3Replacement> replacements,
                           std::vector<std::uint8_t>& out);

// How many times a CR3's box tree was followed in this process, for tests of what a save costs.
std::uint64_t Cr3TreeParses();

}  // namespace imaging::metadata
