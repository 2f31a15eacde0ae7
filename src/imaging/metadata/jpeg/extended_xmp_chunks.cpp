// SPDX-License-Identifier: GPL-2.0-or-later
// The extended XMP's chunks: put together from the segments that carry its GUID, checked against
// the GUID, and cut anew from an edited packet.
#include "imaging/metadata/jpeg/extended_xmp_chunks.h"

#include <QCryptographicHash>
#include <algorithm>
#include <span>

#include "imaging/jpeg_markers.h"
#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"

namespace imaging::detail {
namespace {

using metadata::JpegHead;
using metadata::SegmentKind;

using markers::kApp1;

// An extension chunk's payload after its signature: the GUID, the whole packet's length and this
// chunk's offset in it (both big-endian), then the chunk's bytes.
constexpr std::size_t kGuidSize = 32;
// The fixed part is 32 + 8 = 40 bytes: the GUID at 0, the packet's length at 32 and the chunk's
// offset at 36.
constexpr std::size_t kChunkHeader = kGuidSize + 8;

void AppendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (const int shift : {24, 16, 8, 0}) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Takes hex digits of either case, since AssembleExtendedXmp folds case when it compares the
// digest. The size test also guarantees the 32 characters that its comparison with each chunk's
// GUID field relies on.
bool IsGuid(std::string_view guid) {
  return guid.size() == kGuidSize && std::all_of(guid.begin(), guid.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
         });
}

bool SameBytes(std::span<const std::uint8_t> bytes, std::string_view text) {
  return bytes.size() == text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

// The packet cut into chunk segments, one after another, each as full as a segment holds.
std::vector<std::uint8_t> ExtendedXmpSegments(std::string_view packet, std::string_view guid) {
  const std::string_view signature = metadata::SegmentSignature(SegmentKind::ExtendedXmp);
  // What a chunk may carry once the signature (35 bytes with its NUL) and the 40 header bytes are
  // taken off: 65533 - 35 - 40 = 65458. This counts on `guid` being 32 characters, which is not
  // checked here.
  const std::size_t room = metadata::kMaxSegmentPayload - signature.size() - kChunkHeader;
  std::vector<std::uint8_t> segments;
  // A packet of 100000 bytes gives a chunk of 65458 bytes at offset 0 and one of 34542 at offset
  // 65458; substr shortens the last one. An empty packet gives no segments.
  for (std::size_t offset = 0; offset < packet.size(); offset += room) {
    const std::string_view chunk = packet.substr(offset, room);
    std::vector<std::uint8_t> payload(signature.begin(), signature.end());
    payload.insert(payload.end(), guid.begin(), guid.end());
    AppendBigEndian32(payload, static_cast<std::uint32_t>(packet.size()));
    AppendBigEndian32(payload, static_cast<std::uint32_t>(offset));
    payload.insert(payload.end(), chunk.begin(), chunk.end());
    // MakeSegment gives none only above kMaxSegmentPayload, and `room` keeps the payload within
    // it, so the result is used without a test.
    const std::optional<std::vector<std::uint8_t>> segment = metadata::MakeSegment(kApp1, payload);
    segments.insert(segments.end(), segment->begin(), segment->end());
  }
  return segments;
}

// The MD5 of the whole packet as 32 hex digits. They must stay upper case: AssembleExtendedXmp
// raises only the other side of its comparison.
std::string ExtendedXmpGuid(std::string_view packet) {
  return QCryptographicHash::hash(
             QByteArrayView(packet.data(), static_cast<qsizetype>(packet.size())),
             QCryptographicHash::Md5)
      .toHex()
      .toUpper()
      .toStdString();
}

// Collects the chunks that carry `guid`, orders them by offset, requires them to cover the
// declared length without gap or overlap, and accepts the joined packet only if its MD5 is the
// GUID. Each failure sets `reason`; success leaves it alone.
std::optional<ExtendedXmpChunks> AssembleExtendedXmp(std::span<const std::uint8_t> jpeg,
                                                     const JpegHead& head, std::string_view guid,
                                                     std::string& reason) {
  if (!IsGuid(guid)) {
    reason = "the main XMP packet names its extension by no GUID";
    return std::nullopt;
  }
  // `bytes` is a view into `jpeg`; nothing is copied until the chunks are known to fit together.
  struct Chunk {
    std::uint32_t offset;
    std::span<const std::uint8_t> bytes;
  };
  std::vector<Chunk> chunks;
  ExtendedXmpChunks found;
  std::optional<std::uint32_t> fullLength;
  for (std::size_t i = 0; i < head.segments.size(); ++i) {
    if (head.segments[i].kind != SegmentKind::ExtendedXmp) {
      continue;
    }
    const std::span<const std::uint8_t> payload = metadata::SegmentBody(jpeg, head.segments[i]);
    // Chunks of another extension (one a tool left behind) are no part of this one.
    if (payload.size() < kGuidSize || !SameBytes(payload.first(kGuidSize), guid)) {
      continue;
    }
    // A payload of exactly 40 bytes is refused too. As no chunk is empty, two chunks at one offset
    // surely overlap and the check after the sort catches them.
    if (payload.size() <= kChunkHeader) {
      reason = "an extended XMP chunk holds no data";
      return std::nullopt;
    }
    const std::uint32_t length = BigEndian32(payload.subspan(kGuidSize));
    const std::uint32_t offset = BigEndian32(payload.subspan(kGuidSize + 4));
    const std::span<const std::uint8_t> bytes = payload.subspan(kChunkHeader);
    // The first matching chunk sets the length that the others must repeat.
    if (fullLength && *fullLength != length) {
      reason = "the extended XMP chunks give different lengths (" + std::to_string(*fullLength) +
               " and " + std::to_string(length) + " bytes)";
      return std::nullopt;
    }
    fullLength = length;
    // The offset is tested first so that length - offset cannot wrap below zero. With a length of
    // 100, a chunk at 90 may hold 10 bytes but not 11.
    if (offset > length || bytes.size() > length - offset) {
      reason = "an extended XMP chunk at offset " + std::to_string(offset) + " runs past its " +
               std::to_string(length) + " bytes";
      return std::nullopt;
    }
    chunks.push_back({offset, bytes});
    // Indexes into head.segments, kept in file order; the sort below touches only `chunks`.
    found.segments.push_back(i);
  }
  if (chunks.empty()) {
    reason = "no extended XMP chunk carries the GUID " + std::string(guid);
    return std::nullopt;
  }
  // Readers put the chunks together by their offsets, whatever their order in the file.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
  // `end` is the next byte still wanted. Chunks of 60 bytes at 0 and 40 at 60 bring it to 100; a
  // second copy of the first would come at 0 while 60 is wanted, and counts as an overlap.
  std::size_t end = 0;
  for (const Chunk& chunk : chunks) {
    if (chunk.offset != end) {
      reason = chunk.offset < end
                   ? "extended XMP chunks overlap at offset " + std::to_string(chunk.offset)
                   : "the extended XMP lacks its bytes from offset " + std::to_string(end) +
                         " to " + std::to_string(chunk.offset);
      return std::nullopt;
    }
    end += chunk.bytes.size();
  }
  // No chunk runs past the length, so a difference here can only mean that the packet's last bytes
  // are missing.
  if (end != *fullLength) {
    reason = "the extended XMP lacks its bytes from offset " + std::to_string(end) + " to " +
             std::to_string(*fullLength);
    return std::nullopt;
  }
  found.packet.reserve(end);
  for (const Chunk& chunk : chunks) {
    found.packet.append(reinterpret_cast<const char*>(chunk.bytes.data()), chunk.bytes.size());
  }
  const std::string digest = ExtendedXmpGuid(found.packet);
  // The digest is upper case while the given GUID may not be, so a to f are raised on the GUID's
  // side only.
  if (!std::equal(digest.begin(), digest.end(), guid.begin(), guid.end(), [](char a, char b) {
        return a == (b >= 'a' && b <= 'f' ? static_cast<char>(b - 'a' + 'A') : b);
      })) {
    reason = "the extended XMP's MD5 is not its GUID " + std::string(guid);
    return std::nullopt;
  }
  return found;
}

}  // namespace imaging::detail
