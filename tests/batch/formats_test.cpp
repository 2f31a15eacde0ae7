// SPDX-License-Identifier: GPL-2.0-or-later
// The batch on TIFF, DNG, HEIF and WebP files and on a TIFF with a Nikon maker note copied in,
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
#include "files.h"
#include "programs.h"

namespace {

using support::ExifToolByGroup;
using support::ReadFile;
using support::RunBatch;

QString Exiftool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("exiftool"), arguments);
  process.waitForFinished(120000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The bytes a reader decodes the picture from, found by exiftool, never by the writer: a TIFF's
// strips, tiles and previews, a HEIF file's items but the metadata ones, and a WebP's chunks once
// exiftool has taken out its metadata.
QByteArray ImageData(const QString& path) {
  const QByteArray file = ReadFile(path);
  QByteArray data;
  const auto take = [&](qint64 from, qint64 size) {
    if (from >= 0 && from < file.size()) {
      data += file.mid(from, size);
    }
  };
  if (path.endsWith(".webp")) {
    const QString stripped = path + ".stripped";
    QFile::remove(stripped);
    Exiftool({"-q", "-all=", "-o", stripped, path});
    data = ReadFile(stripped);
    QFile::remove(stripped);
    return data;
  }
  if (path.endsWith(".heic")) {
    // "Item 1: const_meth= base=0x0 offset=0x12ac len=0x3495"; the types come first.
    const QString verbose = Exiftool({"-v3", path});
    QSet<QString> metadata;
    const QRegularExpression type(R"(Item (\d+): Type=(\w+))");
    for (auto it = type.globalMatch(verbose); it.hasNext();) {
      const auto match = it.next();
      if (match.captured(2) == "Exif" || match.captured(2) == "mime") {
        metadata << match.captured(1);
      }
    }
    const QRegularExpression place(
        R"(Item (\d+): const_meth=\S* base=(0x[0-9a-f]+) offset=(0x[0-9a-f]+) len=(0x[0-9a-f]+))");
    for (auto it = place.globalMatch(verbose); it.hasNext();) {
      const auto match = it.next();
      if (!metadata.contains(match.captured(1))) {
        take(match.captured(2).toLongLong(nullptr, 16) + match.captured(3).toLongLong(nullptr, 16),
             match.captured(4).toLongLong(nullptr, 16));
      }
    }
    return data;
  }
  const QJsonArray all =
      QJsonDocument::fromJson(
          Exiftool({"-j", "-a", "-G1", "-n", "-m", "-StripOffsets", "-StripByteCounts",
                    "-TileOffsets", "-TileByteCounts", "-PreviewImageStart", "-PreviewImageLength",
                    "-ThumbnailOffset", "-ThumbnailLength", path})
              .toUtf8())
          .array();
  const QJsonObject tags = all.isEmpty() ? QJsonObject() : all.first().toObject();
  const auto numbers = [](const QJsonValue& value) {
    QList<qint64> list;
    for (const QString& word : value.toVariant().toString().split(' ', Qt::SkipEmptyParts)) {
      list << word.toLongLong();
    }
    return list;
  };
  for (auto it = tags.begin(); it != tags.end(); ++it) {
    const QString group = it.key().section(':', 0, 0);
    for (const auto& [offsets, sizes] :
         {std::pair{"StripOffsets", "StripByteCounts"}, std::pair{"TileOffsets", "TileByteCounts"},
          std::pair{"PreviewImageStart", "PreviewImageLength"},
          std::pair{"ThumbnailOffset", "ThumbnailLength"}}) {
      if (it.key() == group + ':' + offsets) {
        const QList<qint64> from = numbers(it.value());
        const QList<qint64> size = numbers(tags.value(group + ':' + sizes));
        for (qsizetype i = 0; i < from.size() && i < size.size(); ++i) {
          take(from[i], size[i]);
        }
      }
    }
  }
  return data;
}

std::string Shown(const QJsonValue& value) {
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

// exiftool's validation warnings, one a line.
QSet<QString> Warnings(const QString& path) {
  QSet<QString> warnings;
  for (const QString& line : Exiftool({"-validate", "-warning", "-a", "-s3", path}).split('\n')) {
    // The first line counts them ("6 Warnings (5 minor)", "OK"); the others name them.
    static const QRegularExpression count(R"(^(OK|\d+ Warnings?\b.*)$)");
    if (!line.trimmed().isEmpty() && !count.match(line.trimmed()).hasMatch()) {
      warnings << line.trimmed();
    }
  }
  return warnings;
}

// What a save changes whatever it edits, and what exiftool works out from other tags.
bool Incidental(const QString& key) {
  const QString group = key.section(':', 0, 0);
  // A HEIF file's last media data box, which a grown item is appended in.
  return group == "System" || group == "File" || group == "Composite" || group == "ExifTool" ||
         key.startsWith("QuickTime:MediaData");
}

bool NamedOneOf(const QString& key, const QStringList& names) {
  const QString name = key.section(':', 1);
  return std::any_of(names.begin(), names.end(),
                     [&](const QString& part) { return name.contains(part); });
}

// The groups exiftool decodes a maker note into, which it reads by the camera's make.
bool MakerNoteGroup(const QString& key) {
  const QString group = key.section(':', 0, 0);
  return group == "Nikon" || group == "Apple" || group == "NikonCustom" ||
         group.startsWith("MakerNote") || group.startsWith("Nikon");
}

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

// The four samples of other formats, and a TIFF carrying a Nikon maker note (what a NEF is).
const char* const kFiles[] = {"IMG_1361.dng", "Reagan.tiff", "Stonehenge.heic",
                              "exiv2-bug1199.webp", "maker.nef"};

void PrintTo(const Edit& edit, std::ostream* out) {
  *out << edit.name;
}

class AFormatFile : public testing::TestWithParam<Edit> {
 protected:
  void SetUp() override {
    if (!support::HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
    for (const char* name : kFiles) {
      const QString from = QString(name) == "maker.nef"
                               ? support::Sample("formats/Reagan.tiff")
                               : support::Sample(QString("formats/") + name);
      ASSERT_TRUE(QFile::copy(from, Photo(name)));
      QFile::setPermissions(Photo(name), QFile::ReadOwner | QFile::WriteOwner);
    }
    ASSERT_TRUE(support::ExifToolWrite(
        Photo("maker.nef"),
        {"-tagsfromfile", support::Sample("Nikon_D70.jpg"), "-makernotes:all", "-Make"}));
  }

  QString Photo(const QString& name) const { return QDir(scratch_.path()).filePath(name); }

  QTemporaryDir scratch_;
};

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
    warnings[name] = Warnings(Photo(name));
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
      if (!Incidental(it.key()) && !edit.mayChange(it.key())) {
        EXPECT_EQ(Shown(after.value(it.key())), Shown(it.value())) << it.key().toStdString();
      }
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
      if (!Incidental(it.key()) && !edit.mayChange(it.key())) {
        EXPECT_TRUE(before[name].contains(it.key())) << it.key().toStdString() << " appeared";
      }
    }
    EXPECT_EQ(ImageData(Photo(name)), data[name]) << "the image data changed";
    for (const QString& warning : Warnings(Photo(name))) {
      EXPECT_TRUE(warnings[name].contains(warning)) << "new: " << warning.toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachEdit, AFormatFile, testing::ValuesIn(kEdits),
                         [](const testing::TestParamInfo<Edit>& info) {
                           QString name = info.param.name;
                           return name.replace(' ', '_').toStdString();
                         });

// Files whose layout the writer does not follow are refused, each with its reason.
TEST(AnUnknownLayout, isRefusedWithItsReason) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const struct {
    const char* name;
    QByteArray bytes;
    const char* reason;
  } rows[] = {
      {"P1000001.RW2", QByteArray("IIU\0\x18\0\0\0", 8) + QByteArray(64, '\0'),
       "the layout of RW2 files is not one the batch edits"},
      {"big.tif", QByteArray("II+\0\x08\0\0\0", 8) + QByteArray(64, '\0'),
       "the layout of BigTIFF files is not one the batch edits"},
      {"IMG_0001.CR3",
       QByteArray("\0\0\0\x18"
                  "ftypcrx \0\0\0\x01"
                  "crx isom",
                  24) +
           QByteArray(64, '\0'),
       "the layout of CR3 files is not one the batch edits"},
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
