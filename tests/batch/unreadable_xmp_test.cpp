// SPDX-License-Identifier: GPL-2.0-or-later
// A shift of a photo whose XMP packet Exiv2 cannot read (a property repeated) and exiftool reads:
// each date copy moves in the packet's text, a copy the packet repeats stays and the file's line
// names it, and the undo puts the file back byte for byte.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <set>

#include "batch_fixtures.h"
#include "exiftool.h"
#include "exiftool_tags.h"
#include "files.h"
#include "format_files.h"
#include "programs.h"
#include "unreadable_xmp.h"

namespace {

using support::ReadFile;

// Every tag exiftool reads, by group, with all the values a group repeats, sorted; the file's,
// exiftool's own and the derived tags left out.
std::map<QString, QStringList> Tags(const QString& path) {
  // exiftool's -args output has one "-Group:Tag=value" line per tag. The key starts after the dash
  // and ends before the first equals sign, so "-XMP-dc:Format=image/webp" gives "XMP-dc:Format",
  // and a value with an equals sign of its own stays whole.
  std::map<QString, QStringList> tags;
  const QString text = support::ExifToolOutput({"-args", "-a", "-G1", "-e", path});
  for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
    const qsizetype equals = line.indexOf(u'=');
    const QString key = line.mid(1, equals - 1);
    if (!support::InGroups(key,
                           support::kSystemTags | support::kFileTags | support::kExifToolTags)) {
      tags[key] << line.mid(equals + 1);
    }
  }
  // Sorting makes two readings comparable when exiftool meets the same repeated values in another
  // order.
  for (auto& [key, values] : tags) {
    values.sort();
  }
  return tags;
}

// What a shift of -16:00 makes of the sample's dates and the packet's copies.
const std::map<QString, QString> kMoved = {
    {"ExifIFD:DateTimeOriginal", "2008:05:29 23:56:01"},
    {"ExifIFD:CreateDate", "2008:05:29 23:56:01"},
    {"IFD0:ModifyDate", "2008:07:30 18:38:11"},
    {"XMP-xmp:CreateDate", "2008:05:29 23:56:01"},
    {"XMP-xmp:ModifyDate", "2008:07:30 18:38:11+02:00"},
    {"XMP-exif:DateTimeOriginal", "2008:05:29 23:56:01.25+02:00"},
    {"XMP-exif:DateTimeDigitized", "2008:05:29 23:56:01"},
    {"XMP-photoshop:DateCreated", "2008:05:29"},
    {"XMP-tiff:DateTime", "2008:07:30 18:38:11"},
};

// Each of these is also a key of kMoved. The set has two uses: the fixture must hold all of them
// before the run, and a packet that cannot be followed at all leaves all of them in place.
const std::set<QString> kAllCopies = {"XMP-xmp:CreateDate",        "XMP-xmp:ModifyDate",
                                      "XMP-exif:DateTimeOriginal", "XMP-exif:DateTimeDigitized",
                                      "XMP-photoshop:DateCreated", "XMP-tiff:DateTime"};

// One way to spoil the packet and what the shift must then do. A key in `left` overrides kMoved,
// so its values must be the same after the run as before it.
struct Case {
  const char* name;
  QByteArray extra, second, attributes;  // as UnreadablePacket takes them
  std::set<QString> left;                // the copies that stay
  const char* said;  // what the file's line says of them, in brackets; empty: nothing
};

// gtest calls this to show a parameter in its messages; without it the struct would be printed as
// raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// The first row repeats a property that is no date, so every copy moves and nothing is said. The
// next two repeat a date copy, once with another time and once as an element beside an attribute,
// and only that copy stays. `said` must be the whole text between the brackets, because the output
// line is compared for equality.
const Case kCases[] = {
    {"aRepeatedFormat",
     "<dc:format>image/jpeg</dc:format><dc:format>image/jpeg</dc:format>",
     {},
     {},
     {},
     ""},
    {"aRepeatedDateCopy",
     {},
     "<exif:DateTimeOriginal>2008-05-30T15:56:02</exif:DateTimeOriginal>",
     {},
     {"XMP-exif:DateTimeOriginal"},
     "XMP exif:DateTimeOriginal left as it was: Exiv2 cannot read the packet, which holds the copy "
     "more than once"},
    {"aCopyAsAttributeAndElement",
     {},
     "<xmp:CreateDate>2008-05-30T15:56:01</xmp:CreateDate>",
     {},
     {"XMP-xmp:CreateDate"},
     "XMP xmp:CreateDate left as it was: Exiv2 cannot read the packet, which holds the copy "
     "more than once"},
    // The extension the packet names is not read: its copies, whatever they are, stay.
    {"aPacketNamingAnExtendedXmp",
     "<dc:format>image/jpeg</dc:format><dc:format>image/jpeg</dc:format>"
     "<xmpNote:HasExtendedXMP xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\">"
     "0123456789ABCDEF0123456789ABCDEF</xmpNote:HasExtendedXMP>",
     {},
     {},
     {},
     "the extended XMP's copies left as they were: Exiv2 cannot read the packet that names it"},
    // Not well-formed XML: the text cannot be followed either.
    {"aTagRepeatingAnAttribute",
     {},
     {},
     " dc:format=\"image/jpeg\" dc:format=\"image/png\"",
     kAllCopies,
     "the XMP copies left as they were: neither Exiv2 nor the batch can read the packet"},
};

class AnUnreadablePacket : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!support::HaveExifTool()) {
      // A skip in SetUp also keeps the test's body from running.
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
  }
  QTemporaryDir scratch_;
};

TEST_P(AnUnreadablePacket, movesTheCopiesItCanTellApartAndNamesTheRest) {
  const Case& c = GetParam();
  const QString photo = QDir(scratch_.path()).filePath("photo.jpg");
  // The state folder exists before the first run, and the dry run, the run and the undo all get it
  // through the same environment.
  ASSERT_TRUE(QDir().mkpath(QDir(scratch_.path()).filePath("state")));
  const QByteArray source =
      support::WithPacket(ReadFile(support::Sample(support::kUnreadableXmpSample)),
                          support::UnreadablePacket(c.extra, c.second, c.attributes));
  support::WriteFile(photo, source);
  // The shift overwrites the photo, so this second file keeps the source for the comparison of
  // warnings at the end.
  const QString kept = QDir(scratch_.path()).filePath("source.jpg");
  support::WriteFile(kept, source);
  const std::map<QString, QStringList> before = Tags(photo);
  for (const QString& copy : kAllCopies) {
    // A copy missing from the fixture would read as empty both before and after, so a row that
    // expects it to stay would pass without testing anything.
    ASSERT_TRUE(before.contains(copy)) << copy.toStdString() << " in the fixture";
  }

  // The run's journal of its own, for the undo.
  QProcessEnvironment environment;
  environment.insert("XDG_STATE_HOME", QDir(scratch_.path()).filePath("state"));
  // The dry run tells the same, and writes nothing.
  const support::Outcome dry =
      support::RunBatch({"--dry-run", "--shift", "-16:00", photo}, environment);
  ASSERT_EQ(dry.exitCode, 0) << dry.Said();
  // The whole first line must match, so a remark too many fails as well. For aRepeatedFormat
  // `said` is empty and the line ends after the path.
  EXPECT_EQ(dry.out.section(u'\n', 0, 0),
            "would change: " + photo + (*c.said ? QString(" (%1)").arg(c.said) : QString()))
      << dry.Said();
  ASSERT_TRUE(ReadFile(photo) == source);

  const support::Outcome run = support::RunBatch({"--shift", "-16:00", photo}, environment);
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  EXPECT_EQ(run.out.section(u'\n', 0, 0),
            "changed: " + photo + (*c.said ? QString(" (%1)").arg(c.said) : QString()))
      << run.Said();

  const std::map<QString, QStringList> after = Tags(photo);
  // The keys of both readings are joined so that a tag the run drops and a tag it adds are both
  // compared.
  std::set<QString> keys;
  for (const auto* tags : {&before, &after}) {
    for (const auto& [key, values] : *tags) {
      keys.insert(key);
    }
  }
  for (const QString& key : keys) {
    const bool moves = kMoved.contains(key) && !c.left.contains(key);
    // A date that moves must end up with exactly one value. Any other key keeps its earlier list,
    // including both values of a repeated copy, and a key that was not there before is expected to
    // be empty, so an added tag fails.
    const QStringList expected = moves ? QStringList{kMoved.at(key)}
                                       : (before.contains(key) ? before.at(key) : QStringList{});
    if (support::InGroups(key, support::kCompositeTags)) {
      continue;  // worked out from the dates
    }
    EXPECT_EQ((after.contains(key) ? after.at(key) : QStringList{}).join(" | ").toStdString(),
              expected.join(" | ").toStdString())
        << key.toStdString();
  }
  // This is an equality, so a warning that disappears fails the test just as a new one does.
  EXPECT_EQ(support::ValidationWarnings(photo), support::ValidationWarnings(kept))
      << "a new warning";
  EXPECT_EQ(support::CompressedData(ReadFile(photo)), support::CompressedData(source));

  // The undo is given no file name: it has to find the photo through what the run recorded in the
  // shared state folder.
  const support::Outcome undo = support::RunBatch({"--undo"}, environment);
  ASSERT_EQ(undo.exitCode, 0) << undo.Said();
  EXPECT_TRUE(ReadFile(photo) == source) << "the undo did not put the file back";
}

// The chunks of a RIFF file, each with its FourCC, rebuilt with `change` made to each payload.
QByteArray WithChunks(const QByteArray& riff,
                      const std::function<QByteArray(const QByteArray&, QByteArray)>& change) {
  QByteArray chunks;
  // Each byte goes through quint8 because char may be signed, and a byte from 0x80 up would
  // otherwise spread its sign over the higher bits. The top byte is widened to quint32 so that its
  // shift cannot reach a sign bit.
  const auto le32 = [](const QByteArray& b, qsizetype at) {
    return static_cast<qsizetype>(static_cast<quint8>(b[at]) | static_cast<quint8>(b[at + 1]) << 8 |
                                  static_cast<quint8>(b[at + 2]) << 16 |
                                  static_cast<quint32>(static_cast<quint8>(b[at + 3])) << 24);
  };
  const auto put32 = [](QByteArray& b, qsizetype value) {
    for (int i = 0; i < 4; ++i) {
      b.append(static_cast<char>((value >> (8 * i)) & 0xff));
    }
  };
  // The walk starts after the 12 bytes of "RIFF", the file size and "WEBP", and goes on while a
  // full 8-byte chunk header is left.
  for (qsizetype at = 12; at + 8 <= riff.size();) {
    const QByteArray fourCc = riff.mid(at, 4);
    const qsizetype size = le32(riff, at + 4);
    const QByteArray payload = change(fourCc, riff.mid(at + 8, size));
    chunks += fourCc;
    put32(chunks, payload.size());
    chunks += payload;
    // RIFF chunks start at even offsets. A payload of 5 bytes is written with size 5 and one zero
    // byte after it, which the size does not count.
    if (payload.size() % 2 != 0) {
      chunks += '\0';
    }
    // The step uses the size read from the source, not that of the changed payload, since `at` is
    // a position in the source.
    at += 8 + size + size % 2;
  }
  QByteArray file("RIFF");
  // The RIFF size counts the four bytes of "WEBP" and the chunks, but not the 8 bytes before them.
  put32(file, chunks.size() + 4);
  return file + "WEBP" + chunks;
}

// A container's packet goes through its own writer and check: the WebP sample's, given a property
// twice.
TEST_F(AnUnreadablePacket, inAWebpChunkHasItsDateCopyMoved) {
  // This test shares the fixture for its SetUp and folder but has no parameter, so GetParam must
  // not be called here.
  const QString photo = QDir(scratch_.path()).filePath("photo.webp");
  const QString kept = QDir(scratch_.path()).filePath("source.webp");
  const QByteArray source = WithChunks(
      ReadFile(support::Sample("formats/exiv2-bug1199.webp")),
      [](const QByteArray& fourCc, QByteArray payload) {
        // The FourCC has four characters, the last a space. The other chunks pass through
        // unchanged.
        return fourCc != "XMP "
                   ? payload
                   : payload.replace("<dc:description>",
                                     "<dc:Format>image/webp</dc:Format><dc:description>");
      });
  ASSERT_TRUE(source.contains("<dc:Format>image/webp</dc:Format>"));
  support::WriteFile(photo, source);
  support::WriteFile(kept, source);
  const std::map<QString, QStringList> before = Tags(photo);
  // Two values mean the sample's own dc:Format and the added one; with a single value the packet
  // would repeat nothing.
  ASSERT_EQ(before.at("XMP-dc:Format").size(), 2) << "the fixture";

  QProcessEnvironment environment;
  environment.insert("XDG_STATE_HOME", scratch_.path());
  const support::Outcome run = support::RunBatch({"--shift", "1:00", photo}, environment);
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  EXPECT_EQ(run.out.section(u'\n', 0, 0), "changed: " + photo) << run.Said();
  // The expectation starts as a copy of the earlier reading, and only the four dates are replaced,
  // so any other difference fails. An hour is added to the clock time while the zone stays:
  // 20:25:28+01:00 becomes 21:25:28+01:00.
  std::map<QString, QStringList> expected = before;
  expected["XMP-xmp:ModifyDate"] = QStringList{"2015:07:16 21:25:28+01:00"};
  expected["ExifIFD:DateTimeOriginal"] = QStringList{"2015:07:16 16:38:54"};
  expected["ExifIFD:CreateDate"] = QStringList{"2015:07:16 16:38:54"};
  expected["IFD0:ModifyDate"] = QStringList{"2016:08:13 11:54:16"};
  std::map<QString, QStringList> after = Tags(photo);
  for (auto* tags : {&expected, &after}) {
    std::erase_if(*tags, [](const auto& tag) {
      return support::InGroups(tag.first, support::kCompositeTags);
    });
  }
  for (const auto* tags : {&expected, &after}) {
    for (const auto& [key, values] : *tags) {
      // Indexing adds an empty list for a key the other map lacks, so a tag on one side only shows
      // up as a difference. Inserting into a std::map leaves the running iteration valid.
      EXPECT_EQ(after[key].join(" | ").toStdString(), expected[key].join(" | ").toStdString())
          << key.toStdString();
    }
  }
  EXPECT_EQ(support::ValidationWarnings(photo), support::ValidationWarnings(kept))
      << "a new warning";
  EXPECT_TRUE(support::ImageData(photo) == support::ImageData(kept));
}

// The generator only serves the TEST_P. gtest needs each name to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Shift, AnUnreadablePacket, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
