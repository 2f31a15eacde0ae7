#pragma once
// The batch program run as a process, and what the tests read back: exiftool's view of a file and
// a JPEG's compressed data.

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace batchtest {

struct Run {
  int exitCode = -1;
  QString out;
  QString err;
};

// The program with `arguments`, in English unless `environment` says otherwise.
Run RunBatch(const QStringList& arguments,
             const QProcessEnvironment& environment = QProcessEnvironment());

// exiftool -j -a -G1 of one file: {"ExifIFD:DateTimeOriginal": "2008:05:30 15:56:01", ...}.
QJsonObject ExifTool(const QString& path);
// Runs exiftool with `arguments` on the file in place (to make fixtures); false when it failed.
bool ExifToolWrite(const QString& path, const QStringList& arguments);
bool HaveExifTool();

QByteArray ReadFile(const QString& path);
void WriteFile(const QString& path, const QByteArray& bytes);

// The bytes from the first SOS marker to the end; empty when the segments do not lead to one.
QByteArray CompressedData(const QByteArray& jpeg);

// A small photo-like JPEG with all three dates, their XMP copies and IPTC copies.
QByteArray DatedJpeg(const QString& scratchFolder);

QString Sample(const char* name);
inline constexpr const char* kSamples[] = {"Canon_40D.jpg", "Fujifilm_FinePix_E500.jpg",
                                           "Nikon_D70.jpg", "Pentax_K10D.jpg"};

}  // namespace batchtest
