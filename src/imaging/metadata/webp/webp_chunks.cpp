// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/webp/webp_chunks.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace imaging::metadata {

namespace {

// Finds the EXIF and XMP payloads of a WebP file and builds a copy of the file with new ones in
// their place. Both public functions first run ReadLayout, which checks the RIFF framing chunk by
// chunk and records where the two metadata chunks lie. Reading turns those records into payload
// offsets; replacing sorts the wanted changes by position, works out the new RIFF size, and then
// copies the file front to back around them. Output parameters are assigned only once everything
// has succeeded.
constexpr std::size_t kRiffHeaderSize = 12;  // "RIFF", size, "WEBP"
constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::uint64_t kMaxRiffSize = 0xffffffffu;

// Does no bounds check: the caller makes sure that four bytes are there.
std::uint32_t ReadLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Overwrites four bytes that must exist already, lowest first: 0x01020304 becomes 04 03 02 01.
void WriteLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// The array type takes only literals of four characters plus the terminator, so "XMP" without its
// trailing space does not compile.
bool FourCcIs(std::span<const std::uint8_t> bytes, std::size_t at, const char (&tag)[5]) {
  return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

// One metadata chunk as found in the file.
struct Chunk {
  std::size_t header = 0;  // offset of the FourCC
  std::size_t size = 0;    // payload size
  std::size_t end = 0;     // offset after the payload and the pad byte, if the file has it
};

struct Layout {
  std::size_t riffEnd = 0;  // offset after the RIFF's last byte; trailing bytes follow
  std::optional<Chunk> exif;
  std::optional<Chunk> xmp;
};

WebpEditOutcome Fail(std::string reason) {
  return {false, std::move(reason)};
}

// Walks the chunks from offset 12 to the RIFF's end. Each step moves on by at least the 8 header
// bytes, so the loop ends even on chunks of size 0.
WebpEditOutcome ReadLayout(std::span<const std::uint8_t> file, Layout& layout) {
  if (file.size() < kRiffHeaderSize || !FourCcIs(file, 0, "RIFF") || !FourCcIs(file, 8, "WEBP")) {
    return Fail("not a WebP file (no RIFF/WEBP header)");
  }
  // The RIFF size leaves out the first 8 bytes. The sum is made in 64 bits because 8 + 0xffffffff
  // would wrap in 32.
  const std::uint64_t riffEnd = std::uint64_t{8} + ReadLe32(file, 4);
  if (riffEnd < kRiffHeaderSize) {
    return Fail("RIFF size too small to hold the WEBP tag");
  }
  if (riffEnd > file.size()) {
    return Fail("RIFF size runs past the end of the file");
  }
  Layout found;
  found.riffEnd = static_cast<std::size_t>(riffEnd);
  std::size_t at = kRiffHeaderSize;
  while (at < found.riffEnd) {
    if (found.riffEnd - at < kChunkHeaderSize) {
      return Fail("chunk header at offset " + std::to_string(at) + " runs past the RIFF size");
    }
    const std::size_t size = ReadLe32(file, at + 4);
    const std::size_t payload = at + kChunkHeaderSize;
    // Written as a subtraction so that a huge size cannot overflow a sum; the header check above
    // keeps `payload` from passing `riffEnd`.
    if (size > found.riffEnd - payload) {
      return Fail("chunk at offset " + std::to_string(at) + " runs past the RIFF size");
    }
    // Some writers leave the last chunk's pad byte out of the RIFF size; take the chunk as it is.
    const std::size_t end = std::min(payload + size + (size & 1), found.riffEnd);
    std::optional<Chunk>* slot = nullptr;
    const char* name = nullptr;
    if (FourCcIs(file, at, "EXIF")) {
      slot = &found.exif;
      name = "EXIF";
    } else if (FourCcIs(file, at, "XMP ")) {
      slot = &found.xmp;
      name = "XMP";
    }
    if (slot != nullptr) {
      if (slot->has_value()) {
        return Fail(std::string("more than one ") + name + " chunk");
      }
      *slot = Chunk{at, size, end};
    }
    at = end;
  }
  // Handed over only now, so a file refused halfway leaves `layout` as it was.
  layout = std::move(found);
  return {};
}

}  // namespace

// A payload starts 8 bytes after its chunk's header, and its size leaves out the pad byte: a chunk
// at 100 with size 5 is reported as {108, 5}.
WebpEditOutcome ReadWebpMetadata(std::span<const std::uint8_t> file, WebpMetadata& out) {
  Layout layout;
  if (auto outcome = ReadLayout(file, layout); !outcome.ok) {
    return outcome;
  }
  WebpMetadata found;
  if (layout.exif) {
    found.exif = std::pair{layout.exif->header + kChunkHeaderSize, layout.exif->size};
  }
  if (layout.xmp) {
    found.xmp = std::pair{layout.xmp->header + kChunkHeaderSize, layout.xmp->size};
  }
  out = found;
  return {};
}

WebpEditOutcome ReplaceWebpMetadata(std::span<const std::uint8_t> file,
                                    std::optional<std::span<const std::uint8_t>> exif,
                                    std::optional<std::span<const std::uint8_t>> xmp,
                                    std::vector<std::uint8_t>& out) {
  Layout layout;
  if (auto outcome = ReadLayout(file, layout); !outcome.ok) {
    return outcome;
  }
  if (exif && !layout.exif) {
    return Fail("the file has no EXIF chunk to replace");
  }
  if (xmp && !layout.xmp) {
    return Fail("the file has no XMP chunk to replace");
  }

  struct Replacement {
    Chunk chunk;
    std::span<const std::uint8_t> payload;
  };
  std::array<Replacement, 2> replacements{};
  std::size_t count = 0;
  if (exif) {
    replacements[count++] = {*layout.exif, *exif};
  }
  if (xmp) {
    replacements[count++] = {*layout.xmp, *xmp};
  }
  // The copy below only moves forward, and a file may hold its XMP chunk before its EXIF chunk.
  // The sort stops at `count`, since an unused slot has header 0 and would come first.
  std::sort(
      replacements.begin(), replacements.begin() + count,
      [](const Replacement& a, const Replacement& b) { return a.chunk.header < b.chunk.header; });

  // Sizes in 64 bits: a payload near 4 GB must not wrap the sum.
  std::int64_t growth = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Replacement& r = replacements[i];
    if (r.payload.size() > kMaxRiffSize) {
      return Fail("new payload does not fit a chunk's 32-bit size");
    }
    // A payload of unchanged size adds no growth, even where its chunk lacks a pad byte. Otherwise
    // whole chunks are compared, pads included: from 5 to 8 bytes is 14 to 16, a growth of 2,
    // while from 5 to 6 is 14 to 14, a growth of 0.
    if (r.payload.size() != r.chunk.size) {
      const std::uint64_t newEnd = kChunkHeaderSize + r.payload.size() + (r.payload.size() & 1);
      growth += static_cast<std::int64_t>(newEnd) -
                static_cast<std::int64_t>(r.chunk.end - r.chunk.header);
    }
  }
  // `riffEnd - 8` is the old RIFF size; bytes after the RIFF do not count towards it.
  const std::int64_t newRiffSize = static_cast<std::int64_t>(layout.riffEnd - 8) + growth;
  if (newRiffSize > static_cast<std::int64_t>(kMaxRiffSize)) {
    return Fail("the result would pass the 4 GB a RIFF size can tell");
  }

  std::vector<std::uint8_t> result;
  result.reserve(static_cast<std::size_t>(static_cast<std::int64_t>(file.size()) + growth));
  // The offset of the first byte of `file` not yet dealt with; each round copies from here to its
  // chunk and then moves it past what was replaced.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Replacement& r = replacements[i];
    const std::size_t payloadAt = r.chunk.header + kChunkHeaderSize;
    if (r.payload.size() == r.chunk.size) {
      // Same size: the old pad byte, whatever it holds, stays.
      result.insert(result.end(), file.begin() + copied, file.begin() + payloadAt);
      result.insert(result.end(), r.payload.begin(), r.payload.end());
      copied = payloadAt + r.chunk.size;
      continue;
    }
    // Copies up to and including the FourCC; the size after it is written anew.
    result.insert(result.end(), file.begin() + copied, file.begin() + r.chunk.header + 4);
    const std::size_t sizeAt = result.size();
    result.resize(result.size() + 4);
    WriteLe32(result, sizeAt, static_cast<std::uint32_t>(r.payload.size()));
    result.insert(result.end(), r.payload.begin(), r.payload.end());
    if (r.payload.size() & 1) {
      result.push_back(0);
    }
    // Skips the old pad byte along with the old payload, as a new one was added above if needed.
    copied = r.chunk.end;
  }
  result.insert(result.end(), file.begin() + copied, file.end());
  // Growth can be 0 although a chunk's size changed, as from 5 to 6 bytes; the RIFF size then
  // still holds.
  if (growth != 0) {
    WriteLe32(result, 4, static_cast<std::uint32_t>(newRiffSize));
  }
  out = std::move(result);
  return {};
}

}  // namespace imaging::metadata
