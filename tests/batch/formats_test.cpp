// SPDX-License-Identifier: GPL-2.0-or-later
// The batch on TIFF, DNG, HEIF, WebP and CR3 files and on a TIFF with a Nikon maker note copied in,
// through the real program, read back with exiftool: each edit reaches what it must, every other
// tag reads as before, the image data keeps its bytes, exiftool's validation finds nothing new,
// and a format whose layout the writer does not know is refused with its reason.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <functional>

#include "exiftool.h"
#include "exiv2_exif.h"
#include "files.h"
#include "format_files.h"
#include "heif_fixtures.h"
#include "pictures.h"
#include "programs.h"
#include "tiff_builder.h"
#include "webp_fixtures.h"

namespace {

using support::ExifToolByGroup;
using support::ImageData;
using support::Incidental;
using support::kMakerNoteUnknown;
using support::MakerNoteGroup;
using support::NamedOneOf;
using support::ReadFile;
using support::RunBatch;
using support::Shown;

struct Edit {
  const char* name;
  QStringList options;
  std::function<bool(const QString&)> mayChange;
  // What the edit must leave: false with the reason otherwise.
  std::function<bool(const QJsonObject& before, const QJsonObject& after)> done;
  // The file the edit is refused on, and why; it must keep every byte.
  const char* refusedOn = nullptr;
  const char* refusal = nullptr;
};

const std::vector<const char*> kShiftedCopies = {
    "ExifIFD:DateTimeOriginal",  "XMP-xmp:CreateDate", "XMP-photoshop:DateCreated",
    "XMP-exif:DateTimeOriginal", "IPTC:DateCreated",   "IPTC:DigitalCreationTime"};

const Edit kEdits[] = {
    {"shift",
     {"--shift", "1 02:03:04"},
     [](const QString& key) {
       return NamedOneOf(key, {"Date", "TimeCreated", "DigitalCreationTime"});
     },
     // The Exif date and each copy of it that the file has, XMP's and IPTC's.
     [](const QJsonObject& before, const QJsonObject& after) {
       return std::all_of(kShiftedCopies.begin(), kShiftedCopies.end(), [&](const char* key) {
         return !before.contains(key) || before.value(key) != after.value(key);
       });
     }},
    {"offset",
     {"--offset", "+09:00"},
     [](const QString& key) {
       return NamedOneOf(key, {"OffsetTime", "ExifVersion"});
     },
     [](const QJsonObject&, const QJsonObject& after) {
       return after.value("ExifIFD:OffsetTimeOriginal").toString() == "+09:00";
     }},
    {"make and model",
     {"--make", "A maker with a much longer name", "--model", "M"},
     [](const QString& key) {
       return NamedOneOf(key, {"Make", "Model"}) || MakerNoteGroup(key);
     },
     [](const QJsonObject&, const QJsonObject& after) {
       return after.value("IFD0:Make").toString() == "A maker with a much longer name" &&
              after.value("IFD0:Model").toString() == "M";
     },
     // The sample was cut off where its preview starts: a longer maker would land there.
     "IMG_1361.dng",
     "the file is cut short: Exif.Image.StripOffsets 0 runs to byte 5428539, past its end at "
     "64104"},
    {"shorter make and model",
     {"--make", "Maker", "--model", "Model"},
     [](const QString& key) {
       return NamedOneOf(key, {"Make", "Model"}) || MakerNoteGroup(key);
     },
     [](const QJsonObject&, const QJsonObject& after) {
       return after.value("IFD0:Make").toString() == "Maker" &&
              after.value("IFD0:Model").toString() == "Model";
     }},
    {"remove",
     {"--remove"},
     [](const QString& key) {
       return NamedOneOf(key, {"Make", "Model", "DateTimeOriginal", "ExposureTime", "DateCreated",
                               "TimeCreated"}) ||
              MakerNoteGroup(key);
     },
     [](const QJsonObject&, const QJsonObject& after) {
       return !after.contains("IFD0:Make") && !after.contains("ExifIFD:DateTimeOriginal");
     }},
    {"remove location",
     {"--remove-location"},
     [](const QString& key) {
       return key.startsWith("GPS:") || (key.startsWith("XMP-exif") && NamedOneOf(key, {"GPS"}));
     },
     [](const QJsonObject&, const QJsonObject& after) {
       const QStringList keys = after.keys();
       return std::none_of(keys.begin(), keys.end(),
                           [](const QString& key) { return key.startsWith("GPS:"); });
     }},
};

// The samples of other formats (the TIFF and the DNG big-endian, the DNG with an Apple maker
// note, the CR3 with its Exif in four boxes of its own); the HEIC sample under AVIF's brand (the
// writer follows the boxes, whatever the codec); two HEIF files without an Exif item (a sample,
// and the HEIC sample with its Exif item taken out); two WebP files without Exif (the sample with
// its EXIF chunk taken out, and a simple lossy one made here); and a little-endian NEF-like TIFF
// and DNG made here around a Nikon COOLPIX P1's maker note.
const char* const kFiles[] = {
    "IMG_1361.dng", "Reagan.tiff", "Stonehenge.heic", "exiv2-bug1199.webp",
    "brand.avif",   "heic.heic",   "no-exif.heic",    "no-exif.webp",
    "simple.webp",  "P1.nef",      "P1.dng",          "Canon-R6-pruned.CR3"};
// Exif made anew comes with the entries readers and validation ask of it, and a WebP file's
// flags then say it has Exif.
bool ComesWithNewExif(const QJsonObject& before, const QString& key) {
  const QStringList keys = before.keys();
  if (key == "RIFF:WebP_Flags") {
    return std::none_of(keys.begin(), keys.end(), [](const QString& k) {
      return k.startsWith("IFD0:") || k.startsWith("ExifIFD:");
    });
  }
  return !before.contains("ExifIFD:ExifVersion") &&
         QStringList{"ExifIFD:ExifVersion", "ExifIFD:FlashpixVersion", "ExifIFD:ColorSpace"}
             .contains(key);
}

// An 8 x 8 grey picture as a little-endian TIFF: IFD0, the GPS IFD, the Exif IFD, each with its
// values, the maker note last, then zeros and the one strip. The sample's maker note points its
// preview IFD just past its own end, as the camera's file had it there: the zeros stand in for it.
QByteArray NikonTiff(const QByteArray& makerNote, bool dng) {
  using support::AsciiEntry;
  using support::Long;
  using support::Short;
  constexpr std::uint32_t kZeros = 256;
  const auto ifd0 = [=](const support::TiffLayout& l) {
    std::vector<support::IfdEntry> entries = {
        Short(256, {8}),
        Short(257, {8}),
        Short(258, {8}),
        Short(259, {1}),
        Short(262, {1}),
        AsciiEntry(271, "NIKON CORPORATION"),
        AsciiEntry(272, "COOLPIX P1"),
        Long(273, {l.blobs[0] + kZeros}),  // the strip's offset
        Short(277, {1}),
        Short(278, {8}),
        Long(279, {64}),
        Long(0x8769, {l.ifds[2]}),
        Long(0x8825, {l.ifds[1]}),
    };
    if (dng) {
      entries.push_back(support::Bytes(0xc612, {1, 4, 0, 0}));  // DNGVersion 1.4
    }
    return entries;
  };
  const auto gps = [](const support::TiffLayout&) {
    return std::vector<support::IfdEntry>{support::Bytes(0, {2, 3, 0, 0}), AsciiEntry(1, "N"),
                                          support::Rationals(2, {35, 1, 30, 1, 0, 1})};
  };
  const auto exif = [&](const support::TiffLayout&) {
    return std::vector<support::IfdEntry>{support::Rationals(0x829a, {1, 160}),
                                          AsciiEntry(0x9003, "2008:05:30 15:56:01"),
                                          support::UndefinedEntry(0x927c, makerNote)};
  };
  QByteArray pixels(kZeros, '\0');
  for (int i = 0; i < 64; ++i) {
    pixels.append(char(i * 4));
  }
  return support::BuildTiff({{ifd0}, {gps}, {exif}}, {pixels}).bytes;
}

// The maker note's bytes as Exiv2 shows them: decimal bytes, space-separated.
QByteArray MakerNoteOf(const QString& sample) {
  const auto note = support::ExifEntryOf(ReadFile(sample), "Exif.Photo.MakerNote");
  QByteArray bytes;
  for (const QString& word : QString::fromStdString(note ? note->text : "").split(' ')) {
    bytes.append(char(word.toInt()));
  }
  return bytes;
}

class FormatFiles {
 protected:
  void Lay() {
    ASSERT_TRUE(scratch_.isValid());
    for (const char* name : kFiles) {
      QFile::remove(Photo(name));
      if (QString(name).startsWith("P1.")) {
        support::WriteFile(Photo(name),
                           NikonTiff(MakerNoteOf(support::Sample("Nikon_COOLPIX_P1.jpg")),
                                     QString(name).endsWith(".dng")));
        // The fixture is what it says: a DNG or a TIFF, whose Nikon maker note exiftool decodes.
        const QJsonObject made = ExifToolByGroup(Photo(name));
        ASSERT_EQ(made.value("File:FileType").toString(),
                  QString(name).endsWith(".dng") ? "DNG" : "NEF");
        const QStringList keys = made.keys();
        ASSERT_TRUE(std::any_of(keys.begin(), keys.end(),
                                [](const QString& key) { return key.startsWith("Nikon:"); }));
        continue;
      }
      if (QString(name) == "no-exif.heic") {
        const QByteArray heic =
            support::WithoutExifItem(ReadFile(support::Sample("formats/Stonehenge.heic")));
        ASSERT_FALSE(heic.isEmpty());
        support::WriteFile(Photo(name), heic);
        const QJsonObject made = ExifToolByGroup(Photo(name));
        ASSERT_FALSE(made.contains("IFD0:Make")) << "the fixture has Exif";
        ASSERT_TRUE(made.contains("XMP-x:XMPToolkit")) << "the fixture lost its XMP";
        continue;
      }
      if (QString(name) == "no-exif.webp") {
        const QByteArray webp =
            support::WebpWithoutExif(ReadFile(support::Sample("formats/exiv2-bug1199.webp")));
        ASSERT_FALSE(webp.isEmpty());
        support::WriteFile(Photo(name), webp);
        continue;
      }
      if (QString(name) == "simple.webp") {
        support::WriteFile(Photo(name), support::Encode(support::Pattern(64, 48), "webp", 80));
        continue;
      }
      if (QString(name) == "brand.avif") {
        QByteArray heic = ReadFile(support::Sample("formats/Stonehenge.heic"));
        support::WriteFile(Photo(name), heic.replace(8, 4, "avif"));
        continue;
      }
      support::CopySample(QString("formats/") + name, Photo(name));
    }
  }

  QString Photo(const QString& name) const { return QDir(scratch_.path()).filePath(name); }

  QTemporaryDir scratch_;
};

class AFormatFile : public FormatFiles, public testing::TestWithParam<Edit> {
 protected:
  void SetUp() override {
    if (!support::HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    Lay();
  }
};

// An undo puts back every property the run changed: exiftool reads each file as it did before,
// but for where a grown HEIF item now lies and the Exif a HEIF or WebP file without it was given.
// A file the growth is refused on is left out of it.
class AnUndoneRun : public FormatFiles, public testing::Test {
 protected:
  void SetUp() override {
    if (!support::HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    Lay();
  }
};

TEST_F(AnUndoneRun, readsAsTheFilesDidBefore) {
  const struct {
    const char* name;
    QStringList options;
    bool cutDngTakesIt;
  } rows[] = {
      {"a shift backwards", {"--shift", "-1 02:00"}, true},
      {"a shift, a time zone and a longer maker",
       {"--shift", "3:00", "--offset", "+01:00", "--make", "A longer maker"},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Lay();
    QStringList files;
    std::map<QString, QJsonObject> before;
    for (const char* name : kFiles) {
      if (row.cutDngTakesIt || QString(name) != "IMG_1361.dng") {
        files << Photo(name);
        before[name] = ExifToolByGroup(Photo(name));
      }
    }
    // A journal of the test's own: --undo takes the last run, and other tests run meanwhile.
    QProcessEnvironment state;
    state.insert("XDG_STATE_HOME", Photo(QStringLiteral(".state-%1").arg(&row - rows)));
    const support::Outcome run = RunBatch(row.options + files, state);
    ASSERT_EQ(run.exitCode, 0) << run.Said();
    const support::Outcome undo = RunBatch({"--undo"}, state);
    ASSERT_EQ(undo.exitCode, 0) << undo.Said();
    for (const auto& [name, old] : before) {
      SCOPED_TRACE(name.toStdString());
      const QJsonObject now = ExifToolByGroup(Photo(name));
      QStringList keys = old.keys() + now.keys();
      keys.removeDuplicates();
      for (const QString& key : keys) {
        // Exif the run made stays, with the entries it came with.
        if (!Incidental(key) && !ComesWithNewExif(old, key)) {
          EXPECT_EQ(Shown(now.value(key)), Shown(old.value(key))) << key.toStdString();
        }
      }
    }
  }
}

TEST_P(AFormatFile, changesWhatTheEditReachesAndNothingElse) {
  const Edit& edit = GetParam();
  std::map<QString, QJsonObject> before;
  std::map<QString, QByteArray> data;
  std::map<QString, QSet<QString>> warnings;
  std::map<QString, QByteArray> bytes;
  for (const char* name : kFiles) {
    bytes[name] = ReadFile(Photo(name));
    before[name] = ExifToolByGroup(Photo(name));
    data[name] = ImageData(Photo(name));
    warnings[name] = support::ValidationWarnings(Photo(name));
    ASSERT_FALSE(data[name].isEmpty()) << name;
  }
  const support::Outcome run = RunBatch(QStringList(edit.options) << scratch_.path());
  ASSERT_EQ(run.exitCode, edit.refusedOn ? 1 : 0) << run.Said();
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    if (edit.refusedOn && QString(name) == edit.refusedOn) {
      EXPECT_TRUE(run.out.contains(edit.refusal)) << run.Said();
      EXPECT_EQ(ReadFile(Photo(name)), bytes[name]);
      continue;
    }
    const QJsonObject after = ExifToolByGroup(Photo(name));
    EXPECT_TRUE(edit.done(before[name], after)) << run.Said();
    for (auto it = before[name].begin(); it != before[name].end(); ++it) {
      if (!Incidental(it.key()) && !edit.mayChange(it.key()) &&
          !ComesWithNewExif(before[name], it.key())) {
        EXPECT_EQ(Shown(after.value(it.key())), Shown(it.value())) << it.key().toStdString();
      }
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
      if (!Incidental(it.key()) && !edit.mayChange(it.key()) &&
          !ComesWithNewExif(before[name], it.key())) {
        EXPECT_TRUE(before[name].contains(it.key())) << it.key().toStdString() << " appeared";
      }
    }
    EXPECT_EQ(ImageData(Photo(name)), data[name]) << "the image data changed";
    for (const QString& warning : support::ValidationWarnings(Photo(name))) {
      const bool makeChanged = edit.mayChange("IFD0:Make");
      EXPECT_TRUE(warnings[name].contains(warning) || (makeChanged && warning == kMakerNoteUnknown))
          << "new: " << warning.toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachEdit, AFormatFile, testing::ValuesIn(kEdits),
                         [](const testing::TestParamInfo<Edit>& info) {
                           QString name = info.param.name;
                           return name.replace(' ', '_').toStdString();
                         });

// A scanner's TIFF has no Exif IFD: the one an edit makes holds what validation asks of it there.
TEST(ATiffWithoutAnExifIfd, getsOneThatValidationFindsComplete) {
  if (!support::HaveExifTool()) {
    GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
  }
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString path = QDir(scratch.path()).filePath("scan.tif");
  support::WriteFile(path, support::Encode(support::Pattern(64, 48), "tiff"));
  ASSERT_FALSE(ExifToolByGroup(path).contains("ExifIFD:ExifVersion")) << "the fixture has Exif";
  const QSet<QString> before = support::ValidationWarnings(path);
  const QByteArray image = ImageData(path);

  for (const QStringList& options :
       {QStringList{"--exposure", "1/125"}, QStringList{"--offset", "+09:00"}}) {
    SCOPED_TRACE(options.join(' ').toStdString());
    support::WriteFile(path, support::Encode(support::Pattern(64, 48), "tiff"));
    const support::Outcome run = RunBatch(options + QStringList{path});
    ASSERT_EQ(run.exitCode, 0) << run.Said();
    const QJsonObject after = ExifToolByGroup(path);
    EXPECT_EQ(after.value("ExifIFD:ExifVersion").toString(), "0232");
    EXPECT_EQ(after.value("ExifIFD:FlashpixVersion").toString(), "0100");
    EXPECT_EQ(after.value("ExifIFD:ColorSpace").toString(), "Uncalibrated");
    EXPECT_EQ(support::ValidationWarnings(path), before);
    EXPECT_EQ(ImageData(path), image);
  }
}

// Files whose layout the writer does not follow are refused, each with its reason.
TEST(AnUnknownLayout, isRefusedWithItsReason) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const struct {
    const char* name;
    QByteArray bytes;
    const char* reason;
  } rows[] = {
      {"big.tif", QByteArray("II+\0\x08\0\0\0", 8) + QByteArray(64, '\0'),
       "the layout of BigTIFF files is not one the batch edits"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString path = QDir(scratch.path()).filePath(row.name);
    support::WriteFile(path, row.bytes);
    const support::Outcome run = RunBatch({"--make", "X", path});
    EXPECT_EQ(run.exitCode, 1) << run.Said();
    EXPECT_TRUE(run.out.contains(row.reason)) << run.Said();
    EXPECT_EQ(ReadFile(path), row.bytes);
  }
}

}  // namespace
