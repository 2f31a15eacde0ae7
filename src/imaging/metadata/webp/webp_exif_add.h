// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An EXIF chunk added to a WebP file that has none. Readers look for metadata only in the
// extended format, whose VP8X chunk flags it: the flag is set, and a simple file (a lone VP8 or
// VP8L bitstream) gets a VP8X chunk first, its canvas read from the bitstream. The EXIF chunk goes
// after the image data, before any XMP chunk, as the format orders them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/metadata/webp/webp_chunks.h"

namespace imaging::metadata {

// `exif` is the payload: the TIFF header first. `out` gets the new file; untouched on failure.
WebpEditOutcome AddWebpExif(std::span<const std::uint8_t> file, std::span<const std::uint8_t> exif,
                            std::vector<std::uint8_t>& out);

// The read-back check of such a file: every chunk but EXIF, XMP and VP8X keeps its bytes and
// order, and VP8X is the source's (or the one its bitstream makes) with the Exif flag set. False
// with the reason otherwise.
bool SameWebpAfterAddingExif(std::span<const std::uint8_t> source,
                             std::span<const std::uint8_t> written, std::string& reason);

}  // namespace imaging::metadata
