// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An Exif item added to a HEIF file that has none, and what the read-back check needs to follow
// every item of a file whose boxes moved.
// The item is named in 'iinf', located in 'iloc', described ('cdsc') as being about the primary
// item in 'iref', and its bytes go into a new 'mdat' at the end. The 'meta' box grows, so every
// byte after it moves: each location in the file past 'meta' is moved with it. A file that holds
// offsets the writer does not know after 'meta' (a 'moov' of an image sequence) is refused.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/metadata/heif/heif_parse.h"

namespace imaging::metadata {

// `exif` is the item's whole content: the 4-byte offset to the TIFF header, then the TIFF
// structure. `out` gets the new file; untouched on failure.
HeifEditOutcome AddHeifExifItem(std::span<const std::uint8_t> file,
                                std::span<const std::uint8_t> exif, std::vector<std::uint8_t>& out);
// The same on the file's parse (`parse` is ParseHeif's of `file`).
HeifEditOutcome AddHeifExifItem(std::span<const std::uint8_t> file, const HeifParse& parse,
                                std::span<const std::uint8_t> exif, std::vector<std::uint8_t>& out);

// The read-back check of a file an item was added to: `written` is `source` with its 'meta' box
// grown ('iinf', 'iloc' and 'iref' by one entry each) and one 'mdat' appended; every other box
// keeps its bytes, and each item of the source reads the same bytes through the written file's
// 'iloc'; but for the `edited` items of the source (its XMP), whose old bytes may be overwritten
// or zeroed and which may have moved to another new 'mdat'. False with the reason otherwise.
bool SameItemsAfterAdding(std::span<const std::uint8_t> source,
                          std::span<const std::uint8_t> written, std::span<const HeifItem> edited,
                          std::string& reason);
// The same on the two files' parses.
bool SameItemsAfterAdding(std::span<const std::uint8_t> source, const HeifParse& sourceParse,
                          std::span<const std::uint8_t> written, const HeifParse& writtenParse,
                          std::span<const HeifItem> edited, std::string& reason);

}  // namespace imaging::metadata
