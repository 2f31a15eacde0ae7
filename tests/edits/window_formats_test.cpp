// SPDX-License-Identifier: GPL-2.0-or-later
// The window's edits of HEIF, AVIF, TIFF, DNG, RAF, RW2, WebP and CR3 files, through its real
// open and save commands, read back with exiftool: each file is written over itself in its own
// format, the edit reaches what it must, every other tag reads as before, the image data keeps
// its bytes, exiftool's validation finds nothing new, and nothing else is written beside it. An
// edit the file's layout cannot take is refused with its reason, in Japanese, and the file keeps
// its bytes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

#include "edit_support.h"
#include "exiftool.h"
#include "files.h"
#include "format_files.h"
#include "raw_fixtures.h"

namespace support {
namespace {

struct WindowEdit {
  const char* name;
  QStringList options;  // the resave driver's: the fields typed, or --remove
  std::function<bool(const QString&)> mayChange;
  std::function<bool(const QJsonObject& after)> done;
};

bool IsDateKey(const QString& key) {
  return NamedOneOf(key, {"DateTimeOriginal", "DateCreated", "TimeCreated"});
}

const WindowEdit kWindowEdits[] = {
    {"make",
     {"--make", "Edited Maker Company, Ltd."},
     [](const QString& key) { return NamedOneOf(key, {"Make"}) || MakerNoteGroup(key); },
     [](const QJsonObject& after) {
       return after.value("IFD0:Make").toString() == "Edited Maker Company, Ltd.";
     }},
    {"model",
     {"--model", "Edited Model With A Longer Name"},
     // Canon's maker note is read by the model too.
     [](const QString& key) { return NamedOneOf(key, {"Model"}) || MakerNoteGroup(key); },
     [](const QJsonObject& after) {
       return after.value("IFD0:Model").toString() == "Edited Model With A Longer Name";
     }},
    {"date",
     {"--date", "2021:02:03 04:05:06"},
     IsDateKey,
     [](const QJsonObject& after) {
       return after.value("ExifIFD:DateTimeOriginal").toString() == "2021:02:03 04:05:06";
     }},
    {"exposure",
     {"--exposure", "1/125"},
     [](const QString& key) {
       return NamedOneOf(key, {"ExposureTime", "ShutterSpeed"});
     },
     [](const QJsonObject& after) {
       return after.value("ExifIFD:ExposureTime").toString() == "1/125";
     }},
    {"remove",
     {"--remove"},
     [](const QString& key) {
       return NamedOneOf(key, {"Make", "Model", "DateTimeOriginal", "ExposureTime", "DateCreated",
                               "TimeCreated", "ShutterSpeed"}) ||
              MakerNoteGroup(key);
     },
     [](const QJsonObject& after) {
       return !after.contains("IFD0:Make") && !after.contains("IFD0:Model") &&
              !after.contains("ExifIFD:DateTimeOriginal") &&
              !after.contains("ExifIFD:ExposureTime");
     }},
};

struct FormatSample {
  const char* file;
  // The edits the file's layout cannot take, and the words of the window's refusal.
  std::vector<std::pair<const char*, const char*>> refused;
};

// The DNG was cut off where its preview starts: a value that grows would land there. The HEIF
// without an Exif item gets one.
const FormatSample kFormatSamples[] = {
    {"IMG_1361.dng",
     {{"make", "ファイルの構造をたどれないため、書き換えられません"},
      {"model", "ファイルの構造をたどれないため、書き換えられません"}}},
    {"Reagan.tiff", {}},
    {"Stonehenge.heic", {}},
    {"IMG_3578.heic", {}},
    {"heic.heic", {}},
    {"avif_exif_xmp.avif", {}},
    {"exiv2-bug1199.webp", {}},
    // Made here from camera JPEGs (raw_fixtures.h).
    {"DSCF0001.raf", {}},
    // Its CFA header right after its JPEG: no room for the JPEG to grow.
    {"DSCF0002.raf",
     {{"make", "ファイルの構造をたどれないため、書き換えられません"},
      {"model", "ファイルの構造をたどれないため、書き換えられません"}}},
    {"P1000001.rw2", {}},
    {"Canon-R6-pruned.CR3", {}},
};

// A sample, or one of the raws made from a camera's JPEG.
void LayFormatFile(const QString& name, const QString& path) {
  if (name.endsWith(".raf")) {
    WriteFile(path, MakeRaf(ReadFile(Sample("Fujifilm_FinePix_E500.jpg")),
                            name == "DSCF0002.raf" ? 0 : 4096));
  } else if (name.endsWith(".rw2")) {
    WriteFile(path, MakeRw2(ReadFile(Sample("Panasonic_DMC-FZ30.jpg"))));
  } else {
    CopySample(QStringLiteral("formats/") + name, path);
  }
}

// An Exif IFD made anew comes with the entries readers and validation ask of it.
bool ComesWithANewExifIfd(const QJsonObject& before, const QString& key) {
  return !before.contains("ExifIFD:ExifVersion") &&
         QStringList{"ExifIFD:ExifVersion", "ExifIFD:FlashpixVersion", "ExifIFD:ColorSpace"}
             .contains(key);
}

using Case = std::tuple<FormatSample, WindowEdit>;

class AWindowEdit : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
    ASSERT_TRUE(QDir(scratch_.path()).mkdir("photo"));
  }

  QString Path(const QString& name) const { return QDir(scratch_.path()).filePath(name); }

  QTemporaryDir scratch_;
};

TEST_P(AWindowEdit, writesTheFileOverItselfWithTheEditAlone) {
  const auto& [sample, edit] = GetParam();
  // A copy of its own: reading the image data writes a stripped file beside it.
  ASSERT_TRUE(QDir(scratch_.path()).mkdir("in"));
  const QString original = Path(QStringLiteral("in/") + sample.file);
  LayFormatFile(sample.file, original);
  const QString photo = Path(QStringLiteral("photo/") + sample.file);
  const QJsonObject before = ExifToolByGroup(original);
  const QByteArray data = ImageData(original);
  const QSet<QString> warnings = ValidationWarnings(original);
  ASSERT_FALSE(data.isEmpty());

  const Outcome run = RunWindow(original, photo, edit.options, Path("scratch"));
  EXPECT_EQ(QDir(Path("photo")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{sample.file})
      << "files written beside it";

  const auto refusal = std::find_if(sample.refused.begin(), sample.refused.end(),
                                    [&](const auto& row) { return edit.name == row.first; });
  if (refusal != sample.refused.end()) {
    EXPECT_EQ(run.exitCode, 1) << run.Said();
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(refusal->second))) << run.Said();
    EXPECT_EQ(ReadFile(photo), ReadFile(original)) << "a refused save changed the file";
    return;
  }
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  const QJsonObject after = ExifToolByGroup(photo);
  EXPECT_EQ(after.value("File:FileType"), before.value("File:FileType"));
  EXPECT_TRUE(edit.done(after)) << "the edit did not reach the file";
  // An RW2's JpgFromRaw that grew lies at the file's end, where exiftool counts its thumbnail's
  // offset from.
  const auto moved = [](const QString& key) {
    return key == "IFD0:JpgFromRaw" || key == "IFD1:ThumbnailOffset";
  };
  for (auto it = before.begin(); it != before.end(); ++it) {
    if (!Incidental(it.key()) && !edit.mayChange(it.key()) && !moved(it.key())) {
      EXPECT_EQ(Shown(after.value(it.key())), Shown(it.value())) << it.key().toStdString();
    }
  }
  for (auto it = after.begin(); it != after.end(); ++it) {
    if (!Incidental(it.key()) && !edit.mayChange(it.key()) &&
        !ComesWithANewExifIfd(before, it.key())) {
      EXPECT_TRUE(before.contains(it.key())) << it.key().toStdString() << " appeared";
    }
  }
  EXPECT_EQ(ImageData(photo), data) << "the image data changed";
  for (const QString& warning : ValidationWarnings(photo)) {
    // exiftool guesses a maker note's offsets by the make.
    EXPECT_TRUE(warnings.contains(warning) ||
                (edit.mayChange("IFD0:Make") &&
                 (warning == kMakerNoteUnknown ||
                  warning.startsWith("[minor] Possibly incorrect maker notes"))))
        << "new: " << warning.toStdString();
  }
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  QString name = QString(std::get<0>(info.param).file) + u'_' + std::get<1>(info.param).name;
  for (QChar& c : name) {
    if (!c.isLetterOrNumber()) {
      c = u'_';
    }
  }
  return name.toStdString();
}

void PrintTo(const FormatSample& sample, std::ostream* out) {
  *out << sample.file;
}
void PrintTo(const WindowEdit& edit, std::ostream* out) {
  *out << edit.name;
}

INSTANTIATE_TEST_SUITE_P(FormatSamples, AWindowEdit,
                         testing::Combine(testing::ValuesIn(kFormatSamples),
                                          testing::ValuesIn(kWindowEdits)),
                         CaseName);

// Formats whose layout the writer does not follow are not opened, each with its reason.
TEST(AFormatTheWindowDoesNotWrite, isRefusedAtTheOpenWithItsReason) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const struct {
    const char* name;
    QString in;
    const char* reason;
  } rows[] = {
      {"big.tif", QString(), "BigTIFF ファイルの構造には対応していない"},
  };
  // A BigTIFF header: version 43, 8-byte offsets, IFD0 at 16.
  WriteFile(QDir(scratch.path()).filePath("big.tif"),
            QByteArray("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16) + QByteArray(64, '\0'));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString in = QDir(scratch.path()).filePath(row.name);
    const QString out = QDir(scratch.path()).filePath(QStringLiteral("out-") + row.name);
    const Outcome run = RunWindow(in, out, {"--make", "X"}, scratch.path());
    EXPECT_EQ(run.exitCode, 1) << run.Said();
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(row.reason))) << run.Said();
    EXPECT_EQ(ReadFile(out), ReadFile(in));
  }
}

}  // namespace
}  // namespace support
