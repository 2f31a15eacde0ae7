// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace {

using platform::kCodePage932;
using platform::kCodePageUtf8;

// Text and the bytes it must turn into. Encoding has no way to report failure in these rows: what
// cannot be encoded becomes a question mark.
struct EncodeRow {
  const char* name;
  std::u16string text;
  platform::CodePage codePage;
  std::string bytes;
};

void PrintTo(const EncodeRow& row, std::ostream* out) {
  *out << row.name;
}

class EncodingToCodePage : public testing::TestWithParam<EncodeRow> {};

TEST_P(EncodingToCodePage, givesTheCodePagesBytes) {
  const EncodeRow& row = GetParam();
  EXPECT_EQ(platform::EncodeToCodePage(row.text, row.codePage), row.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EncodingToCodePage,
    testing::Values(
        EncodeRow{"ascii", u"Canon", kCodePage932, "Canon"},
        EncodeRow{"katakanaIn932", u"カメラ", kCodePage932, "\x83\x4A\x83\x81\x83\x89"},
        EncodeRow{"ideographicSpaceIn932", u"\u3000", kCodePage932, "\x81\x40"},
        EncodeRow{"katakanaInUtf8", u"カ", kCodePageUtf8, "\xE3\x82\xAB"},
        EncodeRow{"unmappableBecomesQuestionMark", u"a\u00E9\U0001F600b", kCodePage932, "a??b"},
        EncodeRow{"loneHighSurrogate", std::u16string(u"a") + char16_t(0xD800) + u"b",
                  kCodePageUtf8, "a?b"},
        EncodeRow{"loneLowSurrogateAtEnd", std::u16string(u"a") + char16_t(0xDC00), kCodePage932,
                  "a?"},
        EncodeRow{"pairedSurrogatesInUtf8", u"\U0001F600", kCodePageUtf8, "\xF0\x9F\x98\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

// The opposite direction. Bytes that do not form a character become U+FFFD, and the rest of the
// text is kept.
struct DecodeRow {
  const char* name;
  std::string bytes;
  platform::CodePage codePage;
  std::u16string text;
};

void PrintTo(const DecodeRow& row, std::ostream* out) {
  *out << row.name;
}

class DecodingFromCodePage : public testing::TestWithParam<DecodeRow> {};

TEST_P(DecodingFromCodePage, givesUtf16) {
  const DecodeRow& row = GetParam();
  EXPECT_EQ(platform::DecodeFromCodePage(row.bytes, row.codePage), row.text);
}

// A sequence cut off at the end gives one U+FFFD however many of its bytes are there: "\xE3\x82"
// gives one, not two. The literal with \xFF is split because the hex escape would otherwise take
// in the following b.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecodingFromCodePage,
    testing::Values(DecodeRow{"katakanaIn932", "\x83\x4A\x83\x81\x83\x89", kCodePage932, u"カメラ"},
                    DecodeRow{"invalidUtf8Byte",
                              "a\xFF"
                              "b",
                              kCodePageUtf8, u"a\uFFFDb"},
                    DecodeRow{"cutOffSequenceAtEnd", "a\xE3\x82", kCodePageUtf8, u"a\uFFFD"},
                    DecodeRow{"cutOffLeadByteIn932", "a\x83", kCodePage932, u"a\uFFFD"},
                    DecodeRow{"emptyValue", "", kCodePage932, u""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ACodePage, tellsValidFromInvalidBytes) {
  EXPECT_TRUE(platform::IsValidInCodePage("\xE3\x82\xAB", kCodePageUtf8));
  // 0x83 can only continue a UTF-8 sequence, not begin one. In code page 932 the same byte leads a
  // two-byte character, so the next check accepts it.
  EXPECT_FALSE(platform::IsValidInCodePage("\x83\x4A", kCodePageUtf8));
  EXPECT_TRUE(platform::IsValidInCodePage("\x83\x4A", kCodePage932));
}

// The comparison must overlook both letter case and the hyphen, since systems spell the name
// either way.
TEST(ACodePage, recognisesUtf8ByEitherSpelling) {
  EXPECT_TRUE(platform::IsUtf8({"utf-8"}));
  EXPECT_TRUE(platform::IsUtf8({"UTF8"}));
  EXPECT_FALSE(platform::IsUtf8(kCodePage932));
}

TEST(TheSystemCodePage, canBeReplacedAndRestored) {
  // The running value is read before the override, because it is what the end of the test must
  // find again.
  const platform::CodePage running = platform::SystemCodePage();
  platform::OverrideSystemCodePage(kCodePage932);
  // An EXPECT rather than an ASSERT: a failure here must not skip the reset below, or the override
  // would stay in force for later tests in the process.
  EXPECT_EQ(platform::SystemCodePage(), kCodePage932);
  // An empty optional lifts the override.
  platform::OverrideSystemCodePage(std::nullopt);
  EXPECT_EQ(platform::SystemCodePage(), running);
}

TEST(TheSystemCodePage, readsTheCLocalesAsciiAsUtf8) {
  // The tests run without adopting the user's locale, so this is the C locale.
  EXPECT_EQ(platform::SystemCodePage(), kCodePageUtf8);
}

}  // namespace

// The bytes of a file name as the system gives them, in whatever encoding, and the text shown for
// them.
struct ShownNameRow {
  const char* name;
  std::string bytes;
  std::u16string shown;
};

void PrintTo(const ShownNameRow& row, std::ostream* out) {
  *out << row.name;
}

class AShownFileName : public testing::TestWithParam<ShownNameRow> {};

TEST_P(AShownFileName, isExactOrEscapedSoThatItNamesOneFileOnOneLine) {
  const ShownNameRow& row = GetParam();
  EXPECT_EQ(platform::ShownFileName(row.bytes), row.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AShownFileName,
    testing::Values(ShownNameRow{"utf8AsItIs", "/写真/café.jpg", u"/写真/café.jpg"},
                    ShownNameRow{"aBackslashAloneStays", "a\\b.jpg", u"a\\b.jpg"},
                    ShownNameRow{"latin1Byte", "/tmp/caf\xE9.jpg", u"/tmp/caf\\xE9.jpg"},
                    ShownNameRow{"backslashDoubledBesideAnEscape", "a\\b\xE9", u"a\\\\b\\xE9"},
                    ShownNameRow{"newlineAndTab", "two\nlines\t.jpg", u"two\\nlines\\t.jpg"},
                    ShownNameRow{"otherControls", std::string("a\x01\x7F", 3) + "b",
                                 u"a\\x01\\x7Fb"},
                    ShownNameRow{"lineSeparator", "a\u2028b", u"a\\u2028b"},
                    ShownNameRow{"c1Control", "a\u0085b", u"a\\u0085b"},
                    ShownNameRow{"sequenceCutAtTheEnd", "a\xE3\x82", u"a\\xE3\\x82"},
                    ShownNameRow{"overlongSlash", "a\xC0\xAF", u"a\\xC0\\xAF"},
                    ShownNameRow{"encodedSurrogate", "a\xED\xA0\x80", u"a\\xED\\xA0\\x80"},
                    ShownNameRow{"empty", "", u""}),
    [](const auto& info) { return std::string(info.param.name); });
