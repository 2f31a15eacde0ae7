// SPDX-License-Identifier: GPL-2.0-or-later
// EditTiff: the edits made on the entry lists of the IFDs they reach, then the values and the
// tables written where the growth layout places them.
#include "imaging/metadata/tiff/tiff_edit.h"

#include <algorithm>
#include <array>

#include "imaging/metadata/tiff/tiff_growth.h"
#include "imaging/metadata/tiff/tiff_walk.h"

namespace imaging::metadata {
namespace {

using tiff_detail::Entry;
using tiff_detail::FindEntry;
using tiff_detail::Ifd;
using tiff_detail::IfdName;
using tiff_detail::kExifIfdPointer;
using tiff_detail::kGpsIfdPointer;
using tiff_detail::kTypeLong;
using tiff_detail::Range;
using tiff_detail::Reader;
using tiff_detail::ReadStructure;
using tiff_detail::Structure;
using tiff_detail::Writer;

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