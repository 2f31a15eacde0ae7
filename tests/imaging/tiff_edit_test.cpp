// SPDX-License-Identifier: GPL-2.0-or-later
// The in-place Exif block editor on small blocks built byte by byte, in both byte orders: each edit
// changes only the bytes it must (the entry, its value, a table it shrinks or moves, a pointer to
// a moved table), zeroes what it leaves unused, and leaves the maker note and the thumbnail where
// they were. Exiv2 reads every result as the reference.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "exif_block_edits.h"
#include "imaging/metadata/tiff/tiff_edit.h"
#include "tiff_builder.h"

namespace {

using namespace exif_block_edits;  // NOLINT: the editor's names and the reads of its tests

// A block laid out as cameras do, with every table and out-of-line value named, so that a test
// can say which bytes an edit may change:
//   header | IFD0 table | IFD0 values | Exif table | Exif values | maker note | IFD1 | thumbnail
struct Layout {
  Bytes block;
  support::NamedPlaces places;
};

// IFD0 (Make out of line, Model inline, an Orientation, the Exif pointer), the Exif IFD
// (ExposureTime, DateTimeOriginal, a maker note with an inner offset that only holds where it
// lies), IFD1 with its thumbnail. `sharedValue`: Software points at Make's bytes too.
Layout Camera(bool bigEndian, bool sharedValue = false) {
  using support::AsciiEntry;
  using support::Long;
  const auto ifd0 = [=](const support::TiffLayout& l) {
    std::vector<support::IfdEntry> entries{
        AsciiEntry(0x010f, "Acme1"),
        AsciiEntry(0x0110, "AB"),
        support::Short(0x0112, {1}),
        Long(0x8769, {l.ifds[1]}),
    };
    if (sharedValue) {
      entries.push_back(AsciiEntry(0x0131, "Acme1"));
    }
    return entries;
  };
  const auto exif = [=](const support::TiffLayout& l) {
    // Bytes 4 to 7 of the maker note hold the block offset of its own last four.
    const QByteArray note = "NOTE" + support::Word32(l.ValueAt(1, 0x927c) + 12, bigEndian) +
                            QByteArray("\1\2\3\4\5\6\7\x08", 8);
    return std::vector<support::IfdEntry>{
        support::Rationals(0x829a, {1, 60}),
        AsciiEntry(0x9003, "2008:05:30 15:56:01"),
        support::UndefinedEntry(0x927c, note),
    };
  };
  const auto ifd1 = [](const support::TiffLayout& l) {
    return std::vector<support::IfdEntry>{Long(0x0201, {l.blobs[0]}), Long(0x0202, {8})};
  };
  support::BuiltTiff built = support::BuildTiff(
      {{ifd0, 2}, {exif}, {ifd1}}, {QByteArray("\xff\xd8\xff\xd9thmb", 8)}, 42, {}, bigEndian);
  if (sharedValue) {
    // Software's bytes are Make's: point it there; its own copy has no name.
    support::PutWord(built.bytes, built.layout.EntryAt(0, 3) + 8,
                     support::Word32(built.layout.ValueAt(0, 0x010f), bigEndian));
  }
  Layout layout{support::ToBytes(built.bytes),
                support::PlacesOf(built.layout, {"IFD0", "Exif", "IFD1"},
                                  {{{0, 0x010f}, "Make"},
                                   {{1, 0x829a}, "ExposureTime"},
                                   {{1, 0x9003}, "DateTimeOriginal"},
                                   {{1, 0x927c}, "MakerNote"}})};
  layout.places["thumbnail"] = {built.layout.blobs[0], 8};
  return layout;
}

TiffValue Rational(std::uint32_t n, std::uint32_t d) {
  return {5,
          1,
          {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
           static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24),
           static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8),
           static_cast<std::uint8_t>(d >> 16), static_cast<std::uint8_t>(d >> 24)}};
}

struct EditRow {
  const char* name;
  std::vector<TiffEntryEdit> edits;
  std::map<std::string, std::string> expected;  // Exiv2 key -> text; "" means absent
  // The places of the old block whose bytes may change (besides the header's IFD0 offset when
  // IFD0 moves); every other byte of the old block must stay.
  std::vector<std::string> mayChange;
  bool grows;  // whether the block gets longer
};

const EditRow kEditRows[] = {
    {"a shorter text inline",
     {{TiffIfd::Ifd0, 0x0110, Ascii("X")}},
     {{"Exif.Image.Model", "X"}},
     {"IFD0"},
     false},
    {"a shorter text over the old one",
     {{TiffIfd::Ifd0, 0x010f, Ascii("Acme")}},
     {{"Exif.Image.Make", "Acme"}},
     {"IFD0", "Make"},
     false},
    {"a longer text at the end",
     {{TiffIfd::Ifd0, 0x010f, Ascii("Longer Maker Co")}},
     {{"Exif.Image.Make", "Longer Maker Co"}},
     {"IFD0", "Make"},
     true},
    {"a value of the same size in place",
     {{TiffIfd::Exif, 0x829a, Rational(1, 125)}},
     {{"Exif.Photo.ExposureTime", "1/125"}},
     {"Exif", "ExposureTime"},
     false},
    {"a removed entry",
     {{TiffIfd::Exif, 0x9003, std::nullopt}},
     {{"Exif.Photo.DateTimeOriginal", ""}, {"Exif.Photo.ExposureTime", "1/60"}},
     {"Exif", "DateTimeOriginal"},
     false},
    {"a new entry in the Exif IFD",
     {{TiffIfd::Exif, 0x9011, Ascii("+09:00")}},
     {{"Exif.Photo.OffsetTimeOriginal", "+09:00"},
      {"Exif.Photo.DateTimeOriginal", "2008:05:30 15:56:01"}},
     {"Exif", "IFD0"},
     true},
    {"a new entry in IFD0",
     {{TiffIfd::Ifd0, 0x0132, Ascii("2020:01:02 03:04:05")}},
     {{"Exif.Image.DateTime", "2020:01:02 03:04:05"}, {"Exif.Image.Make", "Acme1"}},
     {"IFD0"},
     true},
    {"a new GPS IFD",
     {{TiffIfd::Gps, 0x0001, Ascii("N")}},
     {{"Exif.GPSInfo.GPSLatitudeRef", "N"}, {"Exif.Image.Model", "AB"}},
     {"IFD0"},
     true},
    {"a removal that makes room for a growth",
     {{TiffIfd::Exif, 0x9003, std::nullopt}, {TiffIfd::Ifd0, 0x010f, Ascii("Longer Maker Co")}},
     {{"Exif.Image.Make", "Longer Maker Co"}, {"Exif.Photo.DateTimeOriginal", ""}},
     {"IFD0", "Make", "Exif", "DateTimeOriginal"},
     false},
    {"a set, then its removal",
     {{TiffIfd::Ifd0, 0x010f, Ascii("Longer Maker Co")}, {TiffIfd::Ifd0, 0x010f, std::nullopt}},
     {{"Exif.Image.Make", ""}},
     {"IFD0", "Make"},
     false},
};

void PrintTo(const EditRow& row, std::ostream* os) {
  *os << row.name;
}

class AnExifBlockEdit : public testing::TestWithParam<std::tuple<EditRow, bool>> {};

TEST_P(AnExifBlockEdit, changesOnlyTheBytesItMust) {
  const auto& [row, bigEndian] = GetParam();
  const Layout layout = Camera(bigEndian);
  Bytes out;
  const auto outcome = EditTiff(layout.block, row.edits, out);
  ASSERT_TRUE(outcome.ok) << outcome.reason;

  const std::map<std::string, std::string> read = Read(out);
  for (const auto& [key, value] : row.expected) {
    if (value.empty()) {
      EXPECT_FALSE(read.contains(key)) << key;
    } else {
      EXPECT_EQ(read.contains(key) ? read.at(key) : "(absent)", value) << key;
    }
  }
  // What no edit names reads as before.
  for (const auto& [key, value] : Read(layout.block)) {
    const bool named = row.expected.contains(key) || key == "Exif.Image.ExifTag";
    if (!named) {
      EXPECT_EQ(read.contains(key) ? read.at(key) : "(absent)", value) << key;
    }
  }

  EXPECT_EQ(out.size() > layout.block.size(), row.grows);
  ASSERT_GE(out.size(), layout.block.size());
  for (std::size_t at = 0; at < layout.block.size(); ++at) {
    if (out[at] == layout.block[at]) {
      continue;
    }
    const bool allowed =
        (at >= 4 && at < 8) ||
        std::any_of(row.mayChange.begin(), row.mayChange.end(), [&](const std::string& name) {
          const auto& [from, size] = layout.places.at(name);
          return at >= from && at < from + size;
        });
    if (!allowed) {
      ADD_FAILURE() << "byte " << at << " changed outside what may change";
      break;
    }
  }
  // Left-over bytes of a place given up are zero, not stale copies.
  for (const std::string& name : row.mayChange) {
    const auto& [from, size] = layout.places.at(name);
    if (name == "IFD0" || name == "Exif") {
      continue;  // a table rewritten in place holds its entries
    }
    const bool stillUsed = std::any_of(out.begin() + static_cast<std::ptrdiff_t>(from),
                                       out.begin() + static_cast<std::ptrdiff_t>(from + size),
                                       [](std::uint8_t b) { return b != 0; });
    if (stillUsed) {
      // Only a value written over its old place may leave bytes there: the new value's.
      const auto edit = std::find_if(row.edits.begin(), row.edits.end(), [&](const auto& e) {
        return e.value && e.value->littleEndian.size() <= size;
      });
      EXPECT_NE(edit, row.edits.end()) << name << " keeps stale bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, AnExifBlockEdit,
                         testing::Combine(testing::ValuesIn(kEditRows), testing::Bool()),
                         RowInByteOrderName());

// Whatever the edit, the maker note and the thumbnail keep their bytes and their offsets, so the
// note's inner offset still points at its own bytes.
TEST(AnExifBlockEdit, keepsTheMakerNoteAndTheThumbnailWhereTheyLie) {
  for (const bool bigEndian : {false, true}) {
    for (const EditRow& row : kEditRows) {
      SCOPED_TRACE(std::string(row.name) + (bigEndian ? " (big-endian)" : ""));
      const Layout layout = Camera(bigEndian);
      Bytes out;
      ASSERT_TRUE(EditTiff(layout.block, row.edits, out).ok);
      for (const char* name : {"MakerNote", "thumbnail"}) {
        const auto& [from, size] = layout.places.at(name);
        EXPECT_TRUE(std::equal(layout.block.begin() + static_cast<std::ptrdiff_t>(from),
                               layout.block.begin() + static_cast<std::ptrdiff_t>(from + size),
                               out.begin() + static_cast<std::ptrdiff_t>(from)))
            << name;
      }
      const auto note = imaging::metadata::TiffEntryBytes(out, TiffIfd::Exif, 0x927c);
      ASSERT_TRUE(note.has_value());
      EXPECT_EQ(*note, imaging::metadata::TiffEntryBytes(layout.block, TiffIfd::Exif, 0x927c));
    }
  }
}

// Two entries may share one value's bytes; an edit of one must neither zero nor overwrite them.
TEST(AnExifBlockEdit, leavesBytesThatAnotherEntryUses) {
  const Layout layout = Camera(false, /*sharedValue=*/true);
  ASSERT_EQ(Read(layout.block).at("Exif.Image.Software"), "Acme1");
  for (const TiffValue& make : {Ascii("Acme"), Ascii("Longer Maker Co")}) {
    Bytes out;
    ASSERT_TRUE(
        EditTiff(layout.block, std::vector<TiffEntryEdit>{{TiffIfd::Ifd0, 0x010f, make}}, out).ok);
    const auto read = Read(out);
    EXPECT_EQ(read.at("Exif.Image.Software"), "Acme1");
    EXPECT_EQ(read.at("Exif.Image.Make"),
              std::string(make.littleEndian.begin(), make.littleEndian.end() - 1));
  }
}

TEST(AnEmptyExifBlock, isMadeWithTheIfdsItsEntriesNeed) {
  Bytes out;
  const std::vector<TiffEntryEdit> edits{
      {TiffIfd::Exif, 0x9003, Ascii("2020:01:02 03:04:05")},
      {TiffIfd::Ifd0, 0x010f, Ascii("Maker")},
  };
  ASSERT_TRUE(EditTiff({}, edits, out).ok);
  const auto read = Read(out);
  EXPECT_EQ(read.at("Exif.Image.Make"), "Maker");
  EXPECT_EQ(read.at("Exif.Photo.DateTimeOriginal"), "2020:01:02 03:04:05");
  EXPECT_EQ(out[0], 'I');
  EXPECT_EQ(out.size() % 2, 0u);
}

struct RefusalRow {
  const char* name;
  Bytes block;
  std::vector<TiffEntryEdit> edits;
};

Bytes Damaged(std::size_t at, std::vector<std::uint8_t> bytes) {
  Layout layout = Camera(false);
  std::copy(bytes.begin(), bytes.end(), layout.block.begin() + static_cast<std::ptrdiff_t>(at));
  return layout.block;
}

TEST(AnExifBlockEdit, isRefusedWhereTheBlockCannotBeFollowed) {
  const Layout good = Camera(false);
  const std::size_t exifPointer = good.places.at("IFD0").first + 2 + 12 * 3 + 8;
  const RefusalRow rows[] = {
      {"no byte order mark", Damaged(0, {'X', 'X'}), {{TiffIfd::Ifd0, 0x0110, Ascii("X")}}},
      {"not TIFF", Damaged(2, {43, 0}), {{TiffIfd::Ifd0, 0x0110, Ascii("X")}}},
      {"IFD0 outside", Damaged(4, {0xf0, 0xff, 0, 0}), {{TiffIfd::Ifd0, 0x0110, Ascii("X")}}},
      {"IFD0 outside, an Exif edit",
       Damaged(4, {0xf0, 0xff, 0, 0}),
       {{TiffIfd::Exif, 0x9003, Ascii("2020:01:02 03:04:05")}}},
      {"the Exif IFD outside",
       Damaged(exifPointer, {0xf0, 0xff, 0, 0}),
       {{TiffIfd::Exif, 0x9003, Ascii("2020:01:02 03:04:05")}}},
      {"a pointer edited", good.block, {{TiffIfd::Ifd0, 0x8769, TiffValue{4, 1, {0, 0, 0, 0}}}}},
      {"a value that does not fit its type",
       good.block,
       {{TiffIfd::Ifd0, 0x0110, TiffValue{3, 2, {1, 0, 2}}}}},
      {"a short header", Bytes{'I', 'I', 42}, {{TiffIfd::Ifd0, 0x0110, Ascii("X")}}},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectRefused(row.block, row.edits);
  }
}

// A whole TIFF-based file also takes Olympus' own magic numbers, which an Exif block never has;
// BigTIFF's 64-bit offsets are refused in both.
TEST(ATiffHeader, isTakenAsTheLayoutAllows) {
  using imaging::metadata::TiffLayout;
  const struct {
    const char* name;
    std::uint8_t magic;
    bool inExifBlock;
    bool inFile;
  } rows[] = {
      {"TIFF", 42, true, true},
      {"Olympus ORF, RO", 0x52, false, true},
      {"BigTIFF", 43, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes block = Camera(false).block;
    block[2] = row.magic;
    block[3] = row.magic == 0x52 ? 0x4f : 0;
    const TiffEntryEdit edits[] = {{TiffIfd::Ifd0, 0x0110, Ascii("A much longer model name")}};
    for (const auto& [layout, taken] : {std::pair{TiffLayout::ExifBlock, row.inExifBlock},
                                        std::pair{TiffLayout::File, row.inFile}}) {
      Bytes out;
      const auto outcome = EditTiff(block, edits, out, layout);
      EXPECT_EQ(outcome.ok, taken) << outcome.reason;
      if (taken) {
        // What grew went to the end, and the header kept its magic number.
        EXPECT_GT(out.size(), block.size());
        EXPECT_EQ(out[2], block[2]);
        EXPECT_EQ(out[3], block[3]);
      }
    }
  }
}

// An IFD that cannot be read is no reason to refuse an edit elsewhere.
TEST(AnExifBlockEdit, ofIfd0IgnoresADamagedGpsIfdItDoesNotReach) {
  Layout layout = Camera(false);
  // The Orientation entry becomes a GPS pointer to nowhere.
  const std::size_t orientation = layout.places.at("IFD0").first + 2 + 12 * 2;
  layout.block[orientation] = 0x25;
  layout.block[orientation + 1] = 0x88;
  layout.block[orientation + 2] = 4;
  std::copy_n(std::begin({0xf0, 0xff, 0, 0}), 4,
              layout.block.begin() + static_cast<std::ptrdiff_t>(orientation + 8));
  Bytes out;
  EXPECT_TRUE(
      EditTiff(layout.block, std::vector<TiffEntryEdit>{{TiffIfd::Ifd0, 0x0110, Ascii("X")}}, out)
          .ok);
  EXPECT_FALSE(
      EditTiff(layout.block, std::vector<TiffEntryEdit>{{TiffIfd::Gps, 0x0001, Ascii("N")}}, out)
          .ok);
}

}  // namespace
