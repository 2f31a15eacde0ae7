// SPDX-License-Identifier: GPL-2.0-or-later
// A RAF's header read and its JPEG put back, on a RAF made from a camera JPEG: header fields that
// lie (parts past the end, sizes near 4 GB, parts in the header or over each other, a JPEG that is
// none) are refused with their reason, and the room the JPEG may grow into is the zero padding
// before its next part and nothing else.

#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>

#include "files.h"
#include "imaging/imaging.h"
#include "imaging/metadata/raf/raf_file.h"
#include "memory_stream.h"
#include "raw_fixtures.h"
#include "tiff_builder.h"

namespace {

using imaging::metadata::PlaceRafJpeg;
using imaging::metadata::RafLayout;
using imaging::metadata::ReadRafLayout;
using support::AsBytes;

constexpr int kRoom = 256;

QByteArray Raf() {
  return support::MakeRaf(support::ReadFile(support::Sample("Fujifilm_FinePix_E500.jpg")), kRoom);
}

std::uint32_t Field(const QByteArray& raf, int at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value = value << 8 | static_cast<std::uint8_t>(raf[at + i]);
  }
  return value;
}

QByteArray WithField(QByteArray raf, int at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    raf[at + i] = static_cast<char>(value >> (24 - 8 * i));
  }
  return raf;
}

// The header's fields: the JPEG's offset and length, the CFA header's, the CFA data's.
constexpr int kJpegAt = support::kRafJpegOffset;
constexpr int kJpegLength = kJpegAt + 4;
constexpr int kCfaHeaderAt = kJpegAt + 8;
constexpr int kCfaAt = kJpegAt + 16;
constexpr int kCfaLength = kJpegAt + 20;

TEST(ARafHeader, thatLiesIsRefusedWithItsReason) {
  const QByteArray raf = Raf();
  const struct {
    const char* name;
    QByteArray bytes;
    const char* reason;
  } rows[] = {
      {"cut in its directory", raf.left(100), "cut short"},
      {"JPEG past the end", WithField(raf, kJpegAt, std::uint32_t(raf.size())), "past the end"},
      {"JPEG length near 4 GB", WithField(raf, kJpegLength, 0xfffffff0u), "past the end"},
      {"CFA data length near 4 GB", WithField(raf, kCfaLength, 0xffffffffu), "past the end"},
      {"JPEG in the header", WithField(raf, kJpegAt, 0), "lies in the RAF header"},
      {"CFA header inside the JPEG", WithField(raf, kCfaHeaderAt, Field(raf, kJpegAt) + 16),
       "overlaps"},
      {"CFA data over the CFA header", WithField(raf, kCfaAt, Field(raf, kCfaHeaderAt)),
       "overlaps"},
      {"JPEG that is none",
       [&] {
         QByteArray spoilt = raf;
         spoilt[support::kRafHeaderSize] = 0;  // its SOI
         return spoilt;
       }(),
       "does not start with SOI"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto start = std::chrono::steady_clock::now();
    RafLayout layout;
    const auto read = ReadRafLayout(AsBytes(row.bytes), layout);
    EXPECT_FALSE(read.ok);
    EXPECT_NE(read.reason.find(row.reason), std::string::npos) << read.reason;
    // The photo opens, as a RAF, and tells why it has no picture; it is never saved.
    support::MemoryStream stream(row.bytes);
    imaging::PhotoFile photo(stream);
    if (photo.GetLastStatus().ok()) {
      EXPECT_TRUE(photo.KeepsOwnFormat());
      EXPECT_EQ(photo.GetWidth(), 0u);
      EXPECT_FALSE(photo.GetLastStatus().ok());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

TEST(ARafsJpeg, growsIntoZeroPaddingAloneAndShrinksLeavingZeros) {
  const QByteArray raf = Raf();
  RafLayout layout;
  ASSERT_TRUE(ReadRafLayout(AsBytes(raf), layout).ok);
  const QByteArray jpeg =
      raf.mid(static_cast<qsizetype>(layout.jpeg.from), static_cast<qsizetype>(layout.jpeg.size));
  ASSERT_GE(layout.roomEnd, layout.jpeg.from + layout.jpeg.size + kRoom);
  const std::size_t room = layout.roomEnd - layout.jpeg.from;

  const struct {
    const char* name;
    qsizetype size;  // of the JPEG put back: the old one cut or padded with 0xAA
    bool placed;
  } rows[] = {
      {"the same size", jpeg.size(), true},
      {"shorter", jpeg.size() - 40, true},
      {"into the whole room", static_cast<qsizetype>(room), true},
      {"past the room", static_cast<qsizetype>(room) + 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QByteArray edited = jpeg.left(row.size).leftJustified(row.size, '\xaa');
    std::vector<std::uint8_t> out;
    const auto placed = PlaceRafJpeg(AsBytes(raf), layout, AsBytes(edited), out);
    ASSERT_EQ(placed.ok, row.placed) << placed.reason;
    if (!row.placed) {
      EXPECT_NE(placed.reason.find("the RAF layout leaves it"), std::string::npos);
      continue;
    }
    const QByteArray written(reinterpret_cast<const char*>(out.data()),
                             static_cast<qsizetype>(out.size()));
    ASSERT_EQ(written.size(), raf.size());
    EXPECT_EQ(Field(written, kJpegLength), std::uint32_t(row.size));
    EXPECT_EQ(written.mid(static_cast<qsizetype>(layout.jpeg.from), row.size), edited);
    const qsizetype end = static_cast<qsizetype>(layout.jpeg.from) + row.size;
    EXPECT_EQ(written.mid(end, static_cast<qsizetype>(layout.roomEnd) - end),
              QByteArray(static_cast<qsizetype>(layout.roomEnd) - end, '\0'));
    EXPECT_EQ(written.mid(static_cast<qsizetype>(layout.roomEnd)),
              raf.mid(static_cast<qsizetype>(layout.roomEnd)));
    EXPECT_EQ(written.left(kJpegLength), raf.left(kJpegLength));
  }

  // A later part a newer header names (its offset at 120) ends the room where it starts.
  const std::size_t later = layout.jpeg.from + layout.jpeg.size + kRoom / 2;
  ASSERT_TRUE(ReadRafLayout(AsBytes(WithField(raf, 120, std::uint32_t(later))), layout).ok);
  EXPECT_EQ(layout.roomEnd, later);

  // A byte that is not padding makes the gap no room at all.
  QByteArray marked = raf;
  marked[static_cast<qsizetype>(layout.jpeg.from + layout.jpeg.size + kRoom / 2)] = 1;
  ASSERT_TRUE(ReadRafLayout(AsBytes(marked), layout).ok);
  EXPECT_EQ(layout.roomEnd, layout.jpeg.from + layout.jpeg.size);
}

}  // namespace
