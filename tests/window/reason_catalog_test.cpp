// SPDX-License-Identifier: GPL-2.0-or-later
// The window's Japanese for the imaging layer's English reasons: every English literal in
// src/imaging is part of a pattern of the catalog or known never to reach a problem's text, every
// pattern is reached by its own reasons (none shadowed by an earlier one), and the rendering keeps
// names and ids, groups numbers and puts reasons inside reasons in Japanese too.

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Messages.h"
#include "reason_not_shown.h"
#include "reason_text.h"

// Test failures show texts as texts; gtest looks for the printer beside QString.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace {

using messages::LooksLikeEnglish;
using messages::ReasonCatalog;
using messages::ReasonText;

struct Literal {
  std::string where;  // file:line
  std::string text;
};

// The string literals of one C++ source, comments and includes left out; literals that only white
// space separates are one, as the compiler makes them.
std::vector<Literal> LiteralsOf(const std::string& text, const std::string& file) {
  std::vector<Literal> out;
  std::size_t i = 0;
  int line = 1;
  std::optional<std::size_t> lastEnd;
  const auto onlySpace = [&](std::size_t from, std::size_t to) {
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(to),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (text.compare(i, 2, "//") == 0) {
      i = std::min(text.find('\n', i), text.size());
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = std::min(text.find("*/", i + 2), text.size());
      line += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i),
                                          text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
      i = end + 2;
    } else if (c == '#' && text.compare(text.find_first_not_of("# \t", i), 7, "include") == 0) {
      i = std::min(text.find('\n', i), text.size());
    } else if (c == '\'') {
      if (i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1])) != 0) {
        ++i;  // a digit separator
        continue;
      }
      ++i;
      while (i < text.size() && text[i] != '\'') {
        i += text[i] == '\\' ? 2 : 1;
      }
      ++i;
    } else if (c == '"') {
      const int startLine = line;
      std::string value;
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) {
          value += text[i + 1] == 'n' ? '\n' : text[i + 1];
          i += 2;
        } else {
          value += text[i++];
        }
      }
      if (lastEnd && !out.empty() && onlySpace(*lastEnd, i - value.size() - 1)) {
        out.back().text += value;
      } else {
        out.push_back({file + ":" + std::to_string(startLine), value});
      }
      lastEnd = ++i;
    } else {
      ++i;
    }
  }
  return out;
}

bool IsEnglish(const std::string& text) {
  return LooksLikeEnglish(QString::fromStdString(text).toStdU16String());
}

// A literal of the code is a pattern's literal part, or a reason the patterns take whole, alone
// or with a name on either side ("item 3" + " has no 'ispe' property").
bool InCatalog(const std::string& literal) {
  if (std::any_of(ReasonCatalog().begin(), ReasonCatalog().end(), [&](const auto& pattern) {
        return pattern.english.find(literal) != std::string_view::npos;
      })) {
    return true;
  }
  for (const std::string before : {"", "IFD0"}) {
    for (const std::string after : {"", "IFD0"}) {
      if (messages::ReasonKnown(before + literal + after)) {
        return true;
      }
    }
  }
  return false;
}

// Folders none of whose reasons a problem carries as its subject: the preview decoder's fall back
// to libjpeg-turbo, and the file layer's go with a system error (its subjects are names).
bool Skipped(const std::filesystem::path& relative) {
  const std::string first = relative.begin()->string();
  return first == "preview" || first == "files";
}

TEST(TheReasonCatalog, hasEveryEnglishLiteralOfTheImagingLayer) {
  const std::filesystem::path root = std::filesystem::path(PP_SOURCE_DIR) / "src" / "imaging";
  std::vector<Literal> missing;
  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::filesystem::path relative = std::filesystem::relative(entry.path(), root);
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h") ||
        Skipped(relative)) {
      continue;
    }
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const Literal& literal : LiteralsOf(text.str(), relative.string())) {
      if (!IsEnglish(literal.text)) {
        continue;
      }
      const std::string file = relative.string();
      seen.insert(file + ": " + literal.text);
      const auto listed = support::kReasonsNotShown.find(file);
      if (!InCatalog(literal.text) &&
          (listed == support::kReasonsNotShown.end() || !listed->second.contains(literal.text))) {
        missing.push_back(literal);
      }
    }
  }
  std::string list;
  for (const Literal& literal : missing) {
    list += "  " + literal.where + ": \"" + literal.text + "\"\n";
  }
  EXPECT_TRUE(missing.empty())
      << "English reasons with no pattern in the src/reason_catalog_*.cpp parts (add one, or, when "
         "the text "
         "never reaches a problem's subject, list it in tests/window/reason_not_shown.h):\n"
      << list;
  for (const auto& [file, texts] : support::kReasonsNotShown) {
    for (const std::string& text : texts) {
      EXPECT_TRUE(seen.contains(file + ": " + text))
          << "no longer in src/imaging/" << file << ": \"" << text << '"';
    }
  }
}

// What each placeholder is filled with, and how the window then shows it.
struct Sample {
  std::string english;
  QString japanese;
};
const std::map<char, Sample> kSamples = {
    {'n', {"12345", "12,345"}},
    {'i', {"34665", "34665"}},
    {'s', {"IFD0", "IFD0"}},
    {'e', {"XML parsing failed", "XML parsing failed"}},
    {'r', {"a dataset is cut short", "データセットが途中で切れています"}},
};

TEST(TheReasonCatalog, reachesEveryPatternByItsOwnReasons) {
  for (const messages::ReasonPattern& pattern : ReasonCatalog()) {
    SCOPED_TRACE(std::string(pattern.english));
    std::string english;
    std::vector<QString> values;
    for (std::size_t i = 0; i < pattern.english.size(); ++i) {
      const std::string_view rest = pattern.english.substr(i);
      if (rest.size() >= 3 && rest[0] == '{' && rest[2] == '}' && kSamples.contains(rest[1])) {
        english += kSamples.at(rest[1]).english;
        values.push_back(kSamples.at(rest[1]).japanese);
        i += 2;
      } else {
        english += pattern.english[i];
      }
    }
    QString expected = QString::fromStdU16String(std::u16string(pattern.japanese));
    for (std::size_t k = 0; k < values.size(); ++k) {
      const QString mark = u'%' + QString::number(k + 1);
      EXPECT_EQ(expected.count(mark), 1) << mark.toStdString() << " is not used once";
      expected.replace(mark, values[k]);
    }
    EXPECT_FALSE(LooksLikeEnglish(pattern.japanese));
    EXPECT_EQ(ReasonText(english), expected) << "an earlier pattern takes \"" << english << '"';
  }
}

TEST(AReason, isShownInJapaneseWithItsNamesAndNumbers) {
  const struct {
    const char* english;
    const char* japanese;
  } rows[] = {
      {"the Exif IFD's pointer in IFD0 cannot be read",
       "IFD0 にある Exif IFD へのポインターを読めません"},
      {"the XMP packet is not well-formed: it is not UTF-8 text of characters XML allows at byte 0",
       "XMP のパケットが整形式の XML ではありません：0 バイト目が、XML で使える文字の UTF-8 "
       "テキストではありません"},
      {"the file is cut short: Exif.Image.StripOffsets runs to byte 123456, past its end at 4096, "
       "where the values that grow would go",
       "ファイルが途中で切れています。Exif.Image.StripOffsets は 123,456 "
       "バイト目まで続くはずですが、"
       "ファイルは 4,096 バイトで終わっています。そこは大きくなる値を書き足す場所です"},
      {"item 3 shares bytes with item 12", "アイテム 3 がアイテム 12 とバイトを共有しています"},
      {"the XMP item lies in 2 extents", "XMP アイテムが 2 か所に分かれています"},
      {"box 'iinf' at offset 40 runs past its 'meta' box",
       "オフセット 40 のボックス 'iinf' が 'meta' ボックスの終わりを越えています"},
      {"the IPTC records are damaged: a dataset runs past its resource",
       "IPTC のレコードが壊れています：データセットがリソースの終わりを越えています"},
      {"the grid of item 1: 2 x 2 tiles of 512 x 512 cannot make 1024 x 1000",
       "アイテム 1 のグリッド：512 x 512 のタイルを 2 x 2 並べても 1024 x 1000 になりません"},
      // A RAF whose JPEG has no room to grow, its parts named in Japanese.
      {"the edited JPEG needs 70123 bytes, and the RAF layout leaves it 70000 before its next part",
       "書き換えた JPEG には 70,123 バイトが要りますが、RAF の配置では次の部分までに 70,000 "
       "バイトしかありません"},
      {"the CFA header (100, 2000 bytes) lies in the RAF header",
       "オフセット 100 からの 2,000 バイトの CFA ヘッダーが、RAF のヘッダーの中にあります"},
      // HEIF boxes whose counts lie.
      {"the 'iinf' box counts 5 entries but holds 3 boxes",
       "'iinf' ボックスの項目数は 5 ですが、中のボックスは 3 個です"},
      {"the 'iloc' box is cut short of the 65535 entries it counts",
       "'iloc' ボックスが、数えている 65,535 個の項目の途中で切れています"},
      // CR3 edits refused: a box that may hold offsets, a chunk offset past 32 bits.
      {"the 'CNOP' box in Canon's 'uuid' box may hold offsets into the file, which a part that "
       "changes size would leave behind",
       "Canon の 'uuid' ボックスの中の 'CNOP' "
       "ボックスにはファイル内の位置が記録されているかもしれず、"
       "大きさの変わる部分があると、その位置がずれてしまいます"},
      {"chunk 2 of track 3 would pass the 4 GB its 32 bits hold",
       "トラック 3 のチャンク 2 が、32 ビットで表せる 4 GB を超えてしまいます"},
      // A name, and a reason no pattern has, inside one that has.
      {"XMP", "XMP"},
      {"biBitCount 33", "biBitCount 33"},
      {"the picture index cannot be updated: the index went away",
       "画像の索引 (MPF) を更新できません：ファイルの構造に想定外の点があります (the index went "
       "away)"},
      {"a reason of another branch",
       "ファイルの構造に想定外の点があります (a reason of another branch)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ReasonText(row.english), QString::fromUtf8(row.japanese)) << row.english;
  }
  // Longer than any the code gives, built of what a file holds: not matched, only shown.
  std::string names = "the grid of item 1: ";
  while (names.size() < 2000) {
    names += "1 x 1 tiles of ";
  }
  EXPECT_EQ(ReasonText(names), QString::fromUtf8("ファイルの構造に想定外の点があります (") +
                                   QString::fromStdString(names) + u')');
}

TEST(AProblemText, putsTheReasonInItsSentence) {
  using imaging::Problem;
  const struct {
    Problem problem;
    const char* subject;
    const char* japanese;
  } rows[] = {
      {Problem::ContainerDamaged, "more than one EXIF chunk",
       "ファイルの構造をたどれないため、書き換えられません (EXIF チャンクが複数あります)。"},
      {Problem::SegmentTooLarge, "extended XMP",
       "書き換えた拡張 XMP のデータが JPEG の 1 つのセグメントに収まりません。"},
      {Problem::SegmentTooLarge, "XMP",
       "書き換えた XMP のデータが JPEG の 1 つのセグメントに収まりません。"},
      {Problem::SegmentChanged, "APP2", "変更しないはずの APP2 セグメントが変わってしまいます。"},
      {Problem::SegmentChanged, "marker 254",
       "変更しないはずのマーカー 254 セグメントが変わってしまいます。"},
      // An AFCP trailer whose offsets cannot move with the grown head.
      {Problem::TrailerNotMoved, "AFCP",
       "JPEG の画像データの後ろに、ファイル内の位置を記録しているかもしれないデータがあります "
       "(AFCP)。位置がずれると壊れるため、書き換えません。"},
      // A key stays as Exiv2 names it; XMP that reads back with another number of items names none.
      {Problem::ValueDiffers, "Exif.Image.Make",
       "Exif.Image.Make の値が、書き込んだとおりに読み返せません。"},
      {Problem::ValueDiffers, "", "値の数が、書き込んだとおりに読み返せません。"},
  };
  for (const auto& row : rows) {
    const imaging::Status status =
        imaging::Failure(imaging::StatusCode::EncodeFailed, row.problem, row.subject, "");
    EXPECT_EQ(messages::ProblemText(status), QString::fromUtf8(row.japanese)) << row.subject;
  }
}

}  // namespace
