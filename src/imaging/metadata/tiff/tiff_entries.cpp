// SPDX-License-Identifier: GPL-2.0-or-later
// The TIFF header, one IFD's entries read from the block, the pointers they hold, and the sizes of
// the TIFF types.
#include "imaging/metadata/tiff/tiff_entries.h"

#include <algorithm>
#include <limits>

namespace imaging::metadata::tiff_detail {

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

void NoteUsed(const Ifd& ifd, std::vector<Range>& used) {
  used.push_back(ifd.Table());
  for (const Entry& entry : ifd.entries) {
    if (entry.oldValue) {
      used.push_back(*entry.oldValue);
    }
  }
}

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

}  // namespace imaging::metadata::tiff_detail

namespace imaging::metadata {

using tiff_detail::kExifIfdPointer;
using tiff_detail::kGpsIfdPointer;
using tiff_detail::kInteropIfdPointer;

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

}  // namespace imaging::metadata
