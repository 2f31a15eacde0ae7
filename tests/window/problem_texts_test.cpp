// SPDX-License-Identifier: GPL-2.0-or-later
// Damaged files through the real window: the reason the writer, the check or the decoder gives is
// shown in Japanese, with the file's own names and its numbers, and no English sentence is left.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <functional>

#include "files.h"
#include "hostile_files.h"
#include "main_window.h"
#include "reason_text.h"

namespace {

using support::MainWindow;

QByteArray Sample(const char* name) {
  return support::ReadFile(support::Sample(QString::fromUtf8(name)));
}

// The file with the four bytes `at` bytes past the first `type` box's name set to `value`.
QByteArray WithBoxField(QByteArray file, const char* type, int at, quint32 value) {
  const qsizetype box = file.indexOf(type);
  for (int i = 0; i < 4; ++i) {
    file[box + at + i] = static_cast<char>(value >> (24 - 8 * i));
  }
  return file;
}

struct DamagedFile {
  const char* name;
  const char* file;  // as the user's file is called
  std::function<QByteArray()> bytes;
  bool save;             // a Make and a date typed and saved; else only opened
  const char* shown;     // the problem's line, exactly; none where only its absence of English
  const char* contains;  // a piece of that line, where it is not given whole
};

// The WebP sample with a second copy of its EXIF chunk at its end.
QByteArray WebpWithTwoExifChunks() {
  QByteArray file = Sample("formats/exiv2-bug1199.webp");
  const qsizetype exif = file.indexOf("EXIF", 12);
  const auto size = static_cast<quint32>(
      static_cast<quint8>(file[exif + 4]) | static_cast<quint8>(file[exif + 5]) << 8 |
      static_cast<quint8>(file[exif + 6]) << 16 | static_cast<quint8>(file[exif + 7]) << 24);
  file += file.mid(exif, 8 + size + (size & 1));
  const auto riff = static_cast<quint32>(file.size() - 8);
  for (int i = 0; i < 4; ++i) {
    file[4 + i] = static_cast<char>(riff >> (8 * i));
  }
  return file;
}

const DamagedFile kDamagedFiles[] = {
    {"a JPEG cut inside its head", "cut.jpg", [] { return support::PlainJpeg().left(30); }, false,
     "JPEG のセグメントの並びが壊れています (オフセット 20 の JPEG "
     "セグメントの長さが、データの終わりを"
     "越えています)。",
     nullptr},
    {"an Exif IFD that runs past its segment", "beyond.jpg", support::JpegWithExifBeyondSegment,
     true, "Exif のデータが壊れています (Exif IFD が Exif ブロックの終わりを越えています)。",
     nullptr},
    {"an Exif IFD pointer back to IFD0", "loop.jpg",
     [] { return support::JpegWithIfdLoop(support::IfdLoop::Ifd0ExifPointerToIfd0); }, true,
     nullptr, "Exif IFD がほかの IFD と同じ表を指しています"},
    {"a HEIF whose stream is narrower than its 'ispe' says", "wide.heic",
     [] { return WithBoxField(Sample("formats/Stonehenge.heic"), "ispe", 8, 301); }, false, nullptr,
     "ありえない値"},
    {"a HEIF whose Exif item points past itself", "exif.heic",
     [] {
       QByteArray file = Sample("formats/Stonehenge.heic");
       // The item starts with the offset of its TIFF header, after a JPEG's "Exif\0\0".
       const qsizetype item = file.indexOf(QByteArray("\0\0\0\6Exif\0\0", 10));
       file.replace(item, 4, QByteArray("\x7f\xff\xff\xff", 4));
       return file;
     },
     true,
     "ファイルの構造をたどれないため、書き換えられません (Exif アイテムにある TIFF ヘッダーへの"
     "オフセットが、アイテムの外を指しています)。",
     nullptr},
    {"a DNG cut short", "cut.dng", [] { return Sample("formats/IMG_1361.dng"); }, true,
     "ファイルの構造をたどれないため、書き換えられません (ファイルが途中で切れています。"
     "Exif.Image.StripOffsets 0 は 5,428,539 バイト目まで続くはずですが、ファイルは 64,104 バイトで"
     "終わっています。そこは大きくなる値を書き足す場所です)。",
     nullptr},
    {"a WebP with two EXIF chunks", "two.webp", WebpWithTwoExifChunks, true, nullptr,
     "EXIF チャンクが複数あります"},
};

TEST(ADamagedFile, isRefusedWithAJapaneseReason) {
  for (const DamagedFile& row : kDamagedFiles) {
    SCOPED_TRACE(row.name);
    MainWindow window;
    const QString path = window.File(QString::fromUtf8(row.file));
    support::WriteFile(path, row.bytes());
    window.Open(path);
    QStringList errors = window.TakeErrors();
    // A file that opened with a notice (a preview not shown) is saved all the same.
    if (row.save && window.Path() == path) {
      const QStringList fields = window.Fields();
      window.SetFields("EditedMake", fields[1], "2020:01:01 00:00:00", fields[3]);
      window.PressSave();
      errors = window.TakeErrors();
    }
    EXPECT_EQ(errors.size(), 1);
    if (errors.size() != 1) {
      continue;
    }
    const QStringList lines = errors[0].split(u'\n');
    const QString problem = lines.back();
    EXPECT_FALSE(messages::LooksLikeEnglish(problem.toStdU16String())) << problem.toStdString();
    if (row.contains != nullptr) {
      EXPECT_TRUE(problem.contains(QString::fromUtf8(row.contains))) << problem.toStdString();
    }
    if (row.shown != nullptr) {
      EXPECT_EQ(problem, QString::fromUtf8(row.shown));
    }
    EXPECT_EQ(support::ReadFile(path), row.bytes()) << "a refusal changed the file";
  }
}

// The hostile files of the fuzz corpus, opened and, where they open, saved: a line that tells a
// problem is Japanese; the library's own words stay only behind "詳細".
TEST(AHostileFile, isToldOfInJapanese) {
  for (const support::NamedFile& file : support::SmallHostileFiles()) {
    SCOPED_TRACE(file.name);
    MainWindow window;
    const QString path = window.File(QString::fromStdString(file.name));
    support::WriteFile(path, file.bytes);
    window.Open(path);
    QStringList errors = window.TakeErrors();
    if (window.Path() == path) {
      const QStringList fields = window.Fields();
      window.SetFields("EditedMake", fields[1], "2020:01:01 00:00:00", fields[3]);
      window.PressSave();
      errors += window.TakeErrors();
    }
    for (const QString& error : errors) {
      for (const QString& line : error.split(u'\n')) {
        if (!line.startsWith(u"(詳細: ")) {
          EXPECT_FALSE(messages::LooksLikeEnglish(line.toStdU16String())) << line.toStdString();
        }
      }
    }
  }
}

}  // namespace
