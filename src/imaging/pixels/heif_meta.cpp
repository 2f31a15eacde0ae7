// SPDX-License-Identifier: GPL-2.0-or-later
// The 'meta' box of a HEIF file read for the checks: 'iinf', 'iref', 'iprp' and 'iloc', and an
// item's bytes put together from its extents.
#include "imaging/pixels/heif_meta.h"

#include <algorithm>
#include <string>

#include "imaging/pixels/heif_reasons.h"

namespace imaging::pixels::heif_detail {
namespace {

using metadata::FourCc;

constexpr std::uint32_t kMeta = FourCc("meta");
constexpr std::uint32_t kIinf = FourCc("iinf");
constexpr std::uint32_t kInfe = FourCc("infe");
constexpr std::uint32_t kIref = FourCc("iref");
constexpr std::uint32_t kIprp = FourCc("iprp");
constexpr std::uint32_t kIpco = FourCc("ipco");
constexpr std::uint32_t kIpma = FourCc("ipma");
constexpr std::uint32_t kIloc = FourCc("iloc");
constexpr std::uint32_t kIdat = FourCc("idat");
constexpr std::uint32_t kDimg = FourCc("dimg");
constexpr std::uint32_t kAuxl = FourCc("auxl");

using Cursor = metadata::BoxCursor;

bool ReadBoxes(Bytes file, std::size_t begin, std::size_t end, std::vector<Box>& boxes) {
  std::string reason;  // the callers say which box they could not follow
  return metadata::ReadBoxes(file, begin, end, "its parent", boxes, reason);
}

// The first box of the type wins. The pointer leads into `boxes`, which must outlive it and must
// not grow meanwhile.
const Box* FirstOf(const std::vector<Box>& boxes, std::uint32_t type) {
  const auto found =
      std::find_if(boxes.begin(), boxes.end(), [type](const Box& box) { return box.type == type; });
  return found == boxes.end() ? nullptr : &*found;
}

// Gives items their types. An 'infe' for an id seen before replaces its type.
bool ReadItemInfos(Bytes file, const Box& iinf, Meta& meta) {
  Cursor cursor(file, iinf.content, iinf.end);
  const auto version = cursor.Read(1);
  cursor.Read(3);
  // The entry count, 2 bytes in version 0 and 4 later, is stepped over: the entries are followed
  // to the end of the box instead.
  cursor.Read(version == 0 ? 2 : 4);
  std::vector<Box> entries;
  if (!cursor.Ok() || !ReadBoxes(file, cursor.At(), iinf.end, entries)) {
    return false;
  }
  for (const Box& infe : entries) {
    if (infe.type != kInfe) {
      continue;
    }
    Cursor entry(file, infe.content, infe.end);
    const auto infeVersion = entry.Read(1);
    entry.Read(3);
    if (infeVersion < 2) {
      continue;  // no item type: nothing libheif decodes
    }
    const auto id = static_cast<std::uint32_t>(entry.Read(infeVersion == 2 ? 2 : 4));
    // Skips the protection index that stands between id and type.
    entry.Read(2);
    const auto type = static_cast<std::uint32_t>(entry.Read(4));
    if (!entry.Ok()) {
      return false;
    }
    meta.items[id].type = type;
  }
  return true;
}

// Fills in each item's inputs and auxiliaries. `reason` is set only for a repeated 'dimg'; when it
// stays empty, ReadMeta gives its general message.
bool ReadReferences(Bytes file, const Box& iref, Meta& meta, std::string& reason) {
  Cursor cursor(file, iref.content, iref.end);
  // The box's version sets the width of all ids in it, both the referring one and those referred
  // to.
  const std::size_t idSize = cursor.Read(1) == 0 ? 2 : 4;
  cursor.Read(3);
  std::vector<Box> references;
  if (!cursor.Ok() || !ReadBoxes(file, cursor.At(), iref.end, references)) {
    return false;
  }
  for (const Box& reference : references) {
    Cursor fields(file, reference.content, reference.end);
    const auto from = static_cast<std::uint32_t>(fields.Read(idSize));
    const auto count = fields.Read(2);
    std::vector<std::uint32_t> to;
    // Stops at the first failed read, so a large count in a short box does not fill `to` with ids
    // that were never there.
    for (std::uint64_t i = 0; i < count && fields.Ok(); ++i) {
      to.push_back(static_cast<std::uint32_t>(fields.Read(idSize)));
    }
    if (!fields.Ok()) {
      return false;
    }
    if (reference.type == kDimg) {
      std::vector<std::uint32_t>& inputs = meta.items[from].inputs;
      // The order and number of inputs carry meaning: CheckGrid holds them against rows x columns,
      // so two lists cannot be merged.
      if (!inputs.empty()) {
        reason = ItemName(from) + " has two 'dimg' references";
        return false;
      }
      inputs = std::move(to);
    } else if (reference.type == kAuxl) {
      // An 'auxl' reference runs from the auxiliary image to its master. It is stored the other
      // way round, so that a check starting at the master finds its alpha.
      for (const std::uint32_t master : to) {
        meta.items[master].auxiliaries.push_back(from);
      }
    }
  }
  return true;
}

// Keeps the boxes of 'ipco' in file order, since the associations refer to them by position, and
// collects the associations from all 'ipma' boxes. Without an 'ipco' the list stays empty and
// PropertyOf finds nothing.
bool ReadProperties(Bytes file, const Box& iprp, Meta& meta) {
  std::vector<Box> children;
  if (!ReadBoxes(file, iprp.content, iprp.end, children)) {
    return false;
  }
  const Box* ipco = FirstOf(children, kIpco);
  if (ipco != nullptr && !ReadBoxes(file, ipco->content, ipco->end, meta.properties)) {
    return false;
  }
  for (const Box& ipma : children) {
    if (ipma.type != kIpma) {
      continue;
    }
    Cursor cursor(file, ipma.content, ipma.end);
    const auto version = cursor.Read(1);
    const auto flags = cursor.Read(3);
    const auto entries = cursor.Read(4);
    for (std::uint64_t i = 0; i < entries && cursor.Ok(); ++i) {
      const auto id = static_cast<std::uint32_t>(cursor.Read(version < 1 ? 2 : 4));
      const auto count = cursor.Read(1);
      for (std::uint64_t j = 0; j < count && cursor.Ok(); ++j) {
        // Bit 0 of the flags widens an association to 2 bytes. Its top bit marks the property as
        // essential and is masked off: 0x83 and 0x8003 both give index 3.
        const bool wide = (flags & 1) != 0;
        const auto association = cursor.Read(wide ? 2 : 1);
        meta.items[id].properties.push_back(
            static_cast<std::uint32_t>(association & (wide ? 0x7fff : 0x7f)));
      }
    }
    if (!cursor.Ok()) {
      return false;
    }
  }
  return true;
}

// Reads where items lie. The field widths come first, packed two to a byte: 0x44 means 4-byte
// offsets and 4-byte lengths, and a width of 0 means the field is absent.
bool ReadLocations(Bytes file, const Box& iloc, Meta& meta) {
  Cursor cursor(file, iloc.content, iloc.end);
  const auto version = cursor.Read(1);
  cursor.Read(3);
  const auto sizes = cursor.Read(1);
  const auto moreSizes = cursor.Read(1);
  const auto offsetSize = static_cast<std::size_t>(sizes >> 4);
  const auto lengthSize = static_cast<std::size_t>(sizes & 0xf);
  const auto baseSize = static_cast<std::size_t>(moreSizes >> 4);
  // In version 0 these four bits are reserved, so they must not be taken for a width.
  const std::size_t indexSize = version == 0 ? 0 : static_cast<std::size_t>(moreSizes & 0xf);
  const auto valid = [](std::size_t size) { return size == 0 || size == 4 || size == 8; };
  if (version > 2 || !valid(offsetSize) || !valid(lengthSize) || !valid(baseSize) ||
      !valid(indexSize)) {
    return false;
  }
  const auto count = cursor.Read(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && cursor.Ok(); ++i) {
    const auto id = static_cast<std::uint32_t>(cursor.Read(version < 2 ? 2 : 4));
    // Version 0 has no construction method and its items lie in the file. Later versions keep it
    // in the low 4 bits.
    const auto method = version == 0 ? 0 : cursor.Read(2) & 0xf;
    cursor.Read(2);
    const auto base = cursor.Read(baseSize);
    const auto extentCount = cursor.Read(2);
    Item& item = meta.items[id];
    item.located = true;
    item.method = method;
    // A second entry for the same id replaces the first one's extents instead of adding to them.
    item.extents.clear();
    for (std::uint64_t j = 0; j < extentCount && cursor.Ok(); ++j) {
      cursor.Read(indexSize);
      const auto offset = cursor.Read(offsetSize);
      const auto length = cursor.Read(lengthSize);
      // Tested before the sum is made, which would otherwise wrap to a small offset: with a base
      // of UINT64_MAX - 15, an offset of 15 passes and 16 is refused.
      if (offset > UINT64_MAX - base) {
        return false;
      }
      item.extents.push_back({base + offset, length});
    }
  }
  return cursor.Ok();
}

}  // namespace

// The items of the file's 'meta' box. libheif has read the same boxes already; what it accepted
// and this cannot follow is refused all the same, since what the decode would allocate is unknown.
Status ReadMeta(Bytes file, Meta& meta) {
  // Kept as a span, and the boxes hold offsets into it, so the file's bytes must outlive `meta`.
  meta.file = file;
  std::vector<Box> top;
  if (!ReadBoxes(file, 0, file.size(), top)) {
    return Absurd("a top-level box runs past the end of the file");
  }
  const Box* metaBox = FirstOf(top, kMeta);
  std::vector<Box> children;
  // 'meta' starts with 4 bytes of version and flags, and its children come after them.
  if (metaBox == nullptr || metaBox->end - metaBox->content < 4 ||
      !ReadBoxes(file, metaBox->content + 4, metaBox->end, children)) {
    return Absurd("the 'meta' box cannot be followed");
  }
  std::string reason;
  const Box* iinf = FirstOf(children, kIinf);
  const Box* iref = FirstOf(children, kIref);
  const Box* iprp = FirstOf(children, kIprp);
  const Box* iloc = FirstOf(children, kIloc);
  // 'iinf', 'iprp' and 'iloc' are required, while 'iref' may be missing, as in a file with a
  // single plain image. The readers can run in any order, because each creates the items it names
  // and fills in its own fields.
  if (iinf == nullptr || !ReadItemInfos(file, *iinf, meta)) {
    return Absurd("the 'iinf' box cannot be followed");
  }
  if (iref != nullptr && !ReadReferences(file, *iref, meta, reason)) {
    return Absurd(reason.empty() ? "the 'iref' box cannot be followed" : reason);
  }
  if (iprp == nullptr || !ReadProperties(file, *iprp, meta)) {
    return Absurd("the 'iprp' box cannot be followed");
  }
  if (iloc == nullptr || !ReadLocations(file, *iloc, meta)) {
    return Absurd("the 'iloc' box cannot be followed");
  }
  // A missing 'idat' is no error here; ItemData refuses an item that needs it.
  if (const Box* idat = FirstOf(children, kIdat)) {
    meta.idat = *idat;
  }
  return Status::Ok();
}

// Returns the item's first property of the type, in the order of its associations, or null.
// Indexes count from 1; 0 and those past the list are skipped. The pointer leads into
// `meta.properties`.
const Box* PropertyOf(const Meta& meta, const Item& item, std::uint32_t type) {
  for (const std::uint32_t index : item.properties) {
    if (index >= 1 && index <= meta.properties.size() && meta.properties[index - 1].type == type) {
      return &meta.properties[index - 1];
    }
  }
  return nullptr;
}

// The item's bytes, in the file or in 'idat'; several extents are joined in `joined`.
Status ItemData(const Meta& meta, std::uint32_t id, const Item& item,
                std::vector<std::uint8_t>& joined, Bytes& data) {
  if (!item.located || item.extents.empty()) {
    return Absurd(ItemName(id) + " has no location in 'iloc'");
  }
  // Extent offsets count from the start of this source: the file, or the content of 'idat' for
  // method 1.
  Bytes source = meta.file;
  if (item.method == 1) {
    if (!meta.idat) {
      return Absurd(ItemName(id) + " lies in an 'idat' box the file does not have");
    }
    source = meta.file.subspan(meta.idat->content, meta.idat->end - meta.idat->content);
  } else if (item.method != 0) {
    return Absurd(ItemName(id) + " is made of other items' extents");
  }
  // Ends the life of any span an earlier call returned into the same buffer.
  joined.clear();
  for (const Extent& extent : item.extents) {
    // A length of 0 means the rest of the source: offset 600 of 1000 bytes gives 400. The offset
    // is compared first so that the subtraction cannot wrap; one past the end keeps length 0 and
    // is refused below.
    const std::uint64_t length = extent.length == 0 && extent.offset <= source.size()
                                     ? source.size() - extent.offset
                                     : extent.length;
    // Comparing with the room left avoids adding offset and length, a sum that could overflow.
    if (extent.offset > source.size() || length > source.size() - extent.offset) {
      return Absurd(ItemName(id) + " lies past the end of the file");
    }
    // With a single extent this is the result, a view of the source with no copy made.
    data =
        source.subspan(static_cast<std::size_t>(extent.offset), static_cast<std::size_t>(length));
    if (item.extents.size() > 1) {
      joined.insert(joined.end(), data.begin(), data.end());
    }
  }
  // Set only after the loop, because inserting may move the buffer. The result then lasts as long
  // as `joined` is left unchanged.
  if (item.extents.size() > 1) {
    data = joined;
  }
  return Status::Ok();
}

}  // namespace imaging::pixels::heif_detail
