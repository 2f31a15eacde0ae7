/*
 * Converts text between UTF-16 and a named character set through iconv, and finds which set the
 * system uses. Each conversion opens its own Converter, so no shift state passes from one call to
 * the next. Decoding goes through UTF-16LE bytes, encoding through single UTF-32LE code points,
 * and both replace what they cannot convert and carry on. The override is the one piece of state
 * shared across calls, and SystemCodePage looks at it before the locale.
 */
#include "platform/code_page.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cerrno>
#include <clocale>
#include <stdexcept>

namespace platform {
namespace {

// One iconv descriptor for one conversion; iconv is what glibc offers for code pages.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {
    // Throwing here means the destructor does not run, so iconv_close never gets the failed
    // descriptor.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::invalid_argument("unknown character set: " + from + " -> " + to);
    }
  }
  ~Converter() { iconv_close(cd_); }
  // A copy would close the same descriptor twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as it can; returns errno of the stop, or 0 when all input was taken.
  int Convert(const char*& in, std::size_t& inLeft, std::string& out) {
    char buffer[256];
    while (inLeft > 0) {
      char* outPtr = buffer;
      std::size_t outLeft = sizeof buffer;
      std::size_t rc = iconv(cd_, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
      out.append(buffer, outPtr);
      // E2BIG only means the buffer is full, so the loop goes on with an empty one. At another
      // error `in` is left at the start of the offending sequence, which DecodeFromCodePage relies
      // on to skip it.
      if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
        return errno;
      }
    }
    return 0;
  }

  // Writes the bytes that return a stateful encoding to its initial shift state; for UTF-8 there
  // are none.
  void Flush(std::string& out) {
    char buffer[64];
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, outPtr);
  }

  // Drops the conversion state without output, so that input after an error starts afresh.
  void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

// Joins the bytes by value, so the result does not depend on the machine's byte order: 42 30
// becomes U+3042.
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
  // Built on first use, so it is ready even for a call made during static initialisation.
  static std::optional<CodePage> codePage;
  return codePage;
}

}  // namespace

// Before this runs the program is in the C locale, and SystemCodePage would report UTF-8 whatever
// the user's locale is.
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
  // The name is copied at once because a later nl_langinfo or setlocale call may overwrite the
  // returned string.
  return CodePage{codeset};
}

void OverrideSystemCodePage(std::optional<CodePage> codePage) {
  CodePageOverride() = std::move(codePage);
}

// Accepts either spelling in any letter case, whereas CodePage's == compares the names exactly.
bool IsUtf8(const CodePage& codePage) {
  return strcasecmp(codePage.name.c_str(), "UTF-8") == 0 ||
         strcasecmp(codePage.name.c_str(), "UTF8") == 0;
}

std::u16string DecodeFromCodePage(std::string_view bytes, const CodePage& codePage) {
  Converter converter("UTF-16LE", codePage.name);
  std::string utf16;
  const char* in = bytes.data();
  std::size_t inLeft = bytes.size();
  // Each pass ends the loop or drops at least one byte, so it terminates. For UTF-8 input 41 FF
  // 42, the first pass writes "A" and stops at FF, which becomes U+FFFD, and the second writes
  // "B".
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

bool IsValidInCodePage(std::string_view bytes, const CodePage& codePage) {
  Converter converter("UTF-16LE", codePage.name);
  std::string utf16;
  const char* in = bytes.data();
  std::size_t inLeft = bytes.size();
  // A sequence cut off at the end also counts as invalid, since Convert then returns EINVAL.
  return converter.Convert(in, inLeft, utf16) == 0;
}

std::string EncodeToCodePage(std::u16string_view text, const CodePage& codePage) {
  // Code point by code point, so that one the code page lacks becomes "?" alone.
  Converter converter(codePage.name, "UTF-32LE");
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t codePoint = text[i];
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Each surrogate carries ten bits: D83D DE00 gives 10000 + F400 + 200 = 1F600 in
      // hexadecimal.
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
    // Collected apart from `out`, so a failed conversion adds nothing but the "?".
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

}  // namespace platform
