// SPDX-License-Identifier: GPL-2.0-or-later
#include "format_files.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

#include <gtest/gtest.h>

#include "exiftool.h"
#include "exiftool_tags.h"
#include "files.h"

namespace support {

// Runs exiftool as a child process and turns what it prints into facts a test can compare across
// an edit. ReadBefore takes the tags, the picture's bytes and the warnings; ExpectOnlyReadsChanged
// reads the same three again from the edited file and holds them to that snapshot, so the snapshot
// has to be taken before the edit. ImageData chooses by the path's ending how to find the picture,
// and for a CR3 it relies on Cr3Chunks, which rebuilds the chunk places from exiftool's verbose
// dump.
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
  // Without -overwrite_original exiftool would leave a backup of the scratch file beside it.
  ExifToolOutput({"-q", "-overwrite_original", "-all=", bare});
  QByteArray data = ReadFile(bare);
  QFile::remove(bare);
  return data;
}

// Reads up to four bytes and stops at the end of the data, so a position past the end gives 0. The
// 64-bit result keeps values from 2^31 up positive.
qint64 BigEndian32(const QByteArray& bytes, qint64 at) {
  qint64 value = 0;
  for (qint64 i = at; i < at + 4 && i < bytes.size(); ++i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
  }
  return value;
}

}  // namespace

// The RAF, RW2 and WebP branches write a scratch file beside `path` and remove it again, so the
// folder must be writable.
QByteArray ImageData(const QString& path) {
  const QByteArray file = ReadFile(path);
  QByteArray data;
  // A range that starts outside the file adds nothing, and mid() cuts one that runs past the end.
  const auto take = [&](qint64 from, qint64 size) {
    if (from >= 0 && from < file.size()) {
      data += file.mid(from, size);
    }
  };
  if (path.endsWith(".raf")) {
    // The header's big-endian offsets and lengths: the JPEG, the CFA header, the CFA data.
    take(BigEndian32(file, 92), BigEndian32(file, 96));
    take(BigEndian32(file, 100), BigEndian32(file, 104));
    // The embedded JPEG carries metadata of its own, which an edit may change, so it is stripped
    // before it counts as picture data.
    return data + JpegWithoutMetadata(path, file.mid(BigEndian32(file, 84), BigEndian32(file, 88)));
  }
  if (path.endsWith(".rw2")) {
    // The process is read directly because ExifToolOutput decodes its text as UTF-8, which would
    // damage binary data. This branch does not return: the strips found by the general code at the
    // end are appended to the JPEG.
    QProcess process;
    process.start(QStringLiteral("exiftool"), {"-b", "-JpgFromRaw", path});
    process.waitForFinished(120000);
    data += JpegWithoutMetadata(path, process.readAllStandardOutput());
  }
  if (path.endsWith(".webp")) {
    const QString stripped = path + ".stripped";
    // exiftool's -o refuses to write over an existing file, so a leftover has to go first.
    QFile::remove(stripped);
    ExifToolOutput({"-q", "-all=", "-o", stripped, path});
    data = ReadFile(stripped);
    QFile::remove(stripped);
    return data;
  }
  if (path.endsWith(".cr3", Qt::CaseInsensitive)) {
    for (const char* tag : {"-PreviewImage", "-ThumbnailImage"}) {
      QProcess process;
      process.start(QStringLiteral("exiftool"), {"-b", tag, path});
      process.waitForFinished(120000);
      data += process.readAllStandardOutput();
    }
    for (const Cr3Chunk& chunk : Cr3Chunks(path)) {
      take(chunk.from, chunk.size);
    }
    return data;
  }
  if (path.endsWith(".heic") || path.endsWith(".avif")) {
    // "Item 1: const_meth= base=0x0 offset=0x12ac len=0x3495"; the types come first.
    const QString verbose = ExifToolOutput({"-v3", path});
    QSet<QString> metadata;
    const QRegularExpression type(R"(Item (\d+): Type=(\w+))");
    for (auto it = type.globalMatch(verbose); it.hasNext();) {
      const auto match = it.next();
      // XMP is kept in an item of type mime. Both kinds are left out, as an edit may rewrite them.
      if (match.captured(2) == "Exif" || match.captured(2) == "mime") {
        metadata << match.captured(1);
      }
    }
    const QRegularExpression place(
        R"(Item (\d+): const_meth=\S* base=(0x[0-9a-f]+) offset=(0x[0-9a-f]+) len=(0x[0-9a-f]+))");
    for (auto it = place.globalMatch(verbose); it.hasNext();) {
      const auto match = it.next();
      if (!metadata.contains(match.captured(1))) {
        // An extent lies at base plus offset: base=0x0 offset=0x12ac len=0x3495 takes 13461 bytes
        // from 4780.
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
  // One offset comes as a JSON number, several as one string: "8 4096" gives 8 and 4096. A missing
  // tag gives an empty list, so its pair adds nothing.
  const auto numbers = [](const QJsonValue& value) {
    QList<qint64> list;
    for (const QString& word : value.toVariant().toString().split(' ', Qt::SkipEmptyParts)) {
      list << word.toLongLong();
    }
    return list;
  };
  // QJsonObject iterates in key order, so the pieces are joined in the same order before and after
  // an edit.
  for (auto it = tags.begin(); it != tags.end(); ++it) {
    const QString group = it.key().section(':', 0, 0);
    for (const auto& [offsets, sizes] :
         {std::pair{"StripOffsets", "StripByteCounts"}, std::pair{"TileOffsets", "TileByteCounts"},
          std::pair{"PreviewImageStart", "PreviewImageLength"},
          std::pair{"ThumbnailOffset", "ThumbnailLength"}}) {
      // Offsets pair with sizes of their own group only: SubIFD:StripOffsets goes with
      // SubIFD:StripByteCounts, never with those of IFD0.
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

namespace {

// The payload of each box of `type` that exiftool -v3 dumps, in file order.
QList<QByteArray> DumpedBoxes(const QString& verbose, const QString& type) {
  QList<QByteArray> boxes;
  const QRegularExpression hexLine(R"(^[ |]*[0-9a-f]+: ((?:[0-9a-f]{2} ?)+))");
  const QStringList lines = verbose.split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (!lines[i].contains("- Tag '" + type + "'")) {
      continue;
    }
    // A box gets its entry even when no hex lines follow, which keeps the index of later boxes in
    // step with their tracks.
    QByteArray& box = boxes.emplace_back();
    for (++i; i < lines.size(); ++i) {
      const auto match = hexLine.match(lines[i]);
      if (!match.hasMatch()) {
        // The line that ended the dump may announce the next box; stepping back lets the outer
        // loop's increment land on it again.
        --i;
        break;
      }
      box += QByteArray::fromHex(match.captured(1).remove(' ').toLatin1());
    }
  }
  return boxes;
}

quint64 BigEndianAt(const QByteArray& bytes, qsizetype at, int width) {
  quint64 value = 0;
  for (int i = 0; i < width && at + i < bytes.size(); ++i) {
    value = value << 8 | quint8(bytes[at + i]);
  }
  return value;
}

}  // namespace

// Takes the nth box of each kind as belonging to track n. In these payloads, four bytes of version
// and flags come before the first field, hence the reads at 4.
std::vector<Cr3Chunk> Cr3Chunks(const QString& path) {
  const QString verbose = ExifToolOutput({"-v3", path});
  const QList<QByteArray> sizes = DumpedBoxes(verbose, "stsz");
  const QList<QByteArray> runs = DumpedBoxes(verbose, "stsc");
  QList<QByteArray> offsets = DumpedBoxes(verbose, "co64");
  // 'co64' entries are 8 bytes wide, 'stco' ones 4. One 'co64' box is enough for the wide form to
  // be used for every track.
  const int width = offsets.isEmpty() ? 4 : 8;
  if (offsets.isEmpty()) {
    offsets = DumpedBoxes(verbose, "stco");
  }
  std::vector<Cr3Chunk> chunks;
  for (qsizetype track = 0; track < offsets.size() && track < sizes.size() && track < runs.size();
       ++track) {
    const QByteArray& stsz = sizes[track];
    const QByteArray& stsc = runs[track];
    const QByteArray& table = offsets[track];
    const quint64 sampleSize = BigEndianAt(stsz, 4, 4);
    const quint64 runCount = BigEndianAt(stsc, 4, 4);
    quint64 sample = 0;
    for (quint64 chunk = 1; chunk <= BigEndianAt(table, 4, 4); ++chunk) {
      // A run of 12 bytes starts with its first chunk and its samples per chunk, and holds until
      // the next run begins, so the last one that fits wins. With runs (1, 3) and (4, 2), chunks 1
      // to 3 have three samples and chunk 4 has two.
      quint64 perChunk = 0;
      for (quint64 run = 0; run < runCount; ++run) {
        if (BigEndianAt(stsc, qsizetype(8 + 12 * run), 4) <= chunk) {
          perChunk = BigEndianAt(stsc, qsizetype(12 + 12 * run), 4);
        }
      }
      Cr3Chunk piece{qint64(BigEndianAt(table, qsizetype(8 + (chunk - 1) * width), width)), 0};
      // `sample` counts on through the whole track, since the size table is not divided by chunk.
      // A nonzero common size replaces that table; otherwise sample 2 has its size at 12 + 4 * 2 =
      // 20.
      for (quint64 i = 0; i < perChunk; ++i, ++sample) {
        piece.size +=
            qint64(sampleSize != 0 ? sampleSize : BigEndianAt(stsz, qsizetype(12 + 4 * sample), 4));
      }
      chunks.push_back(piece);
    }
  }
  return chunks;
}

// Repeated warnings fold into one, so a change in how often the same text appears goes unnoticed.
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
  // A HEIF file's last media data box, which a grown item is appended in.
  return InGroups(key, kAllButMetadata) || key.startsWith("QuickTime:MediaData");
}

// Matches part of the name, with case: "Date" fits ExifIFD:DateTimeOriginal. The group is cut off
// first so that it cannot match.
bool NamedOneOf(const QString& key, const QStringList& names) {
  const QString name = key.section(':', 1);
  return std::any_of(names.begin(), names.end(),
                     [&](const QString& part) { return name.contains(part); });
}

bool MakerNoteGroup(const QString& key) {
  const QString group = key.section(':', 0, 0);
  return group == "Nikon" || group == "Apple" || group == "NikonCustom" ||
         group.startsWith("Canon") || group.startsWith("MakerNote") || group.startsWith("Nikon");
}

ReadBeforeEdit ReadBefore(const QString& path) {
  return {ExifToolByGroup(path), ImageData(path), ValidationWarnings(path)};
}

// Uses EXPECT checks throughout, so one run reports all the differences it finds instead of
// stopping at the first.
void ExpectOnlyReadsChanged(const QString& path, const ReadBeforeEdit& before,
                            const std::vector<std::pair<QString, QString>>& reads) {
  const QJsonObject after = ExifToolByGroup(path);
  QSet<QString> expected;
  for (const auto& [key, value] : reads) {
    expected.insert(key);
    if (value.isEmpty()) {
      EXPECT_FALSE(after.contains(key)) << key.toStdString();
    } else {
      EXPECT_EQ(Shown(after.value(key)), value.toStdString()) << key.toStdString();
    }
  }
  for (auto it = before.tags.begin(); it != before.tags.end(); ++it) {
    if (!expected.contains(it.key()) && !Incidental(it.key())) {
      EXPECT_EQ(Shown(after.value(it.key())), Shown(it.value())) << it.key().toStdString();
    }
  }
  // The offsets are read anew from the edited file, so picture data may move as long as its bytes
  // and their order stay the same.
  EXPECT_EQ(ImageData(path), before.imageData);
  for (const QString& warning : ValidationWarnings(path)) {
    EXPECT_TRUE(before.warnings.contains(warning)) << warning.toStdString();
  }
}

}  // namespace support
