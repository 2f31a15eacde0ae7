// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the tests of files kept in their own format (TIFF-based, HEIF, WebP) read back with
// exiftool, whichever program wrote them: the bytes of the picture, the validation's warnings, and
// which tags any save may change.

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace support {

// exiftool's text output of `arguments`.
QString ExifToolOutput(const QStringList& arguments);
// The bytes a reader decodes the picture from, found by exiftool, never by the writer: a TIFF's
// strips, tiles and previews, a HEIF file's items but the metadata ones, a WebP's chunks once
// exiftool has taken out its metadata, and a CR3's preview, thumbnail and track chunks.
QByteArray ImageData(const QString& path);
// A CR3's chunks, every track's in turn, as exiftool dumps the boxes that place them ('stsc',
// 'stsz', 'co64' or 'stco'): where each lies and how long its samples are.
struct Cr3Chunk {
  qint64 from = 0;
  qint64 size = 0;
};
std::vector<Cr3Chunk> Cr3Chunks(const QString& path);
// exiftool's validation warnings, one a line.
QSet<QString> ValidationWarnings(const QString& path);
// What a save changes whatever it edits, and what exiftool works out from other tags.
bool Incidental(const QString& key);
// Whether the tag's name (after the group) holds one of `names`.
bool NamedOneOf(const QString& key, const QStringList& names);
// The groups exiftool decodes a maker note into, which it reads by the camera's make.
bool MakerNoteGroup(const QString& key);

// What exiftool reads of a file before an edit, to hold the edited file to.
struct ReadBeforeEdit {
  QJsonObject tags;  // by group
  QByteArray imageData;
  QSet<QString> warnings;
};
ReadBeforeEdit ReadBefore(const QString& path);
// After an edit: each of `reads` as asked (an empty value: the tag is gone), every other tag as
// it was but the incidental ones, the same image data, and no new validation warning.
void ExpectOnlyReadsChanged(const QString& path, const ReadBeforeEdit& before,
                            const std::vector<std::pair<QString, QString>>& reads);

// Readers pick a maker note's decoder by the make: under another make, or none, exiftool says it
// does not know the note, whose bytes are all the same as they were.
inline constexpr char kMakerNoteUnknown[] = "[minor] Unrecognized MakerNotes";

}  // namespace support
