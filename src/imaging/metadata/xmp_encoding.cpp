// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/xmp_encoding.h"

#include <cstdint>

#include "imaging/metadata/xmp_text.h"

namespace imaging::metadata {
namespace {

// Converts an XMP packet between its own UTF-16 or UTF-32 and UTF-8, so that its text can be
// edited as UTF-8 and stored again as it was encoded. The encoding is told from at most the first
// four bytes; decoding and encoding then walk the text one code unit or character at a time and
// stop at the first bad one. A byte-order mark is not stripped: it decodes to U+FEFF at the front
// of the text and encodes back from there, so an edit must leave it in place for the mark to
// survive.
bool BigEndian(XmpEncoding encoding) {
  return encoding == XmpEncoding::Utf16Be || encoding == XmpEncoding::Utf32Be;
}

// Builds the value from its most significant byte down, so little-endian input is read from its
// last byte back: 3C 00 gives 0x00, then 0x3C, hence 0x003C. The caller must make sure that `unit`
// bytes stand at `at`; nothing is checked here.
std::uint32_t UnitAt(std::string_view bytes, std::size_t at, std::size_t unit, bool bigEndian) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < unit; ++k) {
    const auto byte = static_cast<unsigned char>(bytes[at + (bigEndian ? k : unit - 1 - k)]);
    value = (value << 8) | byte;
  }
  return value;
}

void AppendUnit(std::uint32_t value, std::size_t unit, bool bigEndian, std::string& out) {
  for (std::size_t k = 0; k < unit; ++k) {
    const std::size_t shift = 8 * (bigEndian ? unit - 1 - k : k);
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

bool IsSurrogate(std::uint32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

}  // namespace

XmpEncoding DetectXmpEncoding(std::string_view bytes) {
  const auto byte = [&](std::size_t i) {
    // 0x100 is no byte value, so a position past the end fails each test below, those for zero
    // included. The two bytes 3C 00 are thus UTF-16LE and not UTF-32LE.
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100U;
  };
  // UTF-32LE's mark starts as UTF-16LE's does, so the four-byte forms are looked at first.
  if (byte(0) == 0x00 && byte(1) == 0x00 && byte(2) == 0xFE && byte(3) == 0xFF) {
    return XmpEncoding::Utf32Be;
  }
  if (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0x00 && byte(3) == 0x00) {
    return XmpEncoding::Utf32Le;
  }
  if (byte(0) == 0xFE && byte(1) == 0xFF) {
    return XmpEncoding::Utf16Be;
  }
  if (byte(0) == 0xFF && byte(1) == 0xFE) {
    return XmpEncoding::Utf16Le;
  }
  // A first character in ASCII, which every packet starts with, shows where its zero bytes lie.
  const auto ascii = [](unsigned value) { return value >= 0x01 && value < 0x80; };
  if (byte(0) == 0 && byte(1) == 0 && byte(2) == 0 && ascii(byte(3))) {
    return XmpEncoding::Utf32Be;
  }
  // Must come before the UTF-16LE test, which 3C 00 00 00 would pass as well.
  if (ascii(byte(0)) && byte(1) == 0 && byte(2) == 0 && byte(3) == 0) {
    return XmpEncoding::Utf32Le;
  }
  if (byte(0) == 0 && ascii(byte(1))) {
    return XmpEncoding::Utf16Be;
  }
  if (ascii(byte(0)) && byte(1) == 0) {
    return XmpEncoding::Utf16Le;
  }
  return XmpEncoding::Utf8;
}

std::string_view XmpEncodingName(XmpEncoding encoding) {
  switch (encoding) {
    case XmpEncoding::Utf8:
      return "UTF-8";
    case XmpEncoding::Utf16Be:
      return "UTF-16BE";
    case XmpEncoding::Utf16Le:
      return "UTF-16LE";
    case XmpEncoding::Utf32Be:
      return "UTF-32BE";
    case XmpEncoding::Utf32Le:
      return "UTF-32LE";
  }
  return "UTF-8";
}

std::size_t XmpCodeUnit(XmpEncoding encoding) {
  switch (encoding) {
    case XmpEncoding::Utf8:
      return 1;
    case XmpEncoding::Utf16Be:
    case XmpEncoding::Utf16Le:
      return 2;
    case XmpEncoding::Utf32Be:
    case XmpEncoding::Utf32Le:
      return 4;
  }
  return 1;
}

std::optional<std::string> DecodeXmp(std::string_view bytes, XmpEncoding encoding,
                                     std::string& reason) {
  const std::size_t unit = XmpCodeUnit(encoding);
  const std::string what = "the " + std::string(XmpEncodingName(encoding)) + " XMP packet ";
  // UTF-8 is handed back unchecked; bad bytes in it are not reported here.
  if (unit == 1) {
    return std::string(bytes);
  }
  if (bytes.size() % unit != 0) {
    reason = what + "is " + std::to_string(bytes.size()) + " bytes long, no whole number of " +
             std::to_string(unit) + "-byte code units";
    return std::nullopt;
  }
  const bool bigEndian = BigEndian(encoding);
  std::string out;
  out.reserve(bytes.size() / unit);
  for (std::size_t at = 0; at < bytes.size(); at += unit) {
    std::uint32_t c = UnitAt(bytes, at, unit, bigEndian);
    // A high surrogate takes the next unit with it if that is a low one: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. The length is a whole number of units, so `at + 2` being
    // inside means both its bytes are.
    if (unit == 2 && c >= 0xD800 && c <= 0xDBFF && at + 2 < bytes.size()) {
      const std::uint32_t low = UnitAt(bytes, at + 2, unit, bigEndian);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        AppendUtf8(c, out);
        // Steps over the low surrogate; the loop's own step covers the high one.
        at += 2;
        continue;
      }
    }
    // Reached by a high surrogate with no low one after it, a low one on its own, and any
    // surrogate in UTF-32, where pairs are not allowed.
    if (IsSurrogate(c)) {
      reason = what + "holds an unpaired surrogate at byte " + std::to_string(at);
      return std::nullopt;
    }
    // Only a four-byte unit can hold such a value.
    if (c > 0x10FFFF) {
      reason = what + "holds a code point past U+10FFFF at byte " + std::to_string(at);
      return std::nullopt;
    }
    AppendUtf8(c, out);
  }
  return out;
}

std::optional<std::string> EncodeXmp(std::string_view utf8, XmpEncoding encoding,
                                     std::string& reason) {
  const std::size_t unit = XmpCodeUnit(encoding);
  const bool bigEndian = BigEndian(encoding);
  std::string out;
  out.reserve(utf8.size() * unit);
  for (std::size_t at = 0; at < utf8.size();) {
    const auto character = Utf8At(utf8, at);
    if (!character) {
      reason = "the XMP text is not UTF-8 at byte " + std::to_string(at);
      return std::nullopt;
    }
    const auto [c, length] = *character;
    // The bytes are copied as they stand, but only after Utf8At has accepted them, so UTF-8 output
    // is validated too.
    if (unit == 1) {
      out.append(utf8.substr(at, length));
    } else if (unit == 2 && c >= 0x10000) {
      // The reverse of the pairing in DecodeXmp: 0x1F600 less 0x10000 is 0xF600, whose upper bits
      // 0x3D give D83D and whose low ten bits 0x200 give DE00.
      AppendUnit(0xD800 + ((c - 0x10000) >> 10), unit, bigEndian, out);
      AppendUnit(0xDC00 + ((c - 0x10000) & 0x3FF), unit, bigEndian, out);
    } else {
      AppendUnit(c, unit, bigEndian, out);
    }
    at += length;
  }
  return out;
}

std::optional<std::string> XmpAsUtf8(std::string_view packet) {
  const XmpEncoding encoding = DetectXmpEncoding(packet);
  if (encoding == XmpEncoding::Utf8) {
    return std::nullopt;
  }
  // Filled by DecodeXmp but dropped: the caller learns only that there is no converted text.
  std::string reason;
  return DecodeXmp(packet, encoding, reason);
}

bool EditXmpInItsEncoding(std::string& packet, std::optional<std::size_t> size,
                          const std::function<bool(std::string& utf8)>& edit, std::string& reason) {
  const XmpEncoding encoding = DetectXmpEncoding(packet);
  if (encoding == XmpEncoding::Utf8) {
    if (!edit(packet)) {
      return false;
    }
    // The result is not looked at: a packet whose padding cannot take up the difference keeps its
    // new size, and the edit still succeeds.
    if (size) {
      RepadXmpPacket(packet, *size);
    }
    return true;
  }
  std::optional<std::string> text = DecodeXmp(packet, encoding, reason);
  if (!text) {
    return false;
  }
  // From here on the work is done on copies, and `packet` is assigned only at the end, so a
  // failure on the way leaves it whole.
  const std::string before = *text;
  if (!edit(*text)) {
    return false;
  }
  if (*text == before) {
    return true;  // nothing changed: not a byte of the packet is touched
  }
  std::optional<std::string> encoded = EncodeXmp(*text, encoding, reason);
  if (!encoded) {
    return false;
  }
  // The padding is ASCII white space, one code unit a character in every encoding, so the
  // UTF-8 text is repadded by the number of units the encoded packet is off by.
  const std::size_t unit = XmpCodeUnit(encoding);
  // A size that is no whole number of units cannot be reached, so no repadding is tried for it.
  if (size && encoded->size() != *size && *size % unit == 0) {
    const auto units = [&](std::size_t bytes) { return static_cast<std::int64_t>(bytes / unit); };
    // With UTF-16, a wanted size of 2000 bytes, 2020 encoded and 1015 bytes of UTF-8 text, the
    // target is 1015 + 1000 - 1010 = 1005: ten spaces fewer, which are 20 bytes once encoded.
    // Signed, since a large cut could take it below zero.
    const std::int64_t target =
        static_cast<std::int64_t>(text->size()) + units(*size) - units(encoded->size());
    // If the padding cannot be changed by that much, the first encoding is kept at the size it
    // has.
    if (target > 0 && RepadXmpPacket(*text, static_cast<std::size_t>(target))) {
      encoded = EncodeXmp(*text, encoding, reason);
      if (!encoded) {
        return false;
      }
    }
  }
  packet = std::move(*encoded);
  return true;
}

}  // namespace imaging::metadata
