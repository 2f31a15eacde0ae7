// SPDX-License-Identifier: GPL-2.0-or-later
// The marker count that refuses scan and marker floods before a decode: real files of every common
// coding pass, floods built in memory are refused with the count that broke the bound, and a
// 100,000-scan file is refused without walking it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "hostile_files.h"
#include "imaging/formats/jpeg_marker_census.h"
#include "imaging/limits.h"
#include "imaging/status.h"
#include "jpeg_variants.h"
#include "jpeg_walk.h"
#include "pictures.h"

namespace {

using imaging::Problem;
using imaging::detail::CountJpegMarkers;
using imaging::detail::kRestartSlack;
using imaging::detail::kTableSlack;

imaging::Status Count(const QByteArray& jpeg) {
  return CountJpegMarkers(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.constData()),
                                    static_cast<std::size_t>(jpeg.size())));
}

// FF, the marker, a length that counts itself, the payload.
QByteArray Segment(int marker, std::initializer_list<int> payload) {
  QByteArray bytes;
  bytes += char(0xff);
  bytes += char(marker);
  const int length = static_cast<int>(payload.size()) + 2;
  bytes += char(length >> 8);
  bytes += char(length & 0xff);
  for (int b : payload) {
    bytes += char(b);
  }
  return bytes;
}

QByteArray Markers(int marker, int count) {
  QByteArray bytes;
  for (int i = 0; i < count; ++i) {
    bytes += char(0xff);
    bytes += char(marker + (marker == 0xd0 ? i % 8 : 0));
  }
  return bytes;
}

const QByteArray kSoi("\xff\xd8", 2);
const QByteArray kEoi("\xff\xd9", 2);

// A 4096 x 4096 grey progressive frame (or `sof`'s coding) with a DC scan and `scans - 1` empty AC
// scans: a few bytes each, and a pass over 262,144 blocks each for libjpeg-turbo.
QByteArray ScanBomb(int scans, int sof = 0xc2) {
  QByteArray jpeg = kSoi;
  jpeg += Segment(sof, {8,                   // precision
                        0x10, 0x00,          // height 4096
                        0x10, 0x00,          // width 4096
                        1,                   // components
                        1, 0x11, 0});        // id 1, 1 x 1, quantisation table 0
  QByteArray quant = Segment(0xdb, {0x00});  // 8-bit table 0, then 64 ones
  quant[3] = char(quant[3] + 64);
  quant += QByteArray(64, 1);
  jpeg += quant;
  // One 1-bit code each: DC difference category 0, AC end of band.
  jpeg += Segment(0xc4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
  jpeg += Segment(0xc4, {0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
  // Component 1 with tables 0 and 0; Ss, Se; Ah and Al.
  jpeg += Segment(0xda, {1, 1, 0x00, 0, 0, 0x00});
  jpeg += QByteArray(4, 0);
  for (int i = 1; i < scans; ++i) {
    jpeg += Segment(0xda, {1, 1, 0x00, 1, 63, 0x00});
    jpeg += QByteArray(1, 0);
  }
  return jpeg + kEoi;
}

// A grey 64 x 64 lossless frame restarting every row of 64 samples: 63 restart markers in one scan,
// where 8 x 8 blocks would make room for none.
QByteArray LosslessByRows() {
  QByteArray jpeg = kSoi;
  jpeg += Segment(0xc3, {8, 0, 64, 0, 64, 1, 1, 0x11, 0});  // 64 x 64, component 1, 1 x 1
  jpeg += Segment(0xc4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
  jpeg += Segment(0xdd, {0, 64});                   // restart every 64 MCUs
  jpeg += Segment(0xda, {1, 1, 0x00, 1, 0, 0x00});  // predictor 1, point transform 0
  for (int row = 0; row < 64; ++row) {
    if (row > 0) {
      jpeg += char(0xff);
      jpeg += char(0xd0 + (row - 1) % 8);
    }
    jpeg += QByteArray(8, 0);
  }
  return jpeg + kEoi;
}

// `extra` inserted right before the file's EOI, inside its last scan's data.
QByteArray BeforeEoi(QByteArray jpeg, const QByteArray& extra) {
  return jpeg.insert(jpeg.lastIndexOf(kEoi), extra);
}

// `extra` inserted before the first scan, among the table segments.
QByteArray BeforeScan(QByteArray jpeg, const QByteArray& extra) {
  return jpeg.insert(support::StartOfScan(jpeg), extra);
}

QByteArray Sample(const char* name) {
  QFile file(QStringLiteral(PP_TEST_DATA) + "/samples/" + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return file.readAll();
}

// How many segments of `marker` come before the first scan.
int SegmentsOf(const QByteArray& jpeg, int marker) {
  int count = 0;
  const qsizetype scan = support::StartOfScan(jpeg);
  for (qsizetype at = 2; at < scan;) {
    count += static_cast<unsigned char>(jpeg[at + 1]) == marker;
    at += 2 + ((static_cast<unsigned char>(jpeg[at + 2]) << 8) |
               static_cast<unsigned char>(jpeg[at + 3]));
  }
  return count;
}

struct Row {
  std::string name;
  std::function<QByteArray()> make;
  Problem problem = Problem::None;  // None: the file passes
  std::string subject = {};
  int figure = 0;
};

std::vector<Row> Rows() {
  using support::EncodeJpeg;
  using support::JpegCoding;
  using support::Progression;
  const QImage picture = support::PhotoLike(301, 203);
  const auto coded = [picture](JpegCoding coding) {
    return [picture, coding] { return EncodeJpeg(picture, coding); };
  };
  // 64 x 64 at 4:2:0: 16 MCUs, restarting after each, so 15 restart markers.
  const QByteArray restarts = EncodeJpeg(support::PhotoLike(64, 64), {.restartMcus = 1});
  const QByteArray plain = EncodeJpeg(support::PhotoLike(64, 64), {});
  const QByteArray dht = Segment(0xc4, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const QByteArray dqt = plain.mid(plain.indexOf("\xff\xdb"), 2 + 2 + 65);
  const QByteArray dri = Segment(0xdd, {0, 4});
  const QByteArray dac = Segment(0xcc, {0x00, 0x10});  // DC table 0: L 0, U 1
  const int dhtRoom = 8 + kTableSlack;
  const int dqtRoom = 4 + kTableSlack;
  std::vector<Row> rows{
      {"baseline 4:2:0", coded({})},
      {"baseline grey", coded({.grey = true})},
      {"restarts every MCU 4:2:0", coded({.restartMcus = 1})},
      {"restarts every 7 MCUs 4:2:2", coded({.lumaH = 2, .lumaV = 1, .restartMcus = 7})},
      // An AC scan of the luma alone has a block for each MCU: four times the interleaved MCUs.
      {"progressive 4:2:0 restarting every MCU",
       coded({.restartMcus = 1, .progression = Progression::Simple})},
      {"progressive grey restarting every 3 MCUs",
       coded({.grey = true, .restartMcus = 3, .progression = Progression::Simple})},
      {"progressive DC by component", coded({.progression = Progression::SeparateDc})},
      {"Qt's progressive writer, about 10 scans",
       [picture] { return support::Encode(picture, "jpeg", 90, true); }},
      {"lossless restarting every row", LosslessByRows},
      {"progressive, 1,000 scans", [] { return ScanBomb(imaging::kMaxJpegScans); }},
      {"progressive, 1,001 scans", [] { return ScanBomb(imaging::kMaxJpegScans + 1); },
       Problem::TooManyScans, "", 1001},
      {"arithmetic progressive, 1,001 scans", [] { return ScanBomb(1001, 0xca); },
       Problem::TooManyScans, "", 1001},
      {"12-bit extended, 1,001 scans", [] { return ScanBomb(1001, 0xc1); }, Problem::TooManyScans,
       "", 1001},
      {"2,000 scans after EOI, another picture's",
       [plain] { return plain + ScanBomb(2000).mid(2); }},
      // 15 restart markers in the scan, and room for as many again plus the slack.
      {"restart markers at the slack",
       [restarts] { return BeforeEoi(restarts, Markers(0xd0, kRestartSlack)); }},
      {"restart markers one past the slack",
       [restarts] { return BeforeEoi(restarts, Markers(0xd0, kRestartSlack + 1)); },
       Problem::TooManyMarkers, "RST", 15 + kRestartSlack + 1},
      {"100,000 restart markers in a scan",
       [restarts] { return BeforeEoi(restarts, Markers(0xd0, 100'000)); }, Problem::TooManyMarkers,
       "RST", 15 + kRestartSlack + 1},
      {"restart markers in a scan without restart interval",
       [plain] { return BeforeEoi(plain, Markers(0xd0, 1000)); }, Problem::TooManyMarkers, "RST",
       kRestartSlack + 1},
      {"restart markers between segments",
       [plain] { return BeforeScan(plain, Markers(0xd0, 1000)); }, Problem::TooManyMarkers, "RST",
       kRestartSlack + 1},
      // libjpeg's writer puts 4 DHT and 2 DQT segments before the scan.
      {"DHT segments up to the bound",
       [plain, dht] { return BeforeScan(plain, dht.repeated(8 + kTableSlack - 4)); }},
      {"DHT flood", [plain, dht] { return BeforeScan(plain, dht.repeated(10'000)); },
       Problem::TooManyMarkers, "DHT", dhtRoom + 1},
      {"DQT flood", [plain, dqt] { return BeforeScan(plain, dqt.repeated(10'000)); },
       Problem::TooManyMarkers, "DQT", dqtRoom + 1},
      {"DRI flood", [plain, dri] { return BeforeScan(plain, dri.repeated(10'000)); },
       Problem::TooManyMarkers, "DRI", 1 + kTableSlack + 1},
      {"DAC flood", [plain, dac] { return BeforeScan(plain, dac.repeated(10'000)); },
       Problem::TooManyMarkers, "DAC", 8 + kTableSlack + 1},
      // The hostile files the reliability tests open, built by their own code.
      {"hostile scan bomb of 100,000 AC scans",
       [] { return support::ProgressiveScanBomb(4096, 4096, 100'000); }, Problem::TooManyScans, "",
       1001},
      {"hostile scan bomb of 999 AC scans",
       [] { return support::ProgressiveScanBomb(4096, 4096, 999); }},
      {"hostile restart flood at the slack",
       [] { return support::JpegWithRestartFlood(kRestartSlack); }},
      {"hostile restart flood", [] { return support::JpegWithRestartFlood(100'000); },
       Problem::TooManyMarkers, "RST", kRestartSlack + 1},
      {"hostile DHT flood", [] { return support::JpegWithDhtFlood(100'000); },
       Problem::TooManyMarkers, "DHT", dhtRoom + 1},
      // Garbage and truncation are the decoder's to report.
      {"no SOI", [] { return QByteArray("not a picture"); }},
      {"only SOI", [] { return kSoi; }},
      {"cut in a segment's length", [plain] { return plain.left(5); }},
      {"cut in the scan", [plain] { return plain.left(plain.size() / 2); }},
      {"bytes between segments", [plain] { return BeforeScan(plain, "garbage\xff"); }},
      {"a segment's length past the end",
       [plain] { return plain.left(support::StartOfScan(plain)) + "\xff\xe1\xff\xff"; }},
  };
  for (const QString& name :
       QDir(QStringLiteral(PP_TEST_DATA) + "/samples").entryList({"*.jpg"}, QDir::Files)) {
    const std::string sample = name.toStdString();
    rows.push_back({"camera " + sample, [sample] { return Sample(sample.c_str()); }});
  }
  // The bounds above count on libjpeg's writer putting 4 DHT and 2 DQT segments before the scan.
  EXPECT_EQ(SegmentsOf(plain, 0xc4), 4);
  EXPECT_EQ(SegmentsOf(plain, 0xdb), 2);
  return rows;
}

TEST(JpegMarkerCensus, PassesRealFilesAndRefusesFloods) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    const imaging::Status status = Count(row.make());
    if (row.problem == Problem::None) {
      EXPECT_TRUE(status.ok()) << status.detail;
      continue;
    }
    EXPECT_EQ(status.code, imaging::StatusCode::Damaged);
    EXPECT_EQ(status.problem, row.problem) << status.detail;
    EXPECT_EQ(status.subject, row.subject);
    EXPECT_EQ(status.figure, std::to_string(row.figure));
  }
}

// A file that takes libjpeg-turbo minutes is refused in the time its first thousand scans take.
TEST(JpegMarkerCensus, RefusesAHundredThousandScansWithoutWalkingThem) {
  const QByteArray bomb = ScanBomb(100'000);
  ASSERT_GT(bomb.size(), 1'000'000);
  const auto start = std::chrono::steady_clock::now();
  const imaging::Status status = Count(bomb);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status.problem, Problem::TooManyScans);
  EXPECT_EQ(status.figure, "1001");
  EXPECT_LT(took, std::chrono::milliseconds(20));
}

}  // namespace
