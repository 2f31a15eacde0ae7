// SPDX-License-Identifier: GPL-2.0-or-later
#include "reason_text.h"

#include <QLocale>

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace messages {
namespace {

bool IsLatin(QChar c) {
  return c.unicode() < 0x3000;
}

}  // namespace

QString FillJapanese(std::u16string_view japanese, const std::vector<QString>& values) {
  QString out;
  for (std::size_t i = 0; i < japanese.size(); ++i) {
    if (japanese[i] == u'%' && i + 1 < japanese.size() && japanese[i + 1] >= u'1' &&
        japanese[i + 1] <= u'9') {
      const std::size_t index = static_cast<std::size_t>(japanese[i + 1] - u'1');
      const QString value = index < values.size() ? values[index] : QString();
      // Latin words stand apart from Japanese by a space, Japanese from Japanese by none.
      if (!value.isEmpty() && !IsLatin(value.front()) && out.endsWith(u' ')) {
        out.chop(1);
      }
      out += value;
      ++i;
      if (!value.isEmpty() && !IsLatin(value.back()) && i + 1 < japanese.size() &&
          japanese[i + 1] == u' ') {
        ++i;
      }
      continue;
    }
    out += QChar(japanese[i]);
  }
  return out;
}

namespace {

enum class Slot { Number, Id, Name, Words, Reason };

struct Compiled {
  std::regex pattern;
  std::vector<Slot> kinds;
  std::u16string_view japanese;
};

// Nested reasons are short; the bound keeps a reason that names itself from recursing far.
constexpr int kMostDepth = 6;
// The longest reason the code gives is a few hundred characters; a longer one, made of what a file
// holds, is not matched, so that backtracking over its names stays bounded.
constexpr std::size_t kMostLength = 600;

const std::vector<Compiled>& Patterns() {
  static const std::vector<Compiled> compiled = [] {
    std::vector<Compiled> out;
    for (const ReasonPattern& entry : ReasonCatalog()) {
      Compiled one;
      std::string regex;
      for (std::size_t i = 0; i < entry.english.size(); ++i) {
        const std::string_view rest = entry.english.substr(i);
        if (rest.size() >= 3 && rest[0] == '{' && rest[2] == '}' &&
            std::string_view("niser").find(rest[1]) != std::string_view::npos) {
          switch (rest[1]) {
            case 'n':
              one.kinds.push_back(Slot::Number);
              regex += "(-?[0-9]+)";
              break;
            case 'i':
              one.kinds.push_back(Slot::Id);
              regex += "([0-9]+)";
              break;
            case 's':
              one.kinds.push_back(Slot::Name);
              regex += "(.+?)";
              break;
            case 'e':
              one.kinds.push_back(Slot::Words);
              regex += "(.+)";
              break;
            default:
              one.kinds.push_back(Slot::Reason);
              regex += "(.+)";
              break;
          }
          i += 2;
          continue;
        }
        const char c = entry.english[i];
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
          regex += '\\';
        }
        regex += c;
      }
      one.pattern = std::regex(regex, std::regex::ECMAScript | std::regex::optimize);
      one.japanese = entry.japanese;
      out.push_back(std::move(one));
    }
    return out;
  }();
  return compiled;
}

QString FromUtf16(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString Unmatched(const std::string& english) {
  return FromUtf16(u"ファイルの構造に想定外の点があります (%1)")
      .arg(QString::fromStdString(english));
}

// Digits as the window writes numbers, 12,345; one past 64 bits stays as it is.
QString NumberText(const std::string& digits) {
  const QString text = QString::fromStdString(digits);
  bool ok = false;
  if (const qlonglong value = text.toLongLong(&ok); ok) {
    return QLocale(QLocale::Japanese).toString(value);
  }
  if (const qulonglong value = text.toULongLong(&ok); ok) {
    return QLocale(QLocale::Japanese).toString(value);
  }
  return text;
}

// `strict`: every nested reason must match a pattern too; else it gets the general sentence.
std::optional<QString> Render(const std::string& english, bool strict, int depth);

// A name in Japanese where a pattern takes it whole, else as it stands; none for words no pattern
// takes, which a name in a Japanese sentence may not be.
std::optional<QString> NameText(const std::string& name, int depth) {
  if (std::optional<QString> japanese = Render(name, true, depth + 1)) {
    return japanese;
  }
  QString kept = QString::fromStdString(name);
  if (LooksLikeEnglish(kept.toStdU16String())) {
    return std::nullopt;
  }
  return kept;
}

std::optional<QString> Render(const std::string& english, bool strict, int depth) {
  if (depth > kMostDepth) {
    return std::nullopt;
  }
  for (const Compiled& entry : Patterns()) {
    std::smatch match;
    if (!std::regex_match(english, match, entry.pattern)) {
      continue;
    }
    std::vector<QString> values;
    bool resolved = true;
    for (std::size_t i = 0; i < entry.kinds.size() && resolved; ++i) {
      const std::string part = match[static_cast<int>(i) + 1].str();
      switch (entry.kinds[i]) {
        case Slot::Number:
          values.push_back(NumberText(part));
          break;
        case Slot::Id:
          values.push_back(QString::fromStdString(part));
          break;
        case Slot::Name:
          if (std::optional<QString> name = NameText(part, depth)) {
            values.push_back(*name);
          } else {
            resolved = false;
          }
          break;
        case Slot::Words:
          values.push_back(QString::fromStdString(part));
          break;
        case Slot::Reason:
          if (std::optional<QString> nested = Render(part, true, depth + 1)) {
            values.push_back(*nested);
          } else if (strict) {
            resolved = false;
          } else {
            values.push_back(Unmatched(part));
          }
          break;
      }
    }
    if (resolved) {
      return FillJapanese(entry.japanese, values);
    }
  }
  return std::nullopt;
}

}  // namespace

bool LooksLikeEnglish(std::u16string_view text) {
  static const std::wregex words(L"(^|[^A-Za-z])[a-z]{2,} [a-z]{2,}([^A-Za-z]|$)");
  const std::wstring wide(text.begin(), text.end());
  return std::regex_search(wide, words);
}

bool ReasonKnown(std::string_view english) {
  return english.size() <= kMostLength && Render(std::string(english), true, 0).has_value();
}

QString ReasonText(std::string_view english) {
  const std::string text(english);
  if (text.size() > kMostLength) {
    return Unmatched(text);
  }
  if (std::optional<QString> japanese = Render(text, true, 0)) {
    return *japanese;
  }
  if (std::optional<QString> japanese = Render(text, false, 0)) {
    return *japanese;
  }
  if (!LooksLikeEnglish(QString::fromStdString(text).toStdU16String())) {
    return QString::fromStdString(text);
  }
  return Unmatched(text);
}

}  // namespace messages
