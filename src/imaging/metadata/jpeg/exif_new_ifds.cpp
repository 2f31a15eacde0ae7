// SPDX-License-Identifier: GPL-2.0-or-later
// The entries a new IFD needs, with the JFIF header's density as the resolution and the frame's
// size as the picture's.
#include "imaging/metadata/jpeg/exif_new_ifds.h"

#include <algorithm>
#include <initializer_list>

#include "imaging/metadata/jpeg/head_segments.h"

namespace imaging::detail {
namespace {

using metadata::JpegHead;
using metadata::SegmentKind;
using metadata::TiffEntryEdit;
using metadata::TiffIfd;
using metadata::TiffValue;

// Type 3 with the number of values as the count, each value stored low byte first: Shorts({1})
// gives the bytes 01 00.
TiffValue Shorts(std::initializer_list<std::uint16_t> values) {
  TiffValue value{3, static_cast<std::uint32_t>(values.size()), {}};
  for (const std::uint16_t v : values) {
    value.littleEndian.push_back(static_cast<std::uint8_t>(v));
    value.littleEndian.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return value;
}

TiffValue Long(std::uint32_t v) {
  return {4,
          1,
          {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
           static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}};
}

// The count stays 1 from Long, though the value is now eight bytes, since a rational counts as one
// value. 72/1 becomes 48 00 00 00 01 00 00 00.
TiffValue Rational(std::uint32_t numerator, std::uint32_t denominator) {
  TiffValue value = Long(numerator);
  const TiffValue second = Long(denominator);
  value.type = 5;
  value.littleEndian.insert(value.littleEndian.end(), second.littleEndian.begin(),
                            second.littleEndian.end());
  return value;
}

TiffValue Undefined(std::initializer_list<std::uint8_t> bytes) {
  return {7, static_cast<std::uint32_t>(bytes.size()), bytes};
}

// The density a JFIF header gives, as Exif's resolution and unit (2 inches, 3 centimetres).
struct Density {
  // These defaults, 72 per inch, stand when DensityOf finds no usable density.
  std::uint32_t x = 72;
  std::uint32_t y = 72;
  std::uint16_t unit = 2;
};

Density DensityOf(std::span<const std::uint8_t> jpeg, const JpegHead& head) {
  Density density;
  const auto jfif = SegmentsOf(head, SegmentKind::Jfif);
  if (jfif.empty()) {
    return density;
  }
  // "JFIF\0", version (2 bytes), units, X density, Y density (big-endian)
  const std::span<const std::uint8_t> payload =
      metadata::SegmentPayload(jpeg, head.segments[jfif.front()]);
  // The last byte read below is payload[11], so a shorter header falls back to the defaults.
  if (payload.size() < 12) {
    return density;
  }
  const std::uint8_t units = payload[7];
  const std::uint32_t x = std::uint32_t{payload[8]} << 8 | payload[9];
  const std::uint32_t y = std::uint32_t{payload[10]} << 8 | payload[11];
  // Units 0 gives only a pixel aspect ratio, so it is no resolution, and a zero density would be
  // useless. JFIF's 1 (inch) becomes Exif's 2, and its 2 (centimetre) becomes 3. With units 1 and
  // X bytes 01 2C, x is 300 per inch.
  if ((units == 1 || units == 2) && x != 0 && y != 0) {
    density = {x, y, static_cast<std::uint16_t>(units == 1 ? 2 : 3)};
  }
  return density;
}

// Only an edit that carries a value counts: taking a tag out of an IFD that is not there does not
// call for making one.
bool Sets(const std::vector<TiffEntryEdit>& edits, TiffIfd ifd) {
  return std::any_of(edits.begin(), edits.end(),
                     [&](const TiffEntryEdit& edit) { return edit.ifd == ifd && edit.value; });
}

}  // namespace

void AddWhatNewIfdsNeed(std::span<const std::uint8_t> jpeg, const JpegHead& head,
                        const metadata::TiffIfdsPresent& present,
                        std::vector<TiffEntryEdit>& edits) {
  std::vector<TiffEntryEdit> needed;
  const bool newExif = !present.exif && Sets(edits, TiffIfd::Exif);
  const bool newGps = !present.gps && Sets(edits, TiffIfd::Gps);
  // A new Exif or GPS IFD is reached through a pointer in IFD0, so either of them calls for IFD0
  // too, even when no edit sets a tag there.
  if (!present.ifd0 && (newExif || newGps || Sets(edits, TiffIfd::Ifd0))) {
    const Density density = DensityOf(jpeg, head);
    needed.push_back({TiffIfd::Ifd0, 0x011a, Rational(density.x, 1)});  // XResolution
    needed.push_back({TiffIfd::Ifd0, 0x011b, Rational(density.y, 1)});  // YResolution
    needed.push_back({TiffIfd::Ifd0, 0x0128, Shorts({density.unit})});  // ResolutionUnit
    needed.push_back({TiffIfd::Ifd0, 0x0213, Shorts({1})});             // YCbCrPositioning: centred
  }
  if (newExif) {
    needed.push_back({TiffIfd::Exif, 0x9000, Undefined({'0', '2', '3', '2'})});  // ExifVersion
    needed.push_back({TiffIfd::Exif, 0x9101, Undefined({1, 2, 3, 0})});  // ComponentsConfiguration
    needed.push_back({TiffIfd::Exif, 0xa000, Undefined({'0', '1', '0', '0'})});  // FlashpixVersion
    needed.push_back({TiffIfd::Exif, 0xa001, Shorts({1})});                      // ColorSpace: sRGB
    // When the frame's size cannot be read, both dimension tags are left out rather than guessed.
    if (const auto size = metadata::FrameSizeOf(jpeg, head)) {
      needed.push_back({TiffIfd::Exif, 0xa002, Long(size->width)});   // PixelXDimension
      needed.push_back({TiffIfd::Exif, 0xa003, Long(size->height)});  // PixelYDimension
    }
  }
  if (newGps) {
    needed.push_back({TiffIfd::Gps, 0x0000, TiffValue{1, 4, {2, 3, 0, 0}}});  // GPSVersionID 2.3
  }
  // Unlike Sets, this matches edits without a value too, so a tag the caller wants removed is not
  // brought back by a default.
  std::erase_if(needed, [&](const TiffEntryEdit& entry) {
    return std::any_of(edits.begin(), edits.end(), [&](const TiffEntryEdit& edit) {
      return edit.ifd == entry.ifd && edit.tag == entry.tag;
    });
  });
  // Going in front keeps the caller's edits in their own order, after the defaults.
  edits.insert(edits.begin(), needed.begin(), needed.end());
}

}  // namespace imaging::detail
