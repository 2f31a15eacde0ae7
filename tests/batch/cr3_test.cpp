// SPDX-License-Identifier: GPL-2.0-or-later
// The batch on the CR3 sample where formats_test.cpp does not reach: an edit that grows a CMT box
// moves every track's chunks by as much, as exiftool finds them, and keeps its preview, thumbnail
// and XMP; a CR3 whose boxes or tables lie is refused with its reason and keeps every byte.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

#include "exiftool.h"
#include "files.h"
#include "format_files.h"
#include "programs.h"

namespace {

using support::Cr3Chunks;
using support::ExifToolByGroup;
using support::ReadFile;
using support::RunBatch;

constexpr char kSample[] = "formats/Canon-R6-pruned.CR3";

qsizetype BoxOf(const QByteArray& file, const char* type, int nth = 0) {
  qsizetype at = -1;
  for (int i = 0; i <= nth; ++i) {
    at = file.indexOf(type, at + 1);
  }
  return at - 4;
}

void Put(QByteArray& file, qsizetype at, quint64 value, int width) {
  for (int i = 0; i < width; ++i) {
    file[at + i] = char(value >> (8 * (width - 1 - i)));
  }
}

// The sample with XMP copies of the date and the make in a packet of the same size but no padding,
// so that an edit of them grows the XMP box too.
QByteArray WithUnpaddedXmpCopies(const QByteArray& sample) {
  const qsizetype from = sample.indexOf("<?xpacket begin");
  const qsizetype end = sample.indexOf("<?xpacket end");
  const QByteArray old = sample.mid(from, end - from);
  QByteArray packet = old.left(old.indexOf("</x:xmpmeta>") + 12);  // the padding left out
  const QByteArray copies =
      "<xmp:CreateDate>2021-05-12T12:21:21</xmp:CreateDate>"
      "<tiff:Make xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\">Canon</tiff:Make><xmp:Label>";
  const QByteArray filler(old.size() - packet.size() - copies.size() - 12, 'A');
  packet.replace("</rdf:Description>", copies + filler + "</xmp:Label></rdf:Description>");
  EXPECT_EQ(packet.size(), old.size());
  return sample.left(from) + packet + sample.mid(end);
}

// The sample with the media data it was pruned of put back, a pattern in an 'mdat' where its
// chunk offsets point, so that the chunks exiftool finds have bytes to compare.
QByteArray WithMediaData(const QByteArray& sample) {
  constexpr qsizetype kChunksEnd = 0x4ea600 + 0x1d056;  // the last track's chunk, as 'co64' says
  QByteArray header("\0\0\0\x01mdat", 8);
  const quint64 size = quint64(kChunksEnd - sample.size());
  for (int i = 7; i >= 0; --i) {
    header.append(char(size >> (8 * i)));
  }
  QByteArray media(qsizetype(size) - header.size(), '\0');
  for (qsizetype i = 0; i < media.size(); ++i) {
    media[i] = char(i * 7 + i / 4099);
  }
  return sample + header + media;
}

TEST(AGrowingEditOfACr3, movesItsChunksAndKeepsItsPictures) {
  if (!support::HaveExifTool()) {
    GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
  }
  const QString kMake = "A maker whose name is far longer than Canon's";
  const QByteArray sample = ReadFile(support::Sample(kSample));
  const struct {
    const char* name;
    QByteArray file;
    QStringList options;
  } rows[] = {
      {"a longer make", sample, {"--make", kMake}},
      {"and a time zone and no location",
       sample,
       {"--make", kMake, "--offset", "+09:00", "--remove-location"}},
      {"a longer make, with its media data", WithMediaData(sample), {"--make", kMake}},
      // CMT1, CMT2 and the XMP box all change; CMT1 and the XMP grow.
      {"a longer make and a shift, with XMP copies",
       WithUnpaddedXmpCopies(sample),
       {"--make", kMake, "--shift", "1 02:03:04"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString path = QDir(scratch.path()).filePath("IMG_0001.CR3");
    support::WriteFile(path, row.file);
    const qint64 size = ReadFile(path).size();
    const std::vector<support::Cr3Chunk> chunks = Cr3Chunks(path);
    const QByteArray pictures = support::ImageData(path);
    if (row.file.size() > sample.size()) {
      EXPECT_GT(pictures.size(), 4'000'000) << "exiftool found no chunk's bytes";
    }
    const QJsonObject before = ExifToolByGroup(path);
    ASSERT_EQ(chunks.size(), 4u);

    const support::Outcome run = RunBatch(row.options + QStringList{path});
    ASSERT_EQ(run.exitCode, 0) << run.Said();
    const qint64 growth = ReadFile(path).size() - size;
    EXPECT_GT(growth, 0);
    const std::vector<support::Cr3Chunk> moved = Cr3Chunks(path);
    ASSERT_EQ(moved.size(), chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(moved[i].from, chunks[i].from + growth) << "chunk " << i;
      EXPECT_EQ(moved[i].size, chunks[i].size) << "chunk " << i;
    }
    EXPECT_EQ(support::ImageData(path), pictures);
    const QJsonObject after = ExifToolByGroup(path);
    EXPECT_EQ(after.value("IFD0:Make").toString(), kMake);
    EXPECT_EQ(after.value("XMP-xmp:Rating"), before.value("XMP-xmp:Rating"));
    EXPECT_EQ(after.value("XMP-xmp:Label"), before.value("XMP-xmp:Label"));
    if (before.contains("XMP-tiff:Make")) {
      EXPECT_EQ(after.value("XMP-tiff:Make").toString(), kMake);
      EXPECT_EQ(after.value("XMP-xmp:CreateDate").toString(), "2021:05:13 14:24:25");
      EXPECT_EQ(after.value("ExifIFD:DateTimeOriginal").toString(), "2021:05:13 14:24:25");
    }
    EXPECT_EQ(after.value("QuickTime:PreviewImage"), before.value("QuickTime:PreviewImage"));
  }
}

TEST(AHostileCr3, isRefusedWithItsReasonAndKeepsItsBytes) {
  const QByteArray sample = ReadFile(support::Sample(kSample));
  const struct {
    const char* name;
    std::function<void(QByteArray&)> damage;
    const char* reason;
  } rows[] = {
      {"moov's size past the file", [](QByteArray& f) { Put(f, BoxOf(f, "moov"), 0x7ffffff0, 4); },
       "its properties cannot be read"},  // Exiv2 refuses it first
      {"a chunk table counting more than its box",
       [](QByteArray& f) { Put(f, BoxOf(f, "co64") + 12, 0xfffffff0, 4); },
       "more than its box holds"},
      {"a CTBO entry past the end",
       [](QByteArray& f) { Put(f, BoxOf(f, "CTBO") + 16 + 20, quint64(1) << 40, 8); },
       "points past the file's end"},
  };
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QByteArray file = sample;
    row.damage(file);
    const QString path = QDir(scratch.path()).filePath("IMG_0001.CR3");
    support::WriteFile(path, file);
    const support::Outcome run = RunBatch({"--make", "A maker longer than Canon's", path});
    EXPECT_EQ(run.exitCode, 1) << run.Said();
    EXPECT_TRUE(run.out.contains(row.reason)) << run.Said();
    EXPECT_EQ(ReadFile(path), file);
  }
}

}  // namespace
