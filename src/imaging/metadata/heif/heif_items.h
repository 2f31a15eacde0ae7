// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The Exif and XMP items of a HEIF, HEIC or AVIF file, found and replaced in the file's own bytes.
// The file is a run of boxes; the top-level 'meta' box names each item ('iinf') and says where its
// bytes lie ('iloc'). A new value that fits goes over the old one; one that grows goes into a new
// 'mdat' box at the end of the file and the item's location points there. Either way the old bytes
// that are no longer the item's are zeroed, so a removed location does not stay readable, and no
// other byte moves, so every other item's location stays valid.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace imaging::metadata {

struct HeifEditOutcome {
  bool ok = true;
  std::string reason;  // English, what in the file stopped the read or the edit; empty when ok
};

// One metadata item's bytes, which lie in one extent of the file itself; an item kept elsewhere
// (in the 'idat' box, in another file, or in several pieces) is refused.
struct HeifItem {
  std::uint32_t id = 0;
  std::size_t from = 0;
  std::size_t size = 0;
};

struct HeifMetadata {
  // The item of type 'Exif', whole: the 4-byte big-endian offset to the TIFF header, then what
  // follows.
  std::optional<HeifItem> exif;
  // The item of type 'mime' whose content type is "application/rdf+xml".
  std::optional<HeifItem> xmp;
};

// Finds the Exif and XMP items. `out` gets them; untouched on failure.
HeifEditOutcome ReadHeifMetadata(std::span<const std::uint8_t> file, HeifMetadata& out);

// The file with the Exif item's bytes replaced by `exif` and the XMP item's by `xmp`; none leaves
// that item as it is. Only items the file has are replaced: nothing is added. `out` gets the new
// file; untouched on failure.
HeifEditOutcome ReplaceHeifItems(std::span<const std::uint8_t> file,
                                 std::optional<std::span<const std::uint8_t>> exif,
                                 std::optional<std::span<const std::uint8_t>> xmp,
                                 std::vector<std::uint8_t>& out);
// The same on the file's parse (`parse` is ParseHeif's of `file`); `written`, where given, gets
// the parse of the new file as the edit made it.
struct HeifParse;
HeifEditOutcome ReplaceHeifItems(std::span<const std::uint8_t> file, const HeifParse& parse,
                                 std::optional<std::span<const std::uint8_t>> exif,
                                 std::optional<std::span<const std::uint8_t>> xmp,
                                 std::vector<std::uint8_t>& out, HeifParse* written = nullptr);

}  // namespace imaging::metadata
