// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/tiff/tiff_edit.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace imaging::metadata {
namespace {

constexpr std::uint16_t kExifIfdPointer = kExifIfdPointerTag;
constexpr std::uint16_t kGpsIfdPointer = kGpsIfdPointerTag;
constexpr std::uint16_t kInteropIfdPointer = kInteropIfdPointerTag;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::size_t kEntrySize = 12;

struct Range {
  std::size_t from = 0;
  std::size_t size = 0;
  bool Overlaps(const Range& other) const {
    return size > 0 && other.size > 0 && from < other.from + other.size && other.from < from + size;
  }
};

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::array<std::uint8_t, 4> field{};  // the value or its offset, as the file holds it
  std::optional<Range> oldValue;        // where the value lay outside the entry, if it did
  bool isNew = false;
  std::optional<std::vector<std::uint8_t>> newValue;  // file byte order
};

struct Ifd {
  bool present = false;
  bool created = false;
  bool dirty = false;
  std::size_t offset = 0;
  std::size_t oldCount = 0;
  bool hasNextField = true;
  std::vector<Entry> entries;
  std::array<std::uint8_t, 4> next{};  // the next IFD's offset as the file holds it

  Range Table() const { return {offset, 2 + kEntrySize * oldCount + (hasNextField ? 4 : 0)}; }
};

class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}

  bool Has(std::size_t at, std::size_t size) const {
    return at <= bytes_.size() && size <= bytes_.size() - at;
  }
  std::uint16_t U16(std::size_t at) const {
    return big_ ? static_cast<std::uint16_t>(bytes_[at] << 8 | bytes_[at + 1])
                : static_cast<std::uint16_t>(bytes_[at + 1] << 8 | bytes_[at]);
  }
  std::uint32_t U32(std::size_t at) const {
    const std::uint32_t b0 = bytes_[at], b1 = bytes_[at + 1], b2 = bytes_[at + 2],
                        b3 = bytes_[at + 3];
    return big_ ? (b0 << 24 | b1 << 16 | b2 << 8 | b3) : (b3 << 24 | b2 << 16 | b1 << 8 | b0);
  }
  std::uint16_t U16(const std::array<std::uint8_t, 4>& field) const {
    return big_ ? static_cast<std::uint16_t>(field[0] << 8 | field[1])
                : static_cast<std::uint16_t>(field[1] << 8 | field[0]);
  }
  std::uint32_t U32(const std::array<std::uint8_t, 4>& field) const {
    return big_ ? (std::uint32_t{field[0]} << 24 | std::uint32_t{field[1]} << 16 |
                   std::uint32_t{field[2]} << 8 | field[3])
                : (std::uint32_t{field[3]} << 24 | std::uint32_t{field[2]} << 16 |
                   std::uint32_t{field[1]} << 8 | field[0]);
  }
  std::array<std::uint8_t, 4> Field(std::uint32_t value) const {
    if (big_) {
      return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
              static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    }
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  }
  std::span<const std::uint8_t> Bytes() const { return bytes_; }
  bool BigEndian() const { return big_; }

 private:
  std::span<const std::uint8_t> bytes_;
  bool big_;
};

const char* IfdName(TiffIfd ifd) {
  switch (ifd) {
    case TiffIfd::Ifd0:
      return "IFD0";
    case TiffIfd::Exif:
      return "the Exif IFD";
    case TiffIfd::Gps:
      return "the GPS IFD";
  }
  return "an IFD";
}

// The IFD at `offset` with its entries; a reason when it does not lie inside the block. An IFD
// whose next-IFD field was cut off by the block's end is read without it, as readers do.
std::optional<std::string> ReadIfd(const Reader& reader, std::size_t offset, Ifd& ifd) {
  if (!reader.Has(offset, 2)) {
    return "lies outside the Exif block";
  }
  const std::size_t count = reader.U16(offset);
  if (!reader.Has(offset + 2, kEntrySize * count)) {
    return "runs past the end of the Exif block";
  }
  ifd.present = true;
  ifd.offset = offset;
  ifd.oldCount = count;
  ifd.entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = offset + 2 + kEntrySize * i;
    Entry& entry = ifd.entries[i];
    entry.tag = reader.U16(at);
    entry.type = reader.U16(at + 2);
    entry.count = reader.U32(at + 4);
    std::copy_n(reader.Bytes().begin() + static_cast<std::ptrdiff_t>(at + 8), 4,
                entry.field.begin());
    const std::size_t unit = TiffTypeSize(entry.type);
    // A value whose size or place is unknown or outside the block is kept as it is, never reused.
    if (unit != 0 && entry.count <= std::numeric_limits<std::uint32_t>::max() / unit) {
      const std::size_t size = unit * entry.count;
      const std::size_t place = reader.U32(entry.field);
      if (size > 4 && reader.Has(place, size)) {
        entry.oldValue = Range{place, size};
      }
    }
  }
  const std::size_t nextAt = offset + 2 + kEntrySize * count;
  ifd.hasNextField = reader.Has(nextAt, 4);
  if (ifd.hasNextField) {
    std::copy_n(reader.Bytes().begin() + static_cast<std::ptrdiff_t>(nextAt), 4, ifd.next.begin());
  }
  return std::nullopt;
}

const Entry* FindEntry(const Ifd& ifd, std::uint16_t tag) {
  const auto it = std::find_if(ifd.entries.begin(), ifd.entries.end(),
                               [&](const Entry& entry) { return entry.tag == tag; });
  return it == ifd.entries.end() ? nullptr : &*it;
}

// The offset an IFD pointer entry holds; none when it is no single LONG (or IFD) value.
std::optional<std::size_t> PointerOf(const Reader& reader, const Entry* entry) {
  if (!entry || entry->count != 1 || (entry->type != kTypeLong && entry->type != 13)) {
    return std::nullopt;
  }
  return reader.U32(entry->field);
}

// The offset a pointer of any integer type holds: readers follow a GPS IFD pointer stored as a
// SHORT or an SLONG as well as a LONG.
std::optional<std::size_t> AnyPointerOf(const Reader& reader, const Entry* entry) {
  if (!entry || entry->count != 1) {
    return std::nullopt;
  }
  switch (entry->type) {
    case 3:
      return reader.U16(entry->field);
    case 4:
    case 9:
    case 13:
      return reader.U32(entry->field);
    default:
      return std::nullopt;
  }
}

// So many IFDs are no picture's; the walk stops there.
constexpr std::size_t kMostIfds = 4096;

// An entry's SHORT, LONG or IFD values (offsets and sizes); none when they lie outside the block.
std::vector<std::uint64_t> Integers(const Reader& reader, const Entry& entry) {
  const std::size_t unit = entry.type == 3 ? 2 : entry.type == 4 || entry.type == 13 ? 4 : 0;
  if (unit == 0 || entry.count > kMostTiffPieces) {
    return {};
  }
  std::vector<std::uint64_t> values;
  values.reserve(entry.count);
  if (unit * entry.count <= 4) {
    for (std::size_t i = 0; i < entry.count; ++i) {
      values.push_back(unit == 2
                           ? (reader.BigEndian()
                                  ? std::uint32_t{entry.field[2 * i]} << 8 | entry.field[2 * i + 1]
                                  : std::uint32_t{entry.field[2 * i + 1]} << 8 | entry.field[2 * i])
                           : reader.U32(entry.field));
    }
    return values;
  }
  if (!entry.oldValue) {
    return {};
  }
  for (std::size_t i = 0; i < entry.count; ++i) {
    const std::size_t at = entry.oldValue->from + unit * i;
    values.push_back(unit == 2 ? reader.U16(at) : reader.U32(at));
  }
  return values;
}

void NoteUsed(const Ifd& ifd, std::vector<Range>& used);

// Walks every IFD a reader reaches from IFD0 (see TiffMap), noting in `used` the tables, values
// and image data of those not at an offset of `noted`, whose ranges are there already. A reason
// when the IFDs name more image data than kMostTiffPieces: what is not walked could not be kept.
std::optional<std::string> Walk(const Reader& reader, std::size_t ifd0, TiffMap& map,
                                std::vector<Range>& used, const std::vector<std::size_t>& noted) {
  struct Pending {
    std::size_t offset;
    std::string name;
    bool chained;
    std::string chain;  // the name the IFDs chained after this one count from
    std::size_t index;  // this one's place in its chain
  };
  std::vector<Pending> pending{{ifd0, "IFD0", true, "IFD", 0}};
  std::vector<std::size_t> seen;
  static constexpr std::pair<std::uint16_t, std::uint16_t> kPieces[] = {
      {0x0111, 0x0117}, {0x0144, 0x0145}, {0x0201, 0x0202}};
  while (!pending.empty() && map.ifds.size() < kMostIfds) {
    const Pending at = std::move(pending.back());
    pending.pop_back();
    if (std::find(seen.begin(), seen.end(), at.offset) != seen.end()) {
      continue;
    }
    Ifd ifd;
    if (ReadIfd(reader, at.offset, ifd)) {
      continue;
    }
    seen.push_back(at.offset);
    const bool note = std::find(noted.begin(), noted.end(), at.offset) == noted.end();
    if (note) {
      NoteUsed(ifd, used);
    }
    const Range table = ifd.Table();
    map.ifds.push_back({at.name, table.from, table.from + table.size, ifd.hasNextField, at.chained,
                        ifd.hasNextField ? reader.U32(ifd.next) : 0});
    for (const auto& [offsets, sizes] : kPieces) {
      const Entry* from = FindEntry(ifd, offsets);
      const Entry* size = FindEntry(ifd, sizes);
      if (!from || !size) {
        continue;
      }
      // Values that lie outside the block name nothing a reader finds.
      const auto readable = [](const Entry& entry) {
        return entry.oldValue || TiffTypeSize(entry.type) * entry.count <= 4;
      };
      if (!readable(*from) || !readable(*size)) {
        continue;
      }
      if (std::min(from->count, size->count) > kMostTiffPieces - map.pieces.size()) {
        return "the IFDs name more than " + std::to_string(kMostTiffPieces) + " strips and tiles";
      }
      const std::vector<std::uint64_t> starts = Integers(reader, *from);
      const std::vector<std::uint64_t> lengths = Integers(reader, *size);
      const std::size_t count = std::min(starts.size(), lengths.size());
      for (std::size_t i = 0; i < count; ++i) {
        map.pieces.push_back(
            {map.ifds.size() - 1, offsets, static_cast<std::uint32_t>(i), starts[i], lengths[i]});
        const std::size_t blockSize = reader.Bytes().size();
        if (starts[i] < blockSize) {
          used.push_back({static_cast<std::size_t>(starts[i]),
                          static_cast<std::size_t>(
                              std::min<std::uint64_t>(lengths[i], blockSize - starts[i]))});
        }
      }
    }
    if (at.chained) {
      if (const Entry* subIfds = FindEntry(ifd, 0x014a)) {
        const std::vector<std::uint64_t> children = Integers(reader, *subIfds);
        for (std::size_t i = 0; i < children.size(); ++i) {
          const std::string name = at.name + " SubIFD" + std::to_string(i);
          map.subIfdLinks.push_back(static_cast<std::uint32_t>(children[i]));
          pending.push_back({static_cast<std::size_t>(children[i]), name, true, name, 0});
        }
      }
      if (const std::uint32_t next = map.ifds.back().next; next != 0) {
        const std::size_t index = at.index + 1;
        pending.push_back({next,
                           at.chain == "IFD" ? "IFD" + std::to_string(index)
                                             : at.chain + " next" + std::to_string(index),
                           true, at.chain, index});
      }
    }
    if (at.name == "IFD0") {
      if (const auto exif = AnyPointerOf(reader, FindEntry(ifd, kExifIfdPointer))) {
        pending.push_back({*exif, "ExifIFD", false, {}, 0});
      }
      if (const auto gps = AnyPointerOf(reader, FindEntry(ifd, kGpsIfdPointer))) {
        pending.push_back({*gps, "GPS", false, {}, 0});
      }
    } else if (at.name == "ExifIFD") {
      if (const auto interop = AnyPointerOf(reader, FindEntry(ifd, kInteropIfdPointer))) {
        pending.push_back({*interop, "InteropIFD", false, {}, 0});
      }
    }
  }
  return std::nullopt;
}

// Whether the header is a TIFF header this writer edits; the reason when not.
std::optional<std::string> ReadHeader(std::span<const std::uint8_t> block, TiffLayout layout,
                                      bool& bigEndian);

// The block's structure as far as an edit needs it: the three IFDs edits reach, and every range
// that something in the block points at, so that no byte another entry uses is zeroed.
struct Structure {
  bool bigEndian = false;
  std::array<Ifd, 3> ifds;  // by TiffIfd
  std::vector<Range> used;
  std::array<std::string, 3> broken;  // by TiffIfd: why that IFD could not be read
  // Why nothing may be appended: a chained IFD's next pointer would then lead into what grew.
  std::string dangling;

  Ifd& At(TiffIfd which) { return ifds[static_cast<std::size_t>(which)]; }
  const Ifd& At(TiffIfd which) const { return ifds[static_cast<std::size_t>(which)]; }
};

void NoteUsed(const Ifd& ifd, std::vector<Range>& used) {
  used.push_back(ifd.Table());
  for (const Entry& entry : ifd.entries) {
    if (entry.oldValue) {
      used.push_back(*entry.oldValue);
    }
  }
}

// Reads the header and the IFDs. An IFD that cannot be read is noted in `broken` under its name;
// only an edit that reaches it fails on that.
// The magic numbers of a TIFF header: 42, and in a whole file Olympus' own two ("RO", "SR") and
// Panasonic's (0x55).
bool KnownMagic(std::uint16_t magic, TiffLayout layout) {
  return magic == 42 ||
         (layout == TiffLayout::File && (magic == 0x4f52 || magic == 0x5352 || magic == 0x55));
}

std::optional<std::string> ReadHeader(std::span<const std::uint8_t> block, TiffLayout layout,
                                      bool& bigEndian) {
  if (block.size() < 8) {
    return "the Exif block is shorter than its header";
  }
  if (block[0] == 'I' && block[1] == 'I') {
    bigEndian = false;
  } else if (block[0] == 'M' && block[1] == 'M') {
    bigEndian = true;
  } else {
    return "the Exif block has no byte order mark";
  }
  if (const std::uint16_t magic = Reader(block, bigEndian).U16(2); !KnownMagic(magic, layout)) {
    return magic == 43 ? "the file is a BigTIFF, whose 64-bit offsets are not edited"
                       : "the Exif block's header is not a TIFF header";
  }
  return std::nullopt;
}

// The edited IFDs' tables may share no byte with another IFD's table: one written in place would
// overwrite the other.
void RefuseOverlaps(const TiffMap& map, Structure& out) {
  for (const TiffIfd which : {TiffIfd::Ifd0, TiffIfd::Exif, TiffIfd::Gps}) {
    const Ifd& ifd = out.At(which);
    std::string& broken = out.broken[static_cast<std::size_t>(which)];
    if (!ifd.present || !broken.empty()) {
      continue;
    }
    for (const TiffMapIfd& other : map.ifds) {
      if (other.offset != ifd.offset &&
          ifd.Table().Overlaps({other.offset, other.end - other.offset})) {
        broken = std::string(IfdName(which)) + "'s table overlaps that of " + other.name;
        break;
      }
    }
  }
}

std::string DanglingLink(const TiffMap& map, std::size_t blockSize) {
  for (const TiffMapIfd& ifd : map.ifds) {
    if (!ifd.chained) {
      continue;
    }
    if (!ifd.hasNextField) {
      return ifd.name + "'s next-IFD field is cut off by the end of the block";
    }
    if (ifd.next >= blockSize) {
      return ifd.name + "'s next IFD lies past the end of the block";
    }
  }
  for (const std::uint32_t link : map.subIfdLinks) {
    if (link >= blockSize) {
      return "a SubIFD lies past the end of the block";
    }
  }
  return {};
}

std::optional<std::string> ReadStructure(std::span<const std::uint8_t> block, Structure& out,
                                         TiffLayout layout) {
  if (auto reason = ReadHeader(block, layout, out.bigEndian)) {
    return reason;
  }
  const Reader reader(block, out.bigEndian);
  std::vector<std::size_t> seen;
  const auto read = [&](TiffIfd which, std::size_t offset) {
    std::string& broken = out.broken[static_cast<std::size_t>(which)];
    if (std::find(seen.begin(), seen.end(), offset) != seen.end()) {
      broken = std::string(IfdName(which)) + " is another IFD's table";
      return false;
    }
    if (const auto reason = ReadIfd(reader, offset, out.At(which))) {
      out.At(which) = Ifd{};
      broken = std::string(IfdName(which)) + " " + *reason;
      return false;
    }
    seen.push_back(offset);
    NoteUsed(out.At(which), out.used);
    return true;
  };
  if (!read(TiffIfd::Ifd0, reader.U32(4))) {
    return std::nullopt;
  }
  const Ifd& ifd0 = out.At(TiffIfd::Ifd0);
  if (const auto exif = PointerOf(reader, FindEntry(ifd0, kExifIfdPointer))) {
    read(TiffIfd::Exif, *exif);
  }
  if (const auto gps = AnyPointerOf(reader, FindEntry(ifd0, kGpsIfdPointer))) {
    read(TiffIfd::Gps, *gps);
  }
  // Every other IFD (the pages, SubIFDs, the interoperability IFD) is only kept, never edited:
  // its tables, values and image data are all it needs.
  TiffMap map;
  if (auto reason = Walk(reader, reader.U32(4), map, out.used, seen)) {
    return reason;
  }
  RefuseOverlaps(map, out);
  out.dangling = DanglingLink(map, block.size());
  return std::nullopt;
}

std::vector<std::uint8_t> ToFileOrder(const TiffValue& value, bool bigEndian) {
  std::vector<std::uint8_t> bytes = value.littleEndian;
  std::size_t word = TiffTypeSize(value.type);
  if (value.type == 5 || value.type == 10) {
    word = 4;  // a rational is two 32-bit numbers
  }
  if (bigEndian && word > 1) {
    for (std::size_t at = 0; at + word <= bytes.size(); at += word) {
      std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + word));
    }
  }
  return bytes;
}

class Writer {
 public:
  Writer(std::vector<std::uint8_t>& bytes, const Reader& order, const std::vector<Range>& used)
      : bytes_(bytes), order_(order), used_(used) {}

  // Appends at the next even offset, as TIFF wants values to start on a word.
  std::optional<std::uint32_t> Append(std::span<const std::uint8_t> data) {
    if (bytes_.size() % 2 != 0) {
      bytes_.push_back(0);
    }
    if (bytes_.size() + data.size() > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    const auto at = static_cast<std::uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return at;
  }

  // A place that an entry taken out by this edit gave up, and that nothing else uses, may take a
  // value that grew, so that a removal makes room for a growth instead of the block's end.
  void Release(Range range) {
    if (!UsedElsewhere(range, range)) {
      free_.push_back(range);
    }
  }
  std::optional<std::uint32_t> Reuse(std::span<const std::uint8_t> data) {
    for (Range& range : free_) {
      const std::size_t from = range.from + range.from % 2;
      if (from + data.size() <= range.from + range.size) {
        Put(from, data);
        range.size = range.from + range.size - (from + data.size());
        range.from = from + data.size();
        return static_cast<std::uint32_t>(from);
      }
    }
    return std::nullopt;
  }

  void Put(std::size_t at, std::span<const std::uint8_t> data) {
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // Whether a range that something else in the block uses overlaps `range`; `own` is the range
  // of what asks (it is in the used list once for itself).
  bool UsedElsewhere(Range range, Range own) const {
    bool ownSkipped = false;
    for (const Range& other : used_) {
      if (!ownSkipped && other.from == own.from && other.size == own.size) {
        ownSkipped = true;
      } else if (other.Overlaps(range)) {
        return true;
      }
    }
    return false;
  }

  // Zeroes the bytes of `range` that nothing but `own` uses.
  void ZeroUnused(Range range, Range own) {
    std::vector<Range> others;
    bool ownSkipped = false;
    for (const Range& other : used_) {
      if (!ownSkipped && other.from == own.from && other.size == own.size) {
        ownSkipped = true;
      } else if (other.Overlaps(range)) {
        others.push_back(other);
      }
    }
    for (std::size_t at = range.from; at < range.from + range.size; ++at) {
      if (std::none_of(others.begin(), others.end(), [&](const Range& other) {
            return other.Overlaps({at, 1});
          })) {
        bytes_[at] = 0;
      }
    }
  }

  std::vector<std::uint8_t> Table(const Ifd& ifd, bool withNext) const {
    std::vector<std::uint8_t> table;
    table.reserve(2 + kEntrySize * ifd.entries.size() + 4);
    const auto put16 = [&](std::uint16_t value) {
      const auto field = order_.Field(value);
      if (order_.BigEndian()) {
        table.insert(table.end(), field.begin() + 2, field.end());
      } else {
        table.insert(table.end(), field.begin(), field.begin() + 2);
      }
    };
    const auto put32 = [&](std::uint32_t value) {
      const auto field = order_.Field(value);
      table.insert(table.end(), field.begin(), field.end());
    };
    put16(static_cast<std::uint16_t>(ifd.entries.size()));
    for (const Entry& entry : ifd.entries) {
      put16(entry.tag);
      put16(entry.type);
      put32(entry.count);
      table.insert(table.end(), entry.field.begin(), entry.field.end());
    }
    if (withNext) {
      table.insert(table.end(), ifd.next.begin(), ifd.next.end());
    }
    return table;
  }

  std::size_t Size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t>& bytes_;
  const Reader& order_;
  const std::vector<Range>& used_;
  std::vector<Range> free_;
};

// Where a new entry goes: before the first entry with a higher tag, as TIFF keeps them sorted.
std::vector<Entry>::iterator SortedPlace(std::vector<Entry>& entries, std::uint16_t tag) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const Entry& entry) { return entry.tag > tag; });
}

// The GPS IFD taken out whole: its pointer leaves IFD0, and its table and every value it points at
// are given up, to be zeroed where nothing else uses them. A GPS IFD that cannot be read is
// refused, since its bytes could not all be found; one the edits also set entries in is refused
// too.
TiffEditOutcome RemoveGpsIfd(Structure& structure, std::span<const TiffEntryEdit> edits,
                             std::vector<Range>& released) {
  for (const TiffIfd reached : {TiffIfd::Ifd0, TiffIfd::Gps}) {
    if (const std::string& broken = structure.broken[static_cast<std::size_t>(reached)];
        !broken.empty()) {
      return {false, broken};
    }
  }
  if (std::any_of(edits.begin(), edits.end(), [](const TiffEntryEdit& edit) {
        return edit.ifd == TiffIfd::Gps && edit.value;
      })) {
    return {false, "the GPS IFD cannot take entries while it is taken out"};
  }
  Ifd& ifd0 = structure.At(TiffIfd::Ifd0);
  const auto erased =
      std::erase_if(ifd0.entries, [](const Entry& entry) { return entry.tag == kGpsIfdPointer; });
  if (erased == 0) {
    return {};
  }
  ifd0.dirty = true;
  Ifd& gps = structure.At(TiffIfd::Gps);
  if (gps.present) {
    for (const Entry& entry : gps.entries) {
      if (entry.oldValue) {
        released.push_back(*entry.oldValue);
      }
    }
    released.push_back(gps.Table());
  }
  gps = Ifd{};
  return {};
}

}  // namespace

bool IsTiffPointerTag(std::uint16_t tag) {
  switch (tag) {
    case 0x0111:  // StripOffsets
    case 0x0117:  // StripByteCounts
    case 0x0144:  // TileOffsets
    case 0x0145:  // TileByteCounts
    case 0x014a:  // SubIFDs
    case 0x0201:  // JPEGInterchangeFormat
    case 0x0202:  // JPEGInterchangeFormatLength
    case kExifIfdPointer:
    case kGpsIfdPointer:
    case kInteropIfdPointer:
      return true;
    default:
      return false;
  }
}

std::size_t TiffTypeSize(std::uint16_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
      return 8;
    default:
      return 0;
  }
}

TiffEditOutcome MapTiff(std::span<const std::uint8_t> block, TiffMap& map, TiffLayout layout) {
  map = {};
  bool bigEndian = false;
  if (const auto reason = ReadHeader(block, layout, bigEndian)) {
    return {false, *reason};
  }
  const Reader reader(block, bigEndian);
  std::vector<Range> used;
  if (const auto reason = Walk(reader, reader.U32(4), map, used, {})) {
    return {false, *reason};
  }
  return {};
}

TiffEditOutcome FindTiffIfds(std::span<const std::uint8_t> block, TiffIfdsPresent& present,
                             TiffLayout layout) {
  present = {};
  if (block.empty()) {
    return {};
  }
  Structure structure;
  if (const auto reason = ReadStructure(block, structure, layout)) {
    return {false, *reason};
  }
  present.ifd0 = structure.At(TiffIfd::Ifd0).present;
  present.exif = structure.At(TiffIfd::Exif).present;
  present.gps = structure.At(TiffIfd::Gps).present;
  return {};
}

std::optional<std::vector<std::uint8_t>> TiffEntryBytes(std::span<const std::uint8_t> block,
                                                        TiffIfd ifd, std::uint16_t tag,
                                                        TiffLayout layout) {
  Structure structure;
  if (block.empty() || ReadStructure(block, structure, layout)) {
    return std::nullopt;
  }
  const Entry* entry = FindEntry(structure.At(ifd), tag);
  if (!entry) {
    return std::nullopt;
  }
  if (entry->oldValue) {
    const auto from = block.begin() + static_cast<std::ptrdiff_t>(entry->oldValue->from);
    return std::vector<std::uint8_t>(from,
                                     from + static_cast<std::ptrdiff_t>(entry->oldValue->size));
  }
  const std::size_t size = TiffTypeSize(entry->type) * entry->count;
  if (TiffTypeSize(entry->type) == 0 || entry->count > 4 || size > 4) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(entry->field.begin(),
                                   entry->field.begin() + static_cast<std::ptrdiff_t>(size));
}

TiffEditOutcome EditTiff(std::span<const std::uint8_t> block, std::span<const TiffEntryEdit> edits,
                         std::vector<std::uint8_t>& out, TiffLayout layout) {
  Structure structure;
  std::vector<std::uint8_t> bytes;
  if (block.empty() && layout == TiffLayout::ExifBlock) {
    bytes = {'I', 'I', 42, 0, 0, 0, 0, 0};  // the IFD0 offset is set when IFD0 is written
  } else {
    if (const auto reason = ReadStructure(block, structure, layout)) {
      return {false, *reason};
    }
    bytes.assign(block.begin(), block.end());
  }
  const Reader order(block, structure.bigEndian);  // for the byte order

  // The edits, on the entry lists.
  std::vector<Range> released;  // values of removed entries
  bool gpsIfdRemoved = false;
  for (const TiffEntryEdit& edit : edits) {
    if (edit.ifd == TiffIfd::Ifd0 && edit.tag == kGpsIfdPointer && !edit.value) {
      gpsIfdRemoved = true;
      continue;
    }
    if (IsTiffPointerTag(edit.tag)) {
      return {false, "tag " + std::to_string(edit.tag) + " points into the block"};
    }
    Ifd& ifd = structure.At(edit.ifd);
    // A new IFD beside one that cannot be read would hide it; so would a new IFD0.
    for (const TiffIfd reached : {edit.ifd, TiffIfd::Ifd0}) {
      if (const std::string& broken = structure.broken[static_cast<std::size_t>(reached)];
          !broken.empty()) {
        return {false, broken};
      }
    }
    if (!edit.value) {
      for (auto it = ifd.entries.begin(); it != ifd.entries.end();) {
        if (it->tag == edit.tag) {
          if (it->oldValue) {
            released.push_back(*it->oldValue);
          }
          it = ifd.entries.erase(it);
          ifd.dirty = true;
        } else {
          ++it;
        }
      }
      continue;
    }
    const TiffValue& value = *edit.value;
    const std::size_t unit = TiffTypeSize(value.type);
    if (unit == 0 || value.littleEndian.size() != std::size_t{value.count} * unit) {
      return {false, "the new value of tag " + std::to_string(edit.tag) + " does not fit its type"};
    }
    if (!ifd.present) {
      ifd.present = true;
      ifd.created = true;
    }
    auto it = std::find_if(ifd.entries.begin(), ifd.entries.end(),
                           [&](const Entry& entry) { return entry.tag == edit.tag; });
    if (it == ifd.entries.end()) {
      it = ifd.entries.insert(SortedPlace(ifd.entries, edit.tag), Entry{});
      it->tag = edit.tag;
      it->isNew = true;
    }
    it->type = value.type;
    it->count = value.count;
    it->newValue = ToFileOrder(value, structure.bigEndian);
    ifd.dirty = true;
  }

  Ifd& ifd0 = structure.At(TiffIfd::Ifd0);
  if (gpsIfdRemoved) {
    if (const auto outcome = RemoveGpsIfd(structure, edits, released); !outcome.ok) {
      return outcome;
    }
  }

  // A new Exif or GPS IFD needs its pointer in IFD0.
  for (const auto& whichAndPointer :
       {std::pair{TiffIfd::Exif, kExifIfdPointer}, std::pair{TiffIfd::Gps, kGpsIfdPointer}}) {
    const TiffIfd which = whichAndPointer.first;
    const std::uint16_t pointer = whichAndPointer.second;
    const Ifd& child = structure.At(which);
    if (child.created && !child.entries.empty()) {
      if (FindEntry(ifd0, pointer)) {
        return {false, std::string(IfdName(which)) + "'s pointer in IFD0 cannot be read"};
      }
      if (!ifd0.present) {
        ifd0.present = true;
        ifd0.created = true;
      }
      auto it = ifd0.entries.insert(SortedPlace(ifd0.entries, pointer), Entry{});
      it->tag = pointer;
      it->type = kTypeLong;
      it->count = 1;
      it->isNew = true;
      ifd0.dirty = true;
    }
  }

  Writer writer(bytes, order, structure.used);
  for (const Range& range : released) {
    writer.ZeroUnused(range, range);
    writer.Release(range);
  }
  // Values first: they do not depend on where the tables go.
  for (Ifd& ifd : structure.ifds) {
    for (Entry& entry : ifd.entries) {
      if (!entry.newValue) {
        continue;
      }
      const std::vector<std::uint8_t>& value = *entry.newValue;
      const Range old = entry.oldValue.value_or(Range{});
      if (value.size() <= 4) {
        entry.field = {};
        std::copy(value.begin(), value.end(), entry.field.begin());
        writer.ZeroUnused(old, old);
      } else if (entry.oldValue && old.size >= value.size() && !writer.UsedElsewhere(old, old)) {
        writer.Put(old.from, value);
        writer.ZeroUnused({old.from + value.size(), old.size - value.size()}, old);
      } else {
        writer.ZeroUnused(old, old);
        std::optional<std::uint32_t> at = writer.Reuse(value);
        if (!at) {
          at = writer.Append(value);
        }
        if (!at) {
          return {false, "the Exif block would grow past 4 GB"};
        }
        entry.field = order.Field(*at);
      }
    }
  }
  // Then the tables, children before IFD0, which points at them.
  const auto writeTable = [&](Ifd& ifd) -> std::optional<std::uint32_t> {
    if (!ifd.created && ifd.entries.size() <= ifd.oldCount) {
      const Range table = ifd.Table();
      const std::vector<std::uint8_t> written = writer.Table(ifd, ifd.hasNextField);
      writer.Put(table.from, written);
      writer.ZeroUnused({table.from + written.size(), table.size - written.size()}, table);
      return static_cast<std::uint32_t>(table.from);
    }
    const auto at = writer.Append(writer.Table(ifd, true));
    if (at && !ifd.created) {
      writer.ZeroUnused(ifd.Table(), ifd.Table());
    }
    return at;
  };
  for (const auto& whichAndPointer :
       {std::pair{TiffIfd::Exif, kExifIfdPointer}, std::pair{TiffIfd::Gps, kGpsIfdPointer}}) {
    const TiffIfd which = whichAndPointer.first;
    const std::uint16_t pointer = whichAndPointer.second;
    Ifd& child = structure.At(which);
    if (!child.present || !child.dirty) {
      continue;
    }
    const auto at = writeTable(child);
    if (!at) {
      return {false, "the Exif block would grow past 4 GB"};
    }
    auto entry = std::find_if(ifd0.entries.begin(), ifd0.entries.end(),
                              [&](const Entry& e) { return e.tag == pointer; });
    if (entry == ifd0.entries.end()) {
      return {false, std::string(IfdName(which)) + " has no pointer in IFD0"};
    }
    if (const auto field = order.Field(*at); field != entry->field || entry->type == 3) {
      entry->field = field;
      entry->type = kTypeLong;  // a SHORT pointer could not hold where the table went
      ifd0.dirty = true;
    }
  }
  if (ifd0.present && ifd0.dirty) {
    const auto at = writeTable(ifd0);
    if (!at) {
      return {false, "the Exif block would grow past 4 GB"};
    }
    const auto field = order.Field(*at);
    writer.Put(4, field);
  }
  if (bytes.size() > block.size() && !structure.dangling.empty()) {
    return {false, structure.dangling + ", where the values that grow would go"};
  }
  out = std::move(bytes);
  return {};
}

}  // namespace imaging::metadata
