// SPDX-License-Identifier: GPL-2.0-or-later
// The open command: dialog, preview, fields and working copy.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "exiv2_exif.h"
#include "files.h"
#include "hostile_files.h"
#include "jpeg_walk.h"
#include "main_window.h"
#include "pictures.h"
#include "platform/path_rules.h"
#include "platform/program_file.h"

namespace {

using support::ExifEntry;
using support::MainWindow;

// Opens generated pictures and sample photos through the window's own button, then compares the
// fields, the path, the preview and the working copy with what the file should give. Most tests
// write a file into the window's temporary folder, open it, and take the errors before looking at
// the rest. Some reuse one window for several opens, so state left by an earlier picture is part
// of what they check.
const QStringList kEmptyFields{"", "", "", ""};

QByteArray JpegWith(const std::vector<ExifEntry>& entries, int width = 47, int height = 33) {
  return support::WithExif(support::Encode(support::Pattern(width, height), "jpeg", 90), entries);
}

// Expects real camera data in field form, with the exposure as a fraction with spaces round the
// slash. The sample is copied first, so the window works on a file in its own folder.
TEST(TheOpenCommand, fillsTheFieldsFromACameraPhoto) {
  MainWindow window;
  const QString path = window.File("Canon_40D.jpg");
  support::WriteFile(path, support::ReadFile(support::Sample("Canon_40D.jpg")));
  window.Open(path);
  EXPECT_EQ(window.TakeErrors(), QStringList());
  EXPECT_EQ(window.Fields(),
            (QStringList{"Canon", "Canon EOS 40D", "2008:05:30 15:56:01", "1 / 160"}));
  EXPECT_EQ(window.Path(), path);
  // The working copy of a JPEG holds the file's compressed data unchanged.
  EXPECT_EQ(support::ScanData(window.WorkingCopy()), support::ScanData(support::ReadFile(path)));
}

// A property counts only when stored in the expected type: an exposure as text (type 2) or a make
// as a rational (type 5) leaves its field blank without an error. A fraction is shown as stored,
// so 10/1250 stays "10 / 1250" rather than becoming "1 / 125".
TEST(TheOpenCommand, fillsOnlyTheFieldsWhosePropertiesThePictureCarries) {
  const struct {
    const char* name;
    std::vector<ExifEntry> entries;
    QStringList fields;
  } rows[] = {
      {"makeAndModelOnly",
       {{"Exif.Image.Make", 2, "Maker"}, {"Exif.Image.Model", 2, "Camera"}},
       {"Maker", "Camera", "", ""}},
      {"exposureStoredAsAscii",
       {{"Exif.Image.Make", 2, "Maker"}, {"Exif.Photo.ExposureTime", 2, "1/250"}},
       {"Maker", "", "", ""}},
      {"makeStoredAsRational", {{"Exif.Image.Make", 5, "1/3"}}, kEmptyFields},
      {"unreducedExposure", {{"Exif.Photo.ExposureTime", 5, "10/1250"}}, {"", "", "", "10 / 1250"}},
      {"japaneseMakeInCp932OnAUtf8System",
       {{"Exif.Image.Make", 2, "\x83\x4A\x83\x81\x83\x89"}},
       {"カメラ", "", "", ""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MainWindow window;
    const QString path = window.File("picture.jpg");
    support::WriteFile(path, JpegWith(row.entries));
    // Text in all four fields beforehand makes a blank result mean that the open cleared the
    // field, not that it was never filled.
    window.SetFields("typed", "before", "the", "open");
    window.Open(path);
    EXPECT_EQ(window.TakeErrors(), QStringList());
    EXPECT_EQ(window.Fields(), row.fields);
  }
}

// These formats must be converted, so the working copy is decoded explicitly as JPEG and must keep
// the pixel size of the source. The text typed beforehand has to vanish, since none of the
// pictures carries a property.
TEST(TheOpenCommand, makesAWorkingCopyOfAPictureWithoutProperties) {
  // Qt writes no GIF; this one is 3 x 2 pixels, one of them transparent.
  const unsigned char kGif[] = {
      'G',  'I',  'F',  '8',  '9',  'a',  3, 0, 2, 0,  // logical screen 3 x 2
      0x80, 0,    0,                                   // global table of 2 colours
      0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00,              // white, black
      0x21, 0xF9, 4,    0x01, 0,    0,    0, 0,        // graphic control: colour 0 transparent
      0x2C, 0,    0,    0,    0,    3,    0, 2, 0, 0,  // image 3 x 2 at 0, 0
      2,    2,    0x8C, 0x0A, 0,                       // LZW code size 2, data
      0x3B};                                           // trailer
  const struct {
    const char* name;
    QByteArray bytes;
    QSize size;
  } rows[] = {
      {"plain.bmp", support::Encode(support::Pattern(47, 33), "bmp"), {47, 33}},
      {"plain.png", support::Encode(support::Pattern(47, 33), "png"), {47, 33}},
      {"plain.gif", QByteArray(reinterpret_cast<const char*>(kGif), sizeof kGif), {3, 2}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MainWindow window;
    const QString path = window.File(row.name);
    support::WriteFile(path, row.bytes);
    window.SetFields("typed", "", "", "1/5");
    window.Open(path);
    EXPECT_EQ(window.TakeErrors(), QStringList());
    EXPECT_EQ(window.Fields(), kEmptyFields);
    EXPECT_EQ(QImage::fromData(window.WorkingCopy(), "JPEG").size(), row.size);
  }
}

// The height is 289 * height / width, rounded to the nearest whole number, with halves going to
// the even one. 400 x 300 gives 216.75, so 217; 200 x 100 gives 144.5, so 144; 200 x 300 gives
// 433.5, so 434. A picture of 1000 x 1 gives 0.289 and so a height of 0, which must still open
// without an error.
TEST(TheOpenCommand, givesThePreviewTheHeightOfThePicturesAspectRatio) {
  const struct {
    int width, height, previewHeight;
  } rows[] = {{400, 300, 217},   {200, 100, 144}, {200, 300, 434},   {600, 400, 193},
              {1920, 1080, 163}, {47, 47, 289},   {100, 1000, 2890}, {1000, 1, 0}};
  // One window serves all rows, so each height must come from the new picture alone and not from
  // the size the last one left.
  MainWindow window;
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << " x " << row.height);
    const QString path = window.File(QStringLiteral("%1x%2.png").arg(row.width).arg(row.height));
    support::WriteFile(path, support::Encode(support::Pattern(row.width, row.height), "png"));
    window.Open(path);
    EXPECT_EQ(window.TakeErrors(), QStringList());
    EXPECT_EQ(window->Image1->geometry(), QRect(7, 136, 289, row.previewHeight));
    EXPECT_EQ(window.Path(), path);
  }
}

TEST(TheOpenCommand, boundsTheBitmapOfAVeryTallPreviewAndStillOpens) {
  MainWindow window;
  const QString path = window.File("tall.jpg");
  // JPEG's own limit is 65500 pixels a side.
  support::WriteFile(path, JpegWith({{"Exif.Image.Make", 2, "Tall"}}, 100, 60000));
  window.Open(path);
  EXPECT_EQ(window.TakeErrors(), QStringList());
  // 289 * 60000 / 100 is 173400. The control keeps this full height; only the bitmap behind it is
  // limited.
  EXPECT_EQ(window->Image1->height(), 173400);
  const QImage* bitmap = window->Image1->Picture().Bitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_LE(bitmap->height(), TImage::kMaxBitmapSide);
  EXPECT_EQ(window.Fields()[0], "Tall");
  EXPECT_FALSE(window.WorkingCopy().isEmpty());
}

TEST(TheOpenCommand, showsTransparentAreasWhite) {
  MainWindow window;
  QImage picture(40, 40, QImage::Format_ARGB32);
  // Transparent pixels here have the colour value black, so a preview that merely dropped the
  // alpha would show black on the right half. The left 20 columns become opaque, because qRgb sets
  // full alpha.
  picture.fill(Qt::transparent);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 20; ++x)
      picture.setPixel(x, y, qRgb(200, 0, 0));
  }
  const QString path = window.File("half-transparent.png");
  ASSERT_TRUE(picture.save(path));
  window.Open(path);
  const QImage* bitmap = window->Image1->Picture().Bitmap();
  ASSERT_NE(bitmap, nullptr);
  const QImage preview = bitmap->convertToFormat(QImage::Format_RGB32);
  // The samples are taken at a quarter and three quarters of the width, well away from the edge
  // between the halves, where scaling may mix the colours. The red only has to exceed 150, not
  // equal 200.
  EXPECT_EQ(QColor(preview.pixel(preview.width() * 3 / 4, preview.height() / 2)),
            QColor(Qt::white));
  EXPECT_GT(qRed(preview.pixel(preview.width() / 4, preview.height() / 2)), 150);
}

TEST(TheOpenCommand, startsItsDialogAboveTheProgramsFolderThenWhereTheLastPictureWas) {
  MainWindow window;
  const std::u16string program =
      QFile::decodeName(QByteArray::fromStdString(platform::ProgramFilePath())).toStdU16String();
  // The first DirectoryPart takes the program's file name off, the second its folder, which leaves
  // the folder above.
  const QString above =
      QString::fromStdU16String(platform::DirectoryPart(platform::DirectoryPart(program)));
  QDir(window.Folder().path()).mkdir("2017");
  const QString path = window.File("2017/picture.png");
  support::WriteFile(path, support::Encode(support::Pattern(8, 8), "png"));

  // The first cancel must not move the starting folder, so the second dialog starts in the same
  // place. Only the successful open changes it, which the third dialog shows by starting in
  // "2017".
  window.Open(std::nullopt);  // cancelled
  window.Open(path);
  window.Open(std::nullopt);
  EXPECT_EQ(window.dialogFolders, (QStringList{above, above, window.File("2017")}));
  // One filter entry, set on every run.
  EXPECT_EQ(window.dialogFilters.size(), 3);
  for (const QString& filter : window.dialogFilters) {
    EXPECT_EQ(
        filter,
        "画像ファイル (*.png *.jpg *.jpeg *.bmp *.gif *.heic *.heif *.hif *.avif *.tif *.tiff "
        "*.dng *.cr2 *.cr3 *.nef *.nrw *.arw *.sr2 *.pef *.orf *.srw *.erf *.3fr *.dcr *.k25 *.kdc "
        "*.mos *.mef *.iiq *.rw2 *.rwl *.raf *.webp)");
  }
}

// Every row runs against the same window with the same good picture, so a failed open that changed
// anything would show in its own row and in those after it.
TEST(TheOpenCommand, changesNothingWhenCancelledOrWhenTheFileCannotBeRead) {
  MainWindow window;
  const QString good = window.File("good.jpg");
  support::WriteFile(good, JpegWith({{"Exif.Image.Make", 2, "Good"}}));
  window.Open(good);
  // This edit is never saved, so it exists only in the window. The default choice lets each open
  // go ahead, and the text must still be there when that open fails.
  window->LabeledEdit2->SetText("edited");
  const QByteArray copy = window.WorkingCopy();
  const QRect preview = window->Image1->geometry();
  // The image itself is kept, not the pointer, since the window may replace its bitmap on a later
  // open.
  const QImage bitmap = *window->Image1->Picture().Bitmap();

  const QString damaged = window.File("damaged.jpg");
  // The size less one leaves out the string's closing zero byte.
  const char kBrokenJpeg[] = "\xFF\xD8\xFF\xE0 not really a JPEG";
  support::WriteFile(damaged, QByteArray(kBrokenJpeg, sizeof kBrokenJpeg - 1));
  const QString text = window.File("notes.png");
  support::WriteFile(text, "just some text");
  const QString missing = window.File("gone.png");
  // A JPEG whose header and Exif read well but whose pixels cannot be decoded: no DQT segment.
  const QString undecodable = window.File("no-tables.jpg");
  QByteArray jpeg = JpegWith({{"Exif.Image.Make", 2, "Undecodable"}});
  // Each DQT segment is cut out whole. Its two length bytes, high byte first, count themselves but
  // not the marker, so a length of 67 means removing 69 bytes. The search starts again from the
  // front because the data has moved up.
  for (qsizetype at = jpeg.indexOf("\xFF\xDB"); at >= 0; at = jpeg.indexOf("\xFF\xDB")) {
    const int length =
        static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    jpeg.remove(at, 2 + length);
  }
  support::WriteFile(undecodable, jpeg);
  const struct {
    const char* name;
    std::optional<QString> chosen;
    const char* reason;  // none: no error box
  } rows[] = {
      {"cancel", std::nullopt, nullptr},
      {"damaged", damaged, "壊れて"},
      {"notAPicture", text, "どの形式の画像でもありません"},
      {"vanished", missing, "読み込めません"},
      {"pixelsUndecodable", undecodable, "壊れて"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    window.Open(row.chosen);
    const QStringList errors = window.TakeErrors();
    if (row.reason == nullptr) {
      EXPECT_EQ(errors, QStringList());
    } else {
      ASSERT_EQ(errors.size(), 1);
      // The message must name the file that failed, not the good one still open. The cancel row
      // has no chosen path and takes the other branch, so reading the optional is valid here.
      EXPECT_TRUE(errors[0].contains(*row.chosen)) << errors[0].toStdString();
      EXPECT_TRUE(errors[0].contains(QString::fromUtf8(row.reason))) << errors[0].toStdString();
    }
    EXPECT_EQ(window.Path(), good);
    EXPECT_EQ(window.Fields(), (QStringList{"Good", "edited", "", ""}));
    EXPECT_EQ(window.WorkingCopy(), copy);
    EXPECT_EQ(window->Image1->geometry(), preview);
    ASSERT_NE(window->Image1->Picture().Bitmap(), nullptr);
    EXPECT_EQ(*window->Image1->Picture().Bitmap(), bitmap);
  }
}

// Unlike a file that cannot be read, this one becomes the open picture despite its error box: the
// path changes and the typed text is cleared.
TEST(TheOpenCommand, opensAPictureWhoseExifCannotBeReadAndSaysSo) {
  MainWindow window;
  const QString path = window.File("broken-exif.jpg");
  const QByteArray bytes = support::WithExifSegment(
      support::Encode(support::Pattern(47, 33), "jpeg", 90), support::UnreadableTiff());
  support::WriteFile(path, bytes);
  window.SetFields("typed", "", "", "");
  window.Open(path);
  const QStringList errors = window.TakeErrors();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(path)) << errors[0].toStdString();
  EXPECT_TRUE(errors[0].contains("プロパティを読めません")) << errors[0].toStdString();
  EXPECT_EQ(window.Path(), path);
  EXPECT_EQ(window.Fields(), kEmptyFields);
  // With the fields left blank the picture saves as it came.
  window.PressSave();
  EXPECT_EQ(window.TakeErrors(), QStringList());
  EXPECT_EQ(support::ReadFile(path), bytes);
}

// A second open must replace what the first one left, not add to it. The fields, the working copy
// and the bitmap are copied out beforehand, so the comparison is by content and not with the
// window's current state.
TEST(TheOpenCommand, givesTheSameResultForTheSameFile) {
  MainWindow window;
  const QString path = window.File("Nikon_D70.jpg");
  support::WriteFile(path, support::ReadFile(support::Sample("Nikon_D70.jpg")));
  window.Open(path);
  const QStringList fields = window.Fields();
  const QByteArray copy = window.WorkingCopy();
  const QImage bitmap = *window->Image1->Picture().Bitmap();
  window.Open(path);
  EXPECT_EQ(window.Fields(), fields);
  EXPECT_EQ(window.WorkingCopy(), copy);
  EXPECT_EQ(*window->Image1->Picture().Bitmap(), bitmap);
}

}  // namespace
