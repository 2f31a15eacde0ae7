/*
 * Runs the batch program and the exiftool command as child processes for the tests, and makes and
 * reads the JPEG files they work on. DatedJpeg joins the pieces: it encodes a picture, writes it
 * to disk, has exiftool add the tags and hands back the bytes.
 */
#include "batch_fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include "pictures.h"

namespace batchtest {

Run RunBatch(const QStringList& arguments, const QProcessEnvironment& environment) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Removes the host's language settings first, so that only those the test passes in can affect
  // the output.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
    env.remove(name);
  }
  for (const QString& name : environment.keys()) {
    env.insert(name, environment.value(name));
  }
  process.setProcessEnvironment(env);
  process.start(PP_BATCH, arguments);
  EXPECT_TRUE(process.waitForFinished(120000));
  Run run;
  // A crash has no meaningful exit code and is reported as -1.
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

bool HaveExifTool() {
  QProcess process;
  process.start("exiftool", {"-ver"});
  // When exiftool is not installed the process never starts and the wait returns false.
  return process.waitForFinished(30000) && process.exitCode() == 0;
}

// The JSON output is an array with one object per file, and -G1 puts the group in each key, as in
// "IFD0:Make". Unusable output gives an empty object.
QJsonObject ExifTool(const QString& path) {
  QProcess process;
  process.start("exiftool", {"-j", "-a", "-G1", path});
  process.waitForFinished(30000);
  return QJsonDocument::fromJson(process.readAllStandardOutput()).array().at(0).toObject();
}

bool ExifToolWrite(const QString& path, const QStringList& arguments) {
  QProcess process;
  // With -overwrite_original no backup copy is left beside the file.
  process.start("exiftool",
                QStringList{"-q", "-overwrite_original"} + arguments + QStringList{path});
  return process.waitForFinished(30000) && process.exitCode() == 0;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT leaves only this function; the caller goes on.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray CompressedData(const QByteArray& jpeg) {
  const auto at = [&](qsizetype i) { return static_cast<unsigned char>(jpeg[i]); };
  // Starts after the two-byte SOI marker. A segment's length is big-endian and counts its own two
  // bytes but not the marker, so FF E0 00 10 moves on by 18. The result runs from the SOS marker
  // to the end of the file, leaving out the metadata segments before it.
  qsizetype pos = 2;
  while (pos + 4 <= jpeg.size() && at(pos) == 0xff) {
    if (at(pos + 1) == 0xda) {
      return jpeg.mid(pos);
    }
    pos += 2 + (at(pos + 2) << 8 | at(pos + 3));
  }
  return {};
}

QByteArray DatedJpeg(const QString& scratchFolder) {
  // The name is fixed, so calls that share a folder must not overlap.
  const QString path = QDir(scratchFolder).filePath("dated-fixture.jpg");
  WriteFile(path, support::Encode(support::PhotoLike(160, 120), "jpeg", 90));
  const bool written = ExifToolWrite(
      path, {"-Make=Maker", "-Model=Model One", "-DateTimeOriginal=2024:02:28 23:30:00",
             "-CreateDate=2024:02:28 23:30:05", "-ModifyDate=2024:03:01 10:00:00",
             "-XMP-exif:DateTimeOriginal=2024:02:28 23:30:00+09:00",
             "-XMP-exif:DateTimeDigitized=2024:02:28 23:30:05",
             "-XMP-xmp:CreateDate=2024:02:28 23:30:05+09:00",
             "-XMP-xmp:ModifyDate=2024:03:01 10:00:00Z", "-XMP-tiff:DateTime=2024:03:01 10:00:00",
             "-XMP-photoshop:DateCreated=2024:02:28", "-IPTC:DateCreated=2024:02:28",
             "-IPTC:TimeCreated=23:30:00+09:00", "-IPTC:DigitalCreationDate=2024:02:28",
             "-IPTC:DigitalCreationTime=23:30:05+09:00", "-XMP-dc:Title=kept"});
  EXPECT_TRUE(written);
  const QByteArray bytes = ReadFile(path);
  QFile::remove(path);
  return bytes;
}

QString Sample(const char* name) {
  return QStringLiteral(PP_TEST_DATA "/samples/") + QString::fromLatin1(name);
}

}  // namespace batchtest
