// SPDX-License-Identifier: GPL-2.0-or-later
// Layouts where an edit in place would damage what another structure holds, through the real
// program: a next-IFD field cut off by the end or pointing past it, where growth would land; IFD
// tables that share bytes; a fifth page whose strip shares bytes with an edited value or a table;
// a picture index with two entries at offset 0; a GPS IFD pointer of another type than LONG. Each
// file is either written so that exiftool reads the intended result with no new warning and every
// page's image bytes as they were, or refused with its bytes as they were.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "exiftool.h"
#include "files.h"
#include "format_files.h"
#include "hostile_files.h"
#include "laid_photo.h"
#include "programs.h"

namespace {

using support::RunBatch;

constexpr std::uint16_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSlong = 9;

struct E {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t field;  // the value (little-endian, as it lies) or its offset
};

// A little-endian TIFF structure laid out by hand, every table and value at an offset of its own
// choosing, so that they may overlap as the case needs.
class Laid {
 public:
  Laid() { Put(0, QByteArray("II*\0\x08\0\0\0", 8)); }

  void Put(qsizetype at, const QByteArray& data) {
    if (bytes_.size() < at + data.size()) {
      bytes_.resize(at + data.size(), '\0');
    }
    bytes_.replace(at, data.size(), data);
  }
  void Put16(qsizetype at, std::uint32_t value) { Put(at, Le(value, 2)); }
  void Put32(qsizetype at, std::uint32_t value) { Put(at, Le(value, 4)); }
  // A table in the order given; its next-IFD field unless `next` is none.
  void Table(qsizetype at, const std::vector<E>& entries, std::optional<std::uint32_t> next) {
    QByteArray table = Le(static_cast<std::uint32_t>(entries.size()), 2);
    for (const E& entry : entries) {
      table += Le(entry.tag, 2) + Le(entry.type, 2) + Le(entry.count, 4) + Le(entry.field, 4);
    }
    if (next) {
      table += Le(*next, 4);
    }
    Put(at, table);
  }
  QByteArray Bytes() const { return bytes_; }

  static QByteArray Le(std::uint32_t value, int width) {
    QByteArray out;
    for (int i = 0; i < width; ++i) {
      out.append(static_cast<char>(value >> (8 * i) & 0xff));
    }
    return out;
  }

 private:
  QByteArray bytes_;
};

const QByteArray kMake("Camera1\0", 8);
const QByteArray kDate("2024:05:01 10:00:00\0", 20);
const QByteArray kLatitude = Laid::Le(43, 4) + Laid::Le(1, 4) + Laid::Le(28, 4) + Laid::Le(1, 4) +
                             Laid::Le(2, 4) + Laid::Le(1, 4);

// The entries of a page of 8 x 1 grey pixels in one strip.
std::vector<E> Page(std::uint32_t strip, std::uint32_t stripSize = 8) {
  return {{256, kShort, 1, 8}, {257, kShort, 1, 1}, {258, kShort, 1, 8},
          {259, kShort, 1, 1}, {262, kShort, 1, 1}, {273, kLong, 1, strip},
          {277, kShort, 1, 1}, {278, kShort, 1, 1}, {279, kLong, 1, stripSize}};
}

std::vector<E> Sorted(std::vector<E> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const E& a, const E& b) { return a.tag < b.tag; });
  return entries;
}

QByteArray Pixels(int page, qsizetype size = 8) {
  QByteArray pixels;
  for (qsizetype i = 0; i < size; ++i) {
    pixels.append(static_cast<char>(0x40 + 16 * page + i));
  }
  return pixels;
}

QByteArray InJpeg(const QByteArray& tiff) {
  return support::WithExifSegment(support::PlainJpeg(), tiff);
}

// IFD0 (Make) whose table is the last thing in the structure, its next-IFD field cut off (or,
// with `next`, pointing at `next`); a TIFF's IFD0 also holds a page.
QByteArray LastTable(bool tiff, std::optional<std::uint32_t> next) {
  Laid t;
  t.Put(8, kMake);
  std::vector<E> ifd0{{271, kAscii, 8, 8}};
  if (tiff) {
    t.Put(16, Pixels(0));
    const std::vector<E> page = Page(16);
    ifd0.insert(ifd0.end(), page.begin(), page.end());
  }
  t.Put32(4, 24);
  t.Table(24, Sorted(ifd0), next);
  return t.Bytes();
}

// Five pages; IFD0 holds Make (at 160) and the Exif IFD (at 300) DateTimeOriginal (at 340). The
// fifth page's strip lies at `strip` and is `stripSize` bytes.
QByteArray FivePages(std::uint32_t strip, std::uint32_t stripSize) {
  Laid t;
  for (int page = 0; page < 4; ++page) {
    t.Put(200 + 16 * page, Pixels(page));
  }
  t.Put(160, kMake);
  t.Put(340, kDate);
  std::vector<E> ifd0 = Page(200);
  ifd0.push_back({271, kAscii, 8, 160});
  ifd0.push_back({0x8769, kLong, 1, 300});
  t.Table(8, Sorted(ifd0), 400);
  t.Table(300, {{0x9003, kAscii, 20, 340}}, 0);
  for (int page = 1; page < 5; ++page) {
    const auto at = static_cast<std::uint32_t>(400 + 120 * (page - 1));
    const bool last = page == 4;
    t.Table(at, Page(last ? strip : 200 + 16 * page, last ? stripSize : 8), last ? 0 : at + 120);
  }
  if (strip >= 880) {
    t.Put(strip, Pixels(4, stripSize));
  }
  return t.Bytes();
}

// The Exif IFD's last three entries are the GPS IFD's table: the entry before them keeps the GPS
// count in the unused half of its SHORT field. A TIFF's IFD0 also holds a page.
QByteArray GpsInsideExif(bool tiff) {
  Laid t;
  std::vector<E> ifd0{{271, kAscii, 8, 400}, {0x8769, kLong, 1, 200}, {0x8825, kLong, 1, 236}};
  if (tiff) {
    const std::vector<E> page = Page(408);
    ifd0.insert(ifd0.end(), page.begin(), page.end());
    t.Put(408, Pixels(0));
  }
  t.Table(8, Sorted(ifd0), 0);
  t.Table(200,
          {{0x829a, kRational, 1, 420},
           {0x9003, kAscii, 20, 440},
           {0xa001, kShort, 1, 0x00030001},
           {0x0000, 1, 4, 0x00000302},
           {0x0001, kAscii, 2, 'N'},
           {0x0002, kRational, 3, 480}},
          0);
  t.Put(400, kMake);
  t.Put(420, Laid::Le(1, 4) + Laid::Le(250, 4));
  t.Put(440, kDate);
  t.Put(480, kLatitude);
  return t.Bytes();
}

// IFD0's last two entries are the Exif IFD's table, the same way.
QByteArray ExifInsideIfd0(bool tiff) {
  Laid t;
  std::vector<E> ifd0;
  if (tiff) {
    ifd0 = Page(408);
    t.Put(408, Pixels(0));
  }
  ifd0.push_back({271, kAscii, 8, 400});
  const auto exifAt = static_cast<std::uint32_t>(8 + 2 + 12 * (ifd0.size() + 2) - 2);
  ifd0.push_back({0x8769, kLong, 1, exifAt});
  ifd0.push_back({0xc000, kShort, 1, 0x00020001});
  ifd0.push_back({0x829a, kRational, 1, 420});
  ifd0.push_back({0x9003, kAscii, 20, 440});
  t.Table(8, ifd0, 0);
  t.Put(400, kMake);
  t.Put(420, Laid::Le(1, 4) + Laid::Le(250, 4));
  t.Put(440, kDate);
  return t.Bytes();
}

// IFD0 with Make and a GPS pointer of `type` to a GPS IFD with a latitude; a TIFF's IFD0 also
// holds a page.
QByteArray GpsPointerOfType(std::uint16_t type, bool tiff) {
  Laid t;
  std::vector<E> ifd0{{271, kAscii, 8, 400}, {0x8825, type, 1, 200}};
  if (tiff) {
    const std::vector<E> page = Page(408);
    ifd0.insert(ifd0.end(), page.begin(), page.end());
    t.Put(408, Pixels(0));
  }
  t.Table(8, Sorted(ifd0), 0);
  t.Table(200, {{0x0000, 1, 4, 0x00000302}, {0x0001, kAscii, 2, 'N'}, {0x0002, kRational, 3, 440}},
          0);
  t.Put(400, kMake);
  t.Put(440, kLatitude);
  return t.Bytes();
}

// A JPEG with Make in its Exif block and a picture index whose two entries both lie at offset 0.
QByteArray MpfWithTwoEntriesAtZero() {
  Laid exif;
  exif.Put(8 + 18, kMake);
  exif.Table(8, {{271, kAscii, 8, 26}}, 0);
  Laid index;
  index.Table(8, {{0xb000, 7, 4, 0x30303130}, {0xb001, kLong, 1, 2}, {0xb002, 7, 32, 50}}, 0);
  index.Put(50, Laid::Le(0x030000, 4) + Laid::Le(5000, 4) + Laid::Le(0, 4) + Laid::Le(0, 4));
  index.Put(66, Laid::Le(0x010001, 4) + Laid::Le(1000, 4) + Laid::Le(0, 4) + Laid::Le(0, 4));
  const QByteArray payload = QByteArray("MPF\0", 4) + index.Bytes();
  QByteArray segment("\xff\xe2", 2);
  segment.append(static_cast<char>((payload.size() + 2) >> 8));
  segment.append(static_cast<char>((payload.size() + 2) & 0xff));
  const QByteArray jpeg = InJpeg(exif.Bytes());
  const qsizetype afterExif =
      4 + ((static_cast<std::uint8_t>(jpeg[4]) << 8) | static_cast<std::uint8_t>(jpeg[5]));
  return jpeg.left(afterExif) + segment + payload + jpeg.mid(afterExif);
}

enum class Expect { Written, Refused };

struct Case;
void PrintTo(const Case& c, std::ostream* out);

struct Case {
  const char* name;
  const char* file;
  QByteArray bytes;
  QStringList options;
  Expect expect;
  QString said;                       // in what the batch printed about the file
  QMap<QString, QString> reads = {};  // what exiftool reads after the run
  QByteArray gone = {};               // bytes no longer anywhere in the file
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

QStringList LocationKeys(const QJsonObject& read) {
  QStringList keys;
  for (auto it = read.begin(); it != read.end(); ++it) {
    if (it.key().section(':', 0, 0) == "GPS") {
      keys.push_back(it.key());
    }
  }
  return keys;
}

class ALayoutAnEditCouldDamage : public support::LaidPhotoTest<Case> {};

TEST_P(ALayoutAnEditCouldDamage, isWrittenWhereNothingElseLiesOrRefused) {
  const Case& c = GetParam();
  const QByteArray before = support::ReadFile(Photo());
  const QByteArray imageBefore = support::ImageData(Photo());
  const QSet<QString> warningsBefore = support::ValidationWarnings(Photo());
  ASSERT_FALSE(imageBefore.isEmpty() && QString(c.file).endsWith(".tif"));

  const support::Outcome run = RunBatch(c.options + QStringList{Photo()});
  EXPECT_TRUE(run.out.contains(c.said)) << run.Said();
  EXPECT_EQ(support::ImageData(Photo()), imageBefore) << run.Said();
  if (c.expect == Expect::Refused) {
    EXPECT_NE(run.exitCode, 0) << run.Said();
    EXPECT_EQ(support::ReadFile(Photo()), before);
    return;
  }
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  const QJsonObject read = support::ExifToolByGroup(Photo());
  for (auto it = c.reads.begin(); it != c.reads.end(); ++it) {
    EXPECT_EQ(support::Shown(read.value(it.key())), it.value().toStdString())
        << it.key().toStdString();
  }
  if (c.options.contains("--remove-location")) {
    EXPECT_EQ(LocationKeys(read), QStringList());
  }
  if (!c.gone.isEmpty()) {
    EXPECT_FALSE(support::ReadFile(Photo()).contains(c.gone));
  }
  for (const QString& warning : support::ValidationWarnings(Photo())) {
    EXPECT_TRUE(warningsBefore.contains(warning)) << warning.toStdString();
  }
}

const QStringList kLongerMake{"--make", "A much longer camera make"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ALayoutAnEditCouldDamage,
    testing::Values(Case{"JpegNextFieldCutOff", "a.jpg", InJpeg(LastTable(false, {})), kLongerMake,
                         Expect::Refused, "next-IFD field is cut off"},
                    Case{"TiffNextFieldCutOff", "a.tif", LastTable(true, {}), kLongerMake,
                         Expect::Refused, "next-IFD field is cut off"},
                    Case{"JpegNextPastTheEnd", "a.jpg", InJpeg(LastTable(false, 0x4000)),
                         kLongerMake, Expect::Refused, "next IFD lies past the end"},
                    Case{"TiffNextPastTheEnd", "a.tif", LastTable(true, 0x40000), kLongerMake,
                         Expect::Refused, "next IFD lies past the end"},
                    Case{"JpegGpsTableInsideExifTable",
                         "a.jpg",
                         InJpeg(GpsInsideExif(false)),
                         {"--remove"},
                         Expect::Refused,
                         "the Exif IFD's table overlaps that of GPS"},
                    Case{"TiffGpsTableInsideExifTable",
                         "a.tif",
                         GpsInsideExif(true),
                         {"--remove"},
                         Expect::Refused,
                         "the Exif IFD's table overlaps that of GPS"},
                    Case{"JpegExifTableInsideIfd0Table",
                         "a.jpg",
                         InJpeg(ExifInsideIfd0(false)),
                         {"--remove"},
                         Expect::Refused,
                         "IFD0's table overlaps that of ExifIFD"},
                    Case{"TiffExifTableInsideIfd0Table",
                         "a.tif",
                         ExifInsideIfd0(true),
                         {"--remove"},
                         Expect::Refused,
                         "IFD0's table overlaps that of ExifIFD"},
                    Case{"TiffFifthPageStripIsTheMake",
                         "a.tif",
                         FivePages(160, 8),
                         {"--make", "Camera2"},
                         Expect::Written,
                         "",
                         {{"IFD0:Make", "Camera2"}}},
                    Case{"TiffFifthPageStripIsTheDate",
                         "a.tif",
                         FivePages(340, 20),
                         {"--shift", "1:00"},
                         Expect::Written,
                         "",
                         {{"ExifIFD:DateTimeOriginal", "2024:05:01 11:00:00"}}},
                    Case{"TiffFifthPageStripOverIfd0Table", "a.tif", FivePages(70, 12), kLongerMake,
                         Expect::Refused, "the image data changed"},
                    Case{"JpegMpfTwoEntriesAtOffsetZero",
                         "a.jpg",
                         MpfWithTwoEntriesAtZero(),
                         kLongerMake,
                         Expect::Written,
                         "",
                         {{"IFD0:Make", "A much longer camera make"},
                          {"MPImage2:MPImageLength", "[1000]"}}},
                    Case{"JpegGpsPointerSlong",
                         "a.jpg",
                         InJpeg(GpsPointerOfType(kSlong, false)),
                         {"--remove-location"},
                         Expect::Written,
                         "",
                         {{"IFD0:Make", "Camera1"}},
                         kLatitude},
                    Case{"TiffGpsPointerSlong",
                         "a.tif",
                         GpsPointerOfType(kSlong, true),
                         {"--remove-location"},
                         Expect::Written,
                         "",
                         {{"IFD0:Make", "Camera1"}},
                         kLatitude},
                    Case{"JpegGpsPointerShort",
                         "a.jpg",
                         InJpeg(GpsPointerOfType(kShort, false)),
                         {"--remove-location"},
                         Expect::Written,
                         "",
                         {{"IFD0:Make", "Camera1"}},
                         kLatitude},
                    Case{"TiffGpsPointerShort",
                         "a.tif",
                         GpsPointerOfType(kShort, true),
                         {"--remove-location"},
                         Expect::Written,
                         "",
                         {{"IFD0:Make", "Camera1"}},
                         kLatitude}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
