// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/code_page.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cerrno>
#include <clocale>
#include <stdexcept>
#include <utility>
#include <vector>

namespace platform {
namespace {

// One iconv descriptor for one conversion; iconv is what glibc offers for code pages.
class Converter {
 public:
  // iconv_open takes the target before the source, and so does this constructor. When it throws,
  // the destructor does not run, so iconv_close never sees the failed handle.
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::invalid_argument("unknown character set: " + from + " -> " + to);
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as it can; returns errno of the stop, or 0 when all input was taken.
  int Convert(const char*& in, std::size_t& inLeft, std::string& out) {
    char buffer[256];
    // iconv moves `in` and `inLeft` itself, so the caller finds them at the sequence that stopped
    // it. E2BIG only means that the 256-byte buffer is full: the next round starts with an empty
    // one.
    while (inLeft > 0) {
      char* outPtr = buffer;
      std::size_t outLeft = sizeof buffer;
      std::size_t rc = iconv(cd_, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
      // Appended before the error check, so that text converted ahead of a bad sequence is kept.
      out.append(buffer, outPtr);
      if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
        return errno;
      }
    }
    return 0;
  }

  // Called without input, iconv writes the bytes that bring a stateful encoding such as
  // ISO-2022-JP back to its initial shift state; UTF-8 needs none.
  void Flush(std::string& out) {
    char buffer[64];
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, outPtr);
  }

  void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

// Takes the low byte first whatever the host's byte order: 42 30 becomes 0x3042. The unsigned
// casts keep bytes from 0x80 up from sign-extending into the other half; an odd last byte is
// dropped.
std::u16string FromUtf16le(const std::string& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return text;
}

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

std::optional<CodePage>& CodePageOverride() {
  static std::optional<CodePage> codePage;
  return codePage;
}

}  // namespace

void AdoptUserLocale() {
  std::setlocale(LC_ALL, "");
}

CodePage SystemCodePage() {
  if (CodePageOverride()) {
    return *CodePageOverride();
  }
  const char* codeset = nl_langinfo(CODESET);
  if (strcasecmp(codeset, "ANSI_X3.4-1968") == 0 || strcasecmp(codeset, "ASCII") == 0) {
    return kCodePageUtf8;
  }
  return CodePage{codeset};
}

void OverrideSystemCodePage(std::optional<CodePage> codePage) {
  CodePageOverride() = std::move(codePage);
}

// Takes either spelling in any letter case, where operator== on CodePage compares names exactly:
// "utf8" passes here but differs from kCodePageUtf8.
bool IsUtf8(const CodePage& codePage) {
  return strcasecmp(codePage.name.c_str(), "UTF-8") == 0 ||
         strcasecmp(codePage.name.c_str(), "UTF8") == 0;
}

// Each EILSEQ costs one byte and one U+FFFD, then decoding resumes: in UTF-8, 41 FF FF 42 gives
// "A", two U+FFFD and "B". A sequence cut off at the end gives one U+FFFD for all its bytes. A
// name that iconv does not know throws std::invalid_argument.
std::u16string DecodeFromCodePage(std::string_view bytes, const CodePage& codePage) {
  Converter converter("UTF-16LE", codePage.name);
  std::string utf16;
  const char* in = bytes.data();
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    int stop = converter.Convert(in, inLeft, utf16);
    if (stop == 0) {
      break;
    }
    utf16 += "\xFD\xFF";  // U+FFFD, little-endian
    if (stop == EINVAL) {
      break;  // a sequence cut off by the end of the value
    }
    ++in;  // EILSEQ: skip the byte that starts the bad sequence
    --inLeft;
    converter.Reset();
  }
  return FromUtf16le(utf16);
}

// Stops at the first error, so a sequence cut off at the end counts as invalid too; empty input is
// valid.
bool IsValidInCodePage(std::string_view bytes, const CodePage& codePage) {
  Converter converter("UTF-16LE", codePage.name);
  std::string utf16;
  const char* in = bytes.data();
  std::size_t inLeft = bytes.size();
  return converter.Convert(in, inLeft, utf16) == 0;
}

std::string EncodeToCodePage(std::u16string_view text, const CodePage& codePage) {
  // Code point by code point, so that one the code page lacks becomes "?" alone.
  Converter converter(codePage.name, "UTF-32LE");
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t codePoint = text[i];
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // For D83D DE00, 0x3D << 10 is 0xF400; adding 0x200 and 0x10000 gives U+1F600.
      codePoint = 0x10000 + ((text[i] - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      out += '?';
      continue;
    }
    const char utf32[4] = {
        static_cast<char>(codePoint & 0xFF), static_cast<char>((codePoint >> 8) & 0xFF),
        static_cast<char>((codePoint >> 16) & 0xFF), static_cast<char>((codePoint >> 24) & 0xFF)};
    const char* in = utf32;
    std::size_t inLeft = sizeof utf32;
    // Kept apart from `out`, so that nothing a failed conversion wrote gets into the result.
    std::string bytes;
    if (converter.Convert(in, inLeft, bytes) == 0) {
      out += bytes;
    } else {
      converter.Reset();
      out += '?';
    }
  }
  converter.Flush(out);
  return out;
}

std::string ToUtf8(std::u16string_view text) {
  return EncodeToCodePage(text, kCodePageUtf8);
}

std::u16string FromUtf8(std::string_view text) {
  return DecodeFromCodePage(text, kCodePageUtf8);
}

namespace {

void AppendHex(std::u16string& out, const char16_t* prefix, unsigned value, int digits) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kDigits[(value >> shift) & 0xF];
  }
}

// A backslash is not listed: alone it does not make a name inexact, and ShownFileName doubles it
// itself.
bool NeedsEscape(char16_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

void AppendEscaped(std::u16string& out, char16_t c) {
  switch (c) {
    case u'\n':
      out += u"\\n";
      return;
    case u'\t':
      out += u"\\t";
      return;
    case u'\r':
      out += u"\\r";
      return;
    default:
      if (c < 0x80) {
        AppendHex(out, u"\\x", c, 2);
      } else {
        AppendHex(out, u"\\u", c, 4);
      }
  }
}

}  // namespace

// The whole name is decoded before any of it is shown, since one escape anywhere changes how every
// backslash appears: a\b stays as it is, but followed by a stray byte E9 it becomes a\\b\xE9.
std::u16string ShownFileName(std::string_view nativeName) {
  // Decoded piece by piece: iconv stops at each byte that starts no UTF-8 sequence.
  Converter converter("UTF-16LE", "UTF-8");
  std::vector<std::pair<std::u16string, int>> pieces;  // decoded text, then the byte it stopped at
  const char* in = nativeName.data();
  std::size_t inLeft = nativeName.size();
  bool exact = true;
  while (inLeft > 0) {
    std::string utf16;
    const int stop = converter.Convert(in, inLeft, utf16);
    int bad = -1;
    // Unlike in DecodeFromCodePage, a sequence cut off at the end is also taken byte by byte, so a
    // final E3 81 shows as \xE3\x81.
    if (stop != 0) {
      exact = false;
      bad = static_cast<unsigned char>(*in);
      ++in;
      --inLeft;
      converter.Reset();
    }
    pieces.emplace_back(FromUtf16le(utf16), bad);
  }
  for (const auto& [text, bad] : pieces) {
    for (const char16_t c : text) {
      exact = exact && !NeedsEscape(c);
    }
  }
  std::u16string shown;
  for (const auto& [text, bad] : pieces) {
    for (const char16_t c : text) {
      if (exact) {
        shown += c;
      } else if (c == u'\\') {
        shown += u"\\\\";
      } else if (NeedsEscape(c)) {
        AppendEscaped(shown, c);
      } else {
        shown += c;
      }
    }
    if (bad >= 0) {
      AppendHex(shown, u"\\x", static_cast<unsigned>(bad), 2);
    }
  }
  return shown;
}

}  // namespace platform
