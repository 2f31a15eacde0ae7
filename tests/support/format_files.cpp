// SPDX-License-Identifier: GPL-2.0-or-later
#include "format_files.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

#include "files.h"

namespace support {

QString ExifToolOutput(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("exiftool"), arguments);
  process.waitForFinished(120000);
  return QString::fromUtf8(process.readAllStandardOutput());
}

namespace {

// A JPEG's pixels as exiftool leaves them once it has taken out all metadata.
QByteArray JpegWithoutMetadata(const QString& path, const QByteArray& jpeg) {
  const QString bare = path + ".bare.jpg";
  QFile::remove(bare);
  WriteFile(bare, jpeg);
  ExifToolOutput({"-q", "-overwrite_original", "-all=", bare});
  QByteArray data = ReadFile(bare);
  QFile::remove(bare);
  return data;
}

qint64 BigEndian32(const QByteArray& bytes, qint64 at) {
  qint64 value = 0;
  for (qint64 i = at; i < at + 4 && i < bytes.size(); ++i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
  }
  return value;
}

}  // namespace

QByteArray ImageData(const QString& path) {
  const QByteArray file = ReadFile(path);
  QByteArray data;
  const auto take = [&](qint64 from, qint64 size) {
    if (from >= 0 && from < file.size()) {
      data += file.mid(from, size);
    }
  };
  if (path.endsWith(".raf")) {
    // The header's big-endian offsets and lengths: the JPEG, the CFA header, the CFA data.
    take(BigEndian32(file, 92), BigEndian32(file, 96));
    take(BigEndian32(file, 100), BigEndian32(file, 104));
    return data + JpegWithoutMetadata(path, file.mid(BigEndian32(file, 84), BigEndian32(file, 88)));
  }
  if (path.endsWith(".rw2")) {
    QProcess process;
    process.start(QStringLiteral("exiftool"), {"-b", "-JpgFromRaw", path});
    process.waitForFinished(120000);
    data += JpegWithoutMetadata(path, process.readAllStandardOutput());
  }
  if (path.endsWith(".webp")) {
    const QString stripped = path + ".stripped";
    QFile::remove(stripped);
    ExifToolOutput({"-q", "-all=", "-o", stripped, path});
    data = ReadFile(stripped);
    QFile::remove(stripped);
    return data;
  }
  if (path.endsWith(".heic") || path.endsWith(".avif")) {
    // "Item 1: const_meth= base=0x0 offset=0x12ac len=0x3495"; the types come first.
    const QString verbose = ExifToolOutput({"-v3", path});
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
          ExifToolOutput({"-j", "-a", "-G1", "-n", "-m", "-StripOffsets", "-StripByteCounts",
                          "-TileOffsets", "-TileByteCounts", "-PreviewImageStart",
                          "-PreviewImageLength", "-ThumbnailOffset", "-ThumbnailLength", path})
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

QSet<QString> ValidationWarnings(const QString& path) {
  QSet<QString> warnings;
  for (const QString& line :
       ExifToolOutput({"-validate", "-warning", "-a", "-s3", path}).split('\n')) {
    // The first line counts them ("6 Warnings (5 minor)", "OK"); the others name them.
    static const QRegularExpression count(R"(^(OK|\d+ Warnings?\b.*)$)");
    if (!line.trimmed().isEmpty() && !count.match(line.trimmed()).hasMatch()) {
      warnings << line.trimmed();
    }
  }
  return warnings;
}

bool Incidental(const QString& key) {
  const QString group = key.section(':', 0, 0);
  // A HEIF file's last media data box, which a grown item is appended in.
  return key == "SourceFile" || group == "System" || group == "File" || group == "Composite" ||
         group == "ExifTool" || key.startsWith("QuickTime:MediaData");
}

bool NamedOneOf(const QString& key, const QStringList& names) {
  const QString name = key.section(':', 1);
  return std::any_of(names.begin(), names.end(),
                     [&](const QString& part) { return name.contains(part); });
}

bool MakerNoteGroup(const QString& key) {
  const QString group = key.section(':', 0, 0);
  return group == "Nikon" || group == "Apple" || group == "NikonCustom" ||
         group.startsWith("MakerNote") || group.startsWith("Nikon");
}

}  // namespace support
