// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/webp/webp_exif_add.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace imaging::metadata {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Adds an EXIF chunk to a WebP file that has none, and checks a written file against its source.
// Both jobs list the chunks with ReadChunks and get the VP8X payload from ExtendedHeader, which
// copies the file's own or makes one from the picture's bitstream. Adding sets the Exif flag in
// that payload, inserts the new chunk behind the image data, and puts a VP8X chunk in front if
// there was none. The check derives the same payload from the source and compares it, the other
// chunks and the bytes after the RIFF.
constexpr std::uint8_t kExifFlag = 0x08;
constexpr std::uint8_t kAlphaFlag = 0x10;

// Reads `width` bytes from the highest down: 34 12 gives 0x1234. The caller makes sure that they
// are there.
std::uint32_t Le(Bytes b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    v = v << 8 | b[at + static_cast<std::size_t>(i)];
  }
  return v;
}

void PutLe(std::vector<std::uint8_t>& out, std::uint32_t v, int width) {
  for (int i = 0; i < width; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

struct Chunk {
  std::string type;
  std::size_t from = 0;
  std::size_t size = 0;  // the payload's
  std::size_t end = 0;   // past the pad byte, where the RIFF holds it
};

// Fills `reason` only when it returns false, and `chunks` may then hold the ones read so far. On
// success every chunk's header and payload lie inside the file, which later code relies on when it
// takes subspans.
bool ReadChunks(Bytes file, std::vector<Chunk>& chunks, std::size_t& riffEnd, std::string& reason) {
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(file.data() + 8, "WEBP", 4) != 0) {
    reason = "not a WebP file (no RIFF/WEBP header)";
    return false;
  }
  const std::uint64_t end = std::uint64_t{8} + Le(file, 4, 4);
  if (end < 12 || end > file.size()) {
    reason = "the RIFF size does not fit the file";
    return false;
  }
  riffEnd = static_cast<std::size_t>(end);
  for (std::size_t at = 12; at < riffEnd;) {
    // The first test must come first: it ensures that the size field can be read and that `riffEnd
    // - at - 8` does not wrap.
    if (riffEnd - at < 8 || Le(file, at + 4, 4) > riffEnd - at - 8) {
      reason = "the chunk at offset " + std::to_string(at) + " runs past the RIFF size";
      return false;
    }
    Chunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(file.data() + at), 4);
    chunk.from = at;
    chunk.size = Le(file, at + 4, 4);
    // An odd last chunk may lack its pad byte: size 5 at offset 12 ends at 26, or at 25 if the
    // RIFF stops there.
    chunk.end = std::min(at + 8 + chunk.size + (chunk.size & 1), riffEnd);
    chunks.push_back(chunk);
    at = chunk.end;
  }
  return true;
}

// The VP8X payload the file has, or the one its lone bitstream calls for: flags, three reserved
// bytes, the canvas's width and height less one in 24 bits each.
bool ExtendedHeader(Bytes file, const std::vector<Chunk>& chunks, std::vector<std::uint8_t>& vp8x,
                    std::string& reason) {
  if (chunks.empty()) {
    reason = "the file has no chunks";
    return false;
  }
  const Chunk& first = chunks.front();
  const Bytes payload = file.subspan(first.from + 8, first.size);
  if (first.type == "VP8X") {
    // Ten bytes are the flags, the three reserved bytes and two sizes of three bytes each.
    if (payload.size() < 10) {
      reason = "the VP8X chunk is cut short";
      return false;
    }
    vp8x.assign(payload.begin(), payload.end());
    return true;
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t flags = 0;
  if (first.type == "VP8 ") {
    // A key frame's tag, its start code, then 14-bit sizes.
    if (payload.size() < 10 || (payload[0] & 1) != 0 || payload[3] != 0x9d || payload[4] != 0x01 ||
        payload[5] != 0x2a) {
      reason = "the VP8 bitstream does not start with a key frame";
      return false;
    }
    // Only the low 14 bits are the size; the two above them are a scaling hint. VP8 stores the
    // size itself, not less one.
    width = Le(payload, 6, 2) & 0x3fff;
    height = Le(payload, 8, 2) & 0x3fff;
  } else if (first.type == "VP8L") {
    if (payload.size() < 5 || payload[0] != 0x2f) {
      reason = "the VP8L bitstream has no signature";
      return false;
    }
    // After the signature byte come 14 bits of width less one, 14 bits of height less one, and the
    // alpha bit, counted from the lowest. For 640 by 480 the two fields hold 639 and 479.
    const std::uint32_t bits = Le(payload, 1, 4);
    width = (bits & 0x3fff) + 1;
    height = (bits >> 14 & 0x3fff) + 1;
    flags = (bits >> 28 & 1) != 0 ? kAlphaFlag : 0;
  } else {
    reason = "the first chunk is '" + first.type + "', not VP8X, VP8 or VP8L";
    return false;
  }
  // Only the VP8 branch can give 0 here. It must be stopped, because the sizes are stored less one
  // and 0 would wrap.
  if (width == 0 || height == 0) {
    reason = "the bitstream's picture has no size";
    return false;
  }
  vp8x = {flags, 0, 0, 0};
  const auto put24 = [&](std::uint32_t v) {
    for (int i = 0; i < 3; ++i) {
      vp8x.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
  };
  // A width of 640 is stored as 639, bytes 7f 02 00.
  put24(width - 1);
  put24(height - 1);
  return true;
}

// The size field leaves out the pad byte. A payload too long for 32 bits would be cut in that
// field, but AddWebpExif refuses by the full length before it uses the chunk.
std::vector<std::uint8_t> ChunkBytes(const char* type, Bytes payload) {
  std::vector<std::uint8_t> bytes(type, type + 4);
  PutLe(bytes, static_cast<std::uint32_t>(payload.size()), 4);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  if (payload.size() % 2 != 0) {
    bytes.push_back(0);
  }
  return bytes;
}

bool IsImageData(const std::string& type) {
  return type == "VP8 " || type == "VP8L" || type == "ALPH" || type == "ANMF";
}

}  // namespace

WebpEditOutcome AddWebpExif(Bytes file, Bytes exif, std::vector<std::uint8_t>& out) {
  std::vector<Chunk> chunks;
  std::size_t riffEnd = 0;
  std::string reason;
  std::vector<std::uint8_t> vp8x;
  if (!ReadChunks(file, chunks, riffEnd, reason) || !ExtendedHeader(file, chunks, vp8x, reason)) {
    return {false, reason};
  }
  if (std::any_of(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "EXIF"; })) {
    return {false, "the file has an EXIF chunk already"};
  }
  // Searched from the back, so that an animation's last frame is found and the new chunk does not
  // land between frames.
  const auto image = std::find_if(chunks.rbegin(), chunks.rend(),
                                  [](const Chunk& c) { return IsImageData(c.type); });
  if (image == chunks.rend()) {
    return {false, "the file has no image data chunk"};
  }
  const auto xmp =
      std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "XMP "; });
  // After the image data, before the XMP chunk: where the XMP chunk was or after the last image
  // chunk, whose missing pad byte comes first.
  std::size_t at = xmp != chunks.end() && xmp->from > image->from ? xmp->from : image->end;
  std::vector<std::uint8_t> inserted;
  // An odd image chunk that ends right after its payload has no pad byte, so one is put first.
  // With size 5 at offset 12 it ends at 25, and the zero lets the EXIF chunk start at the even
  // offset 26.
  if (at == image->end && image->size % 2 != 0 && image->end == image->from + 8 + image->size) {
    inserted.push_back(0);
  }
  const std::vector<std::uint8_t> chunk = ChunkBytes("EXIF", exif);
  inserted.insert(inserted.end(), chunk.begin(), chunk.end());

  // The other flags are kept as they are.
  vp8x[0] |= kExifFlag;
  const bool simple = chunks.front().type != "VP8X";
  const std::vector<std::uint8_t> header = ChunkBytes("VP8X", vp8x);
  // Summed from the parts before the file is copied, so an oversized result is refused early. A
  // file without VP8X also grows by that chunk's 18 bytes.
  const std::uint64_t riffSize =
      riffEnd - 8 + inserted.size() + (simple ? header.size() : std::size_t{0});
  if (riffSize > 0xffffffffu) {
    return {false, "the result would pass the 4 GB a RIFF size can tell"};
  }
  std::vector<std::uint8_t> result(file.begin(), file.end());
  // Goes in before the VP8X chunk does: `at` is an offset in the source, and an insertion at 12
  // would shift it.
  result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
  if (simple) {
    result.insert(result.begin() + 12, header.begin(), header.end());
  } else {
    // An existing VP8X chunk changes in its flags byte alone, so it is patched in place.
    result[chunks.front().from + 8] = vp8x[0];
  }
  for (int i = 0; i < 4; ++i) {
    result[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riffSize >> (8 * i));
  }
  out = std::move(result);
  return {};
}

// Takes the source and the written file and stops at the first difference, which it names in
// `reason`. The lengths of the two tails are compared before their bytes, because that form of
// std::equal would otherwise read past the end of a shorter `written`.
bool SameWebpAfterAddingExif(Bytes source, Bytes written, std::string& reason) {
  std::vector<Chunk> before;
  std::vector<Chunk> after;
  std::size_t beforeEnd = 0;
  std::size_t afterEnd = 0;
  std::vector<std::uint8_t> vp8x;
  if (!ReadChunks(source, before, beforeEnd, reason) ||
      !ReadChunks(written, after, afterEnd, reason) ||
      !ExtendedHeader(source, before, vp8x, reason)) {
    return false;
  }
  vp8x[0] |= kExifFlag;
  // The expected payload comes from the source, so this also covers a source without VP8X. Both
  // ranges are given in full, so a different length counts as a difference.
  if (after.empty() || after.front().type != "VP8X" ||
      !std::equal(vp8x.begin(), vp8x.end(), written.begin() + after.front().from + 8,
                  written.begin() + after.front().from + 8 + after.front().size)) {
    reason = "the VP8X chunk is not the source's with the Exif flag set";
    return false;
  }
  // VP8X is left out because the written file may have gained one, which would shift the lists
  // against each other. Header and payload are compared but not the pad byte, as a missing one may
  // have been added.
  const auto others = [](Bytes file, const std::vector<Chunk>& chunks) {
    std::vector<Bytes> kept;
    for (const Chunk& c : chunks) {
      if (c.type != "EXIF" && c.type != "XMP " && c.type != "VP8X") {
        kept.push_back(file.subspan(c.from, 8 + c.size));
      }
    }
    return kept;
  };
  const std::vector<Bytes> a = others(source, before);
  const std::vector<Bytes> b = others(written, after);
  // Compares number, order and content, so a chunk that was lost, added or moved is noticed too.
  if (!std::equal(a.begin(), a.end(), b.begin(), b.end(), [](Bytes x, Bytes y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
      })) {
    reason = "a chunk other than VP8X, EXIF and XMP changed";
    return false;
  }
  // What followed the RIFF stays.
  if (source.size() - beforeEnd != written.size() - afterEnd ||
      !std::equal(source.begin() + static_cast<std::ptrdiff_t>(beforeEnd), source.end(),
                  written.begin() + static_cast<std::ptrdiff_t>(afterEnd))) {
    reason = "the bytes after the RIFF changed";
    return false;
  }
  return true;
}

}  // namespace imaging::metadata
