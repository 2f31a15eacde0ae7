// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Internal to cr3_boxes.cpp and cr3_replace.cpp: the boxes of a CR3 that the editor reads and
// moves, found once with every size checked against its parent and every table against its box.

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

inline Cr3Span Payload(const BmffBox& box, std::size_t skip) {
  return {box.content + skip, box.end - box.content - skip};
}

}  // namespace imaging::metadata::cr3
