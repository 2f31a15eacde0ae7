// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A JPEG's head, the segments from SOI to the first scan, as the metadata writer sees it: which
// segment carries the Exif block, the XMP packet or the Photoshop resources, and a new head made
// of the old one with some segments replaced and every other byte copied as it was (segment
// order, fill bytes and all). No library: first_scan.h finds only the first scan.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace imaging::metadata {

enum class SegmentKind {
  Exif,         // APP1 "Exif\0\0"
  Xmp,          // APP1 "http://ns.adobe.com/xap/1.0/\0"
  ExtendedXmp,  // APP1 "http://ns.adobe.com/xmp/extension/\0"
  Photoshop,    // APP13 "Photoshop 3.0\0"
  Jfif,         // APP0 "JFIF\0"
  Other,
};

struct JpegSegment {
  std::size_t gapFrom = 0;  // fill or stray bytes before the marker start here
  std::size_t from = 0;     // the marker's 0xFF
  std::size_t size = 0;     // marker, length field and payload
  std::uint8_t marker = 0;
  SegmentKind kind = SegmentKind::Other;

  std::size_t PayloadFrom() const { return from + 4; }
  std::size_t PayloadSize() const { return size - 4; }
};

struct JpegHead {
  std::vector<JpegSegment> segments;
  std::size_t scanFrom = 0;  // the first SOS marker's 0xFF
};

// The signature each kind's payload starts with; the Exif block follows the first.
std::string_view SegmentSignature(SegmentKind kind);

// The segment's payload, and what follows its kind's signature (the Exif block, the XMP packet).
std::span<const std::uint8_t> SegmentPayload(std::span<const std::uint8_t> jpeg,
                                             const JpegSegment& segment);
std::span<const std::uint8_t> SegmentBody(std::span<const std::uint8_t> jpeg,
                                          const JpegSegment& segment);

// The head of `jpeg`; none, with the reason, when it does not run from SOI through well-formed
// segments to a scan. Bytes other than markers between segments are skipped as decoders skip
// them, and kept.
std::optional<JpegHead> ReadJpegHead(std::span<const std::uint8_t> jpeg, std::string& reason);

// The frame's width and height, as its SOF segment gives them; none when the head has none.
struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<FrameSize> FrameSizeOf(std::span<const std::uint8_t> jpeg, const JpegHead& head);

// A segment's largest payload: the length field counts itself.
inline constexpr std::size_t kMaxSegmentPayload = 65533;

// The segment's bytes: marker, length, payload. None when the payload is too large for one.
std::optional<std::vector<std::uint8_t>> MakeSegment(std::uint8_t marker,
                                                     std::span<const std::uint8_t> payload);

// A replacement for one segment of the head (by index): its new bytes, or none to drop it.
struct SegmentReplacement {
  std::size_t index = 0;
  std::optional<std::vector<std::uint8_t>> bytes;
};

// The head with the replacements made, and `inserted` (whole segments) placed after segment
// `insertAfter` (none: right after SOI). It ends where the first scan begins.
std::vector<std::uint8_t> RebuildHead(std::span<const std::uint8_t> jpeg, const JpegHead& head,
                                      std::span<const SegmentReplacement> replacements,
                                      std::span<const std::uint8_t> inserted,
                                      std::optional<std::size_t> insertAfter);

}  // namespace imaging::metadata
