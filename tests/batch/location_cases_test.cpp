// SPDX-License-Identifier: GPL-2.0-or-later
// Locations that Exiv2 alone does not see, through the real program: HEIF items in each 'iloc'
// form, XMP that Exiv2 decodes only in part or not at all, and GPS fields inside IPTC location
// structures, in photos and in sidecars. Each file is either listed and cleaned so that exiftool
// finds no location left, or refused with its bytes as they were; never said to have none.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "exiftool.h"
#include "files.h"
#include "format_files.h"
#include "hostile_files.h"
#include "laid_photo.h"
#include "programs.h"
#include "tiff_builder.h"

namespace {

using support::RunBatch;

// Appends the lowest `width` bytes of `value`, highest byte first, the byte order of HEIF boxes
// and JPEG segment lengths. Put(out, 0x0102, 2) appends 01 02. Bytes above `width` are dropped
// without notice, so the caller must choose a field wide enough for the value.
void Put(QByteArray& out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out.append(static_cast<char>(value >> (8 * i) & 0xff));
  }
}

// The size field counts its own four bytes and the four of the type, hence the 8: a payload of 16
// bytes makes a box that says 24. `type` must have at least four characters, as exactly four are
// read from it.
QByteArray Box(const char* type, const QByteArray& payload) {
  QByteArray box;
  Put(box, static_cast<std::uint64_t>(payload.size()) + 8, 4);
  return box.append(type, 4).append(payload);
}

// The TIFF type given to the GPS pointer in IFD0. The offset it holds is the same in all three;
// only the type code and the width of the value differ.
enum class GpsPointer { Long, Short, SLong };

// A little-endian TIFF structure: IFD0 with Make and the Exif and GPS pointers (the GPS one typed
// as `pointer` says), an Exif IFD with the date taken and a GPS IFD holding a latitude. As a whole
// TIFF file, IFD0 also describes a 2 x 2 grey strip.
QByteArray TiffWithGps(GpsPointer pointer = GpsPointer::Long, bool file = false) {
  using support::IfdEntry;
  // BuildTiff hands each of these functions the layout, so that a pointer can name the offset of a
  // block placed elsewhere. The entries are pushed in ascending tag order, as TIFF asks, which is
  // why those for a whole file come in two groups around Make.
  const auto ifd0 = [=](const support::TiffLayout& at) {
    std::vector<IfdEntry> entries;
    if (file) {
      entries = {support::Long(support::tag::kImageWidth, {2}),
                 support::Long(support::tag::kImageLength, {2}),
                 support::Short(support::tag::kBitsPerSample, {8}),
                 support::Short(support::tag::kCompression, {1}),
                 support::Short(support::tag::kPhotometric, {1})};
    }
    entries.push_back(support::AsciiEntry(support::tag::kMake, "Cam"));
    if (file) {
      // blobs[0] exists only when `file` is set: for a bare Exif structure the blob list passed to
      // BuildTiff is empty, so this index must stay behind the condition.
      entries.push_back(support::Long(support::tag::kStripOffsets, {at.blobs[0]}));
      entries.push_back(support::Short(support::tag::kSamplesPerPixel, {1}));
      entries.push_back(support::Long(support::tag::kRowsPerStrip, {2}));
      // Four bytes are 2 x 2 pixels of one 8-bit sample. This must agree with the length of the
      // blob given to BuildTiff below.
      entries.push_back(support::Long(support::tag::kStripByteCounts, {4}));
    }
    entries.push_back(support::Long(0x8769, {at.ifds[1]}));
    // Index 2 is the GPS IFD because it stands third in the list given to BuildTiff, and index 1
    // above is the Exif IFD. Reordering that list would cross the two pointers.
    const std::uint32_t gps = at.ifds[2];
    switch (pointer) {
      case GpsPointer::Long:
        entries.push_back(support::Long(0x8825, {gps}));
        break;
      case GpsPointer::Short:
        // A SHORT holds 16 bits, so this form works only while the GPS IFD starts below byte
        // 65536; a larger structure would have its offset cut by the cast.
        entries.push_back(support::Short(0x8825, {static_cast<std::uint16_t>(gps)}));
        break;
      case GpsPointer::SLong:
        // Type 9 is SLONG, with a count of one. The value bytes are borrowed from a LONG entry,
        // since an offset below 2^31 has the same four bytes signed or unsigned.
        entries.push_back({0x8825, 9, 1, support::Long(0, {gps}).value});
        break;
    }
    return entries;
  };
  // The edit cases below count on this date: shifted by one day and two hours it must read
  // 2024:05:18 16:32:10.
  const auto exif = [](const support::TiffLayout&) {
    return std::vector<IfdEntry>{support::AsciiEntry(0x9003, "2024:05:17 14:32:10")};
  };
  const auto gps = [](const support::TiffLayout&) {
    return std::vector<IfdEntry>{support::Bytes(0x0000, {2, 3, 0, 0}),
                                 support::AsciiEntry(0x0001, "N"),
                                 support::Rationals(0x0002, {43, 1, 28, 1, 2, 1})};
  };
  return support::BuildTiff({{ifd0}, {exif}, {gps}},
                            file ? std::vector<QByteArray>{QByteArray("\x10\x40\x80\xc0", 4)}
                                 : std::vector<QByteArray>{})
      .bytes;
}

QByteArray JpegWithGps(GpsPointer pointer) {
  return support::WithExifSegment(support::PlainJpeg(), TiffWithGps(pointer));
}

// The ways the 'iloc' box can point at the item. V1BaseOffset is version 1 with the position in a
// 4-byte base offset, V2 is version 2 with 4-byte extent offsets and no base, EightByteOffsets is
// version 1 with 8-byte extent offsets, and V2TwoExtents is V2 with the item split in two.
enum class Iloc { V1BaseOffset, V2, EightByteOffsets, V2TwoExtents };

// A HEIF file whose one item is the Exif one, located as `form` says; the item lies in the
// 'mdat' box, which comes after 'meta', in two extents one after the other for V2TwoExtents.
QByteArray HeifWithExif(Iloc form, const QByteArray& tiff = TiffWithGps()) {
  QByteArray item;
  Put(item, 0, 4);  // the TIFF header follows at once
  item.append(tiff);
  // The major brand heic, a minor version of zero, then the compatible brands mif1 and heic. The
  // length is given because the zero bytes would otherwise end the string early.
  const QByteArray ftyp = Box("ftyp", QByteArray("heic\0\0\0\0mif1heic", 16));
  QByteArray hdlr(4, '\0');
  // After version and flags come four zero bytes, the handler type pict, twelve reserved bytes and
  // the single zero that ends an empty name; the last two make the 13.
  hdlr.append(QByteArray(4, '\0')).append("pict").append(QByteArray(13, '\0'));
  QByteArray infe("\2\0\0\0", 4);  // version 2
  // Item id 1, no protection, type Exif and an empty name. The id must match the one written into
  // 'iloc', or the location entry would belong to no item.
  Put(infe, 1, 2), Put(infe, 0, 2), infe.append("Exif").append('\0');
  QByteArray iinf(4, '\0');
  // This box is version 0, so its count of entries takes two bytes.
  Put(iinf, 1, 2);
  iinf.append(Box("infe", infe));
  const bool twoExtents = form == Iloc::V2TwoExtents;
  const int version = form == Iloc::V2 || twoExtents ? 2 : 1;
  const int offsetSize = form == Iloc::EightByteOffsets ? 8 : 4;
  const int baseSize = form == Iloc::V1BaseOffset ? 4 : 0;
  // Takes the position in the file of the first content byte of 'mdat'. It is a function because
  // that position depends on the size of 'meta', which in turn contains this box.
  const auto buildIloc = [&](std::uint64_t mdatContent) {
    QByteArray iloc;
    // Version and flags share four bytes with the version on top, so version 2 becomes 02 00 00
    // 00.
    Put(iloc, static_cast<std::uint64_t>(version) << 24, 4);
    // The high half of the byte is the width of extent offsets and the low half the width of
    // extent lengths: 0x44 for 4-byte offsets, 0x84 for 8-byte ones. The next byte holds the base
    // offset's width in the same way, 0x40 or 0.
    Put(iloc, static_cast<std::uint64_t>(offsetSize << 4 | 4), 1);
    Put(iloc, static_cast<std::uint64_t>(baseSize << 4), 1);
    // Version 2 widened both the item count and the item id from two bytes to four. A wrong width
    // here would shift every field after it.
    Put(iloc, 1, version == 2 ? 4 : 2);  // one item
    Put(iloc, 1, version == 2 ? 4 : 2);  // its id
    // Method 0 means that offsets count from the start of the file, which is why mdatContent is an
    // absolute position.
    Put(iloc, 0, 2);                     // construction method 0
    Put(iloc, 0, 2);                     // this file
    if (baseSize > 0) {
      Put(iloc, mdatContent, 4);
    }
    // A reader adds the base offset and the extent offset. With a base, the base carries the whole
    // position and the extent starts at 0; without one, the extent carries it all.
    const std::uint64_t from = baseSize > 0 ? 0 : mdatContent;
    const auto size = static_cast<std::uint64_t>(item.size());
    if (twoExtents) {
      Put(iloc, 2, 2);
      // The second extent takes what the halving leaves, so an odd size loses no byte: 7 bytes
      // become 3 at `from` and 4 at `from` + 3.
      Put(iloc, from, offsetSize), Put(iloc, size / 2, 4);
      Put(iloc, from + size / 2, offsetSize), Put(iloc, size - size / 2, 4);
    } else {
      Put(iloc, 1, 2);  // one extent
      Put(iloc, from, offsetSize), Put(iloc, size, 4);
    }
    return Box("iloc", iloc);
  };
  const auto buildMeta = [&](std::uint64_t mdatContent) {
    // 'meta' is a box with version and flags, so four zero bytes stand before its child boxes.
    return Box("meta", QByteArray(4, '\0') + Box("hdlr", hdlr) + Box("iinf", iinf) +
                           buildIloc(mdatContent));
  };
  // The first build only measures. Every offset field has a fixed width, so the size found with
  // position 0 still holds when the real position is written.
  const qsizetype metaSize = buildMeta(0).size();
  // The content of 'mdat' starts after 'ftyp', 'meta' and the 8-byte header of 'mdat' itself.
  const auto mdatContent = static_cast<std::uint64_t>(ftyp.size() + metaSize + 8);
  return ftyp + buildMeta(mdatContent) + Box("mdat", item);
}

// Puts the packet into an APP1 segment straight after the two-byte start marker of the JPEG. The
// 29 bytes of the signature include its closing zero. The segment length counts its own two bytes,
// so signature and packet together may take at most 65533.
QByteArray JpegWithXmp(const QByteArray& packet) {
  const QByteArray jpeg = support::PlainJpeg();
  QByteArray payload("http://ns.adobe.com/xap/1.0/\0", 29);
  payload.append(packet);
  QByteArray segment("\xff\xe1", 2);
  Put(segment, static_cast<std::uint64_t>(payload.size()) + 2, 2);
  return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

// `body` lands inside the outer rdf:Description and can use the exif, dc and Iptc4xmpExt prefixes
// declared there. `secondRdf` stands after that root has closed, so it must declare its own
// prefixes. The 200 spaces are the padding a writable packet leaves for an edit in place.
QByteArray Packet(const QByteArray& body, const QByteArray& secondRdf = {}) {
  return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
         " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
         " xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\">" +
         body + "</rdf:Description></rdf:RDF>" + secondRdf + "</x:xmpmeta>" + QByteArray(200, ' ') +
         "<?xpacket end=\"w\"?>";
}

// The latitude sits on an rdf:Description placed where RDF expects a property element.
const QByteArray kNested = Packet(
    "<dc:format>a</dc:format>"
    "<rdf:Description exif:GPSLatitude=\"43,28.044N\"/>");
// Here the latitude is an ordinary property, but it follows one whose content is literal XML.
const QByteArray kLiteral = Packet(
    "<dc:rights rdf:parseType=\"Literal\"><b>x</b></dc:rights>"
    "<exif:GPSLatitude>43,28.044N</exif:GPSLatitude>");
// The first RDF root holds no location; the latitude is in a second root under the same x:xmpmeta.
const QByteArray kTwoRdf =
    Packet("<dc:format>a</dc:format>",
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
           "exif:GPSLatitude=\"43,28.044N\"/></rdf:RDF>");
const QByteArray kCreated = Packet(
    "<dc:format>a</dc:format><Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li "
    "rdf:parseType=\"Resource\"><Iptc4xmpExt:City>Siena</Iptc4xmpExt:City>"
    "<exif:GPSLatitude>43,28.044N</exif:GPSLatitude></rdf:li></rdf:Bag>"
    "</Iptc4xmpExt:LocationCreated>");
// The first place has a city alone; the longitude is in the second item, written as an attribute
// of a nested description instead of an element. Looking at the first item or at child elements
// only would miss it.
const QByteArray kShown = Packet(
    "<dc:format>a</dc:format><Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li "
    "rdf:parseType=\"Resource\"><Iptc4xmpExt:City>Siena</Iptc4xmpExt:City></rdf:li>"
    "<rdf:li><rdf:Description Iptc4xmpExt:City=\"Pisa\" exif:GPSLongitude=\"11,53.1E\"/>"
    "</rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown>");

// Removed asks for exit code 0 and no location key left for exiftool. Refused asks for a failing
// exit code and the same bytes as before.
enum class Expect { Removed, Refused };

struct Case {
  const char* name;
  const char* file;    // the photo
  QByteArray bytes;    // its bytes
  QByteArray sidecar;  // NAME.xmp beside it, where not empty
  Expect expect;
  // What the listing must name, where only a full reading of the file names it.
  const char* listed = nullptr;
};

// Every key exiftool reads as a location: the GPS IFD, and GPS tags of XMP, at any depth.
QStringList LocationKeys(const QString& path) {
  // Composite tags are left out because exiftool computes them from the others. The name is
  // searched for GPS anywhere, not just at its start, since a field inside a structure carries the
  // structure's name in front.
  QStringList keys;
  const QJsonObject read = support::ExifToolByGroup(path);
  for (auto it = read.begin(); it != read.end(); ++it) {
    const QString group = it.key().section(':', 0, 0);
    if (group != "Composite" && (group == "GPS" || it.key().section(':', 1).contains("GPS"))) {
      keys.push_back(it.key());
    }
  }
  return keys;
}

class ALocationOnlyOneReaderSees : public support::LaidPhotoTest<Case> {
 protected:
  void SetUp() override {
    support::LaidPhotoTest<Case>::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be asked for here before anything is written into the folder.
    if (!IsSkipped() && !HasFatalFailure() && !GetParam().sidecar.isEmpty()) {
      support::WriteFile(Sidecar(), GetParam().sidecar);
    }
  }
  QString Sidecar() const {
    // Takes the name up to its first dot, so a.jpg gets a.xmp.
    return QDir(scratch_.path()).filePath(QString(GetParam().file).section('.', 0, 0) + ".xmp");
  }
  // The file that carries the location.
  QString Carrier() const { return GetParam().sidecar.isEmpty() ? Photo() : Sidecar(); }
};

TEST_P(ALocationOnlyOneReaderSees, isListedAndTakenOutOrTheFileIsRefused) {
  const Case& c = GetParam();
  // Without this check, a fixture that exiftool cannot read would pass the removal below with
  // nothing removed.
  ASSERT_FALSE(LocationKeys(Carrier()).isEmpty()) << "the fixture has no location for exiftool";
  const QByteArray before = support::ReadFile(Carrier());
  // Taken from the photo even when a sidecar carries the location, so that a run that cleans the
  // sidecar is also shown to leave the image alone.
  const QByteArray imageBefore = support::ImageData(Photo());
  const QSet<QString> warningsBefore = support::ValidationWarnings(Photo());

  // The folder is given, not the file, so the program has to find the photo and its sidecar by
  // itself.
  const support::Outcome list = RunBatch({"--list-location", scratch_.path()});
  EXPECT_FALSE(list.out.contains("no location: " + Carrier())) << list.Said();
  if (c.expect == Expect::Removed) {
    EXPECT_EQ(list.exitCode, 0) << list.Said();
    EXPECT_TRUE(list.out.contains("location")) << list.Said();
    if (c.listed) {
      EXPECT_TRUE(list.out.contains(c.listed)) << list.Said();
    }
  } else {
    EXPECT_NE(list.exitCode, 0) << list.Said();
    EXPECT_TRUE(list.out.contains("failed: " + Carrier())) << list.Said();
  }

  const support::Outcome removal = RunBatch({"--remove-location", scratch_.path()});
  EXPECT_FALSE(removal.out.contains("unchanged: " + Carrier())) << removal.Said();
  if (c.expect == Expect::Removed) {
    ASSERT_EQ(removal.exitCode, 0) << removal.Said();
    EXPECT_EQ(LocationKeys(Carrier()), QStringList()) << removal.Said();
    EXPECT_EQ(support::ImageData(Photo()), imageBefore);
    // A built fixture may have warnings of its own from the start; only one that was not there
    // before counts against the removal.
    for (const QString& warning : support::ValidationWarnings(Photo())) {
      EXPECT_TRUE(warningsBefore.contains(warning)) << warning.toStdString();
    }
  } else {
    EXPECT_NE(removal.exitCode, 0) << removal.Said();
    EXPECT_TRUE(removal.out.contains("failed: " + Carrier())) << removal.Said();
    // `before` was read ahead of the listing, so this covers both runs.
    EXPECT_EQ(support::ReadFile(Carrier()), before);
  }
}

// The case name becomes the test name, so it must be unique and hold only letters, digits and
// underscores. The two sidecar cases reuse packets that are also tried inside a JPEG, with the
// same outcome expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, ALocationOnlyOneReaderSees,
    testing::Values(
        Case{"HeifIlocV1WithABaseOffset",
             "a.heic",
             HeifWithExif(Iloc::V1BaseOffset),
             {},
             Expect::Removed,
             "GPSLatitudeRef"},
        Case{"HeifIlocV2",
             "a.heic",
             HeifWithExif(Iloc::V2),
             {},
             Expect::Removed,
             "(in GPS IFD): GPSVersionID, GPSLatitudeRef, GPSLatitude\n"},
        Case{"HeifIloc8ByteOffsets",
             "a.heic",
             HeifWithExif(Iloc::EightByteOffsets),
             {},
             Expect::Removed,
             "GPSLatitudeRef"},
        Case{"HeifIlocV2InTwoExtents",
             "a.heic",
             HeifWithExif(Iloc::V2TwoExtents),
             {},
             Expect::Refused},
        Case{"JpegGpsPointerShort", "a.jpg", JpegWithGps(GpsPointer::Short), {}, Expect::Removed},
        Case{"JpegGpsPointerSLong", "a.jpg", JpegWithGps(GpsPointer::SLong), {}, Expect::Removed},
        Case{"TiffGpsPointerShort",
             "a.tif",
             TiffWithGps(GpsPointer::Short, true),
             {},
             Expect::Removed},
        Case{"TiffGpsPointerSLong",
             "a.tif",
             TiffWithGps(GpsPointer::SLong, true),
             {},
             Expect::Removed},
        Case{"XmpNestedDescription", "a.jpg", JpegWithXmp(kNested), {}, Expect::Refused},
        Case{"XmpParseTypeLiteral", "a.jpg", JpegWithXmp(kLiteral), {}, Expect::Refused},
        Case{"XmpTwoRdfRoots", "a.jpg", JpegWithXmp(kTwoRdf), {}, Expect::Refused},
        Case{"XmpLocationCreated",
             "a.jpg",
             JpegWithXmp(kCreated),
             {},
             Expect::Removed,
             "(in XMP (iptcExt)): "},
        Case{"XmpLocationShown",
             "a.jpg",
             JpegWithXmp(kShown),
             {},
             Expect::Removed,
             "(in XMP (iptcExt)): "},
        Case{"SidecarTwoRdfRoots", "a.jpg", support::PlainJpeg(), kTwoRdf, Expect::Refused},
        Case{"SidecarLocationShown", "a.jpg", support::PlainJpeg(), kShown, Expect::Removed,
             "(in XMP (iptcExt)): "}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

struct EditCase {
  const char* name;
  const char* file;
  QByteArray bytes;
  // The arguments without the photo's path, which the test appends.
  QStringList options;
  // What exiftool reads after the run, by group and name; an empty value for a tag that is gone.
  // Every other tag keeps its value.
  std::vector<std::pair<QString, QString>> reads;
};

class AnEditOfALocationCase : public support::LaidPhotoTest<EditCase> {};

// The other edits reach the same items a location's reading found, and keep the location where
// they do not take it out.
TEST_P(AnEditOfALocationCase, isWrittenAsExiftoolReadsIt) {
  const EditCase& c = GetParam();
  const support::ReadBeforeEdit before = support::ReadBefore(Photo());

  // `before` has to be read ahead of this run, which writes the photo in place of the old one.
  const support::Outcome run = RunBatch(c.options + QStringList{Photo()});
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  ASSERT_TRUE(run.out.contains("changed: " + Photo())) << run.Said();

  support::ExpectOnlyReadsChanged(Photo(), before, c.reads);
}

// One day and two hours, passed as a single argument.
const QStringList kShift = {"--shift", "1 02:00"};
// The old value, Cam with its closing zero, takes four bytes and fits in the IFD entry itself.
// This one takes 42, so it has to be stored elsewhere in the structure and the entry must point to
// it.
const QStringList kLongerMake = {"--make", "A maker name much longer than the old one"};
const std::pair<QString, QString> kShifted = {"ExifIFD:DateTimeOriginal", "2024:05:18 16:32:10"};
const std::pair<QString, QString> kMadeLonger = {"IFD0:Make",
                                                 "A maker name much longer than the old one"};
// The GPS tags are not in this list, so --remove by itself must leave them reading as before.
const std::vector<std::pair<QString, QString>> kRemoved = {{"IFD0:Make", ""},
                                                           {"ExifIFD:DateTimeOriginal", ""}};
const std::vector<std::pair<QString, QString>> kNoLocation = {
    {"GPS:GPSVersionID", ""}, {"GPS:GPSLatitudeRef", ""}, {"GPS:GPSLatitude", ""}};

INSTANTIATE_TEST_SUITE_P(
    Cases, AnEditOfALocationCase,
    testing::Values(
        EditCase{"HeifIlocV1WithABaseOffsetShift",
                 "a.heic",
                 HeifWithExif(Iloc::V1BaseOffset),
                 kShift,
                 {kShifted}},
        EditCase{"HeifIlocV2Shift", "a.heic", HeifWithExif(Iloc::V2), kShift, {kShifted}},
        EditCase{"HeifIloc8ByteOffsetsLongerMake",
                 "a.heic",
                 HeifWithExif(Iloc::EightByteOffsets),
                 kLongerMake,
                 {kMadeLonger}},
        EditCase{
            "HeifIlocV2LongerMake", "a.heic", HeifWithExif(Iloc::V2), kLongerMake, {kMadeLonger}},
        EditCase{"HeifIlocV1WithABaseOffsetRemove",
                 "a.heic",
                 HeifWithExif(Iloc::V1BaseOffset),
                 {"--remove"},
                 kRemoved},
        EditCase{"HeifIlocV2ShiftAndLocation", "a.heic", HeifWithExif(Iloc::V2),
                 kShift + QStringList{"--remove-location"},
                 [] {
                   // `auto` drops the const, so this is a copy that can take the shifted date as
                   // well.
                   auto reads = kNoLocation;
                   reads.push_back(kShifted);
                   return reads;
                 }()},
        EditCase{"JpegGpsPointerShortLongerMake",
                 "a.jpg",
                 JpegWithGps(GpsPointer::Short),
                 kLongerMake,
                 {kMadeLonger}},
        EditCase{"JpegGpsPointerSLongShift",
                 "a.jpg",
                 JpegWithGps(GpsPointer::SLong),
                 kShift,
                 {kShifted}},
        EditCase{"TiffGpsPointerShortLongerMake",
                 "a.tif",
                 TiffWithGps(GpsPointer::Short, true),
                 kLongerMake,
                 {kMadeLonger}},
        EditCase{"TiffGpsPointerSLongRemove",
                 "a.tif",
                 TiffWithGps(GpsPointer::SLong, true),
                 {"--remove"},
                 kRemoved}),
    [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

}  // namespace
