// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"
#include "imaging/jpeg_markers.h"

#include <algorithm>

namespace imaging::metadata {
namespace {

using namespace markers;

using namespace std::string_view_literals;

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Both the marker and the signature must match, because three kinds share APP1 and other data may
// use the same markers. Whatever matches neither way stays Other and is carried along unread.
SegmentKind KindOf(std::uint8_t marker, std::span<const std::uint8_t> payload) {
  for (const SegmentKind kind : {SegmentKind::Exif, SegmentKind::Xmp, SegmentKind::ExtendedXmp,
                                 SegmentKind::Photoshop, SegmentKind::Jfif}) {
    const std::uint8_t wanted = kind == SegmentKind::Photoshop ? kApp13
                                : kind == SegmentKind::Jfif    ? kApp0
                                                               : kApp1;
    if (marker == wanted && StartsWith(payload, SegmentSignature(kind))) {
      return kind;
    }
  }
  return SegmentKind::Other;
}

}  // namespace

// The sv literals keep the NULs, which are part of the signatures: the Exif one is 6 bytes long. A
// view made from a plain C string would stop at the first NUL, and SegmentBody would then start
// too early.
std::string_view SegmentSignature(SegmentKind kind) {
  switch (kind) {
    case SegmentKind::Exif:
      return "Exif\0\0"sv;
    case SegmentKind::Xmp:
      return "http://ns.adobe.com/xap/1.0/\0"sv;
    case SegmentKind::ExtendedXmp:
      return "http://ns.adobe.com/xmp/extension/\0"sv;
    case SegmentKind::Photoshop:
      return "Photoshop 3.0\0"sv;
    case SegmentKind::Jfif:
      return "JFIF\0"sv;
    case SegmentKind::Other:
      return {};
  }
  return {};
}

// A view into `jpeg`, which must be the data the segment was read from, as the positions are not
// checked again.
std::span<const std::uint8_t> SegmentPayload(std::span<const std::uint8_t> jpeg,
                                             const JpegSegment& segment) {
  return jpeg.subspan(segment.PayloadFrom(), segment.PayloadSize());
}

std::span<const std::uint8_t> SegmentBody(std::span<const std::uint8_t> jpeg,
                                          const JpegSegment& segment) {
  // A segment of a kind starts with its signature; ReadJpegHead saw to that.
  return SegmentPayload(jpeg, segment).subspan(SegmentSignature(segment.kind).size());
}

// Walks from marker to marker by the segments' lengths. The segments and their gaps leave no byte
// out: each gap starts where the segment before it ended, the first at 2, and RebuildHead needs
// this to copy everything.
std::optional<JpegHead> ReadJpegHead(std::span<const std::uint8_t> jpeg, std::string& reason) {
  if (jpeg.size() < 2 || jpeg[0] != kMarkerPrefix || jpeg[1] != kSoi) {
    reason = "the data does not start with a JPEG SOI marker";
    return std::nullopt;
  }
  JpegHead head;
  std::size_t at = 2;
  for (;;) {
    const std::size_t gapFrom = at;
    // Stray bytes before a marker are skipped, as decoders do, and kept as they are.
    while (at < jpeg.size() && jpeg[at] != kMarkerPrefix) {
      ++at;
    }
    while (at + 1 < jpeg.size() && jpeg[at + 1] == kMarkerPrefix) {
      ++at;  // fill bytes
    }
    // Also reached when the search for a marker ran to the end of the data, so a marker code is
    // there to read below.
    if (at + 1 >= jpeg.size()) {
      reason = "the JPEG ends before its first scan";
      return std::nullopt;
    }
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == kSos) {
      // Fill bytes before SOS go with the scan, which is copied as it is.
      head.scanFrom = gapFrom;
      return head;
    }
    if (CarriesNoLength(marker)) {
      reason = "a marker without a length before the first scan at offset " + std::to_string(at);
      return std::nullopt;
    }
    if (at + 4 > jpeg.size()) {
      reason = "a JPEG segment is cut off at offset " + std::to_string(at);
      return std::nullopt;
    }
    // The length counts itself but not the marker: 00 10 is 16, so the payload has 14 bytes and
    // the whole segment 18.
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    // A length under 2 would make length - 2 wrap below, and the second test keeps the payload's
    // subspan inside the data.
    if (length < 2 || at + 2 + length > jpeg.size()) {
      reason = "a JPEG segment's length runs past the data at offset " + std::to_string(at);
      return std::nullopt;
    }
    JpegSegment segment;
    segment.gapFrom = gapFrom;
    segment.from = at;
    segment.size = 2 + length;
    segment.marker = marker;
    segment.kind = KindOf(marker, jpeg.subspan(at + 4, length - 2));
    head.segments.push_back(segment);
    at += 2 + length;
  }
}

// Takes the first SOF segment long enough to hold both sizes and passes over shorter ones. The
// height comes first in the payload: 08 02 58 03 20 is a frame 800 wide and 600 high.
std::optional<FrameSize> FrameSizeOf(std::span<const std::uint8_t> jpeg, const JpegHead& head) {
  for (const JpegSegment& segment : head.segments) {
    if (markers::IsStartOfFrame(segment.marker) && segment.PayloadSize() >= 5) {
      // precision, then height and width, big-endian
      const std::size_t at = segment.PayloadFrom();
      return FrameSize{std::uint32_t{jpeg[at + 3]} << 8 | jpeg[at + 4],
                       std::uint32_t{jpeg[at + 1]} << 8 | jpeg[at + 2]};
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> MakeSegment(std::uint8_t marker,
                                                     std::span<const std::uint8_t> payload) {
  if (payload.size() > kMaxSegmentPayload) {
    return std::nullopt;
  }
  // The largest payload, 65533 bytes, gives 65535, the most the two length bytes can hold.
  const std::size_t length = payload.size() + 2;
  // Sized first: GCC 12 at -O3 takes an insert behind an initializer list for an overflow.
  std::vector<std::uint8_t> segment(2 + length);
  segment[0] = kMarkerPrefix;
  segment[1] = marker;
  segment[2] = static_cast<std::uint8_t>(length >> 8);
  segment[3] = static_cast<std::uint8_t>(length);
  std::copy(payload.begin(), payload.end(), segment.begin() + 4);
  return segment;
}

// Gathers views of the old head, the replacements and `inserted`, then copies them once. All three
// must stay alive and unchanged until that copy is done.
std::vector<std::uint8_t> RebuildHead(std::span<const std::uint8_t> jpeg, const JpegHead& head,
                                      std::span<const SegmentReplacement> replacements,
                                      std::span<const std::uint8_t> inserted,
                                      std::optional<std::size_t> insertAfter) {
  // The pieces in order, then one copy into a buffer of their size (growing a vector piece by
  // piece trips GCC 12's bounds warning at -O3).
  std::vector<std::span<const std::uint8_t>> pieces{jpeg.first(2)};  // SOI
  const auto original = [&](std::size_t from, std::size_t to) {
    pieces.push_back(jpeg.subspan(from, to - from));
  };
  if (!insertAfter) {
    pieces.push_back(inserted);
  }
  for (std::size_t i = 0; i < head.segments.size(); ++i) {
    const JpegSegment& segment = head.segments[i];
    // The gap is copied whether its segment is kept, replaced or dropped.
    original(segment.gapFrom, segment.from);
    // If two replacements name the same segment, the first one counts. An index beyond the head's
    // segments matches nothing.
    const auto replacement =
        std::find_if(replacements.begin(), replacements.end(),
                     [&](const SegmentReplacement& r) { return r.index == i; });
    if (replacement == replacements.end()) {
      // A replacement that holds no bytes falls through both branches, which is how a segment is
      // dropped.
      original(segment.from, segment.from + segment.size);
    } else if (replacement->bytes) {
      pieces.push_back(*replacement->bytes);
    }
    // An empty insertAfter equals no index. The insertion still happens when segment i itself was
    // dropped, but an index past the last segment would leave `inserted` out, so it must be one of
    // this head.
    if (insertAfter == i) {
      pieces.push_back(inserted);
    }
  }
  // With no segments the head is just SOI, so what follows starts at 2.
  const std::size_t last =
      head.segments.empty() ? 2 : head.segments.back().from + head.segments.back().size;
  original(last, head.scanFrom);
  std::size_t size = 0;
  for (const auto& piece : pieces) {
    size += piece.size();
  }
  std::vector<std::uint8_t> out(size);
  std::size_t at = 0;
  for (const auto& piece : pieces) {
    std::copy(piece.begin(), piece.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += piece.size();
  }
  return out;
}

}  // namespace imaging::metadata
