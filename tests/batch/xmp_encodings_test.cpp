// SPDX-License-Identifier: GPL-2.0-or-later
// A JPEG (or a TIFF) whose XMP packet is UTF-16 or UTF-32, edited by the batch: exiftool reads the
// new values from the packet, which keeps its encoding, its byte-order mark and its size; a packet
// that does not decode makes the file fail with the reason and keeps every byte.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <cstdint>
#include <utility>
#include <vector>

#include "exiftool.h"
#include "exiftool_scratch.h"
#include "files.h"
#include "format_files.h"
#include "hostile_files.h"
#include "laid_photo.h"
#include "programs.h"
#include "tiff_builder.h"

namespace {

// The array's closing NUL belongs to the signature in the segment, so it is used with sizeof,
// which gives 29 bytes, and not as a plain C string of 28.
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";

// `source` goes into dc:source; `padding` lines of 100 spaces come before the trailer.
QByteArray Packet(bool bom, int padding = 2, const QByteArray& source = {}) {
  // The text is built in UTF-8 and encoded later. With `bom`, U+FEFF stands inside the begin
  // attribute, so encoding turns it into the byte-order mark there and not at the packet's start.
  // The creator's last character takes four bytes in UTF-8, which makes it a surrogate pair in
  // UTF-16.
  QByteArray packet =
      QByteArray("<?xpacket begin=\"") + (bom ? "\xEF\xBB\xBF" : "") +
      "\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
      " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      " tiff:Make=\"HostileMake\" exif:DateTimeOriginal=\"2024-02-29T23:59:59\">\n"
      "<dc:creator><rdf:Seq><rdf:li>\xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x93\xB7</rdf:li>"
      "</rdf:Seq></dc:creator>\n";
  // An empty `source` leaves the element out altogether. The text goes in unescaped, so it must
  // already be valid XML content.
  if (!source.isEmpty()) {
    packet += "<dc:source>" + source + "</dc:source>\n";
  }
  packet += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";
  // Each line is 101 characters with its newline. The default two lines therefore leave 202
  // characters to spare, which is 404 bytes in UTF-16 and 808 in UTF-32.
  for (int i = 0; i < padding; ++i) {
    packet += QByteArray(100, ' ') + "\n";
  }
  return packet + "<?xpacket end=\"w\"?>";
}

// Without the WriteBom flag the encoder puts no mark in front, so the only mark in the result is
// the one the text itself holds.
QByteArray InEncoding(const QByteArray& utf8, QStringConverter::Encoding encoding) {
  return QStringEncoder(encoding, QStringConverter::Flag::Stateless)
      .encode(QString::fromUtf8(utf8));
}

// The loop goes from the highest byte down: for 2C 01 with width 2 it takes 01 first, then makes
// 0x012C, which is 300. `width` may be at most 4, and the caller must make sure that the bytes
// exist.
std::uint32_t Le(const QByteArray& bytes, qsizetype at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// A little-endian TIFF's XMLPacket bytes, found in IFD0; empty when it has none.
QByteArray TiffXmpPacketOf(const QByteArray& tiff) {
  // Bytes 4 to 7 of the header hold IFD0's offset. The IFD starts with a two-byte count, followed
  // by entries of 12 bytes: tag, type, count, then value or offset.
  const std::uint32_t ifd = Le(tiff, 4, 4);
  const std::uint32_t count = Le(tiff, ifd, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const qsizetype entry = ifd + 2 + 12 * i;
    if (Le(tiff, entry, 2) == 700) {
      // The last field is an offset only when the value is longer than four bytes, as a packet is.
      // The count is the length in bytes because the entry is of a byte type.
      return tiff.mid(Le(tiff, entry + 8, 4), Le(tiff, entry + 4, 4));
    }
  }
  return {};
}

// A WebP's chunks in order, each FourCC with its payload.
std::vector<std::pair<QByteArray, QByteArray>> WebpChunks(const QByteArray& webp) {
  std::vector<std::pair<QByteArray, QByteArray>> chunks;
  for (qsizetype at = 12; at + 8 <= webp.size();) {
    const std::uint32_t size = Le(webp, at + 4, 4);
    chunks.emplace_back(webp.mid(at, 4), webp.mid(at + 8, size));
    // A chunk with an odd size is followed by one padding byte, which has to be skipped to land on
    // the next FourCC.
    at += 8 + size + (size & 1);
  }
  return chunks;
}

// The XMP packet of a JPEG's segment (the signature left out), a TIFF's IFD0 entry or a WebP's
// chunk; empty when it has none.
QByteArray XmpPacketOf(const QByteArray& jpeg) {
  // The first bytes choose the container. Only a little-endian TIFF is recognized, and whatever is
  // neither that nor RIFF is walked as a JPEG.
  if (jpeg.startsWith("II")) {
    return TiffXmpPacketOf(jpeg);
  }
  if (jpeg.startsWith("RIFF")) {
    for (const auto& [fourCc, payload] : WebpChunks(jpeg)) {
      if (fourCc == "XMP ") {
        return payload;
      }
    }
    return {};
  }
  const QByteArray signature(kXmpSignature, sizeof kXmpSignature);
  // The walk starts after the two-byte start marker. A segment's length is big-endian and counts
  // its own two bytes but not the marker, hence `length - 2` for the payload and `2 + length` for
  // the step.
  for (qsizetype at = 2; at + 4 <= jpeg.size();) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    const int length =
        (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    // Compressed data follows the start-of-scan segment and has no lengths to walk by, so the
    // search ends here.
    if (marker == 0xda) {
      break;
    }
    const QByteArray payload = jpeg.mid(at + 4, length - 2);
    // Exif uses the same APP1 marker, so only the signature tells the packet's segment apart.
    if (marker == 0xe1 && payload.startsWith(signature)) {
      return payload.mid(signature.size());
    }
    at += 2 + length;
  }
  return {};
}

// The four properties in Exif, then the packet in its own APP1 segment.
QByteArray JpegWithPacket(const QByteArray& packet) {
  const QByteArray jpeg =
      support::WithExifSegment(support::PlainJpeg(), support::TiffWithFourProperties());
  // The Exif segment must be the first after the start marker: its length is read from bytes 4 and
  // 5, and the packet goes in right behind it.
  const int exifLength =
      (static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]);
  const QByteArray payload = QByteArray(kXmpSignature, sizeof kXmpSignature) + packet;
  QByteArray segment("\xff\xe1", 2);
  // The length is written in two bytes, high byte first, and includes them. It can hold 65535 at
  // most, which leaves 65504 bytes for the packet after the 29 of the signature.
  segment.append(static_cast<char>((payload.size() + 2) >> 8));
  segment.append(static_cast<char>((payload.size() + 2) & 0xff));
  const qsizetype after = 2 + 2 + exifLength;
  return jpeg.left(after) + segment + payload + jpeg.mid(after);
}

// A 2 x 2 grey TIFF with the four properties and the packet, as bytes, in IFD0.
QByteArray TiffWithPacket(const QByteArray& packet) {
  using support::IfdEntry;
  // BuildTiff passes in the layout so that the entries can hold the offsets of the pixel data and
  // of the Exif IFD. The entries are in ascending tag order, as TIFF requires. The strip's 4 bytes
  // are 2 x 2 pixels of one 8-bit sample.
  const auto ifd0 = [&](const support::TiffLayout& at) {
    return std::vector<IfdEntry>{
        support::Long(support::tag::kImageWidth, {2}),
        support::Long(support::tag::kImageLength, {2}),
        support::Short(support::tag::kBitsPerSample, {8}),
        support::Short(support::tag::kCompression, {1}),
        support::Short(support::tag::kPhotometric, {1}),
        support::AsciiEntry(support::tag::kMake, "HostileMake"),
        support::AsciiEntry(support::tag::kModel, "HostileModel"),
        support::Long(support::tag::kStripOffsets, {at.blobs[0]}),
        support::Short(support::tag::kSamplesPerPixel, {1}),
        support::Long(support::tag::kRowsPerStrip, {2}),
        support::Long(support::tag::kStripByteCounts, {4}),
        support::Bytes(700, std::vector<std::uint8_t>(packet.begin(), packet.end())),
        support::Long(0x8769, {at.ifds[1]})};
  };
  const auto exif = [](const support::TiffLayout&) {
    return std::vector<IfdEntry>{support::AsciiEntry(0x9003, "2024:02:29 23:59:59")};
  };
  // The order here fixes the indexes used above: `exif` is the second IFD, so it is `at.ifds[1]`,
  // and the four grey values are `at.blobs[0]`.
  return support::BuildTiff({{ifd0}, {exif}}, {QByteArray("\x10\x40\x80\xc0", 4)}).bytes;
}

void AppendLe32(QByteArray& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.append(static_cast<char>(value >> (8 * i) & 0xff));
  }
}

// The WebP sample with its packet in `encoding`, given a copy of the date taken, which the
// camera's packet lacks.
QByteArray WebpSampleWithPacketIn(QStringConverter::Encoding encoding) {
  QByteArray body;
  // The pair is taken by value, so the payload can be changed before it is written out again.
  for (auto [fourCc, payload] :
       WebpChunks(support::ReadFile(support::Sample("formats/exiv2-bug1199.webp")))) {
    if (fourCc == "XMP ") {
      // The date has to go in while the packet is still UTF-8, because the replacement looks for
      // single-byte text. It equals the photo's Exif date, so a shift brings both to the same
      // time.
      payload.replace("<rdf:Description rdf:about=\"\"",
                      "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
                      " exif:DateTimeOriginal=\"2015-07-16T15:38:54\"");
      payload = InEncoding(payload, encoding);
    }
    body += fourCc;
    AppendLe32(body, static_cast<std::uint32_t>(payload.size()));
    body += payload;
    if (payload.size() % 2 != 0) {
      body += '\0';
    }
  }
  QByteArray webp("RIFF");
  AppendLe32(webp, static_cast<std::uint32_t>(body.size() + 4));
  return webp + "WEBP" + body;
}

// Both parameterized suites use this type, with different meanings for `reads`. In the suite of
// failing edits the first pair's second value is the reason the output must contain, and
// `encoding` is not looked at.
struct Row {
  const char* name;
  const char* file;
  QByteArray bytes;
  QStringConverter::Encoding encoding;
  QStringList options;
  // What exiftool reads after the run, by group and name; an empty value for a tag that is gone.
  std::vector<std::pair<QString, QString>> reads;
};

class AJpegsEncodedPacket : public support::LaidPhotoTest<Row> {};

TEST_P(AJpegsEncodedPacket, isEditedInItsEncodingAsExiftoolReadsIt) {
  const Row& row = GetParam();
  const support::ReadBeforeEdit before = support::ReadBefore(Photo());
  // If exiftool could not read the packet before the edit, the comparison after it would say
  // nothing about the encoding.
  ASSERT_TRUE(before.tags.contains("XMP-exif:DateTimeOriginal")) << "exiftool reads the packet";
  const QByteArray packetBefore = XmpPacketOf(row.bytes);

  const support::Outcome run = support::RunBatch(row.options + QStringList{Photo()});
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  ASSERT_TRUE(run.out.contains("changed: " + Photo())) << run.Said();

  support::ExpectOnlyReadsChanged(Photo(), before, row.reads);

  const QByteArray packet = XmpPacketOf(support::ReadFile(Photo()));
  // The size is fixed by the padding: a longer value has to take its characters from there, and a
  // removed one has to give them back.
  EXPECT_EQ(packet.size(), packetBefore.size()) << "the padding took up the change";
  // In UTF-16 the first 40 bytes are 20 characters. The text up to the opening quote of begin
  // takes 17, so the mark at bytes 34 and 35 is within the comparison.
  EXPECT_EQ(packet.left(40), packetBefore.left(40)) << "the encoding and its mark stay";
  QStringDecoder decoder(row.encoding, QStringConverter::Flag::Stateless);
  const QString text = decoder.decode(packet);
  // Text put in with another width or byte order, or a cut within a character, can show up here as
  // a decoding error.
  EXPECT_FALSE(decoder.hasError());
  // An empty packet would decode without an error, and two packets that were not found would have
  // equal sizes, so this makes sure there was something to compare.
  EXPECT_FALSE(text.isEmpty());
}

// One day and two hours from 2024-02-29T23:59:59 give 2024-03-02T01:59:59, so the shift crosses
// both midnight and the end of a leap year's February.
const QStringList kShift = {"--shift", "1 02:00"};
// At 41 characters it is 30 longer than "HostileMake". That is 60 more bytes in UTF-16 and 120 in
// UTF-32, well within the default padding.
const QString kLongMake = "A maker name much longer than the old one";

// The rows cover both byte orders of UTF-16 and UTF-32. An edit applies to the Exif value and to
// the packet's copy, so the shift, make and removal rows list both. The location row lists only
// XMP tags, as the location was put into the packet alone.
INSTANTIATE_TEST_SUITE_P(
    Rows, AJpegsEncodedPacket,
    testing::Values(Row{"Utf16LeShift",
                        "a.jpg",
                        JpegWithPacket(InEncoding(Packet(true), QStringConverter::Utf16LE)),
                        QStringConverter::Utf16LE,
                        kShift,
                        {{"ExifIFD:DateTimeOriginal", "2024:03:02 01:59:59"},
                         {"XMP-exif:DateTimeOriginal", "2024:03:02 01:59:59"}}},
                    Row{"Utf16BeLongerMake",
                        "a.jpg",
                        JpegWithPacket(InEncoding(Packet(true), QStringConverter::Utf16BE)),
                        QStringConverter::Utf16BE,
                        {"--make", kLongMake},
                        {{"IFD0:Make", kLongMake}, {"XMP-tiff:Make", kLongMake}}},
                    Row{"TiffUtf16BeShift",
                        "a.tif",
                        TiffWithPacket(InEncoding(Packet(true), QStringConverter::Utf16BE)),
                        QStringConverter::Utf16BE,
                        kShift,
                        {{"ExifIFD:DateTimeOriginal", "2024:03:02 01:59:59"},
                         {"XMP-exif:DateTimeOriginal", "2024:03:02 01:59:59"}}},
                    Row{"TiffUtf32BeLongerMake",
                        "a.tif",
                        TiffWithPacket(InEncoding(Packet(true), QStringConverter::Utf32BE)),
                        QStringConverter::Utf32BE,
                        {"--make", kLongMake},
                        {{"IFD0:Make", kLongMake}, {"XMP-tiff:Make", kLongMake}}},
                    Row{"WebpUtf16LeShift",
                        "a.webp",
                        WebpSampleWithPacketIn(QStringConverter::Utf16LE),
                        QStringConverter::Utf16LE,
                        kShift,
                        // A shift moves every date the photo has, the packet's own among them.
                        {{"ExifIFD:DateTimeOriginal", "2015:07:17 17:38:54"},
                         {"ExifIFD:CreateDate", "2015:07:17 17:38:54"},
                         {"IFD0:ModifyDate", "2016:08:14 12:54:16"},
                         {"XMP-exif:DateTimeOriginal", "2015:07:17 17:38:54"},
                         {"XMP-xmp:ModifyDate", "2015:07:17 22:25:28+01:00"}}},
                    // A location the packet holds is found in its text too, and taken out.
                    Row{"Utf16LeLocationRemoved",
                        "a.jpg",
                        JpegWithPacket(InEncoding(
                            Packet(true).replace("tiff:Make=",
                                                 "exif:GPSLatitude=\"43,28.044N\" "
                                                 "exif:GPSLongitude=\"1,2.5W\" tiff:Make="),
                            QStringConverter::Utf16LE)),
                        QStringConverter::Utf16LE,
                        {"--remove-location"},
                        {{"XMP-exif:GPSLatitude", ""}, {"XMP-exif:GPSLongitude", ""}}},
                    Row{"Utf32LeRemoval",
                        "a.jpg",
                        JpegWithPacket(InEncoding(Packet(true), QStringConverter::Utf32LE)),
                        QStringConverter::Utf32LE,
                        {"--remove"},
                        {{"IFD0:Make", ""},
                         {"IFD0:Model", ""},
                         {"ExifIFD:DateTimeOriginal", ""},
                         {"ExifIFD:ExposureTime", ""},
                         {"XMP-tiff:Make", ""},
                         {"XMP-exif:DateTimeOriginal", ""}}}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A sidecar in UTF-16 beside its photo gets the photo's edits in its own encoding.
class AnEncodedSidecar : public support::ExifToolScratchTest<> {};

TEST_F(AnEncodedSidecar, isEditedInItsEncodingAsExiftoolReadsIt) {
  // Photo and sidecar share their base name, and the photo is written without a packet of its own,
  // so the XMP values can only come from the sidecar.
  const QString photo = Path("IMG_0001.JPG");
  const QString sidecar = Path("IMG_0001.xmp");
  support::WriteFile(
      photo, support::WithExifSegment(support::PlainJpeg(), support::TiffWithFourProperties()));
  const QByteArray before = InEncoding(Packet(true), QStringConverter::Utf16LE);
  support::WriteFile(sidecar, before);
  const QSet<QString> warningsBefore = support::ValidationWarnings(sidecar);

  // The run gets the folder and not the photo, so the batch itself has to find the sidecar and
  // name it in its output.
  const support::Outcome run = support::RunBatch({"--shift", "1 02:00", scratch_.path()});
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  ASSERT_TRUE(run.out.contains(sidecar)) << run.Said();

  const QJsonObject read = support::ExifToolByGroup(sidecar);
  EXPECT_EQ(support::Shown(read.value("XMP-exif:DateTimeOriginal")), "2024:03:02 01:59:59");
  EXPECT_EQ(support::Shown(read.value("XMP-tiff:Make")), "HostileMake");
  // Only a warning that was not there before the edit fails; one that goes away is accepted.
  for (const QString& warning : support::ValidationWarnings(sidecar)) {
    EXPECT_TRUE(warningsBefore.contains(warning)) << warning.toStdString();
  }
  const QByteArray after = support::ReadFile(sidecar);
  EXPECT_EQ(after.left(40), before.left(40)) << "the encoding and its mark stay";
  QStringDecoder decoder(QStringConverter::Utf16LE, QStringConverter::Flag::Stateless);
  // The whole text is compared, padding and trailer included. The old and new dates have the same
  // number of characters, so nothing else in the sidecar may differ.
  EXPECT_EQ(QString(decoder.decode(after)),
            QString::fromUtf8(Packet(true)).replace("2024-02-29T23:59:59", "2024-03-02T01:59:59"));
}

class AJpegsEncodedPacketThatCannotBeEdited : public support::LaidPhotoTest<Row> {};

TEST_P(AJpegsEncodedPacketThatCannotBeEdited, failsWithTheReasonAndKeepsEveryByte) {
  const Row& row = GetParam();
  // The bytes are read from the laid file before the run, so the last check shows that a refused
  // edit wrote nothing to it.
  const QByteArray before = support::ReadFile(Photo());
  const support::Outcome run = support::RunBatch(row.options + QStringList{Photo()});
  EXPECT_NE(run.exitCode, 0) << run.Said();
  EXPECT_TRUE(run.out.contains("failed: " + Photo())) << run.Said();
  // Here the row's first pair holds no tag: its second value is a part of the failure message.
  EXPECT_TRUE(run.out.contains(row.reads.front().second)) << run.Said();
  EXPECT_EQ(support::ReadFile(Photo()), before);
}

// A UTF-32 packet two characters short of its segment's limit, with no padding to spare: its
// UTF-8 text would fit many times over, but the segment holds the packet as it is encoded.
QByteArray PacketAtTheSegmentsLimit() {
  // The segment leaves 65533 bytes after its length field, and the signature takes 29 of them. The
  // remaining 65504 bytes are 16376 characters of four bytes, and two fewer makes 16374. The
  // longer make needs 30 more characters, while only 8 bytes are free.
  constexpr qsizetype kCharacters = (65533 - sizeof kXmpSignature) / 4 - 2;
  // The base is measured with one "x" because an empty source would leave out the dc:source
  // element; the `+ 1` below makes up for that "x". Counting in UCS-4 gives one per character,
  // where QString's own size would count the surrogate pair as two.
  const qsizetype base = QString::fromUtf8(Packet(true, 0, "x")).toUcs4().size();
  return InEncoding(Packet(true, 0, QByteArray(kCharacters - base + 1, 'x')),
                    QStringConverter::Utf32LE);
}

INSTANTIATE_TEST_SUITE_P(Rows, AJpegsEncodedPacketThatCannotBeEdited,
                         testing::Values(Row{"Utf32LeOutgrowsItsSegment",
                                             "a.jpg",
                                             JpegWithPacket(PacketAtTheSegmentsLimit()),
                                             QStringConverter::Utf32LE,
                                             {"--make", kLongMake},
                                             {{"", "would not fit in one JPEG segment"}}}),
                         [](const testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
