// SPDX-License-Identifier: GPL-2.0-or-later
// The HEIF item editor on small files built byte by byte (an image item, an Exif item and an XMP
// item in one 'mdat'): a value that fits changes only its own bytes and its length in 'iloc'; one
// that grows goes into a new 'mdat' at the end and nothing before the old end changes but its old
// bytes (zeroed) and its location; a file whose items cannot be edited that way is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/metadata/heif/heif_items.h"

namespace {

using imaging::metadata::HeifEditOutcome;
using imaging::metadata::HeifMetadata;
using imaging::metadata::ReadHeifMetadata;
using imaging::metadata::ReplaceHeifItems;

using Bytes = std::vector<std::uint8_t>;

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Reads a field back from a finished file, highest byte first. Nothing checks the range, so `at +
// width` must not pass the end.
std::uint64_t BigEndian(const Bytes& bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = value << 8 | bytes[at + i];
  }
  return value;
}

// Appends fields in big-endian order and builds boxes. Positions from Open and Pos stay good while
// the buffer grows, because they are offsets and not pointers; Build keeps them to fill in fields
// later.
class Writer {
 public:
  void U8(std::uint64_t v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
  void U16(std::uint64_t v) { Put(v, 2); }
  void U32(std::uint64_t v) { Put(v, 4); }
  void Put(std::uint64_t v, std::size_t width) {
    for (std::size_t i = width; i > 0; --i) {
      U8(v >> (8 * (i - 1)));
    }
  }
  void Chars(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  void CString(const std::string& s) {
    Chars(s);
    U8(0);
  }
  void Append(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  // The size stays 0 until Close, and a box never closed therefore counts as running to the end of
  // the file.
  std::size_t Open(const std::string& type) {
    const std::size_t at = bytes.size();
    U32(0);
    Chars(type);
    return at;
  }
  void Close(std::size_t at) { Patch(at, 4, bytes.size() - at); }
  void Patch(std::size_t at, std::size_t width, std::uint64_t v) {
    for (std::size_t i = 0; i < width; ++i) {
      bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
    }
  }
  std::size_t Pos() const { return bytes.size(); }

  Bytes bytes;
};

// What the base field of an item holds: nothing, as the field is absent; the first content byte of
// 'mdat', shared by the items there; or the item's own first byte, which makes its offset 0.
enum class Base { None, MdatContent, ItemStart };

// How a fixture is laid out; each field away from its default shows one thing a real file may do.
struct Shape {
  int ilocVersion = 0;
  Base base = Base::None;
  std::size_t offsetSize = 4;  // 0 only with Base::ItemStart, where every offset is 0
  bool withMeta = true;
  bool withXmp = true;
  bool secondExif = false;
  bool exifInIdat = false;  // needs ilocVersion 1 or 2
  int exifExtents = 1;
  // Adds 1000 to the length of the Exif extents in 'iloc'; the bytes in the file stay as they are.
  bool exifPastEnd = false;
  bool mdatToEnd = false;      // the 'mdat' box's size is 0
  bool mdatLargesize = false;  // the 'mdat' box's size is in its 64-bit field
};

// A run of bytes by its place in the whole file, whatever base 'iloc' counts from; the end, from +
// size, is not part of it.
struct Place {
  std::size_t from = 0;
  std::size_t size = 0;
};

// Where an item's first extent offset and length fields lie in 'iloc'.
struct Fields {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// The file and where its parts lie. The tests compare what the reader finds with these places and
// use the field positions to spoil or inspect 'iloc'. Without a 'meta' box the fields and iloc
// stay 0.
struct Fixture {
  Bytes file;
  Place image, exif, xmp;
  Fields imageFields, exifFields, xmpFields;
  std::size_t offsetSize = 4;
  std::size_t mdat = 0;
  std::size_t iloc = 0;
};

const Bytes kImage = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8,
                      0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf, 0xb0};
// Four bytes giving the offset of the TIFF header (0), then a big-endian TIFF header whose first
// directory is at 8 and counts no entries. At 18 bytes it sets which new values fit: 18 does, 19
// does not.
const Bytes kExif = {0, 0, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0x45, 0x46, 0x47, 0x48};
const Bytes kXmp = Text("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");

Fixture Build(const Shape& shape) {
  Writer w;
  Fixture f;
  f.offsetSize = shape.offsetSize;
  const std::size_t ftyp = w.Open("ftyp");
  w.Chars("heic");
  w.U32(0);
  w.Chars("mif1heic");
  w.Close(ftyp);

  // One item to write. The pointers lead to the constant bytes and to the members of f, so the
  // passes below record places straight into the fixture.
  struct ItemRow {
    std::uint32_t id;
    std::string type;
    const Bytes* bytes;
    Place* place;
    Fields* fields;
    std::uint16_t method;
    int extents;
  };
  std::vector<ItemRow> rows = {
      {1, "hvc1", &kImage, &f.image, &f.imageFields, 0, 1},
      {2, "Exif", &kExif, &f.exif, &f.exifFields,
       static_cast<std::uint16_t>(shape.exifInIdat ? 1 : 0), shape.exifExtents}};
  if (shape.withXmp) {
    rows.push_back({3, "mime", &kXmp, &f.xmp, &f.xmpFields, 0, 1});
  }
  // Places for the second Exif item that go nowhere outside Build: the test that uses it wants
  // just the refusal.
  Place secondExif;
  Fields secondExifFields;
  if (shape.secondExif) {
    rows.push_back({4, "Exif", &kExif, &secondExif, &secondExifFields, 0, 1});
  }

  // Where the fields written as 0 in 'iloc' lie, to be filled once 'mdat' is written. 'meta' comes
  // first in the file, so the items' places are not known while it is being built.
  std::vector<std::size_t> baseFields(rows.size());
  std::vector<std::vector<std::size_t>> extentFields(rows.size());
  std::size_t idatContent = 0;
  if (shape.withMeta) {
    const std::size_t meta = w.Open("meta");
    w.U32(0);
    const std::size_t hdlr = w.Open("hdlr");
    w.U32(0);
    w.U32(0);
    w.Chars("pict");
    w.U32(0);
    w.U32(0);
    w.U32(0);
    w.CString("");
    w.Close(hdlr);

    const std::size_t iinf = w.Open("iinf");
    w.U32(0);
    w.U16(rows.size());
    for (const ItemRow& row : rows) {
      const std::size_t infe = w.Open("infe");
      w.U32(0x02000000);
      w.U16(row.id);
      w.U16(0);
      w.Chars(row.type);
      w.CString("");
      if (row.type == "mime") {
        w.CString("application/rdf+xml");
      }
      w.Close(infe);
    }
    w.Close(iinf);

    // A base width of 0 leaves the field out of the entry altogether, and the later Patch of width
    // 0 then does nothing.
    const std::size_t baseSize = shape.base == Base::None ? 0 : 4;
    f.iloc = w.Open("iloc");
    w.U32(static_cast<std::uint32_t>(shape.ilocVersion) << 24);
    // The offset width is in the high half of the byte and the length width in the low half: 0x44
    // by default, 0x04 without an offset field. The byte is at iloc + 12.
    w.U8(shape.offsetSize << 4 | 4);
    w.U8(baseSize << 4);
    const std::size_t idSize = shape.ilocVersion == 2 ? 4 : 2;
    w.Put(rows.size(), idSize);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      w.Put(rows[r].id, idSize);
      if (shape.ilocVersion > 0) {
        w.U16(rows[r].method);
      }
      w.U16(0);
      baseFields[r] = w.Pos();
      w.Put(0, baseSize);
      w.U16(rows[r].extents);
      // The length field is always 4 bytes and directly follows the offset field, which is how the
      // length is found again when the extents are filled in.
      for (int e = 0; e < rows[r].extents; ++e) {
        extentFields[r].push_back(w.Pos());
        w.Put(0, shape.offsetSize);
        w.U32(0);
      }
    }
    w.Close(f.iloc);
    if (shape.exifInIdat) {
      const std::size_t idat = w.Open("idat");
      idatContent = w.Pos();
      w.Append(kExif);
      w.Close(idat);
    }
    w.Close(meta);
  }

  f.mdat = w.Pos();
  // A size of 1 sends the reader to the 8 bytes after the type, so the content starts 16 bytes
  // into the box and not 8.
  if (shape.mdatLargesize) {
    w.U32(1);
    w.Chars("mdat");
    w.Put(0, 8);
  } else {
    w.Open("mdat");
  }
  const std::size_t content = w.Pos();
  // The items lie end to end in the order of rows, with no gap: image at 0, Exif at 16, XMP at 34
  // from the start of the content. The overlap rows below rely on this, as one byte more on the
  // image reaches the Exif item.
  for (const ItemRow& row : rows) {
    // An item in 'idat' has been written already, so it takes no room in 'mdat' and its place is
    // the content of 'idat'.
    if (row.method == 1) {
      *row.place = {idatContent, row.bytes->size()};
      continue;
    }
    row.place->from = w.Pos();
    row.place->size = row.bytes->size();
    w.Append(*row.bytes);
  }
  if (shape.mdatLargesize) {
    // Counts from the first byte of the header, the 16 header bytes included.
    w.Patch(f.mdat + 8, 8, w.Pos() - f.mdat);
  } else if (!shape.mdatToEnd) {
    w.Close(f.mdat);
  }

  if (shape.withMeta) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const ItemRow& row = rows[r];
      std::size_t base = 0;
      if (shape.base == Base::MdatContent && row.method == 0) {
        base = content;
      } else if (shape.base == Base::ItemStart) {
        base = row.place->from;
      }
      w.Patch(baseFields[r], shape.base == Base::None ? 0 : 4, base);
      // The offset field holds what is left after the base. With the base at the 'mdat' content
      // the Exif item gets 16; with the base at the item itself it gets 0. An item in 'idat'
      // counts from the start of that box's content.
      const std::size_t start = row.method == 1 ? 0 : row.place->from - base;
      // Equal pieces, with the remainder in the last: 18 bytes in two extents give 9 and 9, in
      // four they would give 4, 4, 4 and 6.
      const std::size_t piece = row.bytes->size() / static_cast<std::size_t>(row.extents);
      for (int e = 0; e < row.extents; ++e) {
        const std::size_t at = extentFields[r][static_cast<std::size_t>(e)];
        const bool lastPiece = e + 1 == row.extents;
        const std::size_t length =
            lastPiece ? row.bytes->size() - piece * static_cast<std::size_t>(e) : piece;
        w.Patch(at, shape.offsetSize, start + piece * static_cast<std::size_t>(e));
        w.Patch(at + shape.offsetSize, 4,
                length + (row.type == "Exif" && shape.exifPastEnd ? 1000 : 0));
      }
      *row.fields = {extentFields[r][0], extentFields[r][0] + shape.offsetSize};
    }
  }
  f.file = std::move(w.bytes);
  return f;
}

// The span does not own the bytes, so the vector must outlive it and keep its size while the span
// is in use.
std::span<const std::uint8_t> View(const Bytes& b) {
  return b;
}

// The bytes of `before` and `after` (up to `before`'s end) that differ, outside the ranges given.
std::vector<std::size_t> ChangedOutside(const Bytes& before, const Bytes& after,
                                        std::vector<Place> allowed) {
  // Only the length the two have in common is compared, so the callers check the size of the
  // result separately. An empty list means nothing outside the allowed ranges changed.
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i] == after[i]) {
      continue;
    }
    const bool inAllowed = std::any_of(allowed.begin(), allowed.end(), [i](const Place& p) {
      return i >= p.from && i < p.from + p.size;
    });
    if (!inAllowed) {
      changed.push_back(i);
    }
  }
  return changed;
}

struct NamedShape {
  const char* name;
  Shape shape;
};

// The replacement tests pick their layouts from this list by index (3 has no offset field, 4 has
// the 64-bit size), so a new shape goes at the end or the indexes must follow.
const std::vector<NamedShape> kShapes = {
    {"iloc v0", {}},
    {"iloc v1, base at the mdat content", {.ilocVersion = 1, .base = Base::MdatContent}},
    {"iloc v2", {.ilocVersion = 2}},
    {"base at each item, no offset field",
     {.ilocVersion = 1, .base = Base::ItemStart, .offsetSize = 0}},
    {"mdat with a 64-bit size", {.mdatLargesize = true}},
    {"mdat running to the end", {.mdatToEnd = true}},
};

TEST(HeifItemsRead, FindsTheExifAndXmpItemsInEveryLayout) {
  for (const auto& [name, shape] : kShapes) {
    SCOPED_TRACE(name);
    const Fixture f = Build(shape);
    HeifMetadata found;
    const HeifEditOutcome outcome = ReadHeifMetadata(View(f.file), found);
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    ASSERT_TRUE(found.exif.has_value());
    ASSERT_TRUE(found.xmp.has_value());
    EXPECT_EQ(found.exif->id, 2u);
    // The place read must be the one in the whole file, with base and offset already added up.
    EXPECT_EQ(found.exif->from, f.exif.from);
    EXPECT_EQ(found.exif->size, kExif.size());
    EXPECT_EQ(found.xmp->id, 3u);
    EXPECT_EQ(found.xmp->from, f.xmp.from);
    EXPECT_EQ(found.xmp->size, kXmp.size());
  }
}

TEST(HeifItemsRead, AFileWithoutXmpHasOnlyExif) {
  const Fixture f = Build({.withXmp = false});
  HeifMetadata found;
  ASSERT_TRUE(ReadHeifMetadata(View(f.file), found).ok);
  EXPECT_TRUE(found.exif.has_value());
  EXPECT_FALSE(found.xmp.has_value());
}

TEST(HeifItemsRead, FindsTheItemsOfARealFile) {
  std::ifstream in(PP_TEST_DATA "/samples/formats/Stonehenge.heic", std::ios::binary);
  ASSERT_TRUE(in.good());
  const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  HeifMetadata found;
  const HeifEditOutcome outcome = ReadHeifMetadata(View(file), found);
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  ASSERT_TRUE(found.exif && found.xmp);
  // These places belong to this one sample and change if it is replaced. The XMP packet starts
  // just where the Exif item ends: 0x224 + 0x43a = 0x65e.
  EXPECT_EQ(found.exif->from, 0x224u);
  EXPECT_EQ(found.exif->size, 0x43au);
  EXPECT_EQ(found.xmp->from, 0x65eu);
  EXPECT_EQ(found.xmp->size, 0xc4eu);
  EXPECT_EQ(std::memcmp(&file[found.xmp->from], "<?xpacket", 9), 0);
}

TEST(HeifItemsReplace, AValueThatFitsGoesWhereTheOldOneLay) {
  struct Case {
    const char* name;
    std::size_t shape;  // into kShapes
    bool exif;          // else the XMP item
    std::size_t size;   // of the new value
  };
  const Case cases[] = {
      {"Exif, same size", 0, true, kExif.size()},
      {"Exif, smaller", 0, true, 9},
      {"XMP, smaller, base at the mdat content", 1, false, 11},
      {"Exif, smaller, iloc v2", 2, true, 5},
      {"Exif, smaller, no offset field", 3, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f = Build(kShapes[c.shape].shape);
    const Bytes value(c.size, 0x5a);
    const Place old = c.exif ? f.exif : f.xmp;
    const Fields fields = c.exif ? f.exifFields : f.xmpFields;
    Bytes out;
    const HeifEditOutcome outcome =
        c.exif ? ReplaceHeifItems(View(f.file), View(value), std::nullopt, out)
               : ReplaceHeifItems(View(f.file), std::nullopt, View(value), out);
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    ASSERT_EQ(out.size(), f.file.size());
    // Apart from the old bytes, just the 4-byte length may differ. The offset field is not in the
    // list, so an item that fits must keep its place, which is also why the layout without an
    // offset field works here.
    EXPECT_EQ(ChangedOutside(f.file, out, {old, {fields.length, 4}}), std::vector<std::size_t>{});
    EXPECT_EQ(BigEndian(out, fields.length, 4), c.size);
    EXPECT_TRUE(std::equal(value.begin(), value.end(), out.begin() + old.from));
    // The rest of the old room must be zeroed, so no piece of the old value is left: 9 new bytes
    // over 18 leave 9 zeros. With a value of the same size the range is empty and this holds by
    // itself.
    EXPECT_TRUE(std::all_of(out.begin() + old.from + c.size, out.begin() + old.from + old.size,
                            [](std::uint8_t b) { return b == 0; }));
    HeifMetadata again;
    ASSERT_TRUE(ReadHeifMetadata(View(out), again).ok);
    const auto& item = c.exif ? again.exif : again.xmp;
    EXPECT_EQ(item->from, old.from);
    EXPECT_EQ(item->size, c.size);
  }
}

TEST(HeifItemsReplace, ALargerValueGoesIntoANewMdatAtTheEnd) {
  struct Case {
    const char* name;
    std::size_t shape;
    bool exif, xmp;  // which items grow
  };
  const Case cases[] = {
      {"Exif, iloc v0", 0, true, false},
      {"XMP, base at the mdat content", 1, false, true},
      {"both, iloc v2", 2, true, true},
      {"Exif, mdat with a 64-bit size", 4, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Fixture f = Build(kShapes[c.shape].shape);
    const Bytes newExif(kExif.size() + 30, 0x11);
    const Bytes newXmp(kXmp.size() + 7, 0x22);
    // An item that does not grow is passed as no value, which asks for it to be left alone.
    std::optional<std::span<const std::uint8_t>> exifArg, xmpArg;
    std::vector<Place> allowed;
    // Bytes that go into the new box. Both items share one box with one 8-byte header: 48 of Exif
    // and 44 of XMP make a box of 100 bytes.
    std::size_t appended = 0;
    if (c.exif) {
      exifArg = View(newExif);
      allowed.insert(allowed.end(),
                     {f.exif, {f.exifFields.offset, f.offsetSize}, {f.exifFields.length, 4}});
      appended += newExif.size();
    }
    if (c.xmp) {
      xmpArg = View(newXmp);
      allowed.insert(allowed.end(),
                     {f.xmp, {f.xmpFields.offset, f.offsetSize}, {f.xmpFields.length, 4}});
      appended += newXmp.size();
    }
    Bytes out;
    const HeifEditOutcome outcome = ReplaceHeifItems(View(f.file), exifArg, xmpArg, out);
    ASSERT_TRUE(outcome.ok) << outcome.reason;

    ASSERT_EQ(out.size(), f.file.size() + 8 + appended);
    EXPECT_EQ(ChangedOutside(f.file, out, allowed), std::vector<std::size_t>{});
    EXPECT_EQ(BigEndian(out, f.file.size(), 4), 8 + appended);
    EXPECT_EQ(std::string(out.begin() + f.file.size() + 4, out.begin() + f.file.size() + 8),
              "mdat");
    // The old bytes are in the allowed ranges, so the comparison above says nothing about what
    // they became; they have to be zero.
    for (const auto& [grows, old] : {std::pair{c.exif, f.exif}, std::pair{c.xmp, f.xmp}}) {
      if (grows) {
        EXPECT_TRUE(std::all_of(out.begin() + old.from, out.begin() + old.from + old.size,
                                [](std::uint8_t b) { return b == 0; }));
      }
    }

    HeifMetadata again;
    const HeifEditOutcome read = ReadHeifMetadata(View(out), again);
    ASSERT_TRUE(read.ok) << read.reason;
    // Walks through the new box: past its header, then the Exif item if it grew, then the XMP item
    // directly after it. One that did not grow must still be found at its old place.
    std::size_t next = f.file.size() + 8;
    if (c.exif) {
      EXPECT_EQ(again.exif->from, next);
      EXPECT_EQ(again.exif->size, newExif.size());
      EXPECT_TRUE(std::equal(newExif.begin(), newExif.end(), out.begin() + next));
      next += newExif.size();
    } else {
      EXPECT_EQ(again.exif->from, f.exif.from);
    }
    if (c.xmp) {
      EXPECT_EQ(again.xmp->from, next);
      EXPECT_EQ(again.xmp->size, newXmp.size());
      EXPECT_TRUE(std::equal(newXmp.begin(), newXmp.end(), out.begin() + next));
    } else {
      EXPECT_EQ(again.xmp->from, f.xmp.from);
    }
    EXPECT_TRUE(std::equal(kImage.begin(), kImage.end(), out.begin() + f.image.from));
  }
}

TEST(HeifItemsReplace, AnMdatRunningToTheEndGetsItsSizeBeforeANewOneFollows) {
  const Fixture f = Build({.mdatToEnd = true});
  ASSERT_EQ(BigEndian(f.file, f.mdat, 4), 0u);

  Bytes out;
  // 4 bytes fit in the old 18, so no box is added and the file ends where it did.
  const Bytes smaller(4, 0x33);
  ASSERT_TRUE(ReplaceHeifItems(View(f.file), View(smaller), std::nullopt, out).ok);
  EXPECT_EQ(BigEndian(out, f.mdat, 4), 0u);  // nothing follows it, so it may keep running

  const Bytes larger(kExif.size() + 1, 0x44);
  const HeifEditOutcome outcome = ReplaceHeifItems(View(f.file), View(larger), std::nullopt, out);
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  // With a size of 0 the old box would take in the new one too, so it now gets the length it
  // really had. The edit starts again from f.file, not from the first result.
  EXPECT_EQ(BigEndian(out, f.mdat, 4), f.file.size() - f.mdat);
  EXPECT_EQ(BigEndian(out, f.file.size(), 4), 8 + larger.size());
  HeifMetadata again;
  ASSERT_TRUE(ReadHeifMetadata(View(out), again).ok);
  EXPECT_EQ(again.exif->from, f.file.size() + 8);
  EXPECT_EQ(again.xmp->from, f.xmp.from);
}

// Each row builds a shape, may spoil it, and expects a refusal whose reason names the cause. Rows
// with `larger` or `same` differ in whether the value fits: 19 bytes against 18.
TEST(HeifItemsRefused, FilesAndEditsThatCannotBeDone) {
  const Bytes larger(kExif.size() + 1, 0x55);
  const Bytes same(kExif.size(), 0x55);
  struct Case {
    const char* name;
    Shape shape;
    // Runs on the built fixture, as the offsets it needs are known only then. 'iloc' is the last
    // box in 'meta' in the row that adds 4 to its size, so it ends 4 bytes past its parent. The
    // row with field size 2 turns the width byte 0x44 into 0x24.
    std::function<void(Fixture&)> damage;
    bool replaceExif;  // else the XMP item, with the same bytes
    // Points at the two vectors above, which outlive the list.
    const Bytes* value;
    const char* reason;  // a part of it
  };
  const auto none = [](Fixture&) {};
  const std::vector<Case> cases = {
      {"no meta", {.withMeta = false}, none, true, &same, "no 'meta'"},
      {"not ftyp first",
       {},
       [](Fixture& f) { std::memcpy(&f.file[4], "free", 4); },
       true,
       &same,
       "'ftyp'"},
      {"Exif in idat", {.ilocVersion = 1, .exifInIdat = true}, none, true, &same, "'idat'"},
      {"Exif in two extents", {.exifExtents = 2}, none, true, &same, "2 extents"},
      {"Exif extent past the file", {.exifPastEnd = true}, none, true, &same, "past the end"},
      {"two Exif items", {.secondExif = true}, none, true, &same, "two Exif"},
      {"iloc past its meta",
       {},
       [](Fixture& f) {
         Writer w;
         w.bytes = f.file;
         w.Patch(f.iloc, 4, BigEndian(f.file, f.iloc, 4) + 4);
         f.file = w.bytes;
       },
       true,
       &same,
       "runs past its 'meta'"},
      {"mdat past the file",
       {},
       [](Fixture& f) { f.file.pop_back(); },
       true,
       &same,
       "runs past the end of the file"},
      {"iloc field size 2",
       {},
       [](Fixture& f) { f.file[f.iloc + 12] = 0x24; },
       true,
       &same,
       "field size"},
      {"image extent over the Exif bytes",
       {},
       [](Fixture& f) {
         Writer w;
         w.bytes = f.file;
         w.Patch(f.imageFields.length, 4, kImage.size() + 1);
         f.file = w.bytes;
       },
       true,
       &same,
       "shares bytes with item 1"},
      // Length 0 is the rest of the file: the image item then holds the Exif bytes too.
      {"image extent of length 0 over the Exif bytes",
       {},
       [](Fixture& f) {
         Writer w;
         w.bytes = f.file;
         w.Patch(f.imageFields.length, 4, 0);
         f.file = w.bytes;
       },
       true,
       &same,
       "shares bytes with item 1"},
      {"no XMP to replace", {.withXmp = false}, none, false, &same, "no XMP item"},
      {"grown item, no offset field",
       {.ilocVersion = 1, .base = Base::ItemStart, .offsetSize = 0},
       none,
       true,
       &larger,
       "does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = Build(c.shape);
    c.damage(f);
    // Stands in the output before the call, so that a refusal which clears or partly fills it
    // shows.
    const Bytes kept = {1, 2, 3};
    Bytes out = kept;
    const HeifEditOutcome outcome =
        c.replaceExif ? ReplaceHeifItems(View(f.file), View(*c.value), std::nullopt, out)
                      : ReplaceHeifItems(View(f.file), std::nullopt, View(*c.value), out);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
    EXPECT_EQ(out, kept);
  }
}

// Every cut of a file leaves a box running past the end; none may be read past.
TEST(HeifItemsRefused, EveryShortenedFile) {
  const Fixture f = Build({.ilocVersion = 1, .base = Base::MdatContent});
  // Cuts at a box border leave whole boxes but are refused too: after 24 bytes there is 'ftyp' and
  // no 'meta', and right after 'meta' the items point past the end.
  for (std::size_t size = 0; size < f.file.size(); ++size) {
    // A copy of exactly the cut size, not a shorter view of the full file, so a read past the end
    // leaves the vector's own bytes.
    const Bytes cut(f.file.begin(), f.file.begin() + static_cast<std::ptrdiff_t>(size));
    HeifMetadata found;
    EXPECT_FALSE(ReadHeifMetadata(View(cut), found).ok) << size;
  }
}

}  // namespace
