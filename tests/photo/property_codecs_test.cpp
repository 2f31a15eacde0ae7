// SPDX-License-Identifier: GPL-2.0-or-later
#include "photo/property_codecs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using platform::kCodePage932;
using platform::kCodePageUtf8;

// These references pick table entries by position, so reordering kPhotoProperties would silently
// change which property the rows use. The ThePropertyTable test pins that order.
const PhotoProperty& kMake = kPhotoProperties[0];
const PhotoProperty& kDateTimeOriginal = kPhotoProperties[2];
const PhotoProperty& kExposureTime = kPhotoProperties[3];

// Takes a view so that rows can hold NULs: Bytes({"X\0", 2}) gives two bytes, while a bare literal
// stops at its first NUL and yields no terminator.
std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Writes each word least significant byte first, so 250 becomes FA 00 00 00. Two words make one
// numerator and denominator pair of 8 bytes.
std::vector<std::uint8_t> Rationals(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t word : words) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return bytes;
}

std::string Utf8(const std::optional<std::u16string>& text) {
  return text ? platform::ToUtf8(*text) : "<none>";
}

// The expected arrays are indexed up to the table's own size, so they must gain an entry whenever
// the table does.
TEST(ThePropertyTable, holdsTheFourPropertiesInOrder) {
  const std::uint32_t tags[] = {271, 272, 36867, 33434};
  const std::uint16_t types[] = {2, 2, 2, 5};
  for (std::size_t i = 0; i < kPhotoProperties.size(); ++i) {
    EXPECT_EQ(kPhotoProperties[i].tag, tags[i]);
    EXPECT_EQ(kPhotoProperties[i].type, types[i]);
  }
}

// The property says what the field expects and type says what the item claims; keeping them apart
// lets a row describe a mismatch.
struct DecodeRow {
  const char* name;
  const PhotoProperty* property;
  std::uint16_t type;
  std::vector<std::uint8_t> value;
  std::optional<std::uint32_t> lengthOverride;  // a length other than the value's size
  // No value means that the item gives no text at all; u"" means that it was read and is empty.
  std::optional<std::u16string> text;
  platform::CodePage codePage = kCodePage932;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on failure instead
// of a dump of its bytes.
void PrintTo(const DecodeRow& row, std::ostream* out) {
  *out << row.name;
}

class DecodingAnItem : public testing::TestWithParam<DecodeRow> {};

TEST_P(DecodingAnItem, givesTheFieldText) {
  const DecodeRow& row = GetParam();
  // GetParam() returns a const row, so the bytes are copied. The item only points into this
  // vector, which has to outlive the call below.
  std::vector<std::uint8_t> value = row.value;
  // An override makes the length disagree with the bytes, as in 3 for "ABCDEF". An empty value
  // becomes an explicit null pointer, because data() of an empty vector may or may not be null.
  PropertyItem item{row.property->tag,
                    row.lengthOverride.value_or(static_cast<std::uint32_t>(value.size())), row.type,
                    value.empty() ? nullptr : value.data()};
  EXPECT_EQ(Utf8(PropertyItemToFieldText(*row.property, &item, row.codePage)), Utf8(row.text));
}

// ASCII text ends at the first NUL or at the item's length, whichever comes first. Under UTF-8,
// bytes that are not valid UTF-8 are expected to be read as 932, and U+FFFD appears only where
// that fails too. A rational needs type 5 and at least 8 bytes, so a length of 7 gives no text;
// its words print unsigned and unreduced, as in "10 / 1250". The row names become test names, so
// they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecodingAnItem,
    testing::Values(
        DecodeRow{"asciiUpToTheFirstNul", &kMake, 2, Bytes({"ABC\0DEF\0", 8}), {}, u"ABC"},
        DecodeRow{"asciiNeverBeyondLength", &kMake, 2, Bytes("ABCDEF"), 3, u"ABC"},
        DecodeRow{"asciiWithoutNulShowsAllBytes", &kMake, 2, Bytes("ABC"), {}, u"ABC"},
        DecodeRow{"asciiOfNoBytes", &kMake, 2, {}, 0, u""},
        DecodeRow{"asciiNullValueWithLength", &kMake, 2, {}, 5, u""},
        DecodeRow{"asciiIn932", &kMake, 2, Bytes({"\x83\x4A\x83\x81\x83\x89\0", 7}), {}, u"カメラ"},
        DecodeRow{"utf8LocaleReadsUtf8",
                  &kMake,
                  2,
                  Bytes({"\xE3\x82\xAB\0", 4}),
                  {},
                  u"カ",
                  kCodePageUtf8},
        DecodeRow{"utf8LocaleReads932Text",
                  &kMake,
                  2,
                  Bytes({"\x83\x4A\x83\x81\x83\x89\0", 7}),
                  {},
                  u"カメラ",
                  kCodePageUtf8},
        DecodeRow{"utf8LocaleReplacesWhatNoCodePageReads",
                  &kMake,
                  2,
                  Bytes({"a\xFF\0", 3}),
                  {},
                  u"a\uFFFD",
                  kCodePageUtf8},
        DecodeRow{"wrongTypeForAscii", &kMake, 5, Rationals({1, 250}), {}, std::nullopt},
        DecodeRow{"exposureTimeStoredAsAscii",
                  &kExposureTime,
                  2,
                  Bytes({"1/250\0", 6}),
                  {},
                  std::nullopt},
        DecodeRow{"rational", &kExposureTime, 5, Rationals({1, 250}), {}, u"1 / 250"},
        DecodeRow{"rationalNotReduced", &kExposureTime, 5, Rationals({10, 1250}), {}, u"10 / 1250"},
        DecodeRow{"rationalOverZero", &kExposureTime, 5, Rationals({1, 0}), {}, u"1 / 0"},
        DecodeRow{"rationalUnsigned",
                  &kExposureTime,
                  5,
                  Rationals({0, 0xFFFFFFFF}),
                  {},
                  u"0 / 4294967295"},
        DecodeRow{
            "rationalFirstPairOnly", &kExposureTime, 5, Rationals({1, 60, 1, 30}), {}, u"1 / 60"},
        DecodeRow{"rationalShorterThanAPair", &kExposureTime, 5, Rationals({1, 250}), 7,
                  std::nullopt},
        DecodeRow{"rationalNullValue", &kExposureTime, 5, {}, 8, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodingAnItem, withNoItemGivesNoText) {
  EXPECT_FALSE(PropertyItemToFieldText(kMake, nullptr, kCodePage932));
}

// Id 999 differs from kMake's tag, yet the text is read: matching an item to its property is left
// to the caller.
TEST(DecodingAnItem, looksAtTheTypeNotTheId) {
  std::vector<std::uint8_t> value = Bytes({"X\0", 2});
  PropertyItem item{999, 2, PropertyTagTypeASCII, value.data()};
  EXPECT_EQ(Utf8(PropertyItemToFieldText(kMake, &item, kCodePage932)), "X");
}

struct EncodeRow {
  const char* name;
  const PhotoProperty* property;
  std::u16string text;
  platform::CodePage codePage;
  std::optional<std::vector<std::uint8_t>> value;  // none: blank, no item
};

void PrintTo(const EncodeRow& row, std::ostream* out) {
  *out << row.name;
}

class EncodingAFieldText : public testing::TestWithParam<EncodeRow> {};

// The first assertion must be fatal in effect, since the lines behind it dereference both
// optionals. The length is asserted before memcmp so that the comparison cannot run past the
// item's bytes.
TEST_P(EncodingAFieldText, givesTheItem) {
  const EncodeRow& row = GetParam();
  const auto item = FieldTextToPropertyItem(*row.property, row.text, row.codePage);
  ASSERT_EQ(item.has_value(), row.value.has_value());
  if (!item)
    return;
  EXPECT_EQ(item->item().id, row.property->tag);
  EXPECT_EQ(item->item().type, row.property->type);
  ASSERT_EQ(item->item().length, row.value->size());
  EXPECT_EQ(std::memcmp(item->item().value, row.value->data(), row.value->size()), 0);
}

// Only spaces and control characters count as blank and give no item; U+3000 is text. ASCII values
// keep their blanks and count the NUL, so "  ABC " takes 7 bytes. For an exposure time only the
// part behind the slash, or the bare number, is read and the numerator is written as 1: "25 / 10"
// gives 1 and 10. A negative denominator is stored as its 32-bit pattern, so -5 becomes
// 0xFFFFFFFB.
INSTANTIATE_TEST_SUITE_P(
    Rows, EncodingAFieldText,
    testing::Values(
        EncodeRow{"emptyIsBlank", &kMake, u"", kCodePage932, std::nullopt},
        EncodeRow{"blanksAreBlank", &kMake, u"   ", kCodePage932, std::nullopt},
        EncodeRow{"controlsAreBlank", &kExposureTime, u"\t\r\n \x1F", kCodePage932, std::nullopt},
        EncodeRow{"asciiKeepsItsBlanks", &kMake, u"  ABC ", kCodePage932, Bytes({"  ABC \0", 7})},
        EncodeRow{"katakanaTakeTwoBytesIn932", &kMake, u"カメラマ", kCodePage932,
                  Bytes({"\x83\x4A\x83\x81\x83\x89\x83\x7D\0", 9})},
        EncodeRow{"katakanaInUtf8", &kMake, u"カ", kCodePageUtf8, Bytes({"\xE3\x82\xAB\0", 4})},
        EncodeRow{"ideographicSpaceIsNotBlank", &kMake, u"\u3000", kCodePage932,
                  Bytes({"\x81\x40\0", 3})},
        EncodeRow{"anyDateText", &kDateTimeOriginal, u"yesterday", kCodePage932,
                  Bytes({"yesterday\0", 10})},
        EncodeRow{"unmappableIsQuestionMark", &kMake, u"\u00E9", kCodePage932, Bytes({"?\0", 2})},
        EncodeRow{"exposureSlash", &kExposureTime, u"1/250", kCodePage932, Rationals({1, 250})},
        EncodeRow{"exposureBlanksAroundSlash", &kExposureTime, u"1 / 250", kCodePage932,
                  Rationals({1, 250})},
        EncodeRow{"exposureBareNumber", &kExposureTime, u"250", kCodePage932, Rationals({1, 250})},
        EncodeRow{"exposureNumeratorAlwaysOne", &kExposureTime, u"10/1250", kCodePage932,
                  Rationals({1, 1250})},
        EncodeRow{"exposureNumeratorIgnored", &kExposureTime, u"abc/250", kCodePage932,
                  Rationals({1, 250})},
        EncodeRow{"exposureDecodedTextSavedAgain", &kExposureTime, u"25 / 10", kCodePage932,
                  Rationals({1, 10})},
        EncodeRow{"exposureZero", &kExposureTime, u"0", kCodePage932, Rationals({1, 0})},
        EncodeRow{"exposureNegativeIsAPattern", &kExposureTime, u"-5", kCodePage932,
                  Rationals({1, 0xFFFFFFFB})}),
    [](const auto& info) { return std::string(info.param.name); });

struct IntegerRow {
  std::u16string text;
  std::int32_t value;
};

// Hexadecimal digits fill a 32-bit pattern that is then read as signed: $FFFFFFFF is -1, and a
// minus in front negates that to 1. Leading zeros do not count against the 32 bits. The lowest
// value is spelled -2147483647 - 1 because 2147483648 does not fit in an int.
TEST(ReadingAnInteger, acceptsSignsDecimalAndHexadecimal) {
  const IntegerRow rows[] = {
      {u"250", 250},
      {u"+250", 250},
      {u"-250", -250},
      {u"000250", 250},
      {u"2147483647", 2147483647},
      {u"-2147483648", -2147483647 - 1},
      {u"$FA", 250},
      {u"xfa", 250},
      {u"XFA", 250},
      {u"0x10", 16},
      {u"0X10", 16},
      {u"0x00000000000010", 16},
      {u"$FFFFFFFF", -1},
      {u"$80000000", -2147483647 - 1},
      {u"-$FA", -250},
      {u"-$FFFFFFFF", 1},
      {u"+0x10", 16},
  };
  for (const IntegerRow& row : rows) {
    SCOPED_TRACE(platform::ToUtf8(row.text));
    EXPECT_EQ(ReadInteger(row.text), row.value);
  }
}

// The reader trims nothing itself, so " 250" fails. It also refuses full-width digits, a second
// sign, a prefix without digits and values beyond 32 bits. The message quotes the text exactly as
// passed in.
TEST(ReadingAnInteger, failsWithTheRunTimesMessageNamingTheText) {
  const std::u16string rows[] = {
      u"",      u"+",          u"-",           u"+-5",    u"--5",  u"0.5",
      u"1e3",   u"2147483648", u"-2147483649", u"$",      u"0x",   u"$100000000",
      u"2 5",   u"1,000",      u"２５０",      u"\u3000", u"0x1G", u"2/3",
      u"00x10", u"x-10",       u" 250",        u"abc",
  };
  for (const std::u16string& text : rows) {
    SCOPED_TRACE(platform::ToUtf8(text));
    try {
      ReadInteger(text);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << "read as an integer";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), u"'" + text + u"' は有効な整数値ではありません");
      EXPECT_EQ(std::string(error.what()), platform::ToUtf8(error.Message()));
    }
  }
}

// The field is split at its first slash, so "1/2/3" complains about "2/3". Outer blanks are
// trimmed before the number is read, hence "2x" from " 2x ", but inner ones stay. "1/" is an error
// naming an empty text, unlike a wholly blank field, which gives no item.
TEST(EncodingAnExposureTime, failsOnTheDenominatorTextAlone) {
  const struct {
    std::u16string field;
    std::u16string named;
  } rows[] = {
      {u"1/", u""},       {u"/", u""},        {u"1/2/3", u"2/3"},
      {u"1/0.5", u"0.5"}, {u"1/1e3", u"1e3"}, {u"1/2147483648", u"2147483648"},
      {u"1/2 5", u"2 5"}, {u"1/ 2x ", u"2x"}, {u"\u3000", u"\u3000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::ToUtf8(row.field));
    try {
      FieldTextToPropertyItem(kExposureTime, row.field, kCodePage932);
      ADD_FAILURE() << "made an item";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), u"'" + row.named + u"' は有効な整数値ではありません");
    }
  }
}

// The item holds a pointer into the bytes that its owner stores. A memberwise copy would leave
// that pointer in the source's buffer, so each object must point at its own bytes.
TEST(AnOwnedItem, keepsItsValueValidWhenMovedOrCopied) {
  OwnedPropertyItem original(271, PropertyTagTypeASCII, Bytes({"Canon\0", 6}));
  // The copy has to be taken before the move, which gives up the original's contents.
  OwnedPropertyItem copy = original;
  OwnedPropertyItem moved = std::move(original);
  for (const OwnedPropertyItem* item : {&copy, &moved}) {
    EXPECT_EQ(item->item().value, item->bytes().data());
    EXPECT_STREQ(static_cast<const char*>(item->item().value), "Canon");
  }
}

}  // namespace
