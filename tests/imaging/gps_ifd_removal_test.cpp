// SPDX-License-Identifier: GPL-2.0-or-later
// The GPS IFD taken out of an Exif block built byte by byte, in both byte orders: its pointer
// leaves IFD0, none of its bytes stay behind (a location is what the user wants gone), nothing
// else moves, and bytes another entry uses are kept. Exiv2 reads every result as the reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "exif_block_edits.h"
#include "imaging/metadata/tiff/tiff_edit.h"
#include "tiff_builder.h"

namespace {

using namespace exif_block_edits;  // NOLINT: the editor's names and the reads of its tests
using imaging::metadata::kGpsIfdPointerTag;

// IFD0 (Make, Orientation, Software, the Exif and GPS pointers), the Exif IFD (DateTimeOriginal,
// a maker note) and the GPS IFD (version and latitude reference inline, the latitude and the map
// datum out of line), each table followed by its values.
struct Block {
  Bytes bytes;
  support::NamedPlaces places;         // tables by IFD name, out-of-line values by tag name
  std::vector<std::string> gpsValues;  // the GPS IFD's out-of-line values
};

Block Camera(bool bigEndian, bool sharedValue = false) {
  using support::AsciiEntry;
  using support::Long;
  const auto ifd0 = [](const support::TiffLayout& l) {
    return std::vector<support::IfdEntry>{AsciiEntry(0x010f, "Acme1"), AsciiEntry(0x0131, "Soft1x"),
                                          support::Short(0x0112, {1}), Long(0x8769, {l.ifds[1]}),
                                          Long(kGpsIfdPointerTag, {l.ifds[2]})};
  };
  const auto exif = [=](const support::TiffLayout& l) {
    // Bytes 4 to 7 of the maker note hold the block offset of its own last four.
    const QByteArray note = "NOTE" + support::Word32(l.ValueAt(1, 0x927c) + 12, bigEndian) +
                            QByteArray("\1\2\3\4\5\6\7\x08", 8);
    return std::vector<support::IfdEntry>{AsciiEntry(0x9003, "2008:05:30 15:56:01"),
                                          support::UndefinedEntry(0x927c, note)};
  };
  const auto gps = [](const support::TiffLayout&) {
    return std::vector<support::IfdEntry>{
        support::Bytes(0x0000, {2, 3, 0, 0}), AsciiEntry(0x0001, "N"),
        support::Rationals(0x0002, {43, 1, 28, 1, 281400000, 100000000}),
        AsciiEntry(0x0012, "WGS-84")};
  };
  support::BuiltTiff built = support::BuildTiff({{ifd0}, {exif}, {gps}}, {}, 42, {}, bigEndian);
  if (sharedValue) {
    // Software points at the map datum's bytes instead of its own.
    support::PutWord(built.bytes, built.layout.EntryAt(0, 2) + 8,
                     support::Word32(built.layout.ValueAt(2, 0x0012), bigEndian));
  }
  return {support::ToBytes(built.bytes),
          support::PlacesOf(built.layout, {"IFD0", "Exif", "GPS"},
                            {{{0, 0x010f}, "Make"},
                             {{0, 0x0131}, "Software"},
                             {{1, 0x9003}, "DateTimeOriginal"},
                             {{1, 0x927c}, "MakerNote"},
                             {{2, 0x0002}, "GPSLatitude"},
                             {{2, 0x0012}, "GPSMapDatum"}}),
          {"GPSLatitude", "GPSMapDatum"}};
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

const TiffEntryEdit kGpsIfdOut{TiffIfd::Ifd0, kGpsIfdPointerTag, std::nullopt};

struct RemovalRow {
  const char* name;
  bool sharedValue;
  std::vector<TiffEntryEdit> edits;
  std::map<std::string, std::string> changed;  // Exiv2 key -> the text it reads as after
  std::vector<std::string> mayChange;          // places besides IFD0's and the GPS IFD's own
  std::vector<std::string> kept;               // GPS values that stay, used elsewhere
};

const RemovalRow kRemovalRows[] = {
    {"the pointer alone", false, {kGpsIfdOut}, {}, {}, {}},
    {"with its entries named too",
     false,
     {{TiffIfd::Gps, 0x0002, std::nullopt}, kGpsIfdOut, {TiffIfd::Gps, 0x0000, std::nullopt}},
     {},
     {},
     {}},
    // The growth takes the room the GPS IFD gave up instead of the block's end.
    {"beside a value that grows",
     false,
     {kGpsIfdOut, {TiffIfd::Ifd0, 0x010f, Ascii("Longer Maker Co")}},
     {{"Exif.Image.Make", "Longer Maker Co"}},
     {"Make"},
     {}},
    {"whose value another entry uses",
     true,
     {kGpsIfdOut},
     {{"Exif.Image.Software", "WGS-84"}},
     {},
     {"GPSMapDatum"}},
};

void PrintTo(const RemovalRow& row, std::ostream* os) {
  *os << row.name;
}

class ARemovedGpsIfd : public testing::TestWithParam<std::tuple<RemovalRow, bool>> {};

TEST_P(ARemovedGpsIfd, leavesNoneOfItsBytesAndMovesNothingElse) {
  const auto& [row, bigEndian] = GetParam();
  const Block block = Camera(bigEndian, row.sharedValue);
  Bytes out;
  const auto outcome = EditTiff(block.bytes, row.edits, out);
  ASSERT_TRUE(outcome.ok) << outcome.reason;

  const std::map<std::string, std::string> before = Read(block.bytes);
  const std::map<std::string, std::string> after = Read(out);
  ASSERT_TRUE(before.contains("Exif.GPSInfo.GPSLatitude"));
  for (const auto& [key, value] : before) {
    if (key.starts_with("Exif.GPSInfo.") || key == "Exif.Image.GPSTag") {
      EXPECT_FALSE(after.contains(key)) << key;
    } else {
      const std::string wanted = row.changed.contains(key) ? row.changed.at(key) : value;
      EXPECT_EQ(after.contains(key) ? after.at(key) : "(absent)", wanted) << key;
    }
  }

  ASSERT_EQ(out.size(), block.bytes.size());
  std::vector<std::string> mayChange = row.mayChange;
  mayChange.insert(mayChange.end(), {"IFD0", "GPS"});
  mayChange.insert(mayChange.end(), block.gpsValues.begin(), block.gpsValues.end());
  for (std::size_t at = 0; at < out.size(); ++at) {
    const bool allowed = std::any_of(mayChange.begin(), mayChange.end(), [&](const auto& name) {
      const auto& [from, size] = block.places.at(name);
      return at >= from && at < from + size;
    });
    if (!allowed && out[at] != block.bytes[at]) {
      ADD_FAILURE() << "byte " << at << " changed outside what may change";
      break;
    }
  }
  // The table is zeroed, and no GPS value is left anywhere but the one another entry uses.
  const auto& [table, tableSize] = block.places.at("GPS");
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(table),
                          out.begin() + static_cast<std::ptrdiff_t>(table + tableSize),
                          [](std::uint8_t b) { return b == 0; }));
  for (const std::string& name : block.gpsValues) {
    const auto& [from, size] = block.places.at(name);
    const Bytes old(block.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                    block.bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
    const bool kept = std::find(row.kept.begin(), row.kept.end(), name) != row.kept.end();
    EXPECT_EQ(Contains(out, old), kept) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ARemovedGpsIfd,
                         testing::Combine(testing::ValuesIn(kRemovalRows), testing::Bool()),
                         RowInByteOrderName());

TEST(ARemovedGpsIfd, isNothingToABlockWithoutOne) {
  Block block = Camera(false);
  // The GPS pointer becomes a tag no reader knows, so the block has no GPS IFD.
  const std::size_t pointer = block.places.at("IFD0").first + 2 + 12 * 4;
  block.bytes[pointer] = 0x26;
  Bytes out;
  ASSERT_TRUE(EditTiff(block.bytes, std::vector<TiffEntryEdit>{kGpsIfdOut}, out).ok);
  EXPECT_EQ(out, block.bytes);
}

TEST(ARemovedGpsIfd, isRefusedWhereItsBytesCannotAllBeFoundOrOtherEditsNeedIt) {
  const Block good = Camera(false);
  Bytes outside = good.bytes;
  const std::size_t pointer = good.places.at("IFD0").first + 2 + 12 * 4 + 8;
  std::copy_n(std::begin({0xf0, 0xff, 0, 0}), 4,
              outside.begin() + static_cast<std::ptrdiff_t>(pointer));
  const struct {
    const char* name;
    Bytes block;
    std::vector<TiffEntryEdit> edits;
  } rows[] = {
      {"a GPS IFD outside the block", outside, {kGpsIfdOut}},
      {"a GPS entry set while it goes",
       good.bytes,
       {kGpsIfdOut, {TiffIfd::Gps, 0x0001, Ascii("S")}}},
      {"a GPS entry set before it goes",
       good.bytes,
       {{TiffIfd::Gps, 0x0001, Ascii("S")}, kGpsIfdOut}},
      {"the pointer given a value",
       good.bytes,
       {{TiffIfd::Ifd0, kGpsIfdPointerTag, TiffValue{4, 1, {0, 0, 0, 0}}}}},
      {"the Exif IFD's pointer taken out", good.bytes, {{TiffIfd::Ifd0, 0x8769, std::nullopt}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectRefused(row.block, row.edits);
  }
}

}  // namespace
