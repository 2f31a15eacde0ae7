// SPDX-License-Identifier: GPL-2.0-or-later
#include "heif_fixtures.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace support {
namespace {

// Takes the Exif item out of a HEIF file by patching a copy of its bytes. Boxes and Find locate
// the structures, and WithoutExifItem corrects counts, sizes and offsets through Get and Set,
// which need positions inside the array. All patches are made while the copy has its full length,
// so the positions found stay valid; the collected cuts are removed last.
std::uint64_t Get(const QByteArray& b, qsizetype at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  }
  return v;
}

// Writes big-endian and drops higher bits: 0x1234 in width 2 becomes 12 34. Width 0 writes
// nothing, as Get then reads 0, which suits the optional 'iloc' fields.
void Set(QByteArray& b, qsizetype at, int width, std::uint64_t v) {
  for (int i = 0; i < width; ++i) {
    b[at + i] = static_cast<char>(v >> (8 * (width - 1 - i)));
  }
}

struct Box {
  QByteArray type;
  qsizetype from = 0;
  qsizetype end = 0;
};

// A 32-bit size of 1 means that a 64-bit size follows the type. A size below 8 or past `end` gives
// up the whole range with an empty list, so callers never see half a parse.
std::vector<Box> Boxes(const QByteArray& b, qsizetype from, qsizetype end) {
  std::vector<Box> boxes;
  while (from + 8 <= end) {
    auto size = static_cast<qsizetype>(Get(b, from, 4));
    if (size == 1 && from + 16 <= end) {
      size = static_cast<qsizetype>(Get(b, from + 8, 8));
    }
    if (size < 8 || size > end - from) {
      return {};
    }
    boxes.push_back({b.mid(from + 4, 4), from, from + size});
    from += size;
  }
  return boxes;
}

// The pointer leads into `boxes` and is valid only while that vector lives unchanged.
const Box* Find(const std::vector<Box>& boxes, const char* type) {
  const auto it =
      std::find_if(boxes.begin(), boxes.end(), [&](const Box& box) { return box.type == type; });
  return it == boxes.end() ? nullptr : &*it;
}

struct Cut {
  qsizetype from = 0;
  qsizetype size = 0;
};

}  // namespace

QByteArray WithoutExifItem(const QByteArray& source) {
  QByteArray file = source;
  const std::vector<Box> top = Boxes(file, 0, file.size());
  const Box* meta = Find(top, "meta");
  if (meta == nullptr) {
    return {};
  }
  // 'meta' has four bytes of version and flags behind its 8-byte header, so its children start at
  // 12.
  const std::vector<Box> children = Boxes(file, meta->from + 12, meta->end);
  const Box* iinf = Find(children, "iinf");
  const Box* iloc = Find(children, "iloc");
  const Box* iref = Find(children, "iref");
  if (iinf == nullptr || iloc == nullptr || file[iinf->from + 8] != 0 ||
      (iref != nullptr && file[iref->from + 8] != 0) || file[iloc->from + 8] > 1) {
    return {};
  }
  std::vector<Cut> cuts;
  std::vector<std::pair<const Box*, qsizetype>> shrunk;  // a box and what it loses
  std::uint64_t id = 0;
  // A version 0 'iinf' holds a 2-byte count at 12, so its entries start at 14.
  for (const Box& infe : Boxes(file, iinf->from + 14, iinf->end)) {
    if (file[infe.from + 8] == 2 && file.mid(infe.from + 16, 4) == "Exif") {
      id = Get(file, infe.from + 12, 2);
      cuts.push_back({infe.from, infe.end - infe.from});
      shrunk.push_back({iinf, infe.end - infe.from});
    }
  }
  if (id == 0) {
    return {};
  }
  Set(file, iinf->from + 12, 2, Get(file, iinf->from + 12, 2) - 1);
  if (iref != nullptr) {
    for (const Box& reference : Boxes(file, iref->from + 12, iref->end)) {
      if (Get(file, reference.from + 8, 2) == id) {
        cuts.push_back({reference.from, reference.end - reference.from});
        shrunk.push_back({iref, reference.end - reference.from});
      }
    }
  }
  // 'iloc': each entry, its extents' fields remembered to move them.
  const int version = file[iloc->from + 8];
  // Each byte packs two field widths: 0x44 means 4-byte offsets and 4-byte lengths.
  const int offsetSize = static_cast<std::uint8_t>(file[iloc->from + 12]) >> 4;
  const int lengthSize = static_cast<std::uint8_t>(file[iloc->from + 12]) & 0xf;
  const int baseSize = static_cast<std::uint8_t>(file[iloc->from + 13]) >> 4;
  const int indexSize = version == 1 ? static_cast<std::uint8_t>(file[iloc->from + 13]) & 0xf : 0;
  const auto count = Get(file, iloc->from + 14, 2);
  qsizetype at = iloc->from + 16;
  struct Field {
    qsizetype at;
    int width;
    std::uint64_t absolute;
  };
  std::vector<Field> moving;
  for (std::uint64_t i = 0; i < count; ++i) {
    const qsizetype entry = at;
    const auto item = Get(file, at, 2);
    at += 2;
    const auto method = version == 1 ? Get(file, at, 2) & 0xf : 0;
    // Version 1 has the construction method in front of the 2-byte data reference index; version 0
    // has the index alone.
    at += version == 1 ? 4 : 2;
    const qsizetype baseField = at;
    const auto base = Get(file, at, baseSize);
    at += baseSize;
    const auto extents = Get(file, at, 2);
    at += 2;
    for (std::uint64_t e = 0; e < extents; ++e) {
      at += indexSize;
      const auto offset = Get(file, at, offsetSize);
      const auto length = Get(file, at + offsetSize, lengthSize);
      if (item == id) {
        // Zeroing keeps the length, so only 'meta' shrinks and all data behind it moves by one
        // common amount.
        file.replace(static_cast<qsizetype>(base + offset), static_cast<qsizetype>(length),
                     QByteArray(static_cast<qsizetype>(length), '\0'));
      } else if (method == 0 && base + offset >= static_cast<std::uint64_t>(meta->end)) {
        // Only method 0 counts from the start of the file. A base behind 'meta' is moved once and
        // carries its extents along; otherwise the extent's own offset is moved.
        moving.push_back(base >= static_cast<std::uint64_t>(meta->end)
                             ? Field{baseField, baseSize, base}
                             : Field{at, offsetSize, offset});
      }
      at += offsetSize + lengthSize;
    }
    if (item == id) {
      cuts.push_back({entry, at - entry});
      shrunk.push_back({iloc, at - entry});
    }
  }
  Set(file, iloc->from + 14, 2, count - 1);
  qsizetype lost = 0;
  for (const auto& [box, size] : shrunk) {
    Set(file, box->from, 4, Get(file, box->from, 4) - static_cast<std::uint64_t>(size));
    lost += size;
  }
  Set(file, meta->from, 4, Get(file, meta->from, 4) - static_cast<std::uint64_t>(lost));
  // An item with several extents records its base field once for each. Sorting brings the
  // duplicates together, as std::unique drops only neighbours.
  std::sort(moving.begin(), moving.end(),
            [](const Field& a, const Field& b) { return a.at < b.at; });
  moving.erase(std::unique(moving.begin(), moving.end(),
                           [](const Field& a, const Field& b) { return a.at == b.at; }),
               moving.end());
  for (const Field& field : moving) {
    // With 150 bytes lost, a location of 5000 becomes 4850.
    Set(file, field.at, field.width, field.absolute - static_cast<std::uint64_t>(lost));
  }
  // Cutting from the back keeps the positions of the cuts still to come valid.
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.from > b.from; });
  for (const Cut& cut : cuts) {
    file.remove(cut.from, cut.size);
  }
  return file;
}

}  // namespace support
