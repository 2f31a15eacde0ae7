// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/raf/raf_file.h"

#include <algorithm>
#include <string_view>

namespace imaging::metadata {
namespace {

// Reads a RAF header into a checked layout and puts an edited JPEG back into the space that layout
// allows. ReadRafLayout must succeed on the same file before PlaceRafJpeg is called, because the
// latter trusts the positions and roomEnd it is given. The file keeps its length and every other
// part its place, so of the directory just the JPEG's length has to be rewritten.
constexpr std::string_view kMagic = "FUJIFILMCCD-RAW ";
// The directory's last field read here (the CFA data's length) ends at 108.
constexpr std::size_t kDirectoryEnd = 108;
// Newer files' headers run on: at 120 lies the offset of a part whose length is not known.
constexpr std::size_t kLaterPartField = 120;

// Checks no bounds; the callers make sure that at + 3 lies in the file.
std::uint32_t BigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

RafOutcome Refused(std::string reason) {
  return {false, std::move(reason)};
}

std::string Range(const char* name, const RafPart& part) {
  return std::string(name) + " (" + std::to_string(part.from) + ", " + std::to_string(part.size) +
         " bytes)";
}

bool Overlap(const RafPart& a, const RafPart& b) {
  // Ranges are half open, so 200 to 250 and 250 to 260 do not overlap. An empty part overlaps
  // nothing, wherever its offset points.
  return a.size != 0 && b.size != 0 && a.from < b.from + b.size && b.from < a.from + a.size;
}

}  // namespace

bool IsRaf(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kMagic.size() &&
         std::equal(kMagic.begin(), kMagic.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

RafOutcome ReadRafLayout(std::span<const std::uint8_t> file, RafLayout& layout) {
  layout = {};
  if (!IsRaf(file) || file.size() < kDirectoryEnd) {
    return Refused("the RAF header is cut short");
  }
  const auto part = [&](std::size_t at) {
    return RafPart{BigEndian32(file, at), BigEndian32(file, at + 4)};
  };
  layout.jpeg = part(kRafJpegOffsetField);
  layout.cfaHeader = part(92);
  layout.cfa = part(100);
  const struct {
    const char* name;
    const RafPart& part;
  } parts[] = {{"the JPEG", layout.jpeg},
               {"the CFA header", layout.cfaHeader},
               {"the CFA data", layout.cfa}};
  for (const auto& [name, range] : parts) {
    // The offset is tested first, as the subtraction after it would wrap round for a part starting
    // past the end.
    if (range.from > file.size() || range.size > file.size() - range.from) {
      return Refused(Range(name, range) + " runs past the end of the file (" +
                     std::to_string(file.size()) + " bytes)");
    }
    if (range.size != 0 && range.from < kDirectoryEnd) {
      return Refused(Range(name, range) + " lies in the RAF header");
    }
  }
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    for (std::size_t j = i + 1; j < std::size(parts); ++j) {
      if (Overlap(parts[i].part, parts[j].part)) {
        return Refused(Range(parts[i].name, parts[i].part) + " overlaps " +
                       Range(parts[j].name, parts[j].part));
      }
    }
  }
  const RafPart& jpeg = layout.jpeg;
  // The size test comes first, so that both SOI bytes are known to lie in the file.
  if (jpeg.size < 4 || file[jpeg.from] != 0xff || file[jpeg.from + 1] != 0xd8) {
    return Refused(Range("the JPEG", jpeg) + " does not start with SOI");
  }
  // The room runs to whichever part comes next; it is only room if nothing but zeros is there.
  const std::size_t jpegEnd = jpeg.from + jpeg.size;
  // With the JPEG at 200 to 1000, the CFA header at 1200 and the CFA data at 2000, this ends at
  // 1200. Parts lying before the JPEG do not limit it.
  std::size_t next = file.size();
  for (const RafPart& other : {layout.cfaHeader, layout.cfa}) {
    if (other.size != 0 && other.from >= jpegEnd) {
      next = std::min(next, other.from);
    }
  }
  // The field takes bytes 120 to 123, so it is read when the JPEG starts at 124 or later;
  // otherwise those bytes could be the JPEG's own. A zero or an offset before the JPEG's end is
  // ignored.
  if (jpeg.from >= kLaterPartField + 4) {
    if (const std::size_t later = BigEndian32(file, kLaterPartField); later >= jpegEnd) {
      next = std::min(next, later);
    }
  }
  const bool padding = std::all_of(file.begin() + static_cast<std::ptrdiff_t>(jpegEnd),
                                   file.begin() + static_cast<std::ptrdiff_t>(next),
                                   [](std::uint8_t byte) { return byte == 0; });
  layout.roomEnd = padding ? next : jpegEnd;
  return {};
}

RafOutcome PlaceRafJpeg(std::span<const std::uint8_t> file, const RafLayout& layout,
                        std::span<const std::uint8_t> jpeg, std::vector<std::uint8_t>& out) {
  const std::size_t room = layout.roomEnd - layout.jpeg.from;
  if (jpeg.size() > room) {
    return Refused("the edited JPEG needs " + std::to_string(jpeg.size()) +
                   " bytes, and the RAF layout leaves it " + std::to_string(room) +
                   " before its next part");
  }
  std::vector<std::uint8_t> written(file.begin(), file.end());
  const auto at = written.begin() + static_cast<std::ptrdiff_t>(layout.jpeg.from);
  std::copy(jpeg.begin(), jpeg.end(), at);
  // Clears what is left of a longer old JPEG: 800 bytes replaced by 700 leave 100 to zero. When
  // the new one is longer the range is empty, since the rest of the room was already zeros.
  std::fill(
      at + static_cast<std::ptrdiff_t>(jpeg.size()),
      written.begin() + static_cast<std::ptrdiff_t>(std::max(layout.jpeg.from + layout.jpeg.size,
                                                             layout.jpeg.from + jpeg.size())),
      std::uint8_t{0});
  const auto length = static_cast<std::uint32_t>(jpeg.size());
  // Writes the highest byte first, as the directory is big-endian: 700 becomes 00 00 02 bc.
  for (int i = 0; i < 4; ++i) {
    written[kRafJpegOffsetField + 4 + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(length >> (24 - 8 * i));
  }
  out = std::move(written);
  return {};
}

}  // namespace imaging::metadata
