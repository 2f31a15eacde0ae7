// SPDX-License-Identifier: GPL-2.0-or-later
// The window on photos kept in their own format (HEIF, AVIF, TIFF and raw, WebP, CR3): each opens
// by every way in with its fields and preview, and a save writes the file over itself, in its
// format, with nothing written beside it. A raw whose preview cannot be decoded still opens, and
// says so; a format whose layout is not written is not opened.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "files.h"
#include "main_window.h"

namespace {

using support::MainWindow;

// Whether the preview shows a picture rather than the white of an empty one.
bool ShowsAPicture(const QImage& preview) {
  int coloured = 0;
  for (int y = 0; y < preview.height(); y += 4) {
    for (int x = 0; x < preview.width(); x += 4) {
      coloured += QColor(preview.pixel(x, y)) != QColor(Qt::white);
    }
  }
  return coloured > (preview.width() / 4) * (preview.height() / 4) / 2;
}

struct OwnFormatRow {
  const char* sample;
  const char* name;  // as the user's file is called: the content decides, whatever its case
  QStringList fields;
  int previewHeight;   // 289 px wide, the picture's aspect
  const char* notice;  // the box after the open; none where the preview shows
};

const OwnFormatRow kOwnFormatRows[] = {
    {"Stonehenge.heic",
     "Stonehenge.HEIC",
     {"NIKON CORPORATION", "NIKON D5300", "2015:07:16 15:38:54", "1 / 400"},
     193,
     nullptr},
    {"IMG_3578.heic",
     "IMG_3578.heic",
     {"Apple", "iPhone XR", "2020:04:17 10:03:40", "1 / 60"},
     217,
     nullptr},
    {"heic.heic", "heic.heif", {"", "", "", ""}, 193, nullptr},
    {"avif_exif_xmp.avif", "photo.avif", {"", "", "", ""}, 289, nullptr},
    {"Reagan.tiff",
     "Reagan.TIF",
     {"NIKON CORPORATION", "NIKON D1X", "2004:06:21 23:37:53", "1 / 125"},
     188,
     nullptr},
    {"exiv2-bug1199.webp",
     "photo.webp",
     {"NIKON CORPORATION", "NIKON D5300", "2015:07:16 15:38:54", "10 / 4000"},
     193,
     nullptr},
    // Shown by the JPEG preview in its PRVW box.
    {"Canon-R6-pruned.CR3",
     "IMG_0001.CR3",
     {"Canon", "Canon EOS R6", "2021:05:12 12:21:21", "1 / 4"},
     193,
     nullptr},
    // Turned by its Orientation (90° clockwise): taller than wide. Its previews lie past its end.
    {"IMG_1361.dng",
     "IMG_1361.DNG",
     {"Apple", "iPhone 12 Pro", "2020:12:29 14:24:45", "1 / 5556"},
     385,
     "プレビューを表示できません"},
};

class AnOwnFormatPhoto : public testing::TestWithParam<OwnFormatRow> {};

TEST_P(AnOwnFormatPhoto, opensWithItsFieldsAndSavesOverItself) {
  const OwnFormatRow& row = GetParam();
  MainWindow window;
  const QString path = window.File(row.name);
  support::CopySample(QStringLiteral("formats/") + row.sample, path);
  const QByteArray bytes = support::ReadFile(path);

  window.Open(path);
  const QStringList errors = window.TakeErrors();
  if (row.notice == nullptr) {
    EXPECT_EQ(errors, QStringList());
  } else {
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QString::fromUtf8(row.notice))) << errors[0].toStdString();
  }
  EXPECT_EQ(window.Path(), path);
  EXPECT_EQ(window.Fields(), row.fields);
  EXPECT_EQ(window->Image1->height(), row.previewHeight);
  ASSERT_NE(window->Image1->Picture().Bitmap(), nullptr);
  EXPECT_EQ(ShowsAPicture(*window->Image1->Picture().Bitmap()), row.notice == nullptr);
  // The working copy is the file itself, not a JPEG made of it.
  EXPECT_EQ(window.WorkingCopy(), bytes);

  // Nothing typed: the save writes the same bytes over the file.
  window.PressSave();
  EXPECT_EQ(window.TakeErrors(), QStringList());
  EXPECT_EQ(window.Path(), path);
  EXPECT_EQ(support::ReadFile(path), bytes);
  EXPECT_EQ(QDir(window.Folder().path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{row.name});

  if (row.fields[2].isEmpty()) {
    return;  // no Exif to take the date
  }
  window.SetFields(row.fields[0], row.fields[1], "2021:02:03 04:05:06", row.fields[3]);
  window.PressSave();
  EXPECT_EQ(window.TakeErrors(), QStringList());
  EXPECT_EQ(window.Path(), path);
  EXPECT_EQ(support::FieldsOf(path),
            (QStringList{row.fields[0], row.fields[1], "2021:02:03 04:05:06", row.fields[3]}));
  EXPECT_EQ(QDir(window.Folder().path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{row.name});
}

INSTANTIATE_TEST_SUITE_P(Samples, AnOwnFormatPhoto, testing::ValuesIn(kOwnFormatRows),
                         [](const testing::TestParamInfo<OwnFormatRow>& info) {
                           QString name = info.param.name;
                           return name.replace('.', '_').toStdString();
                         });

TEST(AnOwnFormatPhoto, thatIsDroppedOpensAsWhenChosen) {
  MainWindow window;
  const QString path = window.File("IMG_3578.HEIC");
  support::CopySample("formats/IMG_3578.heic", path);
  ASSERT_TRUE(window.Drop(*support::Urls({QUrl::fromLocalFile(path)})));
  EXPECT_EQ(window.TakeErrors(), QStringList());
  EXPECT_EQ(window.Path(), path);
  EXPECT_EQ(window.Fields()[1], "iPhone XR");
}

// Stonehenge.heic with the width its 'ispe' gives the image changed.
QByteArray HeicClaimingWidth(quint32 width) {
  QByteArray file = support::ReadFile(support::Sample("formats/Stonehenge.heic"));
  const qsizetype ispe = file.indexOf("ispe");
  for (int i = 0; i < 4; ++i) {
    file[ispe + 8 + i] = static_cast<char>(width >> (24 - 8 * i));
  }
  return file;
}

TEST(AHeifWhoseSizeCannotBeRead, isNotOpenedAndSaysWhy) {
  const struct {
    const char* name;
    QByteArray bytes;
    const char* reason;
    const char* detail;
  } rows[] = {
      {"wider than its stream", HeicClaimingWidth(301), "壊れています", "ありえない値"},
      {"wider than any decoder takes", HeicClaimingWidth(40000), "大きすぎます", "libheif"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MainWindow window;
    const QString path = window.File("photo.heic");
    support::WriteFile(path, row.bytes);
    window.Open(path);
    const QStringList errors = window.TakeErrors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QString::fromUtf8(row.reason))) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QString::fromUtf8(row.detail))) << errors[0].toStdString();
    EXPECT_EQ(window.Path(), QString());
  }
}

TEST(AFormatWhoseLayoutIsNotWritten, isNotOpenedAndSaysWhy) {
  MainWindow window;
  const QString bigTiff = window.File("big.tif");
  support::WriteFile(bigTiff,
                     QByteArray("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16) + QByteArray(64, '\0'));
  window.Open(bigTiff);
  const QStringList errors = window.TakeErrors();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains("この形式のファイルには対応していません"))
      << errors[0].toStdString();
  EXPECT_TRUE(errors[0].contains("BigTIFF")) << errors[0].toStdString();
  EXPECT_EQ(window.Path(), QString());
}

}  // namespace
