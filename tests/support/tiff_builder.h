// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Little-endian TIFF-based files made in memory for the pixel tests: IFDs chained or named as
// SubIFDs, and blobs (pixels, embedded JPEGs) that their entries point at. support::Tiff makes
// only IFD0 and the Exif IFD; these files need chains, SubIFDs and data at known offsets.

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "hostile_files.h"

namespace support {

// Where each IFD and blob was put, for the entries that point at them.
struct TiffLayout {
  std::vector<std::uint32_t> ifds;
  std::vector<std::uint32_t> blobs;
  std::vector<std::uint32_t> blobSizes;
  std::uint32_t size = 0;  // the whole file's
};

struct IfdSpec {
  // The entries, which may point into the layout; their sizes must not depend on it.
  std::function<std::vector<IfdEntry>(const TiffLayout&)> entries;
  int next = -1;  // the IFD chained after this one, by index; -1 for none
};

struct BuiltTiff {
  QByteArray bytes;
  TiffLayout layout;
};

// The header (with `magic`), `afterHeader` (a CR2's own header), ifds[0] as IFD0 and the others
// after it in order, then the blobs, each IFD and blob on an even offset.
BuiltTiff BuildTiff(const std::vector<IfdSpec>& ifds, const std::vector<QByteArray>& blobs,
                    std::uint16_t magic = 42, const QByteArray& afterHeader = {});

// The entries with `entry` in place of the one with its tag (or added).
std::vector<IfdEntry> Replaced(std::vector<IfdEntry> entries, const IfdEntry& entry);

inline std::span<const std::uint8_t> AsBytes(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
          static_cast<std::size_t>(bytes.size())};
}

IfdEntry Short(std::uint16_t tag, std::vector<std::uint16_t> values);
IfdEntry Long(std::uint16_t tag, std::vector<std::uint32_t> values);
IfdEntry Bytes(std::uint16_t tag, std::vector<std::uint8_t> values);
IfdEntry SignedRationals(std::uint16_t tag, std::vector<std::int32_t> pairs);
IfdEntry Rationals(std::uint16_t tag, std::vector<std::uint32_t> pairs);

// The tags these files use.
namespace tag {
inline constexpr std::uint16_t kNewSubfileType = 254;
inline constexpr std::uint16_t kImageWidth = 256;
inline constexpr std::uint16_t kImageLength = 257;
inline constexpr std::uint16_t kBitsPerSample = 258;
inline constexpr std::uint16_t kCompression = 259;
inline constexpr std::uint16_t kPhotometric = 262;
inline constexpr std::uint16_t kMake = 271;
inline constexpr std::uint16_t kModel = 272;
inline constexpr std::uint16_t kStripOffsets = 273;
inline constexpr std::uint16_t kOrientation = 274;
inline constexpr std::uint16_t kSamplesPerPixel = 277;
inline constexpr std::uint16_t kRowsPerStrip = 278;
inline constexpr std::uint16_t kStripByteCounts = 279;
inline constexpr std::uint16_t kPlanarConfiguration = 284;
inline constexpr std::uint16_t kSubIfds = 330;
inline constexpr std::uint16_t kJpegTables = 347;
inline constexpr std::uint16_t kJpegInterchangeFormat = 513;
inline constexpr std::uint16_t kJpegInterchangeFormatLength = 514;
inline constexpr std::uint16_t kCfaRepeatPatternDim = 33421;
inline constexpr std::uint16_t kCfaPattern = 33422;
inline constexpr std::uint16_t kDngVersion = 50706;
inline constexpr std::uint16_t kUniqueCameraModel = 50708;
inline constexpr std::uint16_t kWhiteLevel = 50717;
inline constexpr std::uint16_t kColorMatrix1 = 50721;
inline constexpr std::uint16_t kAsShotNeutral = 50728;
inline constexpr std::uint16_t kCalibrationIlluminant1 = 50778;
inline constexpr std::uint16_t kCr2Slices = 50752;
}  // namespace tag

// The entries of an uncompressed image of one strip that lies in blob `blob`.
std::vector<IfdEntry> StripImage(const TiffLayout& layout, int blob, std::uint32_t width,
                                 std::uint32_t height, std::uint16_t compression,
                                 std::uint16_t photometric, std::uint32_t subfileType);

// A DNG of 16-bit RGGB sensor data, uncompressed, with the tags LibRaw needs to develop it: a
// picture whose top left quarter is red, top right quarter green and bottom half blue. `change`
// may alter its entries. A size claimed beyond 64 x 48 gets the samples of 64 x 48 only.
inline constexpr std::uint32_t kSmallDngWidth = 64;
inline constexpr std::uint32_t kSmallDngHeight = 48;
using EntryChange = std::function<std::vector<IfdEntry>(const TiffLayout&, std::vector<IfdEntry>)>;
QByteArray SmallDng(std::uint16_t orientation, std::uint32_t width = kSmallDngWidth,
                    std::uint32_t height = kSmallDngHeight, EntryChange change = nullptr);

}  // namespace support
