// SPDX-License-Identifier: GPL-2.0-or-later
// Extended XMP: the copies that lie in a JPEG's XMP extension follow the edits as the main
// packet's do, in new chunks where the old ones began, under the GUID of the new text, which the
// main packet then names; an extension that stays as it was, or one that cannot be put together,
// keeps its bytes.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "exiftool.h"
#include "exiv2_exif.h"
#include "files.h"
#include "hostile_files.h"
#include "in_memory.h"
#include "jpeg_walk.h"
#include "pictures.h"
#include "property_items.h"

using support::AsciiItem;

namespace {

// The explicit sizes, 35 and 29, count the NUL that ends each signature. Built from the bare
// literal, the array would stop before it, and the fixed offsets used below (4 + 35, 4 + 29) would
// be one byte off.
const QByteArray kExtensionSignature("http://ns.adobe.com/xmp/extension/\0", 35);
const QByteArray kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr char kCreateDate[] = "2019-01-02T03:04:05+01:00";  // not the Exif date: moved on its own
// With 75 bytes of signature, GUID, length and offset in front and the 2 of the length field, a
// full chunk's segment length is 65077, within the 65535 that two bytes can hold.
constexpr qsizetype kChunkBytes = 65000;                     // what the fixtures put in one chunk

// MD5 as upper-case hex is 32 characters, the width ReadExtended cuts out of a chunk. The
// comparison there is by bytes, so the case matters.
QByteArray Guid(const QByteArray& packet) {
  return QCryptographicHash::hash(packet, QCryptographicHash::Md5).toHex().toUpper();
}

// The length field counts itself but not the marker: an 18-byte payload is written as 20, 0x00
// 0x14. The payload must not pass 65533 bytes, since the casts drop the higher bits.
QByteArray Segment(unsigned char marker, const QByteArray& payload) {
  QByteArray segment;
  segment.append('\xff');
  segment.append(static_cast<char>(marker));
  segment.append(static_cast<char>((payload.size() + 2) >> 8));
  segment.append(static_cast<char>((payload.size() + 2) & 0xff));
  return segment + payload;
}

// Length, offset and GUID are held apart from the bytes they describe, so that a test can put one
// of them out of step with the rest.
struct Chunk {
  QByteArray guid;
  std::uint32_t length = 0;  // of the whole extension
  std::uint32_t offset = 0;
  QByteArray bytes;
};

// The order fixes where ReadExtended looks, counted from the marker: GUID at 39, full length at
// 71, offset at 75, bytes from 79.
QByteArray ChunkSegment(const Chunk& chunk) {
  QByteArray payload = kExtensionSignature + chunk.guid;
  support::AppendBigEndian(payload, chunk.length);
  support::AppendBigEndian(payload, chunk.offset);
  return Segment(0xe1, payload + chunk.bytes);
}

std::vector<Chunk> Chunks(const QByteArray& packet) {
  std::vector<Chunk> chunks;
  for (qsizetype at = 0; at < packet.size(); at += kChunkBytes) {
    // Each chunk carries the GUID and length of the whole packet, not of its own piece. mid()
    // stops at the packet's end, so the last chunk is as short as what remains; an empty packet
    // gives no chunks.
    chunks.push_back({Guid(packet), static_cast<std::uint32_t>(packet.size()),
                      static_cast<std::uint32_t>(at), packet.mid(at, kChunkBytes)});
  }
  return chunks;
}

// Make has its copy here, while Model and CreateDate have theirs in the extension. That split lets
// an edit touch the one packet without the other.
QByteArray MainPacket(const QByteArray& guid) {
  return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
         "xmlns:xmpNote='http://ns.adobe.com/xmp/note/' tiff:Make='Maker' "
         "xmpNote:HasExtendedXMP='" +
         guid + "'/></rdf:RDF></x:xmpmeta>" + QByteArray(200, ' ') + "<?xpacket end='w'?>";
}

// An extended packet has no wrapper and no padding.
QByteArray Extension(qsizetype filler) {
  // The filler adds its own count to the size byte for byte: 100 stays within one chunk, 70000
  // makes a chunk of 65000 bytes and a second with the rest.
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
         "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:pp='http://example.com/ns/filler/' "
         "tiff:Model='Model' xmp:CreateDate='" +
         QByteArray(kCreateDate) + "' pp:Filler='" + QByteArray(filler, 'x') +
         "'/></rdf:RDF></x:xmpmeta>";
}

// The segments put in the head after the Exif one, from the extension's chunks in offset order.
using Arrange = std::function<std::vector<QByteArray>(const std::vector<Chunk>&)>;

QByteArray CameraJpeg() {
  // Make and Model hold the same text as the XMP copies, so the copies agree with the Exif until
  // an edit changes it.
  return support::WithExif(support::Encode(support::Pattern(64, 48), "jpeg", 90),
                           {{"Exif.Image.Make", 2, "Maker"},
                            {"Exif.Image.Model", 2, "Model"},
                            {"Exif.Photo.DateTimeDigitized", 2, "2020:05:06 07:08:09"}});
}

// The head's segments, each whole; the fixtures put no fill bytes between them.
std::vector<QByteArray> HeadSegments(const QByteArray& jpeg) {
  std::vector<QByteArray> segments;
  const qsizetype scan = support::StartOfScan(jpeg);
  // Starts behind the two bytes of the start-of-image marker and steps from one segment to the
  // next until the scan begins.
  for (qsizetype at = 2; at < scan;) {
    // The stored length leaves out the two marker bytes, hence the 2 added. The casts keep a
    // length byte above 0x7f from turning negative.
    const qsizetype size = 2 + ((static_cast<unsigned char>(jpeg[at + 2]) << 8) |
                                static_cast<unsigned char>(jpeg[at + 3]));
    segments.push_back(jpeg.mid(at, size));
    at += size;
  }
  return segments;
}

// The signature begins behind two marker bytes and two length bytes. APP1 holds Exif, main packets
// and extension chunks alike, so the marker alone does not tell them apart.
bool IsApp1With(const QByteArray& segment, const QByteArray& signature) {
  return segment.startsWith("\xff\xe1") && segment.mid(4).startsWith(signature);
}

// The camera JPEG with a main packet naming the extension and the arranged segments behind its
// Exif segment.
QByteArray ExtendedJpeg(const QByteArray& extension, const Arrange& arrange) {
  const QByteArray jpeg = CameraJpeg();
  // The GUID comes from the intact extension, before `arrange` sees the chunks. An arrangement
  // that alters them therefore leaves the main packet naming the undamaged text.
  std::vector<QByteArray> added{Segment(0xe1, kXmpSignature + MainPacket(Guid(extension)))};
  for (const QByteArray& segment : arrange(Chunks(extension))) {
    added.push_back(segment);
  }
  // Ends up just behind the Exif segment, as the sizes are summed before the test that leaves the
  // loop.
  qsizetype at = 2;
  for (const QByteArray& segment : HeadSegments(jpeg)) {
    at += segment.size();
    if (IsApp1With(segment, "Exif")) {
      break;
    }
  }
  QByteArray out = jpeg;
  // Everything goes in at the same position, so the last is inserted first: the second chunk, then
  // the first before it, then the main packet before both.
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    out.insert(at, *it);
  }
  return out;
}

// What a reader that knows extended XMP finds in the file, read here, not by the program.
struct ExtendedRead {
  QByteArray guid;                  // the main packet's HasExtendedXMP
  std::vector<std::string> layout;  // each segment's bytes; "exif", "xmp", and "chunk" for ours
  std::vector<QByteArray> chunks;   // the segments carrying `guid`, in file order
  std::string problem;              // why the chunks do not make the extension; empty if they do
  std::optional<std::string> model, createDate;
};

std::optional<std::string> Value(const Exiv2::XmpData& xmp, const char* key) {
  const auto found = xmp.findKey(Exiv2::XmpKey(key));
  return found == xmp.end() ? std::nullopt : std::optional(found->toString());
}

ExtendedRead ReadExtended(const QByteArray& jpeg) {
  ExtendedRead read;
  // The GUID needs a pass of its own, because a chunk can be told as ours or another's only once
  // the main packet has been read, wherever it lies.
  for (const QByteArray& segment : HeadSegments(jpeg)) {
    if (IsApp1With(segment, kXmpSignature)) {
      Exiv2::XmpData main;
      EXPECT_EQ(Exiv2::XmpParser::decode(main, segment.mid(4 + 29).toStdString()), 0);
      read.guid = QByteArray::fromStdString(Value(main, "Xmp.xmpNote.HasExtendedXMP").value_or(""));
    }
  }
  // Keyed by offset, so the pieces join in the extension's order even when the file holds the
  // later chunk first.
  std::map<std::uint32_t, QByteArray> pieces;
  std::optional<std::uint32_t> length;
  for (const QByteArray& segment : HeadSegments(jpeg)) {
    // A chunk under another GUID is not ours and enters the layout with its full bytes, so
    // comparing layouts also shows whether it was moved or altered.
    const bool ours = IsApp1With(segment, kExtensionSignature) && !read.guid.isEmpty() &&
                      segment.mid(4 + 35, 32) == read.guid;
    read.layout.push_back(ours                                 ? "chunk"
                          : IsApp1With(segment, "Exif")        ? "exif"
                          : IsApp1With(segment, kXmpSignature) ? "xmp"
                                                               : segment.toStdString());
    if (!ours) {
      continue;
    }
    read.chunks.push_back(segment);
    const auto number = [&](qsizetype at) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(segment[at]) << 24 |
                                        static_cast<unsigned char>(segment[at + 1]) << 16 |
                                        static_cast<unsigned char>(segment[at + 2]) << 8 |
                                        static_cast<unsigned char>(segment[at + 3]));
    };
    if (length && *length != number(4 + 35 + 32)) {
      read.problem = "the chunks give different lengths";
    }
    length = number(4 + 35 + 32);
    pieces[number(4 + 35 + 36)] = segment.mid(4 + 35 + 40);
  }
  QByteArray packet;
  for (const auto& [offset, bytes] : pieces) {
    // Catches gaps and overlaps alike: after a first chunk of 65000 bytes the next must say 65000,
    // and 65001 is a problem.
    if (offset != static_cast<std::uint32_t>(packet.size())) {
      read.problem = "a chunk is not where the others end";
    }
    packet += bytes;
  }
  // Finding no chunk at all counts as a problem too, since `length` is then unset. The hash is
  // compared once the size is right.
  if (!length || *length != static_cast<std::uint32_t>(packet.size())) {
    read.problem = "the chunks do not make the full length";
  } else if (Guid(packet) != read.guid) {
    read.problem = "the extension does not hash to its GUID";
  }
  Exiv2::XmpData extension;
  // Both values stay unset when the extension is broken or does not decode. A missing model thus
  // means a removed one only if `problem` is empty and the date was read.
  if (read.problem.empty() && Exiv2::XmpParser::decode(extension, packet.toStdString()) == 0) {
    read.model = Value(extension, "Xmp.tiff.Model");
    read.createDate = Value(extension, "Xmp.xmp.CreateDate");
  }
  return read;
}

// The layout with the chunks taken out and one run of chunks where the first was.
std::vector<std::string> WithChunksRunAtFirst(std::vector<std::string> layout) {
  const auto first = std::find(layout.begin(), layout.end(), "chunk");
  // Kept as an index because the erase invalidates iterators; it stays right as no chunk lies
  // before the first. So exif, xmp, chunk, comment, chunk becomes exif, xmp, chunks, comment.
  const auto at = first - layout.begin();
  std::erase(layout, "chunk");
  layout.insert(layout.begin() + at, "chunks");
  return layout;
}

std::vector<std::string> ChunksAsOneRun(std::vector<std::string> layout) {
  // Joins neighbours only, so the number of new chunks does not matter but their place does:
  // chunks still lying on both sides of a comment give two runs and fail the comparison.
  layout.erase(std::unique(layout.begin(), layout.end(),
                           [](const std::string& a, const std::string& b) {
                             return a == "chunk" && b == "chunk";
                           }),
               layout.end());
  std::replace(layout.begin(), layout.end(), std::string("chunk"), std::string("chunks"));
  return layout;
}

// exiftool's XMP Model and its warning, from the extension it puts together itself.
struct ExiftoolRead {
  std::optional<std::string> model, warning;
};

ExiftoolRead Exiftool(const QByteArray& jpeg) {
  QTemporaryDir dir;
  const QString path = dir.filePath("extended.jpg");
  support::WriteFile(path, jpeg);
  QProcess process;
  // -G puts the group before each tag name in the JSON, which is why the keys below read XMP:Model
  // and ExifTool:Warning.
  process.start("exiftool", {"-j", "-G", "-XMP:Model", "-Warning", path});
  EXPECT_TRUE(process.waitForFinished(30000));
  const QJsonArray files = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
  if (files.isEmpty()) {
    ADD_FAILURE() << "exiftool read nothing";
    return {};
  }
  const QJsonObject read = files.first().toObject();
  const auto text = [&](const char* key) {
    return read.contains(key) ? std::optional(read[key].toVariant().toString().toStdString())
                              : std::nullopt;
  };
  return {text("XMP:Model"), text("ExifTool:Warning")};
}

struct Layout {
  const char* name;
  qsizetype filler;  // above one chunk's size the extension takes two
  Arrange arrange;
};

// TwoChunks() picks the second row by its index, so a row added before it would change what the
// later tests run on.
const Layout kLayouts[] = {
    {"OneChunk", 100, [](const std::vector<Chunk>& c) { return std::vector{ChunkSegment(c[0])}; }},
    {"TwoChunksAroundAComment", 70000,
     [](const std::vector<Chunk>& c) {
       return std::vector{ChunkSegment(c[0]), Segment(0xfe, "between the chunks"),
                          ChunkSegment(c[1])};
     }},
    {"TwoChunksTheLaterFirst", 70000,
     [](const std::vector<Chunk>& c) {
       return std::vector{ChunkSegment(c[1]), ChunkSegment(c[0])};
     }},
    {"BehindAnotherExtensionsChunk", 100,
     [](const std::vector<Chunk>& c) {
       // Another filler length gives another text and so another GUID: this chunk belongs to no
       // packet the file names, and has to keep its bytes and its place.
       return std::vector{ChunkSegment(Chunks(Extension(5)).front()), ChunkSegment(c[0])};
     }},
};

struct Edit {
  const char* name;
  std::function<imaging::Status(TGPImage&)> make;
  std::optional<std::string> model;  // the extension's tiff:Model after it; none when removed
  std::string createDate;
};

const Edit kEdits[] = {
    {"ModelSet",
     [](TGPImage& p) { return p.SetPropertyItem(AsciiItem(272, "Other model").item()); },
     "Other model", kCreateDate},
    {"ModelRemoved", [](TGPImage& p) { return p.RemovePropertyItem(272); }, std::nullopt,
     kCreateDate},
    {"DatesShifted",
     [](TGPImage& p) {
       // 3600 seconds take 03:04:05 to 04:04:05 and leave the +01:00 as it is. The result follows
       // from the copy's own 2019 date, not from the Exif date of 2020.
       std::vector<TGPImage::MovedCopy> moved;
       return p.ShiftDateCopies(3600, moved);
     },
     "Model", "2019-01-02T04:04:05+01:00"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace;
// without it a failure would print the parameter as raw bytes.
void PrintTo(const Layout& layout, std::ostream* out) {
  *out << layout.name;
}
void PrintTo(const Edit& edit, std::ostream* out) {
  *out << edit.name;
}

class AnExtendedCopy : public ::testing::TestWithParam<std::tuple<Edit, Layout>> {};

TEST_P(AnExtendedCopy, followsTheEditInNewChunksTheMainPacketNames) {
  const auto& [edit, layout] = GetParam();
  const QByteArray source = ExtendedJpeg(Extension(layout.filler), layout.arrange);
  // Checks the fixture with the same reader first, so that a problem found after the save comes
  // from the save.
  ASSERT_TRUE(ReadExtended(source).problem.empty()) << ReadExtended(source).problem;
  auto picture = support::Open(source);
  ASSERT_TRUE(edit.make(*picture).ok()) << picture->GetLastStatus().detail;
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;

  const ExtendedRead read = ReadExtended(saved);
  EXPECT_EQ(read.problem, "");
  EXPECT_EQ(read.model, edit.model);
  EXPECT_EQ(read.createDate, edit.createDate);
  EXPECT_NE(read.guid, ReadExtended(source).guid);
  // The saved file may use another number of chunks, so both layouts are reduced to runs: one run
  // where the source's first chunk lay, all other segments in their old order.
  EXPECT_EQ(ChunksAsOneRun(read.layout), WithChunksRunAtFirst(ReadExtended(source).layout));
  EXPECT_EQ(support::ScanData(saved), support::ScanData(source));

  if (support::HaveExifTool()) {
    // A stale extension's chunk draws exiftool's warning before and after; ours must not.
    EXPECT_EQ(Exiftool(saved).warning, Exiftool(source).warning);
    EXPECT_EQ(Exiftool(saved).model, edit.model);
  }
}

INSTANTIATE_TEST_SUITE_P(All, AnExtendedCopy,
                         ::testing::Combine(::testing::ValuesIn(kEdits),
                                            ::testing::ValuesIn(kLayouts)),
                         [](const auto& info) {
                           // Gives names such as ModelSet_OneChunk. GoogleTest allows letters,
                           // digits and underscores here, so row names must do without spaces.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

const Layout& TwoChunks() {
  return kLayouts[1];
}

struct Unchanged {
  const char* name;
  std::function<imaging::Status(TGPImage&)> edit;
};
void PrintTo(const Unchanged& row, std::ostream* out) {
  *out << row.name;
}

class AnExtensionTheEditLeavesAsItWas : public ::testing::TestWithParam<Unchanged> {};

TEST_P(AnExtensionTheEditLeavesAsItWas, keepsItsChunksAndItsGuid) {
  const QByteArray source = ExtendedJpeg(Extension(TwoChunks().filler), TwoChunks().arrange);
  auto picture = support::Open(source);
  ASSERT_TRUE(GetParam().edit(*picture).ok()) << picture->GetLastStatus().detail;
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
  EXPECT_EQ(ReadExtended(saved).guid, ReadExtended(source).guid);
  EXPECT_EQ(ReadExtended(saved).chunks, ReadExtended(source).chunks);
  // Compared without joining runs: the two chunks must still lie on either side of the comment.
  // The main packet counts just as "xmp" here, so its Make may change.
  EXPECT_EQ(ReadExtended(saved).layout, ReadExtended(source).layout);
}

INSTANTIATE_TEST_SUITE_P(All, AnExtensionTheEditLeavesAsItWas,
                         ::testing::Values(Unchanged{"MakeWhoseCopyIsInTheMainPacket",
                                                     [](TGPImage& p) {
                                                       return p.SetPropertyItem(
                                                           AsciiItem(271, "Other maker").item());
                                                     }},
                                           Unchanged{"ModelSetToTheValueItsCopyHolds",
                                                     [](TGPImage& p) {
                                                       return p.SetPropertyItem(
                                                           AsciiItem(272, "Model").item());
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Damage {
  const char* name;
  std::function<void(std::vector<Chunk>&)> make;
};
void PrintTo(const Damage& row, std::ostream* out) {
  *out << row.name;
}

class ADamagedExtension : public ::testing::TestWithParam<Damage> {};

TEST_P(ADamagedExtension, isLeftAsItIsAndTheFileStillSaves) {
  const QByteArray source =
      ExtendedJpeg(Extension(TwoChunks().filler), [&](std::vector<Chunk> chunks) {
        // Works on the lambda's own copy of the chunks, after their GUID, length and offsets were
        // worked out, so the damage is not carried into those fields.
        GetParam().make(chunks);
        return TwoChunks().arrange(chunks);
      });
  auto picture = support::Open(source);
  ASSERT_TRUE(picture->GetLastStatus().ok()) << picture->GetLastStatus().detail;
  ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(272, "Other model").item()).ok());
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
  EXPECT_EQ(support::ExifEntryOf(saved, "Exif.Image.Model")->text, "Other model");
  // Picks by signature and not by GUID, so a chunk newly written under another GUID would show up
  // as an extra segment.
  const auto extensionSegments = [](const QByteArray& jpeg) {
    std::vector<QByteArray> segments = HeadSegments(jpeg);
    std::erase_if(segments,
                  [](const QByteArray& s) { return !IsApp1With(s, kExtensionSignature); });
    return segments;
  };
  EXPECT_EQ(extensionSegments(saved), extensionSegments(source));
  EXPECT_EQ(ReadExtended(saved).guid, ReadExtended(source).guid);
}

// Each row breaks one rule of ReadExtended: offset 65001 after 65000 bytes, two lengths that
// differ, a total one byte short, a wrong hash. The last turns an x of the filler into y, so the
// XML still parses and the hash alone gives it away.
INSTANTIATE_TEST_SUITE_P(
    All, ADamagedExtension,
    ::testing::Values(
        Damage{"SecondChunkOneBytePastItsPlace", [](std::vector<Chunk>& c) { ++c[1].offset; }},
        Damage{"ChunksGivingDifferentLengths", [](std::vector<Chunk>& c) { ++c[1].length; }},
        Damage{"SecondChunkShort", [](std::vector<Chunk>& c) { c[1].bytes.chop(1); }},
        Damage{"BytesNotHashingToTheGuid", [](std::vector<Chunk>& c) { c[1].bytes[0] = 'y'; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#pragma GCC diagnostic pop
