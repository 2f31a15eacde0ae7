// SPDX-License-Identifier: GPL-2.0-or-later
// IPTC records edited inside a Photoshop APP13 payload: only the datasets named change, every
// other byte stays, the digest follows when it was current, and damaged payloads are refused.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exiftool.h"
#include "files.h"
#include "imaging/metadata/iptc_records.h"
#include "pictures.h"

using imaging::metadata::EditIptcRecords;
using imaging::metadata::EditPhotoshopIptc;
using imaging::metadata::IptcChange;
using imaging::metadata::IptcEdit;
using imaging::metadata::ReadPhotoshopIptc;
using namespace std::string_literals;

namespace {

// A literal's bytes, NULs included.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  // N counts the NUL the compiler adds, so N - 1 drops that one and keeps those written in the
  // literal. "Photoshop 3.0\0" has N = 15 and gives 14 bytes; built from a plain char pointer, the
  // string would stop at 13.
  return std::string(literal, N - 1);
}

// Big-endian, as lengths and IDs are stored here: 300 gives 01 2C. Bits above the sixteenth are
// dropped without notice, so the caller keeps the value within 65535.
std::string Be16(std::size_t value) {
  return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// The high half goes first: 100 gives 00 00 00 64.
std::string Be32(std::size_t value) {
  return Be16((value >> 16) & 0xFFFF) + Be16(value & 0xFFFF);
}

// Fourteen bytes, the closing NUL among them; a payload without that NUL is one of the damaged
// cases below.
const std::string kHeader = Bytes("Photoshop 3.0\0");

// An IIM dataset with the standard length.
std::string Dataset(std::uint8_t record, std::uint8_t number, std::string_view value) {
  // Holds for values up to 32767 bytes. At 32768 the length would come out as 80 00, whose top bit
  // marks the extended form, here with no length bytes at all; such values need ExtendedDataset.
  return std::string{'\x1C'}                                      // marker
         + static_cast<char>(record) + static_cast<char>(number)  // record, dataset
         + Be16(value.size())                                     // length
         + std::string(value);
}

// The extended form: the top bit and the count of length bytes, then the length in them.
std::string ExtendedDataset(std::uint8_t record, std::uint8_t number, std::string_view value,
                            int lengthBytes) {
  // Most significant byte first, padded with zeros to the width asked for: "cap" in 4 bytes gives
  // 00 00 00 03. The width may be larger than the size needs, which lets a test tell a dataset
  // that was copied from one that was written anew.
  std::string length;
  for (int i = lengthBytes - 1; i >= 0; --i) {
    length.push_back(static_cast<char>((value.size() >> (8 * i)) & 0xFF));
  }
  // For "cap" at 2:120 with 4 length bytes the header is 1C 02 78 80 04 00 00 00 03, nine bytes
  // against the standard form's five.
  return std::string{'\x1C'} + static_cast<char>(record) + static_cast<char>(number)  //
         + Be16(0x8000 | lengthBytes)                                                 //
         + length + std::string(value);
}

// A Photoshop image resource, padded the way Photoshop pads it.
std::string Resource(std::uint16_t id, std::string_view data, std::string_view name = "",
                     std::string_view signature = "8BIM") {
  // The signature takes part in no length or padding, so resources under other signatures are laid
  // out the same way.
  std::string bytes(signature);
  bytes += Be16(id);
  bytes += static_cast<char>(name.size());  // Pascal name: length, characters
  bytes += name;
  // The length byte counts towards the parity, so it is the names of even length that get a pad:
  // "" becomes 00 00 and "ab" becomes 02 61 62 00, while "Res" already fills four bytes.
  if (name.size() % 2 == 0) {
    bytes += '\0';  // length byte and name come to an even count
  }
  bytes += Be32(data.size());  // the pad byte below is not counted
  bytes += data;
  // Data of 3 bytes is stored with size 3 but takes up 4, so whoever walks the resources must step
  // over the pad without taking it for data.
  if (data.size() % 2 != 0) {
    bytes += '\0';
  }
  return bytes;
}

// The payload of an APP13 segment, without the JPEG marker and segment length, which Read adds
// further down. Resources follow one another with nothing between them, and an empty list gives
// the header alone.
std::string Segment(std::initializer_list<std::string> resources) {
  std::string bytes = kHeader;
  for (const std::string& resource : resources) {
    bytes += resource;
  }
  return bytes;
}

// The 16 raw bytes, as the digest resource holds them, not their hex form.
std::string Md5(std::string_view bytes) {
  return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Md5)
      .toStdString();
}

// Payloads hold NULs and unprintable bytes; compared as hex, a failed expectation shows which byte
// differs.
std::string Hex(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toHex().toStdString();
}

// The value replaces what each matching dataset holds; where the payload has no such dataset,
// nothing is added.
IptcChange Set(std::uint8_t record, std::uint8_t dataset, std::string value) {
  return {record, dataset, std::move(value)};
}
// No value at all means removal, which is not the same as setting an empty value.
IptcChange Remove(std::uint8_t record, std::uint8_t dataset) {
  return {record, dataset, std::nullopt};
}

// Resources around the IPTC one in most cases: odd data sizes, a name of each parity.
const std::string kBefore = Resource(0x03ED, "abc", "Res");
// The opposite of kBefore in both paddings: a name of even length, so a pad follows it, and eight
// bytes of data, so none does. With the two around the IPTC resource, an edit has to step over
// both kinds of pad.
const std::string kAfter = Resource(0x040B, "http://x", "ab");

// The layout spelled out once byte by byte, so that the helpers above are checked too: the pad
// byte goes when the data grows to an even size and comes when it shrinks to an odd one.
TEST(AnIptcEdit, writesTheLayoutByteForByte) {
  // The literals are split where a letter such as "a" follows an escape, because a hex escape
  // takes in every hex digit after it: "\x02ab" would be read as a single character. The data size
  // of 7 is a five-byte dataset header and the two bytes of the value.
  const std::string odd = Bytes(
      "Photoshop 3.0\0"
      "8BIM\x04\x04"      // signature, IPTC-NAA
      "\x00\x00"          // empty name, padded to two bytes
      "\x00\x00\x00\x07"  // data size 7
      "\x1C\x02\x78"      // marker, 2:120 caption
      "\x00\x02"
      "ab"    // length 2, value
      "\x00"  // pad to even
      "8BIM\x04\x0B"
      "\x01N"             // name "N", even already
      "\x00\x00\x00\x01"  // data size 1
      "x\x00");           // data, pad
  // One more value byte makes the data 8 and the pad goes, so the second resource starts at the
  // same offset in both payloads and their total sizes are equal. Only the two lengths and the
  // byte after "ab" differ.
  const std::string even = Bytes(
      "Photoshop 3.0\0"
      "8BIM\x04\x04"
      "\x00\x00"
      "\x00\x00\x00\x08"  // data size 8, no pad
      "\x1C\x02\x78"
      "\x00\x03"
      "abc"
      "8BIM\x04\x0B"
      "\x01N"
      "\x00\x00\x00\x01"
      "x\x00");
  struct Row {
    const char* name;
    const std::string& from;
    const char* value;
    const std::string& to;
  };
  // Each payload is the other's expected result, so one pair checks both that the pad is dropped
  // and that it is added.
  const Row rows[] = {{"odd to even", odd, "abc", even}, {"even to odd", even, "ab", odd}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const IptcChange changes[] = {Set(2, 120, row.value)};
    std::string out;
    const IptcEdit edit = EditPhotoshopIptc(row.from, changes, out);
    ASSERT_TRUE(edit.ok) << edit.reason;
    EXPECT_EQ(edit.count, 1);
    EXPECT_EQ(Hex(out), Hex(row.to));
  }
  // Ties the helpers to the bytes written out by hand. The other tests build both input and
  // expectation with them, so a layout mistake shared by a helper and the editor would go unseen
  // there.
  EXPECT_EQ(odd, Segment({Resource(0x0404, Dataset(2, 120, "ab")), Resource(0x040B, "x", "N")}));
}

TEST(AnIptcEdit, changesOnlyTheDatasetsNamed) {
  // 32768 is 0x8000, the first size that sets the top bit and so cannot be a standard length;
  // 32767, or 0x7FFF, is the last that can.
  const std::string big(32768, 'x');
  const std::string almostBig(32767, 'y');
  struct Row {
    const char* name;
    std::string records;
    std::vector<IptcChange> changes;
    std::string expected;  // empty: the resource goes
    // Datasets changed or removed, not changes asked for: one change that meets three keywords
    // counts 3, and three changes naming one dataset count 1.
    int count;
  };
  // Zeros after the datasets are kept as long as some dataset remains, but do not keep the
  // resource alive once the last one is removed. An extended dataset takes the standard form only
  // when its value really changes; a new value too long for that form gets four length bytes, 80
  // 04 00 00 80 00 for 32768.
  const Row rows[] = {
      {"a value that grows",
       Dataset(2, 80, "Ann") + Dataset(2, 120, "short"),
       {Set(2, 120, "a longer caption")},
       Dataset(2, 80, "Ann") + Dataset(2, 120, "a longer caption"),
       1},
      {"a value that shrinks",
       Dataset(2, 120, "a long caption") + Dataset(2, 25, "k"),
       {Set(2, 120, "c")},
       Dataset(2, 120, "c") + Dataset(2, 25, "k"),
       1},
      {"a dataset removed",
       Dataset(2, 80, "Ann") + Dataset(2, 116, "(c) Ann") + Dataset(2, 120, "cap"),
       {Remove(2, 116)},
       Dataset(2, 80, "Ann") + Dataset(2, 120, "cap"),
       1},
      {"the last dataset removed",
       Dataset(2, 80, "Ann") + Dataset(2, 120, "cap"),
       {Remove(2, 120)},
       Dataset(2, 80, "Ann"),
       1},
      {"every dataset removed", Dataset(2, 80, "Ann"), {Remove(2, 80)}, "", 1},
      {"every dataset removed, zeros after it",
       Dataset(2, 80, "Ann") + std::string(2, '\0'),
       {Remove(2, 80)},
       "",
       1},
      {"every occurrence of a repeated dataset set",
       Dataset(2, 25, "one") + Dataset(2, 80, "Ann") + Dataset(2, 25, "two") +
           Dataset(2, 25, "three"),
       {Set(2, 25, "kw")},
       Dataset(2, 25, "kw") + Dataset(2, 80, "Ann") + Dataset(2, 25, "kw") + Dataset(2, 25, "kw"),
       3},
      {"every occurrence of a repeated dataset removed",
       Dataset(2, 25, "one") + Dataset(2, 80, "Ann") + Dataset(2, 25, "two"),
       {Remove(2, 25)},
       Dataset(2, 80, "Ann"),
       2},
      {"an absent dataset is not added",
       Dataset(2, 120, "cap"),
       {Set(2, 80, "Ann"), Remove(2, 116)},
       Dataset(2, 120, "cap"),
       0},
      {"the record tells datasets apart",
       Dataset(1, 90, "\x1B%G") + Dataset(2, 90, "Town"),
       {Set(2, 90, "City")},
       Dataset(1, 90, "\x1B%G") + Dataset(2, 90, "City"),
       1},
      {"a value already there is not counted",
       Dataset(2, 80, "Ann") + Dataset(2, 120, "cap"),
       {Set(2, 80, "Ann"), Set(2, 120, "new")},
       Dataset(2, 80, "Ann") + Dataset(2, 120, "new"),
       1},
      {"several datasets at once",
       Dataset(2, 80, "Ann") + Dataset(2, 25, "kw") + Dataset(2, 120, "cap"),
       {Set(2, 120, "caption"), Remove(2, 25), Set(2, 80, "Bo")},
       Dataset(2, 80, "Bo") + Dataset(2, 120, "caption"),
       3},
      {"the last change naming a dataset counts",
       Dataset(2, 120, "cap"),
       {Set(2, 120, "first"), Remove(2, 120), Set(2, 120, "last")},
       Dataset(2, 120, "last"),
       1},
      {"untouched extended datasets keep their form",
       ExtendedDataset(2, 120, "cap", 4) + Dataset(2, 80, "Ann") + ExtendedDataset(2, 25, "kw", 1),
       {Set(2, 80, "Bo")},
       ExtendedDataset(2, 120, "cap", 4) + Dataset(2, 80, "Bo") + ExtendedDataset(2, 25, "kw", 1),
       1},
      {"a changed extended dataset takes the standard form",
       ExtendedDataset(2, 120, "old", 4),
       {Set(2, 120, "new")},
       Dataset(2, 120, "new"),
       1},
      {"an extended dataset already holding the value stays extended",
       ExtendedDataset(2, 120, "cap", 2),
       {Set(2, 120, "cap")},
       ExtendedDataset(2, 120, "cap", 2),
       0},
      {"32767 bytes keep the standard length",
       Dataset(2, 120, "cap"),
       {Set(2, 120, almostBig)},
       Dataset(2, 120, almostBig),
       1},
      {"32768 bytes take an extended length",
       Dataset(2, 120, "cap"),
       {Set(2, 120, big)},
       ExtendedDataset(2, 120, big, 4),
       1},
      {"zeros after the last dataset stay",
       Dataset(2, 120, "a") + std::string(3, '\0'),
       {Set(2, 120, "bb")},
       Dataset(2, 120, "bb") + std::string(3, '\0'),
       1},
      {"zeros after a removed last dataset stay",
       Dataset(2, 80, "Ann") + Dataset(2, 120, "a") + std::string(2, '\0'),
       {Remove(2, 120)},
       Dataset(2, 80, "Ann") + std::string(2, '\0'),
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A successful edit must replace what the output held, not append to it.
    std::string out = "left over";
    const IptcEdit edit = EditPhotoshopIptc(
        Segment({kBefore, Resource(0x0404, row.records), kAfter}), row.changes, out);
    ASSERT_TRUE(edit.ok) << edit.reason;
    EXPECT_EQ(edit.reason, "");
    EXPECT_EQ(edit.count, row.count);
    // When no dataset is left, the whole resource is expected to go, header included, rather than
    // stay with a size of zero.
    EXPECT_EQ(Hex(out), Hex(row.expected.empty()
                                ? Segment({kBefore, kAfter})
                                : Segment({kBefore, Resource(0x0404, row.expected), kAfter})));
    // The neighbours are still there even where the IPTC resource went, so the block as a whole is
    // not empty.
    EXPECT_FALSE(edit.empty);
  }
}

// Whatever surrounds the IPTC resource is copied as it was, in its order.
TEST(AnIptcEdit, keepsEveryOtherResourceByteForByte) {
  struct Row {
    const char* name;
    std::string before;
    std::string iptcName;
    std::string after;
  };
  // The row without a pad byte cuts a 16-byte resource to 15: its data is complete and only the
  // pad is missing. The edit must accept that at the end of the payload, and must not add the
  // missing byte, just as it must not drop zeros found there.
  const Row rows[] = {
      {"alone", "", "", ""},
      {"first of several", "", "", kBefore + kAfter + Resource(0x0FA0, std::string(5, '\xFF'))},
      {"last of several", kAfter + kBefore, "", ""},
      {"between others", kBefore, "", kAfter},
      {"with a name of its own", kBefore, "IPTC", kAfter},
      {"with a name of odd length", "", "abc", kAfter},
      {"beside other applications' signatures",
       Resource(0x03ED, "p", "", "PHUT") + Resource(0x03ED, "dc", "", "DCSR"), "",
       Resource(0x03ED, "ag", "x", "AgHg") + Resource(0x03ED, "mes", "", "MeSa")},
      // A last resource of odd size whose pad byte the writer left out.
      {"before a last resource without its pad byte", kBefore, "",
       Resource(0x040B, "xyz").substr(0, Resource(0x040B, "xyz").size() - 1)},
      {"before zeros after the last resource", "", "", kAfter + std::string(6, '\0')},
  };
  // The data grows from 8 to 18 bytes, so whatever follows the IPTC resource moves and has to be
  // copied from its old offset to a new one.
  const IptcChange changes[] = {Set(2, 120, "a new caption")};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string payload =
        kHeader + row.before + Resource(0x0404, Dataset(2, 120, "cap"), row.iptcName) + row.after;
    std::string out;
    const IptcEdit edit = EditPhotoshopIptc(payload, changes, out);
    ASSERT_TRUE(edit.ok) << edit.reason;
    EXPECT_EQ(edit.count, 1);
    // The name of the IPTC resource belongs to what must stay: its header is kept apart from the
    // size, and only the data is new.
    EXPECT_EQ(Hex(out),
              Hex(kHeader + row.before +
                  Resource(0x0404, Dataset(2, 120, "a new caption"), row.iptcName) + row.after));
  }
}

TEST(AnIptcEdit, givesTheSameBytesWhenNothingChanges) {
  const std::vector<IptcChange> none;
  const std::vector<IptcChange> absent = {Set(2, 80, "Ann"), Remove(2, 116)};
  // The value is already there, but in an extended dataset. Writing it again would give the
  // shorter standard form, so equal bytes show that the dataset was copied.
  const std::vector<IptcChange> same = {Set(2, 120, "cap")};
  // A whole resource here, not just its data as in other tests. The s suffix keeps the two NULs; a
  // plain literal would append nothing.
  const std::string records =
      Resource(0x0404, ExtendedDataset(2, 120, "cap", 4) + Dataset(2, 25, "k") + "\0\0"s);
  struct Row {
    const char* name;
    std::string payload;
    const std::vector<IptcChange>& changes;
  };
  // With nothing to change, nothing is tidied up either: the empty IPTC resource stays, although
  // one emptied by an edit goes, and the stale digest is not recomputed. A header with no
  // resources is a valid payload.
  const Row rows[] = {
      {"a header alone", kHeader, absent},
      {"no IPTC resource", Segment({kBefore, kAfter}), absent},
      {"no changes", Segment({kBefore, records, kAfter}), none},
      {"changes to datasets it lacks", Segment({kBefore, records, kAfter}), absent},
      {"values already there", Segment({kBefore, records, kAfter}), same},
      {"an empty IPTC resource", Segment({Resource(0x0404, "")}), same},
      {"a stale digest", Segment({Resource(0x0425, std::string(16, 'x')), records}), absent},
      {"zeros after the last resource", Segment({records}) + std::string(4, '\0'), absent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The output is filled in even when the count is 0, so a caller can use it without looking at
    // the count first.
    std::string out = "left over";
    const IptcEdit edit = EditPhotoshopIptc(row.payload, row.changes, out);
    ASSERT_TRUE(edit.ok) << edit.reason;
    EXPECT_EQ(edit.count, 0);
    EXPECT_EQ(Hex(out), Hex(row.payload));
  }
}

// The digest covers the resource's data as its size gives it: datasets and trailing zeros, not
// the pad byte.
TEST(AnIptcDigest, followsTheRecordsOnlyWhenItWasCurrent) {
  struct Row {
    const char* name;
    std::string oldRecords;
    std::string newRecords;
    bool current;
    // A digest stored ahead of the records comes before the data it covers, so its new value
    // depends on bytes that are edited further on.
    bool digestFirst;
  };
  const std::string oldRecords = Dataset(2, 120, "old caption");
  const std::string newRecords = Dataset(2, 120, "new");
  // "odds" makes 9 bytes of data and a pad; a digest taken over 10 bytes would not match, and the
  // edit would wrongly treat it as stale. With three zeros the old data is 19 bytes, and the zeros
  // do count.
  const Row rows[] = {
      {"current, after the records", oldRecords, newRecords, true, false},
      {"current, before the records", oldRecords, newRecords, true, true},
      {"current, over records of odd size", Dataset(2, 120, "odds"), newRecords, true, false},
      {"current, over trailing zeros", oldRecords + "\0\0\0"s, newRecords + "\0\0\0"s, true, true},
      {"stale, after the records", oldRecords, newRecords, false, false},
      {"stale, before the records", oldRecords, newRecords, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The stale digest is a real MD5 of something else, so it has the right size and only its
    // value tells it from a current one.
    const std::string oldDigest = row.current ? Md5(row.oldRecords) : Md5("edited elsewhere");
    // A stale digest must come through unchanged. Recomputing it would make it match, and a reader
    // could no longer tell that the records and the digest had parted.
    const std::string newDigest = row.current ? Md5(row.newRecords) : oldDigest;
    // Builds both the input and the expectation, so the two differ in nothing but the records and
    // the digest.
    const auto layout = [&](const std::string& records, const std::string& digest) {
      return row.digestFirst
                 ? Segment({Resource(0x0425, digest), kBefore, Resource(0x0404, records), kAfter})
                 : Segment({kBefore, Resource(0x0404, records), kAfter, Resource(0x0425, digest)});
    };
    const IptcChange changes[] = {Set(2, 120, "new")};
    std::string out;
    const IptcEdit edit = EditPhotoshopIptc(layout(row.oldRecords, oldDigest), changes, out);
    ASSERT_TRUE(edit.ok) << edit.reason;
    EXPECT_EQ(Hex(out), Hex(layout(row.newRecords, newDigest)));
  }
}

// A resource with the digest's ID but not a digest's size is not one.
TEST(AnIptcDigest, ofAnotherSizeIsLeftAlone) {
  const std::string records = Dataset(2, 120, "old");
  // Its first 16 bytes are the correct digest, so code that compared only those would take it for
  // current and rewrite it.
  const std::string longer = Md5(records) + "!";
  const IptcChange changes[] = {Set(2, 120, "new")};
  std::string out;
  ASSERT_TRUE(EditPhotoshopIptc(Segment({Resource(0x0404, records), Resource(0x0425, longer)}),
                                changes, out)
                  .ok);
  EXPECT_EQ(Hex(out),
            Hex(Segment({Resource(0x0404, Dataset(2, 120, "new")), Resource(0x0425, longer)})));
}

// What the caller may take out whole: the APP13 segment, or a TIFF's IPTC-NAA entry.
TEST(AnIptcEdit, tellsABlockLeftWithNothing) {
  const IptcChange changes[] = {Remove(2, 80)};
  struct Row {
    const char* name;
    bool bare;  // records alone, as a TIFF's IPTC-NAA entry holds them
    std::string from;
    bool empty;
  };
  // Empty means that nothing worth keeping is left in the block: another resource or another
  // dataset prevents it, while zeros left behind by the bare records do not.
  const Row rows[] = {
      {"the IPTC resource alone", false, Segment({Resource(0x0404, Dataset(2, 80, "Ann"))}), true},
      {"another resource beside it", false,
       Segment({kBefore, Resource(0x0404, Dataset(2, 80, "Ann"))}), false},
      {"bare records", true, Dataset(2, 80, "Ann"), true},
      {"bare records and zeros", true, Dataset(2, 80, "Ann") + "\0\0"s, true},
      {"bare records with another dataset", true, Dataset(2, 80, "Ann") + Dataset(2, 5, "t"),
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out;
    // The same change goes through either entry point; bare records have neither the header nor a
    // resource around them.
    const IptcEdit edit = row.bare ? EditIptcRecords(row.from, changes, out)
                                   : EditPhotoshopIptc(row.from, changes, out);
    ASSERT_TRUE(edit.ok) << edit.reason;
    EXPECT_EQ(edit.count, 1);
    EXPECT_EQ(edit.empty, row.empty);
  }
}

TEST(AnIptcRead, givesEveryOccurrenceInOrder) {
  // The three 2:25 datasets are spread among others, one in the extended form and one with no
  // value, which still counts as an occurrence. 1:90 and 2:90 share a number, so a lookup by
  // number alone would mix them up.
  const std::string records = Dataset(1, 90, "\x1B%G") + Dataset(2, 25, "one") +
                              ExtendedDataset(2, 25, "two", 4) + Dataset(2, 80, "Ann") +
                              Dataset(2, 25, "") + Dataset(2, 90, "Town") + "\0\0"s;
  const std::string payload = Segment({kBefore, Resource(0x0404, records), kAfter});
  struct Row {
    const char* name;
    std::string payload;
    std::uint8_t record;
    std::uint8_t dataset;
    std::vector<std::string> values;
  };
  const Row rows[] = {
      {"repeated, one extended, one empty", payload, 2, 25, {"one", "two", ""}},
      {"by record as well as dataset", payload, 1, 90, {"\x1B%G"}},
      {"of the other record", payload, 2, 90, {"Town"}},
      {"absent", payload, 2, 120, {}},
      {"without an IPTC resource", Segment({kBefore, kAfter}), 2, 25, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The values found replace the earlier content, also where none are found.
    std::vector<std::string> values = {"left over"};
    const IptcEdit read = ReadPhotoshopIptc(row.payload, row.record, row.dataset, values);
    // A payload without the dataset, or without an IPTC resource, is a successful read of nothing,
    // not a failure.
    ASSERT_TRUE(read.ok) << read.reason;
    EXPECT_EQ(values, row.values);
    EXPECT_EQ(read.count, static_cast<int>(row.values.size()));
  }
}

TEST(DamagedIptcRecords, areRefusedWithoutTouchingTheOutput) {
  const std::string records = Dataset(2, 120, "cap");
  // Each of these resources is followed by kAfter, so that a length running past its resource
  // still lands on bytes of the payload.
  const auto iptcThenMore = [](const std::string& data) {
    return Segment({Resource(0x0404, data), kAfter});
  };
  struct Row {
    const char* name;
    std::string payload;
  };
  // The cuts leave a header that promises more than is there: "abcdef" cut to 8 bytes announces 6
  // and has 3, and "Ann" cut to 7 lacks one. Nine length bytes of FF exceed a 64-bit offset, so
  // adding them up unchecked would wrap. Zeros may follow the datasets, but a 01 after a zero may
  // not. A second IPTC resource is refused even when it is empty or under another signature.
  const Row rows[] = {
      {"empty", ""},
      {"another header", Bytes("Photoshop 2.5\0") + Resource(0x0404, records)},
      {"a header without its NUL", "Photoshop 3.0"},
      {"an unknown signature", Segment({Resource(0x0404, records, "", "8BIX")})},
      {"an unknown signature after the records",
       Segment({Resource(0x0404, records), Resource(0x0404, records, "", "9BIM")})},
      {"a resource header cut short", Segment({kBefore}) + Resource(0x0404, records).substr(0, 9)},
      {"bytes after the last resource", Segment({Resource(0x0404, records)}) + "junk"},
      {"a name running past the segment", kHeader + Bytes("8BIM\x04\x04\x20") + "abcdef"},
      {"a size running past the segment",
       kHeader + Bytes("8BIM\x04\x04\x00\x00") + Be32(100) + records},
      {"a size that would overflow an offset",
       Segment({kBefore}) + Bytes("8BIM\x04\x04\x00\x00\xFF\xFF\xFF\xFF") + records},
      {"two IPTC resources", Segment({Resource(0x0404, records), kAfter, Resource(0x0404, "")})},
      {"two IPTC resources under two signatures",
       Segment({Resource(0x0404, records), Resource(0x0404, records, "", "PHUT")})},
      {"a dataset header cut short", iptcThenMore(Bytes("\x1C\x02\x78\x00"))},
      {"a dataset running past its resource", iptcThenMore(Dataset(2, 120, "abcdef").substr(0, 8))},
      {"a dataset running past its resource by one byte",
       iptcThenMore(records + Dataset(2, 80, "Ann").substr(0, 7))},
      {"an extended length of no bytes", iptcThenMore(Bytes("\x1C\x02\x78\x80\x00") + "abc")},
      {"an extended length cut short", iptcThenMore(Bytes("\x1C\x02\x78\x80\x04\x00\x00"))},
      {"an extended length past its resource",
       iptcThenMore(Bytes("\x1C\x02\x78\x80\x04\x00\x00\x00\x09") + "abc")},
      {"an extended length past any offset",
       iptcThenMore(Bytes("\x1C\x02\x78\x80\x09") + std::string(9, '\xFF') + "abc")},
      {"a stray byte after the datasets", iptcThenMore(records + "\0\x01"s)},
      {"a dataset not led by its marker",
       iptcThenMore(records + "\x1D" + Dataset(2, 80, "Ann").substr(1))},
  };
  const IptcChange changes[] = {Set(2, 120, "new"), Remove(2, 80)};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A refusal leaves the caller's output as it was, whereas a success overwrites it even when
    // nothing changed.
    std::string out = "left over";
    const IptcEdit edit = EditPhotoshopIptc(row.payload, changes, out);
    EXPECT_FALSE(edit.ok);
    EXPECT_EQ(edit.count, 0);
    EXPECT_TRUE(edit.reason.starts_with("the IPTC records are damaged: ")) << edit.reason;
    EXPECT_EQ(out, "left over");
    std::vector<std::string> values;
    // Reading holds to the same rules as editing, so a payload the edit refuses gives no values
    // either.
    EXPECT_FALSE(ReadPhotoshopIptc(row.payload, 2, 120, values).ok);
    EXPECT_TRUE(values.empty());
  }
}

// Every cut and every byte set to a telling value: each result is either refused or a payload
// that reads back with the new value wherever the dataset is. Under the sanitizers this also
// shows any read past the input.
TEST(DamagedIptcRecords, neverLeadToAnEditThatReadsBackWrong) {
  // One dataset to set, one to remove, and two that are to stay, one of them extended, with a zero
  // after them, so that the damage below reaches each kind of length and the trailing zeros.
  const std::string records = Dataset(1, 90, "\x1B%G") + Dataset(2, 120, "cap") +
                              ExtendedDataset(2, 25, "kw", 2) + Dataset(2, 80, "Ann") + "\0"s;
  const std::string payload =
      Segment({kBefore, Resource(0x0425, Md5(records)), Resource(0x0404, records, "I"), kAfter});
  const IptcChange changes[] = {Set(2, 120, "a longer caption"), Remove(2, 80)};
  const auto check = [&](const std::string& input) {
    std::string out;
    // Either outcome is allowed for damaged input, and the test does not say which it should be;
    // only an accepted edit is checked further.
    if (!EditPhotoshopIptc(input, changes, out).ok) {
      return;
    }
    std::vector<std::string> values;
    ASSERT_TRUE(ReadPhotoshopIptc(out, 2, 120, values).ok);
    // There may be no values at all: a changed byte can turn 2:120 into another dataset, and a cut
    // right after the header leaves no resource. Whatever is still found as 2:120 must hold the
    // new text.
    for (const std::string& value : values) {
      EXPECT_EQ(value, "a longer caption");
    }
    // The removal is checked the same way: no 2:80 may be left in an accepted result.
    ASSERT_TRUE(ReadPhotoshopIptc(out, 2, 80, values).ok);
    EXPECT_TRUE(values.empty());
  };
  // The last size is the whole payload, so the undamaged input goes through the check as well.
  for (std::size_t size = 0; size <= payload.size(); ++size) {
    SCOPED_TRACE("cut to " + std::to_string(size));
    check(payload.substr(0, size));
  }
  for (std::size_t at = 0; at < payload.size(); ++at) {
    // 7F and 80 lie on either side of the top bit that separates a standard length from an
    // extended one, and 1C is the dataset marker. Where char is signed, the trace shows 80 as -128
    // and FF as -1.
    for (const char value : {'\x00', '\x01', '\x1C', '\x7F', '\x80', '\xFF'}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(value));
      // A fresh copy each time, so that one byte at most differs from the valid payload.
      std::string input = payload;
      input[at] = value;
      check(input);
    }
  }
}

// exiftool as a reader of its own: the edited records and the digest it recomputes.
class IptcRecordsUnderExiftool : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so Read can rely on exiftool being there.
  void SetUp() override {
    if (!support::HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
  }

  // The payload as the one APP13 segment of a small JPEG, read back by exiftool.
  QJsonObject Read(const std::string& payload) {
    // Encoded once and shared by later calls; only the inserted segment differs between the files.
    static const QByteArray jpeg = support::Encode(support::Pattern(16, 16), "jpeg", 90);
    QByteArray file = jpeg.left(2);  // SOI
    file += "\xFF\xED";
    // A JPEG segment's length counts its own two bytes but not the marker, hence the + 2. The
    // payload may therefore be 65533 bytes at most.
    file += QByteArray::fromStdString(Be16(payload.size() + 2));
    file += QByteArray::fromStdString(payload);
    file += jpeg.mid(2);
    const QString path = dir_.filePath("iptc.jpg");
    support::WriteFile(path, file);
    QProcess process;
    // IPTCDigest is the digest stored in the file and CurrentIPTCDigest the one exiftool computes
    // from the records, so comparing them tells whether the stored one is current.
    process.start("exiftool", {"-j", "-IPTC:all", "-IPTCDigest", "-CurrentIPTCDigest", "-URL",
                               "-Warning", path});
    if (!process.waitForFinished(30000)) {
      // A fatal assertion cannot be used in a function that returns a value, so the failure is
      // recorded and an empty object handed back.
      ADD_FAILURE() << "exiftool did not finish";
      return {};
    }
    // The output is an array with one object per file. If it cannot be parsed the array is empty,
    // and so is the object returned.
    const QJsonArray files = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    return files.isEmpty() ? QJsonObject() : files.first().toObject();
  }

  QTemporaryDir dir_;
};

TEST_F(IptcRecordsUnderExiftool, readsTheEditAndJudgesTheDigestAsBefore) {
  const std::string records = Dataset(1, 90, "\x1B%G")           // UTF-8
                              + Dataset(2, 80, "Ann Author")     // By-line
                              + Dataset(2, 25, "alpha")          // Keywords
                              + Dataset(2, 25, "beta")           //
                              + Dataset(2, 116, "(c) Ann")       // CopyrightNotice
                              + Dataset(2, 120, "old caption");  // Caption-Abstract
  // The accented letter is given as its two UTF-8 bytes, which exiftool decodes as such because
  // 1:90 in the records declares UTF-8. That dataset must therefore survive the edit. The keyword
  // change meets two datasets.
  const IptcChange changes[] = {Set(2, 120, "a new, longer caption \xC3\xA9"), Remove(2, 116),
                                Set(2, 25, "gamma")};
  for (const bool current : {true, false}) {
    SCOPED_TRACE(current ? "digest current" : "digest stale");
    const std::string digest = current ? Md5(records) : Md5("edited elsewhere");
    const std::string payload = Segment({Resource(0x040B, "https://example.org/a"),
                                         Resource(0x0404, records), Resource(0x0425, digest)});
    const QJsonObject before = Read(payload);
    // Needed before the comparison: two absent keys would compare equal and pass for a current
    // digest.
    ASSERT_TRUE(before.contains("IPTCDigest") && before.contains("CurrentIPTCDigest"));
    ASSERT_EQ(before["IPTCDigest"] == before["CurrentIPTCDigest"], current);

    std::string out;
    const IptcEdit edit = EditPhotoshopIptc(payload, changes, out);
    ASSERT_TRUE(edit.ok) << edit.reason;
    const QJsonObject after = Read(out);
    // The stale digest's warning, and no other.
    EXPECT_EQ(after["Warning"], before["Warning"]) << after["Warning"].toString().toStdString();
    EXPECT_EQ(after["By-line"].toString(), "Ann Author");
    EXPECT_EQ(after["Keywords"].toArray(), (QJsonArray{"gamma", "gamma"}));
    EXPECT_FALSE(after.contains("CopyrightNotice"));
    EXPECT_EQ(after["Caption-Abstract"].toString(), QString::fromUtf8("a new, longer caption é"));
    EXPECT_EQ(after["URL"].toString(), "https://example.org/a");
    // The records have changed, so the digest computed from them must differ; otherwise the next
    // expectation could hold without an edit.
    EXPECT_NE(after["CurrentIPTCDigest"], before["CurrentIPTCDigest"]);
    EXPECT_EQ(after["IPTCDigest"] == after["CurrentIPTCDigest"], current);
    if (!current) {
      // exiftool prints the digest in hex, so the raw bytes are converted. That the two digests
      // still differ would not be enough: the stale one must be the very same.
      EXPECT_EQ(after["IPTCDigest"].toString().toStdString(), Hex(digest));
    }
  }
}

}  // namespace
