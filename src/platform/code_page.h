// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The system's 8-bit code page and the conversions between it and UTF-16. On Linux the code page
// is the locale's character set, named as iconv names it ("UTF-8", "CP932").

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct CodePage {
  std::string name;
  friend bool operator==(const CodePage&, const CodePage&) = default;
};

inline const CodePage kCodePageUtf8{"UTF-8"};
inline const CodePage kCodePage932{"CP932"};

// Adopts the user's locale for the character set; call once at start-up, before any conversion.
void AdoptUserLocale();

// The locale's character set, or the override when one is set. The C locale's ASCII reads as
// UTF-8, its superset, so that text outside ASCII is kept rather than turned into "?".
CodePage SystemCodePage();
void OverrideSystemCodePage(std::optional<CodePage> codePage);
bool IsUtf8(const CodePage& codePage);

// Bytes to UTF-16; a byte sequence invalid in the code page becomes U+FFFD.
std::u16string DecodeFromCodePage(std::string_view bytes, const CodePage& codePage);
// True when every byte sequence is valid in the code page.
bool IsValidInCodePage(std::string_view bytes, const CodePage& codePage);
// UTF-16 to bytes; a character the code page lacks, or an unpaired surrogate, becomes "?".
std::string EncodeToCodePage(std::u16string_view text, const CodePage& codePage);

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// A file's name or path, held as the file system's bytes, as text to show: exactly when it is
// UTF-8 without control characters; otherwise a byte that is no UTF-8 as "\xE9", a control
// character as "\n", "\t" or "\x01" (U+0085, U+2028 and U+2029 as "\u2028"), and a backslash
// doubled, so that the text names that one file and cannot break a line of a report.
std::u16string ShownFileName(std::string_view nativeName);

}  // namespace platform
