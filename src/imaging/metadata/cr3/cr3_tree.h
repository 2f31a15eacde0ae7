// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Internal to the CR3 writer: the boxes of a CR3 that the editor reads and moves, found once with
// every size checked against its parent and every table against its box.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/metadata/bmff_boxes.h"
#include "imaging/metadata/cr3/cr3_boxes.h"

namespace imaging::metadata::cr3 {

struct Track {
  std::optional<BmffBox> stco;
  std::optional<BmffBox> co64;
  std::optional<BmffBox> stsz;
  std::optional<BmffBox> stsc;
};

struct Tree {
  std::optional<BmffBox> moov;
  std::optional<BmffBox> canon;
  std::array<std::optional<BmffBox>, 4> cmt;
  std::optional<BmffBox> xmp;
  std::optional<BmffBox> previewUuid;
  std::optional<BmffBox> thmb;
  std::optional<BmffBox> ctbo;
  std::vector<Track> tracks;
  std::string notUnderstood;  // the first box that may hold offsets and is not understood here
};

// The file's boxes; false with the reason where a size or a count lies, or a box the editor
// needs is missing or there twice.
bool ParseTree(std::span<const std::uint8_t> file, Tree& tree, std::string& reason);

// One read of a file's boxes, for a save that follows the source's once and hands them on from the
// rewrite to the check. Each outcome is the one ReadCr3 (layout), ReadCr3Chunks (chunks) or
// ReplaceCr3Parts (tree) would tell of the same bytes.
struct Parse {
  std::span<const std::uint8_t> file;  // the bytes read, which must outlive the parse
  Cr3Outcome treeRead;
  Tree tree;
  Cr3Outcome layoutRead;
  Cr3Layout layout;
  Cr3Outcome chunksRead;
  std::vector<std::vector<Cr3Chunk>> chunks;
};
Parse ParseFile(std::span<const std::uint8_t> file);

// ReplaceCr3Parts on the file `source` was read from.
Cr3Outcome ReplaceParts(const Parse& source, std::span<const Cr3Replacement> replacements,
                        std::vector<std::uint8_t>& out);

inline Cr3Span Payload(const BmffBox& box, std::size_t skip) {
  return {box.content + skip, box.end - box.content - skip};
}

}  // namespace imaging::metadata::cr3
