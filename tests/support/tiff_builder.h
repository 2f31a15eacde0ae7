// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// TIFF structures made in memory, in either byte order: IFDs chained or named as SubIFDs or Exif
// and GPS IFDs, and blobs (pixels, embedded JPEGs, thumbnails) that their entries point at, with
// where each table and value went for the tests that name the bytes an edit may change.

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "hostile_files.h"

namespace support {

// Where each IFD and blob was put, for the entries that point at them.
struct TiffLayout {
  struct Span {
    std::uint32_t at;
    std::uint32_t size;
  };
  std::vector<std::uint32_t> ifds;
  std::vector<std::uint32_t> ifdSizes;  // the table's: count, entries, next-IFD offset
  std::vector<std::uint32_t> blobs;
  std::vector<std::uint32_t> blobSizes;
  std::vector<std::map<std::uint16_t, Span>> values;  // out-of-line values by IFD and tag
  std::uint32_t size = 0;                             // the whole file's

  // Where the value of `tag` in IFD `ifd` lies; 0 while the layout is still being learnt.
  std::uint32_t ValueAt(std::size_t ifd, std::uint16_t tag) const {
    if (ifd >= values.size() || !values[ifd].contains(tag)) {
      return 0;
    }
    return values[ifd].at(tag).at;
  }
  // Where entry `index` (in tag order) of IFD `ifd` starts.
  std::uint32_t EntryAt(std::size_t ifd, std::size_t index) const {
    return static_cast<std::uint32_t>(ifds[ifd] + 2 + 12 * index);
  }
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
// after it in order, each table followed by its values, then the blobs; each IFD, value and blob
// on an even offset. Entries are sorted by tag. Big-endian files get every number in that order,
// entry values too (they are given little-endian and turned by their type's unit); UNDEFINED and
// byte values stay as given.
BuiltTiff BuildTiff(const std::vector<IfdSpec>& ifds, const std::vector<QByteArray>& blobs,
                    std::uint16_t magic = 42, const QByteArray& afterHeader = {},
                    bool bigEndian = false);

// `value` as four bytes in the file's order, for offsets inside UNDEFINED values.
QByteArray Word32(std::uint32_t value, bool bigEndian);
// `word` put over the four bytes at `at`.
void PutWord(QByteArray& bytes, std::size_t at, const QByteArray& word);

// Tables and out-of-line values by name (offset, size), for tests that say which bytes an edit
// may change: `ifdNames[i]` names IFD i's table, `valueNames` values by IFD and tag.
using NamedPlaces = std::map<std::string, std::pair<std::size_t, std::size_t>>;
NamedPlaces PlacesOf(
    const TiffLayout& layout, const std::vector<std::string>& ifdNames,
    const std::map<std::pair<std::size_t, std::uint16_t>, std::string>& valueNames);

inline std::vector<std::uint8_t> ToBytes(const QByteArray& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The entries with `entry` in place of the one with its tag (or added).
std::vector<IfdEntry> Replaced(std::vector<IfdEntry> entries, const IfdEntry& entry);

// Little-endian numbers appended to hand-made bytes.
inline void Le16(QByteArray& out, std::uint16_t value) {
  out.append(static_cast<char>(value & 0xff));
  out.append(static_cast<char>(value >> 8));
}
inline void Le32(QByteArray& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.append(static_cast<char>((value >> shift) & 0xff));
  }
}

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
