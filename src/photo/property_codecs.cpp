// SPDX-License-Identifier: GPL-2.0-or-later
#include "photo/property_codecs.h"

#include <cassert>
#include <cstring>
#include <vector>

namespace {

// Converts a photo property's stored bytes into the text of an edit field, and an edited text back
// into an item that owns its bytes. The property's type picks the route: ASCII goes through the
// given code page, RATIONAL through a pair of little-endian 32-bit numbers. An empty optional
// means there is nothing to show or store, while a denominator that is no integer throws
// EConvertError with a message to display.
constexpr char16_t kInvalidIntegerFormat[] = u"'%s' は有効な整数値ではありません";

std::u16string InvalidIntegerMessage(std::u16string_view text) {
  std::u16string message(kInvalidIntegerFormat);
  // The format must keep its "%s": without it find returns npos and replace throws
  // std::out_of_range.
  message.replace(message.find(u"%s"), 2, text);
  return message;
}

// Built byte by byte, so neither the machine's byte order nor the address's alignment matters.
std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void AppendLittleEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Text written on a Japanese system elsewhere arrives as CP932 even where the locale is UTF-8;
// shown as UTF-8 it would be all replacement characters.
std::u16string DecodeAsciiValue(std::string_view bytes, const platform::CodePage& codePage) {
  // Bytes valid as UTF-8 are never read as CP932, and bytes valid in neither stay with `codePage`.
  if (platform::IsUtf8(codePage) && !platform::IsValidInCodePage(bytes, codePage) &&
      platform::IsValidInCodePage(bytes, platform::kCodePage932)) {
    return platform::DecodeFromCodePage(bytes, platform::kCodePage932);
  }
  return platform::DecodeFromCodePage(bytes, codePage);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  return -1;
}

bool IsBlankUnit(char16_t c) {
  // This covers NUL, tab and line breaks, but not the ideographic space U+3000.
  return c <= 32;
}

}  // namespace

// The base class is initialized before the member, so the message is converted before it is moved
// from.
EConvertError::EConvertError(std::u16string message)
    : std::runtime_error(platform::ToUtf8(message)), message_(std::move(message)) {}

std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && IsBlankUnit(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlankUnit(text.back()))
    text.remove_suffix(1);
  return text;
}

std::int32_t ReadInteger(std::u16string_view text) {
  // `rest` is consumed while `text` stays whole, so errors quote the entire input.
  std::u16string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == u'+' || rest.front() == u'-')) {
    negative = rest.front() == u'-';
    rest.remove_prefix(1);
  }
  std::size_t prefix = 0;
  if (rest.starts_with(u"0x") || rest.starts_with(u"0X")) {
    prefix = 2;
  } else if (rest.starts_with(u"$") || rest.starts_with(u"x") || rest.starts_with(u"X")) {
    prefix = 1;
  }
  const bool hex = prefix > 0;
  rest.remove_prefix(prefix);
  // Catches an empty text and a lone sign or prefix, such as "-" or "$".
  if (rest.empty()) {
    throw EConvertError(InvalidIntegerMessage(text));
  }
  // Accumulated in 64 bits: every accepted value fits, so overflow is found by comparison.
  const std::uint64_t limit = hex ? 0xFFFFFFFFu : (negative ? 2147483648u : 2147483647u);
  std::uint64_t value = 0;
  for (char16_t c : rest) {
    const int digit = hex ? HexDigit(c) : (c >= u'0' && c <= u'9' ? c - u'0' : -1);
    if (digit < 0) {
      throw EConvertError(InvalidIntegerMessage(text));
    }
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    if (value > limit) {
      throw EConvertError(InvalidIntegerMessage(text));
    }
  }
  // "-2147483648" keeps the pattern 80000000 when negated, which is the lowest signed value.
  // "$FFFFFFFF" becomes -1, and "-$10" becomes -16.
  std::uint32_t pattern = static_cast<std::uint32_t>(value);
  if (negative) {
    pattern = 0u - pattern;  // modulo 2^32
  }
  return static_cast<std::int32_t>(pattern);
}

std::optional<std::u16string> PropertyItemToFieldText(const PhotoProperty& property,
                                                      const PropertyItem* item,
                                                      const platform::CodePage& codePage) {
  // The type is checked first because it decides how the bytes are read.
  if (item == nullptr || item->type != property.type) {
    return std::nullopt;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(item->value);
  // A null value counts as empty whatever length it claims: ASCII then gives an empty text,
  // RATIONAL none.
  const std::size_t length = bytes == nullptr ? 0 : item->length;
  if (item->type == PropertyTagTypeASCII) {
    // Without a NUL within `length` the text ends with the last byte: the bytes are still the
    // camera's text, and showing them lets the user see and correct it.
    const void* nul = length == 0 ? nullptr : std::memchr(bytes, 0, length);
    const std::size_t count =
        nul == nullptr ? length
                       : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes);
    return DecodeAsciiValue(std::string_view(reinterpret_cast<const char*>(bytes), count),
                            codePage);
  }
  // RATIONAL: a value too short for one pair is malformed; no text rather than a made-up number.
  if (length < 8) {
    return std::nullopt;
  }
  const std::uint32_t numerator = ReadLittleEndian32(bytes);
  const std::uint32_t denominator = ReadLittleEndian32(bytes + 4);
  return platform::FromUtf8(std::to_string(numerator) + " / " + std::to_string(denominator));
}

std::optional<OwnedPropertyItem> FieldTextToPropertyItem(const PhotoProperty& property,
                                                         std::u16string_view text,
                                                         const platform::CodePage& codePage) {
  if (TrimBlanks(text).empty()) {
    return std::nullopt;
  }
  if (property.type == PropertyTagTypeASCII) {
    // The text is encoded untrimmed, so blanks around it are stored too.
    const std::string encoded = platform::EncodeToCodePage(text, codePage);
    std::vector<std::uint8_t> value(encoded.begin(), encoded.end());
    // The closing NUL counts toward the item's length: "ABC" takes four bytes when encoded as
    // ASCII.
    value.push_back(0);
    return OwnedPropertyItem(property.tag, PropertyTagTypeASCII, std::move(value));
  }
  assert(property.type == PropertyTagTypeRational);
  const std::size_t slash = text.find(u'/');
  // Only what follows the first slash is read, or the whole text without one: "1 / 250" and "250"
  // both store 1 and 250. A second slash stays in the text and makes ReadInteger throw.
  const std::u16string_view denominatorText =
      TrimBlanks(slash == std::u16string_view::npos ? text : text.substr(slash + 1));
  // The cast restores the unsigned pattern, so "$FFFFFFFF" is stored as 4294967295.
  const std::uint32_t denominator = static_cast<std::uint32_t>(ReadInteger(denominatorText));
  std::vector<std::uint8_t> value;
  AppendLittleEndian32(value, 1);
  AppendLittleEndian32(value, denominator);
  return OwnedPropertyItem(property.tag, PropertyTagTypeRational, std::move(value));
}
