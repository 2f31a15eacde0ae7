// SPDX-License-Identifier: GPL-2.0-or-later
// What follows a JPEG's first picture: where its EOI is, an AFCP trailer whose sizes lie, and the
// read-back check against a moved trailer with one byte spoilt.

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <span>

#include "files.h"
#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/jpeg/jpeg_trailers.h"
#include "property_items.h"

namespace {

using imaging::Problem;
using namespace imaging::detail;
using imaging::metadata::AfcpFound;

std::span<const std::uint8_t> Bytes(const QByteArray& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
          static_cast<std::size_t>(bytes.size())};
}

QByteArray Hex(const char* hex) {
  return QByteArray::fromHex(hex);
}

// ---- Where the first picture ends, from its first scan on

struct EndCase {
  const char* name;
  const char* hex;  // from the first scan's SOS on
  qsizetype end;    // just after EOI; -1: none
};

// SOS with one component, then entropy-coded data.
#define SOS "ffda000801010000 3f00"

const EndCase kEnds[] = {
    {"baseline", SOS "1234 ffd9", 14},
    {"stuffed zero and restarts", SOS "12ff00 34ffd0 56ffd7 ffd9", 21},
    {"fill before EOI", SOS "12 ffffff ffd9", 16},
    {"tables and a second scan", SOS "12 ffc4000400aa" SOS "34 ffd9", 30},
    {"data running to the end", SOS "1234 5678", -1},
    {"a table cut off", SOS "12 ffc400ff00", -1},
    {"a lone 0xFF at the end", SOS "12 ff", -1},
    {"a picture begun before the end", SOS "12 ffd8 0004 0000 ffd9", -1},
};

void PrintTo(const EndCase& row, std::ostream* out) {
  *out << row.name;
}

class APictureEnd : public testing::TestWithParam<EndCase> {};

TEST_P(APictureEnd, isJustAfterTheFirstEoi) {
  const QByteArray scan = Hex(GetParam().hex);
  // What follows the EOI is another picture's EOI, which is not the first.
  const QByteArray file = scan + Hex("ffd8ffd9");
  const auto end = imaging::metadata::PictureEnd(Bytes(GetParam().end < 0 ? scan : file), 0);
  if (GetParam().end < 0) {
    EXPECT_FALSE(end.has_value());
  } else {
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(static_cast<qsizetype>(*end), GetParam().end);
  }
}

INSTANTIATE_TEST_SUITE_P(Scans, APictureEnd, testing::ValuesIn(kEnds), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
});

// ---- AFCP trailers whose fields lie: found broken, in the time of their own bytes

void Put32(QByteArray& bytes, qsizetype at, quint32 value) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
  }
}

// A big-endian trailer at `base` with one IPTC entry of 8 bytes.
QByteArray AfcpAt(quint32 base) {
  QByteArray trailer = Hex("41585321 0100 0001 00000000  49505443 00000008 00000000");
  Put32(trailer, 20, base + 24);
  trailer += QByteArray(8, 'd') + Hex("41585321 00000000 00000000");
  Put32(trailer, 36, base);
  return trailer;
}

struct Lie {
  const char* name;
  qsizetype at;   // where in the trailer, a big-endian field...
  quint32 value;  // ...is given this value
};

const Lie kLies[] = {
    {"the header before the trailer", 36, 10},
    {"the header past the end record", 36, 0x7fffffff},
    {"no header where the end record says", 36, 1004},
    {"more entries than the trailer holds", 4, 0x0100ffff},
    {"an entry's data past the end", 16, 0xfffffff0},
    {"an entry's data before its entries", 20, 1000},
    {"an entry's offset past the end", 20, 0xfffffff0},
};

void PrintTo(const Lie& row, std::ostream* out) {
  *out << row.name;
}

class AnAfcpTrailer : public testing::TestWithParam<Lie> {};

TEST_P(AnAfcpTrailer, thatLiesIsBrokenAndRefusesAMove) {
  constexpr quint32 kBase = 1000;
  QByteArray file(kBase, '\0');
  file.replace(0, 2, Hex("ffd8"));
  QByteArray trailer = AfcpAt(kBase);
  const auto sound = imaging::metadata::FindAfcp(Bytes(trailer), kBase);
  ASSERT_EQ(sound.kind, AfcpFound::Kind::Found) << sound.reason;
  ASSERT_EQ(sound.trailer.entries.size(), 1u);

  Put32(trailer, GetParam().at, GetParam().value);
  const auto found = imaging::metadata::FindAfcp(Bytes(trailer), kBase);
  EXPECT_EQ(found.kind, AfcpFound::Kind::Broken);
  EXPECT_FALSE(found.reason.empty());
  const auto move = imaging::metadata::PlanTrailerMove(Bytes(file + trailer), 2, false, 40);
  EXPECT_FALSE(move.ok);
  EXPECT_EQ(move.subject, "AFCP");
  // A head of the same size moves nothing, and nothing is refused.
  EXPECT_TRUE(imaging::metadata::PlanTrailerMove(Bytes(file + trailer), 2, false, 0).ok);
}

INSTANTIATE_TEST_SUITE_P(Fields, AnAfcpTrailer, testing::ValuesIn(kLies), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), ' ', '_');
  std::erase(name, '\'');
  return name;
});

// A head that grows or shrinks: the moved trailer is found where its data went, and the check
// takes it.
class AnAfcpMove : public testing::TestWithParam<int> {};

TEST_P(AnAfcpMove, pointsAtItsDataWhereverTheHeadEnds) {
  constexpr quint32 kBase = 1000;
  constexpr std::size_t kScanFrom = 100;
  QByteArray source(kBase, 'c');
  source.replace(0, 2, Hex("ffd8"));
  source += AfcpAt(kBase);
  const int growth = GetParam();
  const auto move = imaging::metadata::PlanTrailerMove(Bytes(source), kScanFrom, false, growth);
  ASSERT_TRUE(move.ok) << move.reason;
  ASSERT_EQ(move.fields.size(), 2u);
  QByteArray tail = source;
  imaging::metadata::MoveOffsets(
      {reinterpret_cast<std::uint8_t*>(tail.data()), static_cast<std::size_t>(tail.size())},
      move.fields, growth);
  tail = tail.mid(kScanFrom);
  const std::size_t writtenBase = kScanFrom + static_cast<std::size_t>(growth);
  const auto found = imaging::metadata::FindAfcp(Bytes(tail), writtenBase);
  ASSERT_EQ(found.kind, AfcpFound::Kind::Found) << found.reason;
  EXPECT_EQ(found.trailer.from, kBase + static_cast<std::size_t>(growth));
  EXPECT_TRUE(
      imaging::metadata::CheckMovedTrailer(Bytes(source), kScanFrom, Bytes(tail), writtenBase).ok);
  // The trailer left where it was, its offsets unmoved, is no longer the same trailer.
  EXPECT_FALSE(imaging::metadata::CheckMovedTrailer(Bytes(source), kScanFrom,
                                                    Bytes(source.mid(kScanFrom)), writtenBase)
                   .ok);
}

INSTANTIATE_TEST_SUITE_P(Growth, AnAfcpMove, testing::Values(16, -16, 1), [](const auto& info) {
  return info.param < 0 ? "shrink_" + std::to_string(-info.param)
                        : "grow_" + std::to_string(info.param);
});

// ---- The read-back check of a moved trailer

QByteArray WithAfcp(const QByteArray& jpeg) {
  return jpeg + AfcpAt(static_cast<quint32>(jpeg.size()));
}

// A Model edit that grows the head.
ExifStoreData ModelGrown(const QByteArray& file) {
  ExifStoreData data;
  static_cast<Metadata&>(data) = ReadMetadata(file, std::nullopt);
  data.originalExif = data.exif;
  const OwnedPropertyItem model =
      support::AsciiItem(tags::kModel, "A model name longer than the camera's own");
  data.exifEdits.push_back(
      {imaging::metadata::TiffIfd::Ifd0, tags::kModel,
       imaging::metadata::TiffValue{model.item().type, model.item().length, model.bytes()}});
  return data;
}

struct SpoiltTrailer {
  const char* name;
  qsizetype fromEnd;  // the byte spoilt, counted back from the file's end
};

const SpoiltTrailer kSpoiltTrailers[] = {
    {"the end record's offset of the header", 5},
    {"an entry's offset", 21},
    {"an entry's size", 25},
    {"the entry's data", 14},
    {"the compressed data", 60},
};

void PrintTo(const SpoiltTrailer& row, std::ostream* out) {
  *out << row.name;
}

class AMovedTrailer : public testing::TestWithParam<SpoiltTrailer> {};

TEST_P(AMovedTrailer, isRefusedWithOneSpoiltByte) {
  const QByteArray jpeg =
      WithAfcp(support::ReadFile(support::Sample("Canon_DIGITAL_IXUS_400.jpg")));
  const ExifStoreData data = ModelGrown(jpeg);
  HeadRewrite rewrite;
  Encoded out;
  const imaging::Status written = RewriteJpeg(jpeg, data, rewrite, out);
  ASSERT_TRUE(written.ok()) << written.detail;
  ASSERT_GT(rewrite.head.size(), rewrite.scanFrom) << "the edit was meant to grow the head";
  ASSERT_FALSE(rewrite.tail.isSharedWith(jpeg)) << "the trailer's offsets were not moved";
  const imaging::Status sound = CheckWritten(data, jpeg, rewrite, true);
  ASSERT_TRUE(sound.ok()) << sound.detail;

  const qsizetype at = rewrite.tail.size() - GetParam().fromEnd;
  rewrite.tail[at] = static_cast<char>(rewrite.tail[at] ^ 0x01);
  const imaging::Status spoilt = CheckWritten(data, jpeg, rewrite, true);
  EXPECT_EQ(spoilt.code, imaging::StatusCode::VerifyFailed) << spoilt.detail;
  EXPECT_EQ(spoilt.problem, Problem::SegmentChanged) << spoilt.detail;
}

INSTANTIATE_TEST_SUITE_P(Bytes, AMovedTrailer, testing::ValuesIn(kSpoiltTrailers),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           std::erase(name, '\'');
                           return name;
                         });

// A multi-picture file's index places what follows the first picture itself; an AFCP trailer
// behind its pictures still moves.
TEST(ATrailerBehindIndexedPictures, movesItsOffsetsAndLeavesThePicturesToTheIndex) {
  const QByteArray jpeg = support::ReadFile(support::Sample("Canon_40D.jpg"));
  const QByteArray second = support::ReadFile(support::Sample("Fujifilm_FinePix_E500.jpg"));
  const QByteArray file = WithAfcp(jpeg + second);
  const std::size_t scanFrom = 2;  // any place in the head will do
  EXPECT_FALSE(imaging::metadata::PlanTrailerMove(Bytes(jpeg + second), scanFrom, false, 16).ok)
      << "a picture no index places was moved";
  const auto move = imaging::metadata::PlanTrailerMove(Bytes(file), scanFrom, true, 16);
  ASSERT_TRUE(move.ok) << move.reason;
  EXPECT_EQ(move.fields.size(), 2u);  // the end record's and the entry's
}

}  // namespace
