// SPDX-License-Identifier: GPL-2.0-or-later
#include "forms/native_paths.h"

#include <sys/stat.h>

#include "platform/code_page.h"

namespace forms {
namespace {

// Takes both letter cases. The -1 for a character that is no digit lets callers tell it from the
// digit 0.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') {
    return c - u'0';
  }
  if (c >= u'A' && c <= u'F') {
    return c - u'A' + 10;
  }
  if (c >= u'a' && c <= u'f') {
    return c - u'a' + 10;
  }
  return -1;
}

// The escapes of platform::ShownFileName read back; none where the text holds no such form.
std::optional<std::string> Unescaped(const QString& text) {
  const std::u16string shown = text.toStdU16String();
  std::string bytes;
  std::u16string plain;  // text between escapes, encoded as UTF-8 when an escape comes
  const auto flush = [&] {
    bytes += platform::ToUtf8(plain);
    plain.clear();
  };
  bool escaped = false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // A backslash at the very end has nothing to escape, so it stays as text.
    if (shown[i] != u'\\' || i + 1 >= shown.size()) {
      plain += shown[i];
      continue;
    }
    const char16_t kind = shown[i + 1];
    const auto hex = [&](std::size_t from, int digits) {
      int value = 0;
      for (int d = 0; d < digits; ++d) {
        // Text that ends early or holds a non-digit gives -1, so "\x4" alone is not read as an
        // escape.
        const int digit = from + d < shown.size() ? HexValue(shown[from + d]) : -1;
        if (digit < 0) {
          return -1;
        }
        value = value * 16 + digit;
      }
      return value;
    };
    if (kind == u'\\' || kind == u'n' || kind == u't' || kind == u'r') {
      plain += kind == u'\\' ? u'\\' : kind == u'n' ? u'\n' : kind == u't' ? u'\t' : u'\r';
      ++i;
    } else if (kind == u'x' && hex(i + 2, 2) >= 0) {
      // The text before the escape must go out first to keep the order. The byte then bypasses
      // UTF-8 encoding: \xE9 becomes the single byte E9.
      flush();
      bytes += static_cast<char>(hex(i + 2, 2));
      i += 3;
    } else if (kind == u'u' && hex(i + 2, 4) >= 0) {
      // Kept as a UTF-16 unit until the next flush, so the two halves of a surrogate pair written
      // as two escapes are encoded together.
      plain += static_cast<char16_t>(hex(i + 2, 4));
      i += 5;
    } else {
      // An unknown escape keeps its backslash, and the next round looks at the character after it.
      plain += shown[i];
      continue;
    }
    escaped = true;
  }
  flush();
  if (!escaped) {
    return std::nullopt;
  }
  return bytes;
}

// lstat does not follow links, so a dangling link still counts as existing. A failed lookup of any
// kind counts as absent.
bool Exists(const std::string& nativePath) {
  struct stat info {};
  return ::lstat(nativePath.c_str(), &info) == 0;
}

}  // namespace

std::optional<std::string> NativePathOfUrl(const QUrl& url) {
  if (!url.isLocalFile() || !url.host().isEmpty()) {
    return std::nullopt;
  }
  // FullyEncoded keeps a byte that is no UTF-8 as its %XX, which QUrl's text would lose.
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

std::string NativePathOfText(const QString& path) {
  std::string literal = platform::ToUtf8(path.toStdU16String());
  // The literal name is tried first, so a file whose name really contains "\n" as two characters
  // wins over the unescaped reading.
  if (Exists(literal)) {
    return literal;
  }
  if (std::optional<std::string> bytes = Unescaped(path); bytes && Exists(*bytes)) {
    return *bytes;
  }
  return literal;
}

QString ShownNativePath(const std::string& path) {
  return QString::fromStdU16String(platform::ShownFileName(path));
}

bool IsRegularFile(const std::string& nativePath) {
  struct stat info {};
  // stat follows links, so a link to a regular file passes, while a directory or a missing file
  // does not.
  return ::stat(nativePath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace forms
