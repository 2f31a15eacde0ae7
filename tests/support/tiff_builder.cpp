// SPDX-License-Identifier: GPL-2.0-or-later
#include "tiff_builder.h"

#include <algorithm>
#include <stdexcept>

namespace support {
namespace {

// Turns lists of IFD entries and blobs into the bytes of a TIFF and records where each table,
// out-of-line value and blob went. The entry helpers make values little-endian, and Writer turns
// them when the file is big-endian. Lay writes one whole file, asking each IFD's callback for its
// entries with the layout of the pass before. BuildTiff runs it twice, so that entries can point
// at things that come later in the file; this holds only while the callbacks return entries of the
// same sizes both times. SmallDng builds a complete picture on top of these.
int UnitSize(std::uint16_t type) {
  switch (type) {
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    // The unit is 4, not 8, because numerator and denominator are turned each by itself; reversing
    // all eight bytes would swap them.
    case 5:   // RATIONAL: two LONGs
    case 9:   // SLONG
    case 10:  // SRATIONAL
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 12:  // DOUBLE
      return 8;
    default:  // bytes, ASCII, UNDEFINED
      return 1;
  }
}

// Numbers in one byte order.
class Writer {
 public:
  explicit Writer(bool bigEndian) : big_(bigEndian) {}

  // Only the bytes just appended are reversed, so what `out` held before is untouched.
  void U16(QByteArray& out, std::uint16_t value) const {
    Le16(out, value);
    if (big_) {
      std::reverse(out.end() - 2, out.end());
    }
  }
  void U32(QByteArray& out, std::uint32_t value) const {
    Le32(out, value);
    if (big_) {
      std::reverse(out.end() - 4, out.end());
    }
  }
  // A little-endian value of `type` in this order: each unit of the type turned.
  QByteArray Value(QByteArray value, std::uint16_t type) const {
    const int unit = UnitSize(type);
    if (big_ && unit > 1) {
      // Three SHORTs of 8, 08 00 08 00 08 00, become 00 08 00 08 00 08. A tail shorter than a unit
      // stays as given.
      for (qsizetype at = 0; at + unit <= value.size(); at += unit) {
        std::reverse(value.begin() + at, value.begin() + at + unit);
      }
    }
    return value;
  }

  // The directory at `at`: count, entries by tag, next-IFD offset, then the values that do not
  // fit in an entry, each on an even offset; where each value went into `placed`.
  QByteArray Directory(std::vector<IfdEntry> entries, std::uint32_t at, std::uint32_t next,
                       std::map<std::uint16_t, TiffLayout::Span>& placed) const {
    // TIFF wants the tags ascending. The sort is stable, so entries with the same tag keep the
    // order they were given in.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
    QByteArray table;
    QByteArray values;
    // The values start right after the table: for three entries at offset 8, at 8 + 2 + 36 + 4 =
    // 50. This is even whenever `at` is, so padding `values` to an even length is enough to align
    // each value in the file.
    const auto valuesAt = static_cast<std::uint32_t>(at + 2 + 12 * entries.size() + 4);
    U16(table, static_cast<std::uint16_t>(entries.size()));
    for (const IfdEntry& entry : entries) {
      U16(table, entry.tag);
      U16(table, entry.type);
      U32(table, entry.count);
      const QByteArray value = Value(entry.value, entry.type);
      // A value of up to four bytes sits in the entry itself, at the left of the field in either
      // byte order. It gets no place in `placed`, so ValueAt gives 0 for it.
      if (value.size() <= 4) {
        table.append(value.leftJustified(4, '\0'));
      } else {
        if (values.size() % 2 != 0) {
          values.append('\0');
        }
        const auto valueAt = static_cast<std::uint32_t>(valuesAt + values.size());
        U32(table, valueAt);
        placed[entry.tag] = {valueAt, static_cast<std::uint32_t>(value.size())};
        values.append(value);
      }
    }
    U32(table, next);
    return table + values;
  }

 private:
  bool big_;
};

// `layout` is read and then replaced: the callbacks see the offsets of the previous pass while the
// new ones gather in `placed`, so no callback meets a half-changed layout.
QByteArray Lay(const std::vector<IfdSpec>& ifds, const std::vector<QByteArray>& blobs,
               std::uint16_t magic, const QByteArray& afterHeader, bool bigEndian,
               TiffLayout& layout) {
  const Writer writer(bigEndian);
  QByteArray file(bigEndian ? "MM" : "II", 2);
  writer.U16(file, magic);
  // IFD0's offset counts the pad byte that the loop below adds when the file so far is odd: 16
  // extra bytes give 24, and 3 give 12.
  writer.U32(file, static_cast<std::uint32_t>(8 + afterHeader.size() + afterHeader.size() % 2));
  file += afterHeader;
  TiffLayout placed;
  placed.values.resize(ifds.size());
  for (std::size_t i = 0; i < ifds.size(); ++i) {
    if (file.size() % 2 != 0) {
      file.append('\0');
    }
    const auto at = static_cast<std::uint32_t>(file.size());
    placed.ifds.push_back(at);
    const int next = ifds[i].next;
    // A `next` that is negative or names no IFD ends the chain with 0.
    const std::uint32_t nextAt =
        next >= 0 && static_cast<std::size_t>(next) < layout.ifds.size() ? layout.ifds[next] : 0;
    const std::vector<IfdEntry> entries = ifds[i].entries(layout);
    // Covers the table alone, without the values after it.
    placed.ifdSizes.push_back(static_cast<std::uint32_t>(2 + 12 * entries.size() + 4));
    file += writer.Directory(entries, at, nextAt, placed.values[i]);
  }
  // Blobs go in as given, never turned, so their makers must already use the file's byte order.
  for (const QByteArray& blob : blobs) {
    if (file.size() % 2 != 0) {
      file.append('\0');
    }
    placed.blobs.push_back(static_cast<std::uint32_t>(file.size()));
    placed.blobSizes.push_back(static_cast<std::uint32_t>(blob.size()));
    file += blob;
  }
  placed.size = static_cast<std::uint32_t>(file.size());
  layout = placed;
  return file;
}

}  // namespace

BuiltTiff BuildTiff(const std::vector<IfdSpec>& ifds, const std::vector<QByteArray>& blobs,
                    std::uint16_t magic, const QByteArray& afterHeader, bool bigEndian) {
  // First with every offset 0, to learn where everything goes; then again with the offsets.
  TiffLayout layout;
  // The lists get their full length before the first pass so that callbacks may index them.
  // `values` stays empty, which is why ValueAt answers 0 then.
  layout.ifds.assign(ifds.size(), 0);
  layout.blobs.assign(blobs.size(), 0);
  layout.blobSizes.assign(blobs.size(), 0);
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    layout.blobSizes[i] = static_cast<std::uint32_t>(blobs[i].size());
  }
  Lay(ifds, blobs, magic, afterHeader, bigEndian, layout);
  TiffLayout first = layout;
  BuiltTiff built;
  built.bytes = Lay(ifds, blobs, magic, afterHeader, bigEndian, layout);
  built.layout = layout;
  // The entries of the second pass hold offsets learnt in the first. If an IFD or blob has moved
  // since, those offsets point at the wrong bytes, so the build throws.
  if (first.ifds != layout.ifds || first.blobs != layout.blobs) {
    throw std::logic_error("an IFD's size depends on the offsets its entries hold");
  }
  return built;
}

QByteArray Word32(std::uint32_t value, bool bigEndian) {
  QByteArray word;
  Writer(bigEndian).U32(word, value);
  return word;
}

// Replaces as many bytes as `word` has, so a word that lies within `bytes` leaves the length and
// all later offsets unchanged.
void PutWord(QByteArray& bytes, std::size_t at, const QByteArray& word) {
  bytes.replace(static_cast<qsizetype>(at), word.size(), word);
}

// Lookups go through at(), so a name for an IFD that is not there, or for a value short enough to
// sit inside its entry, throws std::out_of_range. `ifdNames` may be shorter than the list of IFDs.
NamedPlaces PlacesOf(
    const TiffLayout& layout, const std::vector<std::string>& ifdNames,
    const std::map<std::pair<std::size_t, std::uint16_t>, std::string>& valueNames) {
  NamedPlaces places;
  for (std::size_t i = 0; i < ifdNames.size(); ++i) {
    places[ifdNames[i]] = {layout.ifds.at(i), layout.ifdSizes.at(i)};
  }
  for (const auto& [where, name] : valueNames) {
    const TiffLayout::Span& span = layout.values.at(where.first).at(where.second);
    places[name] = {span.at, span.size};
  }
  return places;
}

// With duplicate tags only the first is replaced. A new entry goes to the end, as Directory sorts
// later.
std::vector<IfdEntry> Replaced(std::vector<IfdEntry> entries, const IfdEntry& entry) {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const IfdEntry& e) { return e.tag == entry.tag; });
  if (it == entries.end()) {
    entries.push_back(entry);
  } else {
    *it = entry;
  }
  return entries;
}

// The bytes are little-endian whatever the file's order, since Writer::Value turns them by type;
// the count is of numbers, not bytes.
IfdEntry Short(std::uint16_t tag, std::vector<std::uint16_t> values) {
  QByteArray value;
  for (std::uint16_t v : values) {
    Le16(value, v);
  }
  return {tag, 3, static_cast<std::uint32_t>(values.size()), value};
}

IfdEntry Long(std::uint16_t tag, std::vector<std::uint32_t> values) {
  QByteArray value;
  for (std::uint32_t v : values) {
    Le32(value, v);
  }
  return {tag, 4, static_cast<std::uint32_t>(values.size()), value};
}

IfdEntry Bytes(std::uint16_t tag, std::vector<std::uint8_t> values) {
  QByteArray value;
  for (std::uint8_t v : values) {
    value.append(static_cast<char>(v));
  }
  return {tag, 1, static_cast<std::uint32_t>(values.size()), value};
}

// Takes numerators and denominators in turn, so the count is half the numbers: 18 of them make 9
// rationals. The cast keeps a negative number's two's complement bits.
IfdEntry SignedRationals(std::uint16_t tag, std::vector<std::int32_t> pairs) {
  QByteArray value;
  for (std::int32_t v : pairs) {
    Le32(value, static_cast<std::uint32_t>(v));
  }
  return {tag, 10, static_cast<std::uint32_t>(pairs.size() / 2), value};
}

IfdEntry Rationals(std::uint16_t tag, std::vector<std::uint32_t> pairs) {
  QByteArray value;
  for (std::uint32_t v : pairs) {
    Le32(value, v);
  }
  return {tag, 5, static_cast<std::uint32_t>(pairs.size() / 2), value};
}

// Photometric 2 and 6 get three 8-bit samples, 32803 (a colour filter array) one of 16 bits, the
// rest one of 8. The byte count is the blob's real size, not worked out from width and height, so
// the two can disagree.
std::vector<IfdEntry> StripImage(const TiffLayout& layout, int blob, std::uint32_t width,
                                 std::uint32_t height, std::uint16_t compression,
                                 std::uint16_t photometric, std::uint32_t subfileType) {
  const bool colour = photometric == 2 || photometric == 6;
  const bool sensor = photometric == 32803;
  std::vector<IfdEntry> entries = {
      Long(tag::kNewSubfileType, {subfileType}),
      Long(tag::kImageWidth, {width}),
      Long(tag::kImageLength, {height}),
      colour ? Short(tag::kBitsPerSample, {8, 8, 8})
             : Short(tag::kBitsPerSample, {static_cast<std::uint16_t>(sensor ? 16 : 8)}),
      Short(tag::kCompression, {compression}),
      Short(tag::kPhotometric, {photometric}),
      Long(tag::kStripOffsets, {layout.blobs[blob]}),
      Short(tag::kSamplesPerPixel, {static_cast<std::uint16_t>(colour ? 3 : 1)}),
      Long(tag::kRowsPerStrip, {height}),
      Long(tag::kStripByteCounts, {layout.blobSizes[blob]}),
      Short(tag::kPlanarConfiguration, {1}),
  };
  return entries;
}

namespace {

QByteArray Mosaic(std::uint32_t width, std::uint32_t height) {
  static constexpr std::uint16_t kRed[] = {3500, 300, 200};
  static constexpr std::uint16_t kGreen[] = {300, 3000, 300};
  static constexpr std::uint16_t kBlue[] = {200, 300, 3500};
  QByteArray samples;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // The cell's colour as an index into the arrays above: even rows go red, green and odd rows
      // green, blue, which must match the CFA pattern SmallDng declares.
      const int colour = y % 2 == 0 ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
      // The bottom half is tested first, so blue takes its whole width and the left-right split
      // applies to the top only.
      const std::uint16_t* wanted = y >= height / 2 ? kBlue : x < width / 2 ? kRed : kGreen;
      // Low byte first, to suit the little-endian file SmallDng asks for.
      samples.append(static_cast<char>(wanted[colour] & 0xff));
      samples.append(static_cast<char>(wanted[colour] >> 8));
    }
  }
  return samples;
}

}  // namespace

QByteArray SmallDng(std::uint16_t orientation, std::uint32_t width, std::uint32_t height,
                    EntryChange change) {
  // Runs once for each pass of BuildTiff, and `change` with it, so `change` must give entries of
  // the same sizes each time.
  const auto entries = [=](const TiffLayout& l) {
    std::vector<IfdEntry> e = StripImage(l, 0, width, height, 1, 32803, 0);
    e.push_back(support::AsciiEntry(tag::kMake, "Maker"));
    e.push_back(support::AsciiEntry(tag::kModel, "Model One"));
    e.push_back(Short(tag::kOrientation, {orientation}));
    e.push_back(Short(tag::kCfaRepeatPatternDim, {2, 2}));
    e.push_back(Bytes(tag::kCfaPattern, {0, 1, 1, 2}));
    e.push_back(Bytes(tag::kDngVersion, {1, 4, 0, 0}));
    e.push_back(support::AsciiEntry(tag::kUniqueCameraModel, "Maker Model One"));
    e.push_back(Short(tag::kWhiteLevel, {4095}));
    // The 3 x 3 identity matrix as nine fractions, each 1/1 or 0/1.
    e.push_back(SignedRationals(tag::kColorMatrix1,
                                {1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1}));
    e.push_back(Rationals(tag::kAsShotNeutral, {1, 1, 1, 1, 1, 1}));
    e.push_back(Short(tag::kCalibrationIlluminant1, {21}));
    return change ? change(l, e) : e;
  };
  // Multiplied in 64 bits, as 65536 x 65536 would wrap to 0 in 32 and pass for small. It compares
  // areas, not sides: 96 x 32 equals 64 x 48 and still gets all its samples.
  const bool claimed =
      std::uint64_t{width} * height > std::uint64_t{kSmallDngWidth} * kSmallDngHeight;
  return BuildTiff({{entries}},
                   {claimed ? Mosaic(kSmallDngWidth, kSmallDngHeight) : Mosaic(width, height)})
      .bytes;
}

}  // namespace support
