// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the edit tests share: the window's save (through the resave driver) and the batch program
// run as processes, exiftool's reading of a file, the tests' own walk over a JPEG's segments, and
// the generated files.

#include <QByteArray>
#include <QJsonValue>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "programs.h"

namespace support {

// ---- The programs

// Offscreen, with Qt's runtime, configuration and cache folders in `scratch`, so that nothing is
// written elsewhere.
QProcessEnvironment ScratchEnvironment(const QString& scratch);
// The window's open and save (or, with --remove, remove) command on OUT, a copy of IN.
Outcome RunWindow(const QString& in, const QString& out, const QStringList& options,
                  const QString& scratch);

// ---- exiftool

// What exiftool reads of a file, numbers unconverted and binary values (thumbnails, previews) in
// base64: "IFD1:ThumbnailImage" -> ["base64:/9j/..."]. A tag that one group holds several times
// keeps all its values, sorted. Warnings (with exiftool's validation) and errors are kept apart;
// the file-system tags and exiftool's own are left out.
struct View {
  bool read = false;
  std::map<QString, std::vector<QJsonValue>> tags;
  QStringList warnings;

  bool Has(const QString& key) const { return tags.contains(key); }
  // The single value as text ("" when missing or repeated).
  QString Text(const QString& key) const;
};
View Read(const QString& path);

// The tags that read differently in `after` than in `before`, one line each, leaving out the
// `changed` keys. A tag may also read as `reference` (exiftool's own result of the same edit)
// reads it: exiftool decodes a maker note by the camera's make and model, and derives composite
// tags from the edited ones.
QStringList Differences(const View& before, const View& after, const View* reference,
                        const std::set<QString>& changed);
// The warnings of `after` that neither `before` nor `reference` shows.
QStringList NewWarnings(const View& before, const View& after, const View* reference);

// ---- Files

// The ten camera samples of tests/data/samples.
const QStringList& SampleNames();

// ---- JPEG layout, walked by the tests themselves

struct Segment {
  unsigned char marker = 0;
  QByteArray bytes;  // marker, length and payload
  QString label;     // "APP1 Exif", "APP1 XMP", "APP2 ICC", "COM", "DQT", ...
};
// The segments from SOI up to the first SOS; empty when they do not lead to one.
std::vector<Segment> Segments(const QByteArray& jpeg);
QStringList Labels(const QByteArray& jpeg);
// A segment of `marker` around `payload`, which must fit in one.
QByteArray MakeSegment(unsigned char marker, const QByteArray& payload);
// SOI, the segments, and the compressed data of `scan`.
QByteArray Assemble(const std::vector<Segment>& segments, const QByteArray& scan);

// ---- Generated files

// A small picture from Qt's JPEG writer, of an odd size.
QByteArray SmallJpeg(int width = 61, int height = 37);
// A JPEG of `size` bytes: a small picture with comments that fill it up (a thumbnail of any size).
QByteArray PaddedJpeg(qsizetype size);
// SmallJpeg() with what exiftool writes with `arguments`; empty when it failed.
QByteArray ExifToolMade(const QString& scratch, const QStringList& arguments);
// A photo whose Exif segment has `headroom` bytes left below the 64 KB a segment holds, filled by
// a thumbnail; exiftool makes a second Exif segment (and says so) when `headroom` is negative.
QByteArray ExifWithThumbnail(const QString& scratch, qsizetype headroom);
// The payload size of the Exif segments together, or -1 without one.
qsizetype ExifPayloadSize(const QByteArray& jpeg);
inline constexpr qsizetype kMaxSegmentPayload = 65533;
// A generated photo: the maker note, make and model of `makerNotesFrom`, DateTimeOriginal and
// ExposureTime in Exif, an XMP packet (kGeneratedXmp) and IPTC dates with a current digest.
// Empty when exiftool could not make it.
QByteArray GeneratedJpeg(const QString& scratch, const QString& makerNotesFrom);
extern const char* const kGeneratedXmp;

}  // namespace support
