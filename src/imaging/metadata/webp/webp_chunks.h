// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The metadata chunks of a WebP file ("EXIF" and "XMP "), found and replaced in the file's own
// bytes. A WebP is a RIFF file: "RIFF", a little-endian size, "WEBP", then chunks (FourCC,
// little-endian 32-bit size, payload, one pad byte when the size is odd). Nothing in it holds an
// absolute offset, so a payload that changes size only moves the chunks after it and changes two
// sizes: its own chunk's and the RIFF's. Every other byte is kept, bytes after the RIFF end too.
// VP8X's flags already say which metadata chunks there are; since no chunk is added or removed,
// it is left alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace imaging::metadata {

struct WebpEditOutcome {
  bool ok = true;
  std::string reason;  // English, what in the file stopped the read or edit; empty when ok
};

// Where the payloads (after the 8-byte chunk header) of the file's metadata chunks lie.
struct WebpMetadata {
  std::optional<std::pair<std::size_t, std::size_t>> exif;  // offset, size in the file
  std::optional<std::pair<std::size_t, std::size_t>> xmp;   // same for "XMP "
};

// Refuses a file that is not RIFF/WEBP, whose RIFF size is more than the file holds (less is
// fine: the bytes after it are kept), a chunk that runs past the RIFF size, and a second "EXIF"
// or "XMP " chunk (which one would a reader take?). A last chunk whose pad byte the RIFF size
// leaves out is taken as it is.
WebpEditOutcome ReadWebpMetadata(std::span<const std::uint8_t> file, WebpMetadata& out);

// The file with the "EXIF" payload replaced by `exif` and/or the "XMP " payload by `xmp` (none:
// that chunk stays). Only a chunk the file has is replaced; asking for one it lacks is refused.
// A payload of the same size goes over the old one; another size rewrites that chunk's size and
// pad byte, moves the chunks after it and sets the RIFF size. A result whose RIFF size no longer
// fits 32 bits is refused. `out` gets the result; untouched on failure.
WebpEditOutcome ReplaceWebpMetadata(std::span<const std::uint8_t> file,
                                    std::optional<std::span<const std::uint8_t>> exif,
                                    std::optional<std::span<const std::uint8_t>> xmp,
                                    std::vector<std::uint8_t>& out);

}  // namespace imaging::metadata
