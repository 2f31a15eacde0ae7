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

#include "exiftool.h"
#include "files.h"
#include "format_files.h"
#include "hostile_files.h"
#include "programs.h"

namespace {

using support::RunBatch;

void Put(QByteArray& out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out.append(static_cast<char>(value >> (8 * i) & 0xff));
  }
}

QByteArray Box(const char* type, const QByteArray& payload) {
  QByteArray box;
  Put(box, static_cast<std::uint64_t>(payload.size()) + 8, 4);
  return box.append(type, 4).append(payload);
}

// A little-endian Exif block: IFD0 with Make and the GPS pointer, and a GPS IFD holding a
// latitude.
QByteArray TiffWithGps() {
  const auto le = [](QByteArray& out, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      out.append(static_cast<char>(value >> (8 * i) & 0xff));
    }
  };
  QByteArray t("II*\0", 4);
  le(t, 8, 4);
  // IFD0 at 8: two entries, then the next-IFD field; the GPS IFD follows at 38.
  le(t, 2, 2);
  le(t, 0x010f, 2), le(t, 2, 2), le(t, 4, 4), t.append("Cam\0", 4);
  le(t, 0x8825, 2), le(t, 4, 2), le(t, 1, 4), le(t, 38, 4);
  le(t, 0, 4);
  // GPS IFD at 38: version, latitude ref and latitude (at 38 + 2 + 36 + 4 = 80).
  le(t, 3, 2);
  le(t, 0x0000, 2), le(t, 1, 2), le(t, 4, 4), t.append("\2\3\0\0", 4);
  le(t, 0x0001, 2), le(t, 2, 2), le(t, 2, 4), t.append("N\0\0\0", 4);
  le(t, 0x0002, 2), le(t, 5, 2), le(t, 3, 4), le(t, 80, 4);
  le(t, 0, 4);
  for (const std::uint32_t part : {43u, 1u, 28u, 1u, 2u, 1u}) {
    le(t, part, 4);
  }
  return t;
}

enum class Iloc { V1BaseOffset, V2, EightByteOffsets };

// A HEIF file whose one item is the Exif one, located as `form` says; the item lies in the
// 'mdat' box, which comes after 'meta'.
QByteArray HeifWithExif(Iloc form) {
  QByteArray item;
  Put(item, 0, 4);  // the TIFF header follows at once
  item.append(TiffWithGps());
  const QByteArray ftyp = Box("ftyp", QByteArray("heic\0\0\0\0mif1heic", 16));
  QByteArray hdlr(4, '\0');
  hdlr.append(QByteArray(4, '\0')).append("pict").append(QByteArray(13, '\0'));
  QByteArray infe("\2\0\0\0", 4);  // version 2
  Put(infe, 1, 2), Put(infe, 0, 2), infe.append("Exif").append('\0');
  QByteArray iinf(4, '\0');
  Put(iinf, 1, 2);
  iinf.append(Box("infe", infe));
  const int version = form == Iloc::V2 ? 2 : 1;
  const int offsetSize = form == Iloc::EightByteOffsets ? 8 : 4;
  const int baseSize = form == Iloc::V1BaseOffset ? 4 : 0;
  const auto buildIloc = [&](std::uint64_t mdatContent) {
    QByteArray iloc;
    Put(iloc, static_cast<std::uint64_t>(version) << 24, 4);
    Put(iloc, static_cast<std::uint64_t>(offsetSize << 4 | 4), 1);
    Put(iloc, static_cast<std::uint64_t>(baseSize << 4), 1);
    Put(iloc, 1, version == 2 ? 4 : 2);  // one item
    Put(iloc, 1, version == 2 ? 4 : 2);  // its id
    Put(iloc, 0, 2);                     // construction method 0
    Put(iloc, 0, 2);                     // this file
    if (baseSize > 0) {
      Put(iloc, mdatContent, 4);
    }
    Put(iloc, 1, 2);  // one extent
    Put(iloc, baseSize > 0 ? 0 : mdatContent, offsetSize);
    Put(iloc, static_cast<std::uint64_t>(item.size()), 4);
    return Box("iloc", iloc);
  };
  const auto buildMeta = [&](std::uint64_t mdatContent) {
    return Box("meta", QByteArray(4, '\0') + Box("hdlr", hdlr) + Box("iinf", iinf) +
                           buildIloc(mdatContent));
  };
  const qsizetype metaSize = buildMeta(0).size();
  const auto mdatContent = static_cast<std::uint64_t>(ftyp.size() + metaSize + 8);
  return ftyp + buildMeta(mdatContent) + Box("mdat", item);
}

QByteArray JpegWithXmp(const QByteArray& packet) {
  const QByteArray jpeg = support::PlainJpeg();
  QByteArray payload("http://ns.adobe.com/xap/1.0/\0", 29);
  payload.append(packet);
  QByteArray segment("\xff\xe1", 2);
  Put(segment, static_cast<std::uint64_t>(payload.size()) + 2, 2);
  return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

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

const QByteArray kNested = Packet(
    "<dc:format>a</dc:format>"
    "<rdf:Description exif:GPSLatitude=\"43,28.044N\"/>");
const QByteArray kLiteral = Packet(
    "<dc:rights rdf:parseType=\"Literal\"><b>x</b></dc:rights>"
    "<exif:GPSLatitude>43,28.044N</exif:GPSLatitude>");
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
const QByteArray kShown = Packet(
    "<dc:format>a</dc:format><Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li "
    "rdf:parseType=\"Resource\"><Iptc4xmpExt:City>Siena</Iptc4xmpExt:City></rdf:li>"
    "<rdf:li><rdf:Description Iptc4xmpExt:City=\"Pisa\" exif:GPSLongitude=\"11,53.1E\"/>"
    "</rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown>");

enum class Expect { Removed, Refused };

struct Case {
  const char* name;
  const char* file;    // the photo
  QByteArray bytes;    // its bytes
  QByteArray sidecar;  // NAME.xmp beside it, where not empty
  Expect expect;
};

// Every key exiftool reads as a location: the GPS IFD, and GPS tags of XMP, at any depth.
QStringList LocationKeys(const QString& path) {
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

class ALocationOnlyOneReaderSees : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!support::HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
    support::WriteFile(Photo(), GetParam().bytes);
    if (!GetParam().sidecar.isEmpty()) {
      support::WriteFile(Sidecar(), GetParam().sidecar);
    }
  }
  QString Photo() const { return QDir(scratch_.path()).filePath(GetParam().file); }
  QString Sidecar() const {
    return QDir(scratch_.path()).filePath(QString(GetParam().file).section('.', 0, 0) + ".xmp");
  }
  // The file that carries the location.
  QString Carrier() const { return GetParam().sidecar.isEmpty() ? Photo() : Sidecar(); }

  QTemporaryDir scratch_;
};

TEST_P(ALocationOnlyOneReaderSees, isListedAndTakenOutOrTheFileIsRefused) {
  const Case& c = GetParam();
  ASSERT_FALSE(LocationKeys(Carrier()).isEmpty()) << "the fixture has no location for exiftool";
  const QByteArray before = support::ReadFile(Carrier());
  const QByteArray imageBefore = support::ImageData(Photo());
  const QSet<QString> warningsBefore = support::ValidationWarnings(Photo());

  const support::Outcome list = RunBatch({"--list-location", scratch_.path()});
  EXPECT_FALSE(list.out.contains("no location: " + Carrier())) << list.Said();
  if (c.expect == Expect::Removed) {
    EXPECT_EQ(list.exitCode, 0) << list.Said();
    EXPECT_TRUE(list.out.contains("location")) << list.Said();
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
    for (const QString& warning : support::ValidationWarnings(Photo())) {
      EXPECT_TRUE(warningsBefore.contains(warning)) << warning.toStdString();
    }
  } else {
    EXPECT_NE(removal.exitCode, 0) << removal.Said();
    EXPECT_TRUE(removal.out.contains("failed: " + Carrier())) << removal.Said();
    EXPECT_EQ(support::ReadFile(Carrier()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ALocationOnlyOneReaderSees,
    testing::Values(
        Case{"HeifIlocV1WithABaseOffset",
             "a.heic",
             HeifWithExif(Iloc::V1BaseOffset),
             {},
             Expect::Removed},
        Case{"HeifIlocV2", "a.heic", HeifWithExif(Iloc::V2), {}, Expect::Refused},
        Case{"HeifIloc8ByteOffsets",
             "a.heic",
             HeifWithExif(Iloc::EightByteOffsets),
             {},
             Expect::Removed},
        Case{"XmpNestedDescription", "a.jpg", JpegWithXmp(kNested), {}, Expect::Refused},
        Case{"XmpParseTypeLiteral", "a.jpg", JpegWithXmp(kLiteral), {}, Expect::Refused},
        Case{"XmpTwoRdfRoots", "a.jpg", JpegWithXmp(kTwoRdf), {}, Expect::Refused},
        Case{"XmpLocationCreated", "a.jpg", JpegWithXmp(kCreated), {}, Expect::Removed},
        Case{"XmpLocationShown", "a.jpg", JpegWithXmp(kShown), {}, Expect::Removed},
        Case{"SidecarTwoRdfRoots", "a.jpg", support::PlainJpeg(), kTwoRdf, Expect::Refused},
        Case{"SidecarLocationShown", "a.jpg", support::PlainJpeg(), kShown, Expect::Removed}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
