// SPDX-License-Identifier: GPL-2.0-or-later
// UTF-8 read and written a code point at a time, and the characters XML allows, which every byte
// of a packet the editor accepts must encode.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "imaging/metadata/xmp_scan.h"
#include "imaging/metadata/xmp_text.h"

namespace imaging::metadata {

namespace detail {

bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::size_t FirstNonXmlByte(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto character = Utf8At(text, i);
    if (!character || !IsXmlChar(character->first)) {
      return i;
    }
    i += character->second;
  }
  return kNone;
}

}  // namespace detail

std::optional<std::pair<std::uint32_t, std::size_t>> Utf8At(std::string_view text, std::size_t at) {
  // `at` must be inside the text: this byte is read before any length test.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    return std::pair<std::uint32_t, std::size_t>{lead, 1};
  }
  std::size_t length = 0;
  std::uint32_t c = 0;
  std::uint32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07;
    least = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a character.
    return std::nullopt;
  }
  if (text.size() - at < length) {
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    c = (c << 6) | (next & 0x3F);
  }
  // `least` catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair{c, length};
}

void AppendUtf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace imaging::metadata
