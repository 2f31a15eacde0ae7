// SPDX-License-Identifier: GPL-2.0-or-later
// An Exif item added to small HEIF files built byte by byte, one layout a row: each version and
// field width of 'iloc', 'iinf' and 'iref', base offsets, no 'iref' at all, an item in 'idat', the
// media data before 'meta' or after it, in one box or two, one running to the end of the file, a
// 64-bit 'meta' size. exiftool must read the new Make and find every other item's bytes where the
// written file says. Then the files whose boxes lie, or whose offsets cannot move, each refused
// with its reason.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "exiftool.h"
#include "exiftool_scratch.h"
#include "files.h"
#include "format_files.h"
#include "imaging/metadata/heif/heif_item_add.h"
#include "tiff_builder.h"

namespace {

using imaging::metadata::AddHeifExifItem;
using imaging::metadata::HeifEditOutcome;

using Bytes = std::vector<std::uint8_t>;

// A big-endian byte buffer for nested boxes. Open writes a header whose size is still to come and
// returns where the box starts; Close works the size out from how far the buffer has grown since,
// so a box is closed once its last byte is in.
class Writer {
 public:
  // Highest byte first: Put(0x0102, 2) appends 01 02. A width of 0 appends nothing, which is how
  // Build leaves out a base or offset field of size 0.
  void Put(std::uint64_t v, std::size_t width) {
    for (std::size_t i = width; i > 0; --i) {
      bytes.push_back(static_cast<std::uint8_t>(v >> (8 * (i - 1))));
    }
  }
  void Chars(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  void Append(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  // The size field gets 0, or 1 for a large box. A 0 that is never closed is the format's mark for
  // a box running to the end of the file; a 1 says that the real size is in the 8 bytes after the
  // type, at `at + 8`.
  std::size_t Open(const std::string& type, bool large = false) {
    const std::size_t at = bytes.size();
    Put(large ? 1 : 0, 4);
    Chars(type);
    if (large) {
      Put(0, 8);
    }
    return at;
  }
  void Close(std::size_t at) {
    // The 1 left by Open tells a large box from a plain one, so the caller need not say again
    // which it was. Either size counts from the first byte of the header.
    if (Get(at, 4) == 1) {
      Patch(at + 8, 8, bytes.size() - at);
    } else {
      Patch(at, 4, bytes.size() - at);
    }
  }
  // Overwrites bytes already there and moves nothing, so the whole field must lie inside the
  // buffer; there is no range check.
  void Patch(std::size_t at, std::size_t width, std::uint64_t v) {
    for (std::size_t i = 0; i < width; ++i) {
      bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
    }
  }
  std::uint64_t Get(std::size_t at, std::size_t width) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      v = v << 8 | bytes[at + i];
    }
    return v;
  }

  Bytes bytes;
};

// The defaults give 'ftyp', 'meta' and one 'mdat' with version 0 boxes and 4-byte offsets.
// mdatToEnd leaves the last media box without a size, so it belongs with media data after 'meta':
// before it, that box would take in 'meta' as well.
struct Shape {
  int ilocVersion = 0;
  // 0 leaves the field out, and then baseSize must not be 0, or an item's place has no field to go
  // into.
  std::size_t offsetSize = 4;
  std::size_t baseSize = 0;  // when not 0, each item's base is its first byte
  int iinfVersion = 0;
  int irefVersion = 0;  // -1: no 'iref'
  bool idatItem = false;
  bool mdatBeforeMeta = false;
  bool twoMdats = false;
  bool mdatToEnd = false;
  bool metaLarge = false;
  bool moovAfterMeta = false;
  bool group = false;  // an entity group of the two items, id 3
};

// Where a fixture's fields lie, for the rows that spoil them.
struct Fixture {
  Bytes file;
  // The first three are where the boxes start, with iref left at 0 when there is none. firstExtent
  // is the offset field of item 1's extent; the 4-byte length comes offsetSize bytes after it.
  std::size_t iinf = 0, iloc = 0, iref = 0, firstExtent = 0;
};

// The sizes are counted on further down: 40 + 24 gives the 64 media bytes in the refusal rows'
// arithmetic, and 72 is those plus an 'mdat' header. The fill bytes differ, so one item read in
// place of another shows.
const Bytes kImage(40, 0xa5);
const Bytes kThumbnail(24, 0x5a);
const Bytes kIdat(8, 0x77);

// Items 1 (the primary image) and 2 (its thumbnail) in 'mdat'; item 3 in 'idat' where asked.
Fixture Build(const Shape& s) {
  Writer w;
  Fixture f;
  const std::size_t ftyp = w.Open("ftyp");
  w.Chars("heic");
  w.Put(0, 4);
  w.Chars("mif1heic");
  w.Close(ftyp);
  std::vector<std::size_t> mdatContent;
  // Notes where the image and the thumbnail begin, in that order, whether they share a box or not.
  // It runs once a build, before or after 'meta', and the patching at the end of Build takes the
  // places from mdatContent.
  const auto mdats = [&] {
    const std::size_t first = w.Open("mdat");
    mdatContent.push_back(w.bytes.size());
    w.Append(kImage);
    if (s.twoMdats) {
      w.Close(first);
      const std::size_t second = w.Open("mdat");
      mdatContent.push_back(w.bytes.size());
      w.Append(kThumbnail);
      if (!s.mdatToEnd) {
        w.Close(second);
      }
      return;
    }
    mdatContent.push_back(w.bytes.size());
    w.Append(kThumbnail);
    if (!s.mdatToEnd) {
      w.Close(first);
    }
  };
  if (s.mdatBeforeMeta) {
    mdats();
  }
  const int items = s.idatItem ? 3 : 2;
  const std::size_t meta = w.Open("meta", s.metaLarge);
  w.Put(0, 4);
  const std::size_t hdlr = w.Open("hdlr");
  w.Put(0, 8);
  w.Chars("pict");
  w.Append(Bytes(13, 0));
  w.Close(hdlr);
  const std::size_t pitm = w.Open("pitm");
  w.Put(0, 4);
  w.Put(1, 2);
  w.Close(pitm);
  f.iinf = w.Open("iinf");
  // The version is the top byte of the version and flags word. It also sets the width of the
  // count, so the first entry starts at iinf + 14 in version 0 and at iinf + 16 in version 1.
  w.Put(std::uint64_t(s.iinfVersion) << 24, 4);
  w.Put(items, s.iinfVersion == 0 ? 2 : 4);
  for (int id = 1; id <= items; ++id) {
    const std::size_t infe = w.Open("infe");
    // A version 2 entry: id, protection index, type, then an empty name. The type lies 16 bytes
    // into the entry (8 + 4 + 2 + 2), so item 1's is at iinf + 30 in version 0.
    w.Put(0x02000000, 4);
    w.Put(id, 2);
    w.Put(0, 2);
    w.Chars(id == 3 ? "mime" : "hvc1");
    w.Put(0, 1);
    if (id == 3) {
      w.Chars("text/plain");
      w.Put(0, 1);
    }
    w.Close(infe);
  }
  w.Close(f.iinf);
  if (s.irefVersion >= 0) {
    const std::size_t idSize = s.irefVersion == 0 ? 2 : 4;
    f.iref = w.Open("iref");
    w.Put(std::uint64_t(s.irefVersion) << 24, 4);
    const std::size_t thmb = w.Open("thmb");
    // Item 2 refers to item 1. The ids widen with the version but the count between them stays 2
    // bytes; in version 0 it is at iref + 22, after 12 bytes of 'iref' header, 8 of 'thmb' header
    // and the 2-byte id.
    w.Put(2, idSize);
    w.Put(1, 2);
    w.Put(1, idSize);
    w.Close(thmb);
    w.Close(f.iref);
  }
  f.iloc = w.Open("iloc");
  w.Put(std::uint64_t(s.ilocVersion) << 24, 4);
  // Two widths share a byte, the offset's in the high half and the length's in the low: 4-byte
  // offsets give 0x44, no offset field gives 0x04.
  w.Put(s.offsetSize << 4 | 4, 1);
  w.Put(s.baseSize << 4, 1);
  const std::size_t idSize = s.ilocVersion == 2 ? 4 : 2;
  w.Put(items, idSize);
  std::vector<std::size_t> places;  // the base or offset field of each item, patched below
  for (int id = 1; id <= items; ++id) {
    w.Put(id, idSize);
    if (s.ilocVersion > 0) {
      // Method 1 counts the offset from the content of 'idat', so item 3's offset of 0 is right as
      // written and is not patched later. Version 0 has no method field, so an item in 'idat'
      // needs version 1 or 2.
      w.Put(id == 3 ? 1 : 0, 2);
    }
    w.Put(0, 2);
    // Pushed even when the base has no width, so that item i (from 0) always has its base at 2 * i
    // and its offset at 2 * i + 1.
    places.push_back(w.bytes.size());
    w.Put(0, s.baseSize);
    w.Put(1, 2);
    if (id == 1) {
      f.firstExtent = w.bytes.size();
    }
    places.push_back(w.bytes.size());
    w.Put(0, s.offsetSize);
    w.Put(id == 1 ? kImage.size() : id == 2 ? kThumbnail.size() : kIdat.size(), 4);
  }
  w.Close(f.iloc);
  if (s.group) {
    const std::size_t grpl = w.Open("grpl");
    const std::size_t altr = w.Open("altr");
    // Version and flags, group id 3, a count of 2, then the items 1 and 2. The count is thus 12
    // bytes from the end of the box.
    for (const std::uint64_t field : {0, 3, 2, 1, 2}) {
      w.Put(field, 4);
    }
    w.Close(altr);
    w.Close(grpl);
  }
  if (s.idatItem) {
    const std::size_t idat = w.Open("idat");
    w.Append(kIdat);
    w.Close(idat);
  }
  w.Close(meta);
  if (s.moovAfterMeta) {
    const std::size_t moov = w.Open("moov");
    w.Put(0, 8);
    w.Close(moov);
  }
  if (!s.mdatBeforeMeta) {
    mdats();
  }
  // The places are known only now, as media data after 'meta' starts where 'meta' ends. The fields
  // already have their full width, so filling them moves nothing. In the default shape 'meta' ends
  // at 209, so item 1 gets 217 and item 2 gets 257.
  for (int i = 0; i < 2; ++i) {
    // With a base field the base holds the place, else the offset does.
    const std::size_t field = places[std::size_t(2 * i) + (s.baseSize > 0 ? 0 : 1)];
    w.Patch(field, s.baseSize > 0 ? s.baseSize : s.offsetSize, mdatContent[std::size_t(i)]);
  }
  f.file = std::move(w.bytes);
  return f;
}

// The item: the offset of its TIFF header (none), then IFD0 with Make "Maker".
const Bytes kExifPiece =
    support::ToBytes(QByteArray(4, '\0') + support::Tiff({support::AsciiEntry(0x010f, "Maker")}));

class AnExifItemAddedToABuiltFile : public support::ExifToolScratchTest<> {};

TEST_F(AnExifItemAddedToABuiltFile, isReadWhereverTheLayoutPutsIt) {
  const struct {
    const char* name;
    Shape shape;
    std::uint32_t id = 3;  // the new item's: the first that neither an item nor a group has
  } rows[] = {
      {"iloc v0", {}},
      {"iloc v1, 8-byte offsets, an item in idat",
       {.ilocVersion = 1, .offsetSize = 8, .idatItem = true},
       4},
      {"an entity group", {.group = true}, 4},
      {"iloc v2, base offsets", {.ilocVersion = 2, .baseSize = 4}},
      {"no offset field, 8-byte base", {.ilocVersion = 1, .offsetSize = 0, .baseSize = 8}},
      {"iinf v1, iref v1", {.iinfVersion = 1, .irefVersion = 1}},
      {"no iref", {.irefVersion = -1}},
      {"mdat before meta", {.mdatBeforeMeta = true}},
      {"two mdats, the last running to the end", {.twoMdats = true, .mdatToEnd = true}},
      {"meta with a 64-bit size", {.metaLarge = true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Fixture f = Build(row.shape);
    Bytes written;
    const HeifEditOutcome added = AddHeifExifItem(f.file, kExifPiece, written);
    ASSERT_TRUE(added.ok) << added.reason;
    std::string reason;
    // Checks the result with the library's own comparison first; exiftool then reads the same
    // bytes independently of it.
    EXPECT_TRUE(imaging::metadata::SameItemsAfterAdding(f.file, written, {}, reason)) << reason;
    imaging::metadata::HeifMetadata found;
    ASSERT_TRUE(imaging::metadata::ReadHeifMetadata(written, found).ok);
    EXPECT_EQ(found.exif->id, row.id);
    const QString before = Path("before.heic");
    const QString after = Path("after.heic");
    support::WriteFile(
        before, QByteArray(reinterpret_cast<const char*>(f.file.data()), qsizetype(f.file.size())));
    support::WriteFile(after, QByteArray(reinterpret_cast<const char*>(written.data()),
                                         qsizetype(written.size())));
    EXPECT_EQ(support::ExifToolByGroup(after).value("IFD0:Make").toString(), "Maker");
    const QByteArray items = support::ImageData(before);
    // Keeps the comparison below from passing on two empty results. The 8 bytes in 'idat' are not
    // part of the 64.
    EXPECT_EQ(items.size(), qsizetype(kImage.size() + kThumbnail.size()));
    EXPECT_EQ(support::ImageData(after), items);
    // The built file may draw warnings of its own, so the two lists are compared instead of
    // expecting none.
    EXPECT_EQ(support::ValidationWarnings(after), support::ValidationWarnings(before));
  }
}

// Any byte of the boxes up to the media data spoilt, in each layout: the writer refuses the file,
// or what it writes passes the read-back check.
TEST(AnExifItemAdded, isRefusedOrCheckedWhateverByteIsSpoilt) {
  for (const Shape& shape : {Shape{}, Shape{.ilocVersion = 1, .offsetSize = 8, .idatItem = true},
                             Shape{.ilocVersion = 2, .baseSize = 4}, Shape{.irefVersion = -1},
                             Shape{.twoMdats = true, .mdatToEnd = true}}) {
    const Fixture f = Build(shape);
    // With one 'mdat' this stops at the first image byte: 281 - 64 = 217 offsets in the default
    // shape. With two, the second header counts among the last bytes too, so the first 8 image
    // bytes are spoilt as well.
    for (std::size_t at = 0; at < f.file.size() - kImage.size() - kThumbnail.size(); ++at) {
      for (const std::uint8_t value :
           {std::uint8_t{0}, std::uint8_t{0xff}, static_cast<std::uint8_t>(f.file[at] ^ 1)}) {
        Bytes spoilt = f.file;
        spoilt[at] = value;
        Bytes written;
        // A refusal is a good answer here; just the files it accepts need the read-back check.
        if (!AddHeifExifItem(spoilt, kExifPiece, written).ok) {
          continue;
        }
        std::string reason;
        EXPECT_TRUE(imaging::metadata::SameItemsAfterAdding(spoilt, written, {}, reason))
            << "layout " << shape.ilocVersion << shape.irefVersion << shape.twoMdats << ", byte "
            << at << " = " << int(value) << ": " << reason;
      }
    }
  }
}

TEST(AnExifItemAdded, isRefusedWhereTheFileLiesOrCannotMove) {
  // Returns a function that overwrites one field of a fixture. The rows call it inside their own
  // lambdas because the offsets come from the fixture, which is not built until the row runs.
  const auto patch = [](std::size_t at, std::size_t width, std::uint64_t value) {
    return [=](Fixture& f) {
      Writer w;
      w.bytes = f.file;
      w.Patch(at, width, value);
      f.file = w.bytes;
    };
  };
  // Counts are patched where Build put them: iloc + 14 follows the 8-byte header, 4 of version and
  // flags and the 2 width bytes. The offset 0xffffffff - 8 plus 40 bytes passes 2^32 and would
  // wrap to 31 in 32 bits, looking like a place inside the file. In the row for the last box's
  // header, the sum comes to the file size less 72, the first byte of 'mdat'.
  const struct {
    const char* name;
    Shape shape;
    std::function<void(Fixture&)> damage;
    const char* reason;
  } rows[] = {
      {"iinf counts one more",
       {},
       [](Fixture& f) { f.file[f.iinf + 13] = 3; },
       "the 'iinf' box counts 3 entries but holds 2 boxes"},
      {"iinf v1 counts 2^32 - 1",
       {.iinfVersion = 1},
       [&](Fixture& f) { patch(f.iinf + 12, 4, 0xffffffff)(f); },
       "counts 4294967295 entries but holds 2"},
      {"iloc counts 65535",
       {},
       [&](Fixture& f) { patch(f.iloc + 14, 2, 0xffff)(f); },
       "the 'iloc' box is cut short of the 65535 entries it counts"},
      {"iloc v2 counts 2^32 - 1",
       {.ilocVersion = 2},
       [&](Fixture& f) { patch(f.iloc + 14, 4, 0xffffffff)(f); },
       "cut short of the 4294967295 entries"},
      {"iloc counts one fewer",
       {},
       [&](Fixture& f) { patch(f.iloc + 14, 2, 1)(f); },
       "the 'iloc' box holds more than the 1 entries it counts"},
      {"iref reference counts 65535",
       {},
       [&](Fixture& f) { patch(f.iref + 22, 2, 0xffff)(f); },
       "a 'thmb' reference in 'iref' counts 65535 items its box does not hold"},
      {"a moov after meta",
       {.moovAfterMeta = true},
       nullptr,
       "the file has a 'moov' box after its 'meta' box, whose offsets would move"},
      {"an item running to the end of the file",
       {},
       [&](Fixture& f) { patch(f.firstExtent + 4, 4, 0)(f); },
       "item 1 runs to the end of the file, where the Exif item would go"},
      {"an item inside meta",
       {},
       [&](Fixture& f) { patch(f.firstExtent, 4, f.iloc)(f); },
       "item 1 has bytes inside the 'meta' box"},
      {"an item past the end of the file",
       {},
       [&](Fixture& f) { patch(f.firstExtent, 4, 0xffffffff - 8)(f); },
       "item 1 runs past the end of the file"},
      // Its bytes would change with the size the box is given.
      {"an item over the header of a last box running to the end",
       {.mdatToEnd = true},
       [&](Fixture& f) { patch(f.firstExtent, 4, f.iloc + (f.file.size() - f.iloc) - 72)(f); },
       "item 1 holds the header of the last box, whose size would change"},
      {"an entity group counting 2^32 - 1",
       {.group = true},
       [&](Fixture& f) { patch(f.file.size() - 64 - 8 - 12, 4, 0xffffffff)(f); },
       "an entity group in 'grpl' counts 4294967295 entities its box does not hold"},
      {"an Exif item already",
       {},
       [](Fixture& f) { std::copy_n("Exif", 4, f.file.begin() + std::ptrdiff_t(f.iinf) + 30); },
       "the file has an Exif item already"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f = Build(row.shape);
    // A row whose shape alone is the reason for refusal has a null function, which must not be
    // called.
    if (row.damage) {
      row.damage(f);
    }
    const Bytes kept = {1, 2, 3};
    Bytes out = kept;
    const auto start = std::chrono::steady_clock::now();
    const HeifEditOutcome outcome = AddHeifExifItem(f.file, kExifPiece, out);
    // The rows that claim 2^32 - 1 entries must be refused by comparing the count with the box,
    // not by walking or reserving that many.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.reason.find(row.reason), std::string::npos) << outcome.reason;
    // A refused edit leaves the caller's buffer as it was, neither cleared nor half written.
    EXPECT_EQ(out, kept);
  }
}

}  // namespace
