// SPDX-License-Identifier: GPL-2.0-or-later
// What follows a camera photo's EOI when an edit grows its head and moves it: an AFCP trailer,
// whose offsets count from the file's start, is moved with them; padding and stray text stay as
// they are; data whose offsets the writer cannot tell refuses the edit and keeps the file.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <stdexcept>
#include <utility>
#include <vector>

#include "edit_cases.h"
#include "edit_support.h"
#include "exiftool.h"
#include "exiftool_scratch.h"
#include "files.h"
#include "jpeg_walk.h"

namespace support {
namespace {

const Edit& EditNamed(const std::string& name) {
  for (const Edit& edit : EditTable()) {
    if (edit.name.toStdString() == name) {
      return edit;
    }
  }
  throw std::logic_error(name);
}

void Append32(QByteArray& bytes, quint32 value, bool big) {
  for (int i = 0; i < 4; ++i) {
    bytes.append(char(value >> (big ? 24 - 8 * i : 8 * i) & 0xff));
  }
}

struct AfcpEntry {
  QByteArray tag;  // four letters
  QByteArray data;
};

// An AFCP trailer to follow `at` bytes: header ("AXS!" big-endian, "AXS*" little-endian, version,
// entry count, checksum), entries (tag, size, offset from the file's start), their data, and the
// end record (signature, the header's offset, checksum). `endRecordOff` spoils the end record.
QByteArray Afcp(qsizetype at, const std::vector<AfcpEntry>& entries, bool big,
                int endRecordOff = 0) {
  const QByteArray signature = big ? "AXS!" : "AXS*";
  QByteArray trailer = signature;
  trailer.append(big ? "\x01\x00" : "\x00\x01", 2);  // version 1.0
  trailer.append(char(big ? 0 : entries.size())).append(char(big ? entries.size() : 0));
  Append32(trailer, 0, big);
  auto dataAt = static_cast<quint32>(at + 12 + 12 * static_cast<qsizetype>(entries.size()));
  QByteArray data;
  for (const AfcpEntry& entry : entries) {
    trailer.append(entry.tag);
    Append32(trailer, static_cast<quint32>(entry.data.size()), big);
    Append32(trailer, dataAt + static_cast<quint32>(data.size()), big);
    data.append(entry.data);
  }
  trailer.append(data).append(signature);
  Append32(trailer, static_cast<quint32>(at + endRecordOff), big);
  Append32(trailer, 0, big);
  return trailer;
}

// An IPTC caption record, as exiftool reads it from the trailer.
const char kCaption[] = "A caption kept in the trailer";
QByteArray IptcCaption() {
  const QByteArray text(kCaption);
  return QByteArray("\x1c\x02\x78", 3) + char(text.size() >> 8) + char(text.size() & 0xff) + text;
}

enum class After {
  Moved,    // saved; the trailer's offsets moved with it
  Kept,     // saved; the bytes after EOI as they were
  Refused,  // an edit that moves them is refused
};

struct TrailerCase {
  const char* name;
  QByteArray (*trailer)(qsizetype at);  // what follows a photo of `at` bytes
  After after;
  const char* read;  // the key exiftool reads the trailer's content by; none for Kept and Refused
};

const TrailerCase kTrailerCases[] = {
    {"afcp_iptc_big_endian",
     [](qsizetype at) {
       return Afcp(at, {{"IPTC", IptcCaption()}}, true);
     },
     After::Moved, "IPTC2:Caption-Abstract"},
    {"afcp_thumbnail_little_endian",
     [](qsizetype at) {
       return Afcp(at, {{"Nail", QByteArray(10, '\0') + SmallJpeg(24, 16)}}, false);
     },
     After::Moved, "AFCP:ThumbnailImage"},
    {"afcp_behind_padding",
     [](qsizetype at) {
       return QByteArray(64, '\0') +
              Afcp(at + 64, {{"TEXT", "some words"}, {"IPTC", IptcCaption()}}, true);
     },
     After::Moved, "IPTC2:Caption-Abstract"},
    {"zero_padding", [](qsizetype) { return QByteArray(300, '\0'); }, After::Kept, nullptr},
    {"ff_fill", [](qsizetype) { return QByteArray(300, '\xff'); }, After::Kept, nullptr},
    {"stray_text",
     [](qsizetype) { return QByteArray("left here by some program\r\n").repeated(5); }, After::Kept,
     nullptr},
    // Sizes and small counts, as trailers that locate nothing from the file's start hold.
    {"sizes_only",
     [](qsizetype) {
       QByteArray trailer("TAGS");
       for (const quint32 size : {4u, 16u, 300u, 65536u}) {
         Append32(trailer, size, true);
         Append32(trailer, size, false);
       }
       return trailer;
     },
     After::Kept, nullptr},
    // A phone's motion photo: a video counts its offsets from its own start, whatever its media
    // data holds.
    {"video_behind_the_picture",
     [](qsizetype at) {
       QByteArray video = QByteArray::fromHex(
           "00000018 66747970 69736f6d 00000200 69736f6d 6d703431"
           "00000010 6d646174");
       Append32(video, static_cast<quint32>(at + 8), true);
       Append32(video, 0x12345678, true);
       return video;
     },
     After::Kept, nullptr},
    // Samsung's trailer places its blocks back from its own directory; a block's data may read as
    // an offset without being one.
    {"samsung_trailer",
     [](qsizetype at) {
       QByteArray block = QByteArray::fromHex("0000300a") + QByteArray(4, '\0');
       const QByteArray name("MotionPhoto_Data");
       block[4] = static_cast<char>(name.size());
       block += name;
       Append32(block, static_cast<quint32>(at + 8), true);  // offset-like media data
       QByteArray trailer = block;
       const auto blockSize = static_cast<quint32>(block.size());
       QByteArray directory("SEFH");
       Append32(directory, 101, false);
       Append32(directory, 1, false);
       directory += QByteArray::fromHex("0000300a");
       Append32(directory, blockSize, false);  // the block lies this far back from "SEFH"
       Append32(directory, blockSize, false);
       trailer += directory;
       Append32(trailer, static_cast<quint32>(directory.size()), false);
       return trailer + "SEFT";
     },
     After::Kept, nullptr},
    {"unknown_directory_with_an_offset",
     [](qsizetype at) {
       QByteArray trailer("DIR1");
       Append32(trailer, static_cast<quint32>(at + 12), true);  // where its data begins
       Append32(trailer, 10, true);
       return trailer + "0123456789";
     },
     After::Refused, nullptr},
    {"afcp_pointing_elsewhere",
     [](qsizetype at) {
       return Afcp(at, {{"IPTC", IptcCaption()}}, true, 5);
     },
     After::Refused, nullptr},
    {"picture_no_index_places", [](qsizetype) { return SmallJpeg(24, 16); }, After::Refused,
     nullptr},
};

void PrintTo(const TrailerCase& row, std::ostream* out) {
  *out << row.name;
}

// Edits that grow the head, by the window and by the batch, and one that keeps its size.
const char* const kGrowing[] = {"window_make", "batch_make_model"};
const char* const kSameSize = "batch_shift_forward";

class ATrailer : public support::ExifToolScratchTest<testing::TestWithParam<TrailerCase>> {};

TEST_P(ATrailer, movesWithTheHeadOrRefusesTheEdit) {
  const TrailerCase& row = GetParam();
  const QByteArray camera = ReadFile(Sample("Canon_40D.jpg"));
  ASSERT_TRUE(camera.endsWith("\xff\xd9"));
  const QByteArray trailer = row.trailer(camera.size());
  const QByteArray photo = camera + trailer;
  const QString original = Path("trailer.jpg");
  ASSERT_TRUE(TryWriteFile(original, photo));
  const View before = Read(original);
  ASSERT_TRUE(before.read);
  if (row.read != nullptr) {
    ASSERT_TRUE(before.Has(row.read)) << "exiftool does not read the fixture's trailer";
    const QString warnings = before.warnings.join(u'\n');
    ASSERT_FALSE(warnings.contains(QStringLiteral("AFCP offsets"))) << warnings.toStdString();
  }

  for (const char* name : kGrowing) {
    const Edit& edit = EditNamed(name);
    SCOPED_TRACE(name);
    const QString edited = Path(QStringLiteral("edited-%1.jpg").arg(edit.name));
    const Outcome run = RunEdit(edit, original, edited, scratch_.path());
    const QByteArray written = ReadFile(edited);
    if (row.after == After::Refused) {
      EXPECT_NE(run.exitCode, 0) << run.Said();
      EXPECT_TRUE(written == photo) << "a refused edit changed the file";
      // The batch says why in English, the window in Japanese.
      const QString reason = edit.program == Program::Window ? QStringLiteral("画像データの後ろ")
                                                             : QStringLiteral("after the picture");
      EXPECT_TRUE((run.out + run.err).contains(reason)) << run.Said();
      continue;
    }
    ASSERT_EQ(run.exitCode, 0) << run.Said();
    ASSERT_GT(written.size(), photo.size()) << "the edit was meant to grow the head";
    EXPECT_FALSE(QImage::fromData(written).isNull());
    if (row.after == After::Kept) {
      EXPECT_TRUE(written.endsWith(trailer)) << "the bytes after EOI changed";
      ExpectEditedAsAsked(edit, original, edited, scratch_.path());
      continue;
    }
    // The trailer's own bytes but for its offsets, which exiftool finds right: it reads the same
    // content (ExpectEditedAsAsked compares every tag) and warns of no adjusted offset.
    const QByteArray movedTrailer = written.right(trailer.size());
    const qsizetype growth = written.size() - photo.size();
    EXPECT_TRUE(movedTrailer == row.trailer(camera.size() + growth))
        << "the trailer is not its old self with its offsets moved";
    const View after = Read(edited);
    EXPECT_TRUE(after.Has(row.read) && after.tags.at(row.read) == before.tags.at(row.read));
    ExpectEditedAsAsked(edit, original, edited, scratch_.path(), {}, trailer.size());
  }

  // An edit that keeps the head's size moves nothing, whatever follows the picture.
  const Edit& same = EditNamed(kSameSize);
  SCOPED_TRACE(kSameSize);
  const QString edited = Path(QStringLiteral("edited-%1.jpg").arg(same.name));
  const Outcome run = RunEdit(same, original, edited, scratch_.path());
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  const QByteArray written = ReadFile(edited);
  ASSERT_EQ(written.size(), photo.size());
  EXPECT_TRUE(written.endsWith(trailer));
  ExpectEditedAsAsked(same, original, edited, scratch_.path());
}

INSTANTIATE_TEST_SUITE_P(AfterEoi, ATrailer, testing::ValuesIn(kTrailerCases),
                         [](const testing::TestParamInfo<TrailerCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace support
