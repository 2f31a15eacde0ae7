// SPDX-License-Identifier: GPL-2.0-or-later
// Property items: the record handed out, the value checks, and set/replace/remove as the file and
// an independent reader see them.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "exiftool.h"
#include "exiv2_exif.h"
#include "files.h"
#include "hostile_files.h"
#include "in_memory.h"
#include "pictures.h"
#include "property_items.h"

using imaging::StatusCode;
using support::AsciiItem;
using support::ItemOf;
using support::RationalItem;

namespace {

// The 47 by 33 size matters beyond this line: the Exif health test checks the opened width against
// 47, so the two must change together.
const QImage kPattern = support::Pattern(47, 33);

// Encoded once, on the first call, and then shared by reference. The tests build their variants
// from it as new arrays, so one test cannot alter the source of another.
const QByteArray& PlainJpeg() {
  static const QByteArray jpeg = support::Encode(kPattern, "jpeg", 90);
  return jpeg;
}

// Takes ints so that a list may mix character literals and numbers, as in {'1', '/', 0}, without
// narrowing errors. Each value is cut to its low eight bits.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) {
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return bytes;
}

// The parameter is the byte order the Exif is written in: true for big-endian.
class AFetchedItem : public ::testing::TestWithParam<bool> {};

// The same expectations serve both byte orders, which is the point: a fetched value reads low byte
// first even when the file stores it high byte first.
TEST_P(AFetchedItem, isTheRecordWithLittleEndianValueBytesBehindIt) {
  const bool bigEndian = GetParam();
  auto picture = support::Open(support::WithExif(
      PlainJpeg(), {{"Exif.Photo.ExposureTime", 5, "1/125"}, {"Exif.Image.Orientation", 3, "1"}},
      bigEndian));
  const std::uint32_t size = picture->GetPropertyItemSize(33434);
  // One rational is two 32-bit numbers, so its value takes 8 bytes. The reported size covers the
  // record and the value bytes together.
  ASSERT_EQ(size, sizeof(PropertyItem) + 8);

  // Sixteen spare bytes filled with 0xcc follow the reported size, so that a write past the end
  // changes a known value instead of foreign memory.
  std::vector<std::uint8_t> buffer(size + 16, 0xcc);
  auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
  ASSERT_TRUE(picture->GetPropertyItem(33434, size, item).ok());
  EXPECT_EQ(item->id, 33434u);
  EXPECT_EQ(item->length, 8u);
  EXPECT_EQ(item->type, PropertyTagTypeRational);
  // The value pointer leads into the caller's own buffer, directly behind the record. The item is
  // therefore usable only while that buffer lives and stays where it is.
  EXPECT_EQ(item->value, buffer.data() + sizeof(PropertyItem));
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + sizeof(PropertyItem),
                                      buffer.begin() + sizeof(PropertyItem) + 8),
            Bytes({1, 0, 0, 0, 125, 0, 0, 0}));
  EXPECT_EQ(buffer[size], 0xcc) << "wrote past the size it reported";
  // A 16-bit value is put in the same order: orientation 1 comes back as 1, 0 from a big-endian
  // file too.
  EXPECT_EQ(ItemOf(*picture, 274)->bytes(), Bytes({1, 0}));
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, AFetchedItem, ::testing::Bool(), [](const auto& info) {
  return info.param ? "BigEndianFile" : "LittleEndianFile";
});

TEST(AFetch, ofAnAbsentTagOrIntoAShortBufferFails) {
  auto picture = support::Open(support::WithExif(PlainJpeg(), {{"Exif.Image.Make", 2, "Maker"}}));
  // A size of 0 is how this call reports failure. The reason has to be read from the last status,
  // before another call on the picture.
  EXPECT_EQ(picture->GetPropertyItemSize(272), 0u);
  EXPECT_EQ(picture->GetLastStatus().code, StatusCode::PropertyNotFound);
  std::vector<std::uint8_t> buffer(64);
  auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
  // The fetch returns its status directly. The 64 bytes offered are not the reason for this
  // refusal, since the tag itself is absent.
  EXPECT_EQ(picture->GetPropertyItem(272, 64, item).code, StatusCode::PropertyNotFound);
  const std::uint32_t size = picture->GetPropertyItemSize(271);
  // One byte less than the reported size must be refused as a bad parameter, which tells a short
  // buffer apart from a missing tag.
  EXPECT_EQ(picture->GetPropertyItem(271, size - 1, item).code, StatusCode::InvalidParameter);
}

TEST(AStoredType, isKeptThroughFetchAndSave) {
  // Some software writes ExposureTime as text; it stays text.
  auto picture =
      support::Open(support::WithExif(PlainJpeg(), {{"Exif.Photo.ExposureTime", 2, "1/125"}}));
  auto item = ItemOf(*picture, 33434);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->item().type, PropertyTagTypeASCII);
  // The text has five characters and its terminating zero is part of the value, which makes six
  // bytes.
  EXPECT_EQ(item->bytes(), Bytes({'1', '/', '1', '2', '5', 0}));

  // Setting an unrelated tag gives the save a property change to write, so the next check covers a
  // file with edited metadata and not just a copy of the source.
  ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(272, "Model").item()).ok());
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
  // Type 2 is ASCII in TIFF numbering, the same number the fixture was written with. A rational
  // here would be 5.
  EXPECT_EQ(support::ExifEntryOf(saved, "Exif.Photo.ExposureTime")->type, 2);
}

// One new property and the key, IFD included, under which the separate reader must find it in the
// saved file.
struct PlacementCase {
  const char* name;
  OwnedPropertyItem item;
  const char* key;
};

class ANewTag : public ::testing::TestWithParam<PlacementCase> {};

// Starts from the JPEG with no entries added. The saved file is then checked twice: by key and
// type through the separate reader, which proves the IFD, and by value through a reopened picture,
// which proves the bytes.
TEST_P(ANewTag, isWrittenIntoItsIfd) {
  auto picture = support::Open(PlainJpeg());
  ASSERT_TRUE(picture->SetPropertyItem(GetParam().item.item()).ok())
      << picture->GetLastStatus().detail;
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
  const auto entry = support::ExifEntryOf(saved, GetParam().key);
  ASSERT_TRUE(entry) << GetParam().key << " missing";
  EXPECT_EQ(entry->type, GetParam().item.item().type);
  EXPECT_EQ(ItemOf(*support::Open(saved), GetParam().item.item().id)->bytes(),
            GetParam().item.bytes());
}

// The rows cover three destinations: IFD0 (Image), the Exif IFD (Photo) and the GPS IFD. Tag 6 has
// to resolve to GPS although its number is low, and the unknown tag 0xc7f1 has to land in IFD0,
// where its key is spelled in hex. Its bytes 7, 0 are the single 16-bit value 7.
INSTANTIATE_TEST_SUITE_P(
    All, ANewTag,
    ::testing::Values(
        PlacementCase{"Make", AsciiItem(271, "Maker"), "Exif.Image.Make"},
        PlacementCase{"Model", AsciiItem(272, "Model 7"), "Exif.Image.Model"},
        PlacementCase{"DateTimeOriginal", AsciiItem(36867, "2024:01:02 03:04:05"),
                      "Exif.Photo.DateTimeOriginal"},
        PlacementCase{"ExposureTime", RationalItem(33434, 1, 125), "Exif.Photo.ExposureTime"},
        PlacementCase{"GpsAltitude", RationalItem(6, 1234, 10), "Exif.GPSInfo.GPSAltitude"},
        PlacementCase{"UnknownTag", OwnedPropertyItem(0xc7f1, PropertyTagTypeShort, Bytes({7, 0})),
                      "Exif.Image.0xc7f1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LengthCase {
  std::uint16_t type;
  std::uint32_t length;
  StatusCode code;
};

// Only the TEST_P below uses this fixture. The plain TESTs that share its name derive from
// ::testing::Test and take no parameter.
class ASetItem : public ::testing::TestWithParam<LengthCase> {};

// Sets tag 305, normally text, to each type in the table. The accepted rows show that the check
// concerns type and length, not whether the type is usual for the tag.
TEST_P(ASetItem, isCheckedAgainstItsType) {
  auto picture = support::Open(support::WithExif(PlainJpeg(), {{"Exif.Image.Software", 2, "old"}}));
  const auto before = ItemOf(*picture, 305);
  // Every byte is 1, so an accepted value differs from the stored "old", and the ASCII row has no
  // terminating zero.
  std::vector<std::uint8_t> value(GetParam().length, 1);
  const PropertyItem item{305, GetParam().length, GetParam().type, value.data()};
  EXPECT_EQ(picture->SetPropertyItem(item).code, GetParam().code)
      << "type " << GetParam().type << ", length " << GetParam().length;
  // A refusal must leave the earlier value in place, so the check has to come before the old item
  // is dropped.
  if (GetParam().code != StatusCode::Ok) {
    EXPECT_EQ(ItemOf(*picture, 305)->bytes(), before->bytes())
        << "a refused item changed the old one";
  } else {
    EXPECT_EQ(ItemOf(*picture, 305)->bytes(), value);
  }
}

// The length must be a whole number of elements. Four bytes make two shorts but three leave half
// of one; 16 bytes make two rationals but 12 make one and a half. Types 0, 13 and 0x8000 come with
// a length of 4, which a long would accept, so there it is the type that is refused.
INSTANTIATE_TEST_SUITE_P(
    All, ASetItem,
    ::testing::Values(LengthCase{PropertyTagTypeByte, 3, StatusCode::Ok},
                      LengthCase{PropertyTagTypeASCII, 5, StatusCode::Ok},
                      LengthCase{PropertyTagTypeUndefined, 7, StatusCode::Ok},
                      LengthCase{PropertyTagTypeShort, 4, StatusCode::Ok},
                      LengthCase{PropertyTagTypeShort, 3, StatusCode::InvalidParameter},
                      LengthCase{PropertyTagTypeLong, 8, StatusCode::Ok},
                      LengthCase{PropertyTagTypeLong, 6, StatusCode::InvalidParameter},
                      LengthCase{PropertyTagTypeSLONG, 2, StatusCode::InvalidParameter},
                      LengthCase{PropertyTagTypeRational, 16, StatusCode::Ok},
                      LengthCase{PropertyTagTypeRational, 12, StatusCode::InvalidParameter},
                      LengthCase{PropertyTagTypeSRational, 4, StatusCode::InvalidParameter},
                      LengthCase{0, 4, StatusCode::InvalidParameter},
                      LengthCase{13, 4, StatusCode::InvalidParameter},
                      LengthCase{0x8000, 4, StatusCode::InvalidParameter}),
    [](const auto& info) {
      // Type and length together make the name unique, as googletest requires; the type alone
      // would repeat for Short, Long and Rational.
      return "Type" + std::to_string(info.param.type) + "Length" +
             std::to_string(info.param.length);
    });

TEST(ASetItem, withoutValueBytesOrWithAWideTagIsRefused) {
  auto picture = support::Open(PlainJpeg());
  // Four bytes are a valid length for ASCII, so the null pointer is the only thing wrong with this
  // item.
  EXPECT_EQ(picture->SetPropertyItem({271, 4, PropertyTagTypeASCII, nullptr}).code,
            StatusCode::InvalidParameter);
  std::uint8_t value[2] = {1, 0};
  // Tags are 16 bits wide. Cut to its low half, 0x10112 would become 0x0112, which is 274, the
  // orientation tag, so a silent truncation would change a different property. The value itself is
  // a valid short.
  EXPECT_EQ(picture->SetPropertyItem({0x10112, 2, PropertyTagTypeShort, value}).code,
            StatusCode::InvalidParameter);
}

TEST(ASetItem, isCopiedSoTheCallerMayFreeItsBuffer) {
  auto picture = support::Open(PlainJpeg());
  {
    // The item is owned by the inner block and freed at its end, so the fetch afterwards can
    // succeed only from the picture's own copy.
    auto make = std::make_unique<OwnedPropertyItem>(AsciiItem(271, "Maker"));
    ASSERT_TRUE(picture->SetPropertyItem(make->item()).ok());
  }
  EXPECT_EQ(ItemOf(*picture, 271)->bytes(), AsciiItem(271, "Maker").bytes());
}

TEST(AnAsciiValue, keepsItsBytesAsGiven) {
  auto picture = support::Open(PlainJpeg());
  // Terminated text, the same text without its zero, and a lone zero: none may gain or lose a
  // byte.
  const std::vector<std::vector<std::uint8_t>> values = {
      Bytes({'C', 'a', 'n', 'o', 'n', 0}), Bytes({'C', 'a', 'n', 'o', 'n'}), Bytes({0})};
  // The same picture is used throughout, so each pass also replaces the value of the one before.
  // The sizes 6, 5 and 1 tell the passes apart in a failure message.
  for (const auto& value : values) {
    SCOPED_TRACE(value.size());
    const OwnedPropertyItem make(271, PropertyTagTypeASCII, value);
    ASSERT_TRUE(picture->SetPropertyItem(make.item()).ok());
    EXPECT_EQ(ItemOf(*picture, 271)->bytes(), value);
    QByteArray saved;
    // Each form, the unterminated one included, must also be accepted by the save.
    ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
  }
}

// The exposure time starts as text and is replaced by a rational, so the replacement has to match
// on the tag alone. If type counted too, both items would remain.
TEST(AReplacedItem, isTheOnlyOneWithItsTag) {
  auto picture = support::Open(support::WithExif(
      PlainJpeg(), {{"Exif.Photo.ExposureTime", 2, "1/60"}, {"Exif.Image.Make", 2, "Old"}}));
  ASSERT_TRUE(picture->SetPropertyItem(RationalItem(33434, 1, 250).item()).ok());
  ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(271, "New").item()).ok());
  // The id list would show a leftover duplicate that a fetch by tag could hide.
  const auto ids = picture->GetPropertyIdList();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 33434u), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 271u), 1);
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
  // Reopening the saved bytes checks that the file, too, holds the new type and value.
  auto back = support::Open(saved);
  EXPECT_EQ(ItemOf(*back, 33434)->item().type, PropertyTagTypeRational);
  EXPECT_EQ(ItemOf(*back, 33434)->bytes(), RationalItem(33434, 1, 250).bytes());
  EXPECT_EQ(ItemOf(*back, 271)->bytes(), AsciiItem(271, "New").bytes());
}

// A tag stored both in IFD0 and in the Exif IFD (TIFF/EP's copies): the copy in the tag's home IFD
// is the one shown, and a set leaves only that one.
struct TwoCopiesCase {
  const char* name;
  std::uint32_t tag;
  // Key, type number and text of the copy that must win, and after a set the only key under which
  // the tag may remain.
  support::ExifEntry home;
  support::ExifEntry other;
  OwnedPropertyItem shown;  // the home copy, as fetched
  OwnedPropertyItem edited;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it, a failing row would be printed as raw bytes.
void PrintTo(const TwoCopiesCase& row, std::ostream* out) {
  *out << row.name;
}

class ATagInTwoIfds : public ::testing::TestWithParam<TwoCopiesCase> {};

TEST_P(ATagInTwoIfds, showsAndKeepsOnlyTheCopyInItsHomeIfd) {
  const TwoCopiesCase& row = GetParam();
  // The other copy first, so that file order cannot make the home copy win.
  auto picture = support::Open(support::WithExif(PlainJpeg(), {row.other, row.home}));
  // Without this check the test could pass for the wrong reason: had the fixture dropped the
  // second copy, there would be nothing to hide or remove.
  ASSERT_TRUE(
      support::ExifEntryOf(support::WithExif(PlainJpeg(), {row.other, row.home}), row.other.key))
      << "the fixture lacks the other copy";
  EXPECT_EQ(ItemOf(*picture, row.tag)->bytes(), row.shown.bytes());

  ASSERT_TRUE(picture->SetPropertyItem(row.edited.item()).ok()) << picture->GetLastStatus().detail;
  EXPECT_EQ(ItemOf(*picture, row.tag)->bytes(), row.edited.bytes());
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
  const auto home = support::ExifEntryOf(saved, row.home.key);
  ASSERT_TRUE(home) << row.home.key << " missing";
  EXPECT_EQ(home->type, row.edited.item().type);
  // A leftover copy would give other readers the old value next to the edited one.
  EXPECT_FALSE(support::ExifEntryOf(saved, row.other.key)) << row.other.key << " kept";
  EXPECT_EQ(ItemOf(*support::Open(saved), row.tag)->bytes(), row.edited.bytes());
}

// For the first two rows home is the Exif IFD and the stray copy sits in IFD0; for Make it is the
// reverse. The key 0x010f is tag 271 in hex, used because Make has no name in the Exif IFD.
INSTANTIATE_TEST_SUITE_P(
    All, ATagInTwoIfds,
    ::testing::Values(TwoCopiesCase{"ExposureTime",
                                    33434,
                                    {"Exif.Photo.ExposureTime", 5, "1/60"},
                                    {"Exif.Image.ExposureTime", 5, "1/30"},
                                    RationalItem(33434, 1, 60),
                                    RationalItem(33434, 1, 500)},
                      TwoCopiesCase{"DateTimeOriginal",
                                    36867,
                                    {"Exif.Photo.DateTimeOriginal", 2, "2020:01:01 00:00:00"},
                                    {"Exif.Image.DateTimeOriginal", 2, "1999:09:09 09:09:09"},
                                    AsciiItem(36867, "2020:01:01 00:00:00"),
                                    AsciiItem(36867, "2024:01:02 03:04:05")},
                      TwoCopiesCase{"Make",
                                    271,
                                    {"Exif.Image.Make", 2, "Home"},
                                    {"Exif.Photo.0x010f", 2, "Away"},
                                    AsciiItem(271, "Home"),
                                    AsciiItem(271, "New")}),
    [](const auto& info) { return std::string(info.param.name); });

// The GPS IFD numbers its tags from 0 as IFD0 does: ProcessingSoftware and GPSDOP are both 0x000b.
// A set or a remove acts on the IFD the tag resolves to and leaves the other's namesake alone.
struct NamesakeCase {
  const char* name;
  std::vector<support::ExifEntry> entries;
  std::optional<OwnedPropertyItem> set;  // none: remove the tag
  // The test reads this only when removing; a set takes its tag from the item's own id.
  std::uint32_t tag;
  const char* acted;  // the key set or removed
  const char* kept;   // the namesake that must stay as it was
};

void PrintTo(const NamesakeCase& row, std::ostream* out) {
  *out << row.name;
}

class ATagWithAGpsNamesake : public ::testing::TestWithParam<NamesakeCase> {};

TEST_P(ATagWithAGpsNamesake, isSetOrRemovedWithoutIt) {
  const NamesakeCase& row = GetParam();
  const QByteArray source = support::WithExif(PlainJpeg(), row.entries);
  // Read from the source before any edit, so the namesake is later compared with what the fixture
  // really held.
  const auto kept = support::ExifEntryOf(source, row.kept);
  ASSERT_TRUE(kept) << "the fixture lacks " << row.kept;
  auto picture = support::Open(source);
  // Set and remove share everything but this call, so both are held to the same rule about the
  // namesake.
  const imaging::Status acted =
      row.set ? picture->SetPropertyItem(row.set->item()) : picture->RemovePropertyItem(row.tag);
  ASSERT_TRUE(acted.ok()) << acted.detail;
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
  const auto after = support::ExifEntryOf(saved, row.kept);
  ASSERT_TRUE(after) << row.kept << " is gone";
  // Presence is not enough: an edit sent to the wrong IFD could leave the key there with a new
  // value.
  EXPECT_EQ(after->text, kept->text);
  const auto target = support::ExifEntryOf(saved, row.acted);
  if (row.set) {
    ASSERT_TRUE(target) << row.acted << " missing";
    EXPECT_EQ(target->type, row.set->item().type);
  } else {
    EXPECT_FALSE(target) << row.acted << " kept";
  }
}

// Both directions are covered, each with a set and a remove. Number 0x000b resolves to IFD0
// although GPSDOP uses it as well, and number 6 resolves to GPS although the fixture puts an entry
// with that number in IFD0.
INSTANTIATE_TEST_SUITE_P(
    All, ATagWithAGpsNamesake,
    ::testing::Values(
        NamesakeCase{
            "SetIfd0Tag",
            {{"Exif.Image.ProcessingSoftware", 2, "old"}, {"Exif.GPSInfo.GPSDOP", 5, "5/1"}},
            AsciiItem(0x000b, "new"),
            0x000b,
            "Exif.Image.ProcessingSoftware",
            "Exif.GPSInfo.GPSDOP"},
        NamesakeCase{
            "RemoveIfd0Tag",
            {{"Exif.Image.ProcessingSoftware", 2, "old"}, {"Exif.GPSInfo.GPSDOP", 5, "5/1"}},
            std::nullopt,
            0x000b,
            "Exif.Image.ProcessingSoftware",
            "Exif.GPSInfo.GPSDOP"},
        NamesakeCase{"SetGpsTag",
                     {{"Exif.Image.0x0006", 3, "7"}, {"Exif.GPSInfo.GPSAltitude", 5, "100/1"}},
                     RationalItem(6, 250, 1),
                     6,
                     "Exif.GPSInfo.GPSAltitude",
                     "Exif.Image.0x0006"},
        NamesakeCase{"RemoveGpsTag",
                     {{"Exif.Image.0x0006", 3, "7"}, {"Exif.GPSInfo.GPSAltitude", 5, "100/1"}},
                     std::nullopt,
                     6,
                     "Exif.GPSInfo.GPSAltitude",
                     "Exif.Image.0x0006"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ARemovedItem, isGoneFromThePictureAndTheFile) {
  auto picture = support::Open(support::WithExif(
      PlainJpeg(), {{"Exif.Image.Make", 2, "Maker"}, {"Exif.Image.Model", 2, "Model"}}));
  ASSERT_TRUE(picture->RemovePropertyItem(271).ok());
  EXPECT_EQ(picture->GetPropertyItemSize(271), 0u);
  // Removing twice is reported, not ignored: the second call finds no such tag.
  EXPECT_EQ(picture->RemovePropertyItem(271).code, StatusCode::PropertyNotFound);
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
  EXPECT_FALSE(support::ExifEntryOf(saved, "Exif.Image.Make"));
  // The neighbour in the same IFD must survive, so removal may not discard the whole block.
  EXPECT_TRUE(support::ExifEntryOf(saved, "Exif.Image.Model"));
}

// Pixels that decode under Exif that does not: the picture opens, and its properties say why they
// are missing instead of looking absent.
struct ExifHealthCase {
  const char* name;
  // A function, so the source is built when the test runs and not when the table of parameters is.
  std::function<QByteArray()> make;
  // Ok covers both Exif that was read and a file that has none; Damaged means there is Exif that
  // could not be read.
  StatusCode propertyStatus;
  // Whether a save succeeds after a property was set. An unchanged save must succeed for every
  // row.
  bool changedSaveSucceeds;
};

void PrintTo(const ExifHealthCase& row, std::ostream* out) {
  *out << row.name;
}

class APictureWhoseExif : public ::testing::TestWithParam<ExifHealthCase> {};

TEST_P(APictureWhoseExif, tellsWhetherItCouldBeRead) {
  const ExifHealthCase& row = GetParam();
  const QByteArray source = row.make();
  auto picture = support::Open(source);
  // Unreadable Exif must not make the open itself fail. It is reported separately, through the
  // property status.
  ASSERT_TRUE(picture->GetLastStatus().ok()) << picture->GetLastStatus().detail;
  EXPECT_EQ(picture->GetWidth(), 47u);
  const imaging::Status exif = picture->GetPropertyStatus();
  EXPECT_EQ(exif.code, row.propertyStatus) << exif.detail;
  const bool damaged = row.propertyStatus == StatusCode::Damaged;
  // An explanation is given exactly when the Exif is damaged.
  EXPECT_EQ(exif.detail.empty(), !damaged);

  // A tag it lacks: absent when the Exif was read, unknown when it was not.
  const StatusCode lookup = damaged ? StatusCode::Damaged : StatusCode::PropertyNotFound;
  // The size is 0 in either case, so only the status tells an absent tag from an unknown one.
  EXPECT_EQ(picture->GetPropertyItemSize(272), 0u);
  EXPECT_EQ(picture->GetLastStatus().code, lookup);
  std::vector<std::uint8_t> buffer(64);
  EXPECT_EQ(picture->GetPropertyItem(272, 64, reinterpret_cast<PropertyItem*>(buffer.data())).code,
            lookup);
  // Nor does metadata that could not be read say where the photo was not taken.
  std::vector<imaging::LocationItem> location;
  // None of the sources has a location, so readable metadata answers Ok, while damaged metadata
  // must not pass for a picture without one.
  EXPECT_EQ(picture->GetLocation(location).code, row.propertyStatus);
  EXPECT_EQ(picture->RemoveLocation(location).code, row.propertyStatus);

  // Unchanged, it still becomes a working copy.
  QByteArray copy;
  ASSERT_TRUE(support::SaveToBytes(*picture, copy).ok()) << picture->GetLastStatus().detail;
  EXPECT_TRUE(support::Open(copy)->GetLastStatus().ok());

  // A set works in memory even when the existing Exif was unreadable; any conflict shows up only
  // when the changed picture is saved.
  ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(272, "Model").item()).ok());
  EXPECT_EQ(ItemOf(*picture, 272)->bytes(), AsciiItem(272, "Model").bytes());
  QByteArray changed;
  const imaging::Status saved = support::SaveToBytes(*picture, changed);
  EXPECT_EQ(saved.ok(), row.changedSaveSucceeds) << saved.detail;
  if (saved.ok()) {
    EXPECT_EQ(ItemOf(*support::Open(changed), 272)->bytes(), AsciiItem(272, "Model").bytes());
  }
}

// Both damaged rows carry the same unreadable TIFF data, so the container alone accounts for their
// different save results.
INSTANTIATE_TEST_SUITE_P(
    All, APictureWhoseExif,
    ::testing::Values(
        ExifHealthCase{"ReadsInAJpeg",
                       [] {
                         return support::WithExif(PlainJpeg(), {{"Exif.Image.Make", 2, "M"}});
                       },
                       StatusCode::Ok, true},
        ExifHealthCase{"IsAbsentFromABmp", [] { return support::Encode(kPattern, "bmp"); },
                       StatusCode::Ok, true},
        // The JPEG's own Exif segment cannot be rewritten; the PNG's never is.
        ExifHealthCase{
            "CannotBeReadInAJpeg",
            [] { return support::WithExifSegment(PlainJpeg(), support::UnreadableTiff()); },
            StatusCode::Damaged, false},
        ExifHealthCase{"CannotBeReadInAPng",
                       [] {
                         return support::WithChunkBeforeIdat(support::Encode(kPattern, "png"),
                                                             "eXIf", support::UnreadableTiff());
                       },
                       StatusCode::Damaged, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The four properties the program edits, as exiftool reads them from a saved file.
class ARoundTrip : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so a machine without the tool reports a
  // skip and not a failure.
  void SetUp() override {
    if (!support::HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
  }
  // Belongs to the fixture, so the directory and the saved files go when the test ends, after the
  // pictures opened in the loop have been closed.
  QTemporaryDir dir_;
};

TEST_F(ARoundTrip, setRemoveAndReplaceReadBackByExiftool) {
  struct Row {
    const char* name;
    QByteArray source;
  };
  // A JPEG with one property to replace and one to remove, a PNG encoded from bare pixels, and a
  // camera's own file with the metadata it came with.
  const Row rows[] = {
      {"jpeg", support::WithExif(PlainJpeg(), {{"Exif.Image.Make", 2, "Old"},
                                               {"Exif.Image.Software", 2, "editor"}})},
      {"png", support::Encode(support::Pattern(47, 33, QImage::Format_ARGB32), "png")},
      {"canon", support::ReadFile(support::Sample("Canon_40D.jpg"))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto picture = support::Open(row.source);
    ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(271, "Maker").item()).ok());
    ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(272, "Model 7").item()).ok());
    ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(36867, "2024:01:02 03:04:05").item()).ok());
    ASSERT_TRUE(picture->SetPropertyItem(RationalItem(33434, 1, 125).item()).ok());
    // The result is ignored on purpose, since a source without the tag answers PropertyNotFound.
    picture->RemovePropertyItem(305);  // Software, where there is one
    // Every source, the PNG included, is saved as a JPEG. The row name keeps the outputs from
    // overwriting one another.
    const QString path = dir_.filePath(QString(row.name) + ".jpg");
    ASSERT_TRUE(picture->Save(path.toStdU16String(), support::JpegEncoder()).ok())
        << picture->GetLastStatus().detail;

    const QJsonObject tags = support::ExifToolNumeric(path);
    EXPECT_EQ(tags["Make"].toString(), "Maker");
    EXPECT_EQ(tags["Model"].toString(), "Model 7");
    EXPECT_EQ(tags["DateTimeOriginal"].toString(), "2024:01:02 03:04:05");
    // 1/125 is 0.008; the numeric output gives the quotient, where exiftool's usual output would
    // be a fraction as text.
    EXPECT_DOUBLE_EQ(tags["ExposureTime"].toDouble(), 0.008);
    EXPECT_FALSE(tags.contains("Software"));

    // Opens the file by path, so the library's own reading is checked against the same file
    // exiftool has just read.
    TGPBitmap back(path.toStdU16String());
    EXPECT_EQ(ItemOf(back, 272)->bytes(), AsciiItem(272, "Model 7").bytes());
    EXPECT_EQ(ItemOf(back, 33434)->bytes(), RationalItem(33434, 1, 125).bytes());
  }
}

}  // namespace
