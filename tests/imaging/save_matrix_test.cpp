// SPDX-License-Identifier: GPL-2.0-or-later
// Each edit on each format, in the test's own folder and on a loop-mounted XFS with reflinks:
// the save over a copy of the old file ends with the very bytes a save that writes the whole file
// leaves, exiftool reads the edit with no new warning and the image data as it was, and on XFS
// what the save left unchanged is still shared with the old file's extents.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "exiftool.h"
#include "files.h"
#include "format_files.h"
#include "imaging/files/file_clone.h"
#include "imaging/imaging.h"
#include "jpeg_walk.h"
#include "memory_stream.h"
#include "pictures.h"
#include "reflink_folder.h"

namespace {

using imaging::detail::CopyCalls;

QByteArray FormatSample(const char* name) {
  return support::ReadFile(QStringLiteral(PP_TEST_DATA "/samples/formats/") + name);
}

imaging::Status SetText(TGPImage& picture, std::uint32_t tag, std::string text,
                        bool alone = false) {
  text.push_back('\0');
  const PropertyItem item{tag, static_cast<std::uint32_t>(text.size()), PropertyTagTypeASCII,
                          text.data()};
  return alone ? picture.SetPropertyItemAlone(item) : picture.SetPropertyItem(item);
}

// A camera-like JPEG of more than 1 MiB, below which a save writes the whole file anyway.
QByteArray LargeJpeg() {
  support::MemoryStream source(support::Encode(support::PhotoLike(2400, 1800), "jpeg", 97));
  TGPBitmap picture(source);
  for (const auto& [tag, text] : {std::pair<std::uint32_t, const char*>{0x010f, "Canon"},
                                  {0x0110, "Canon EOS 40D"},
                                  {0x9003, "2008:05:30 15:56:01"}}) {
    if (!SetText(picture, tag, text).ok()) {
      return {};
    }
  }
  CLSID jpeg;
  FindEncoderByMimeType(u"image/jpeg", jpeg);
  support::MemoryStream out;
  return picture.Save(out, jpeg).ok() ? out.bytes() : QByteArray();
}

// The sample was cut where its preview starts: padded with zeros to the end of the last tile its
// IFDs name, it is a whole DNG that every edit can be saved into.
QByteArray WholeDng() {
  QByteArray bytes = FormatSample("IMG_1361.dng");
  bytes.resize(29'195'592, '\0');
  return bytes;
}

struct Format {
  const char* name;
  const char* extension;
  QByteArray (*bytes)();
  // The bytes a reader decodes the picture from.
  QByteArray (*image)(const QString& path);
};

QByteArray ContainerImage(const QString& path) {
  return support::ImageData(path);
}
QByteArray JpegScan(const QString& path) {
  return support::ScanData(support::ReadFile(path));
}

const Format kFormats[] = {
    {"JPEG", "jpg", LargeJpeg, JpegScan},
    {"DNG", "dng", WholeDng, ContainerImage},
    {"HEIC", "heic", [] { return FormatSample("IMG_3578.heic"); }, ContainerImage},
};

struct Edit {
  const char* name;
  // The edit, given what exiftool read before.
  std::function<imaging::Status(imaging::PhotoFile&, const QJsonObject&)> apply;
  // Whether exiftool reads it, after against before.
  std::function<bool(const QJsonObject&, const QJsonObject&)> reads;
};

QString HourLater(const QJsonObject& before) {
  const QString format = QStringLiteral("yyyy:MM:dd HH:mm:ss");
  return QDateTime::fromString(before.value("DateTimeOriginal").toString(), format)
      .addSecs(3600)
      .toString(format);
}

const Edit kEdits[] = {
    {"shift",
     [](imaging::PhotoFile& picture, const QJsonObject& before) {
       std::vector<imaging::MovedCopy> moved;
       const imaging::Status copies = picture.ShiftDateCopies(3600, moved);
       return copies.ok() ? SetText(picture, 0x9003, HourLater(before).toStdString(), true)
                          : copies;
     },
     [](const QJsonObject& after, const QJsonObject& before) {
       return after.value("DateTimeOriginal").toString() == HourLater(before);
     }},
    {"a value that fits",
     [](imaging::PhotoFile& picture, const QJsonObject&) { return SetText(picture, 0x010f, "X"); },
     [](const QJsonObject& after, const QJsonObject&) {
       return after.value("Make").toString() == "X";
     }},
    {"a value that grows",
     [](imaging::PhotoFile& picture, const QJsonObject&) {
       return SetText(picture, 0x010f, std::string(300, 'M'));
     },
     [](const QJsonObject& after, const QJsonObject&) {
       return after.value("Make").toString() == QString(300, 'M');
     }},
    {"remove",
     [](imaging::PhotoFile& picture, const QJsonObject&) {
       return picture.RemovePropertyItem(0x010f);
     },
     [](const QJsonObject& after, const QJsonObject&) { return !after.contains("Make"); }},
};

int NoClone(int, int) {
  errno = EOPNOTSUPP;
  return -1;
}
ssize_t NoCopyRange(int, off64_t*, int, off64_t*, std::size_t) {
  errno = ENOSYS;
  return -1;
}
constexpr CopyCalls kWholeWrite{NoClone, NoCopyRange};

imaging::Status SaveEdited(const QString& path, const Edit& edit, const QJsonObject& before) {
  imaging::FilePlace place;
  if (imaging::Status resolved =
          imaging::FilePlace::Resolve(QFile::encodeName(path).toStdString(), place);
      !resolved.ok()) {
    return resolved;
  }
  imaging::PhotoFile picture(place);
  if (!picture.GetLastStatus().ok()) {
    return picture.GetLastStatus();
  }
  if (imaging::Status edited = edit.apply(picture, before); !edited.ok()) {
    return edited;
  }
  return picture.SaveInPlace(place);
}

// Bytes in whole 64 KiB blocks at the same offsets in both.
qsizetype SameBlocks(const QByteArray& a, const QByteArray& b) {
  constexpr qsizetype kBlock = 64 << 10;
  qsizetype same = 0;
  for (qsizetype at = 0; at + kBlock <= std::min(a.size(), b.size()); at += kBlock) {
    if (QByteArrayView(a).sliced(at, kBlock) == QByteArrayView(b).sliced(at, kBlock)) {
      same += kBlock;
    }
  }
  return same;
}

void SaveEachEditOfEachFormat(const QString& folder, bool reflinks) {
  for (const Format& format : kFormats) {
    const QByteArray old = format.bytes();
    ASSERT_GE(old.size(), 1 << 20) << format.name;
    for (const Edit& edit : kEdits) {
      SCOPED_TRACE(std::string(format.name) + ", " + edit.name);
      const QString path = folder + "/photo." + format.extension;
      const QString whole = folder + "/whole." + format.extension;
      const QString twin = folder + "/twin." + format.extension;
      support::WriteFile(path, old);
      support::WriteFile(whole, old);
      // The old extents stay alive in the twin after the rename, so that sharing shows.
      ASSERT_TRUE(!reflinks || support::CloneFile(path, twin));
      const QJsonObject before = support::ExifToolNumeric(path);
      const QSet<QString> warnings = support::ValidationWarnings(path);
      const QByteArray image = format.image(path);
      ASSERT_FALSE(image.isEmpty());

      const imaging::Status saved = SaveEdited(path, edit, before);
      ASSERT_TRUE(saved.ok()) << saved.detail;
      imaging::detail::SetCopyCallsForTesting(&kWholeWrite);
      const imaging::Status savedWhole = SaveEdited(whole, edit, before);
      imaging::detail::SetCopyCallsForTesting(nullptr);
      ASSERT_TRUE(savedWhole.ok()) << savedWhole.detail;

      const QByteArray now = support::ReadFile(path);
      EXPECT_TRUE(now == support::ReadFile(whole));
      EXPECT_TRUE(edit.reads(support::ExifToolNumeric(path), before));
      EXPECT_TRUE(warnings.contains(support::ValidationWarnings(path)));
      EXPECT_TRUE(format.image(path) == image);
      if (reflinks) {
        EXPECT_GE(support::SharedBytes(path), SameBlocks(old, now) - (64 << 10));
        QFile::remove(twin);
      }
      QFile::remove(whole);
    }
  }
}

TEST(EachEditOfEachFormat, savesTheBytesOfAWholeWriteAndKeepsTheRestShared) {
  if (!support::HaveExifTool()) {
    GTEST_SKIP() << "exiftool is not installed";
  }
  {
    SCOPED_TRACE("the test's folder");
    QTemporaryDir dir;
    SaveEachEditOfEachFormat(dir.path(), false);
  }
  SCOPED_TRACE("XFS with reflinks");
  QTemporaryDir dir;
  const support::ReflinkFolder xfs(dir.path());
  if (!xfs.mounted()) {
    GTEST_SKIP() << xfs.why();
  }
  SaveEachEditOfEachFormat(xfs.path(), true);
}

}  // namespace
