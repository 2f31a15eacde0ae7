// SPDX-License-Identifier: GPL-2.0-or-later
// JPEG layouts around the Exif block: a second picture behind the first (MPF), metadata segments
// in several orders, an Exif segment that an edit would grow past 64 KB, and an Exif block that
// takes two segments.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <tuple>

#include "edit_cases.h"
#include "edit_support.h"
#include "exiftool.h"
#include "exiftool_scratch.h"
#include "files.h"
#include "jpeg_walk.h"
#include "tiff_builder.h"

namespace support {
namespace {

class ALayout : public support::ExifToolScratchTest<testing::Test> {
 protected:
  // The photo every layout starts from: Exif with all four properties.
  QByteArray ExifPhoto() {
    return ExifToolMade(scratch_.path(),
                        {"-Make=Maker", "-Model=Model One", "-DateTimeOriginal=2020:01:02 03:04:05",
                         "-CreateDate=2020:01:02 03:04:06", "-ExposureTime=1/60"});
  }
};

const Edit& EditNamed(const std::string& name) {
  for (const Edit& edit : EditTable()) {
    if (edit.name.toStdString() == name) {
      return edit;
    }
  }
  throw std::logic_error(name);
}

// Edits that grow the Exif block (and an XMP copy), and one that keeps its size.
const std::string kLayoutEdits[] = {"window_make", "batch_make_model", "batch_shift_forward"};

// ---- A second picture behind the first, as MPF files (cameras' large previews, stereo pairs)
// keep it: the MPF segment's offsets count from its own header.

// Little-endian MP header with the two images' entries; `secondOffset` from the header's start.
QByteArray MpfPayload(quint32 firstSize, quint32 secondSize, quint32 secondOffset) {
  QByteArray entries;
  for (const quint32 word : {0x20030000u, firstSize, 0u}) {  // representative baseline primary
    support::Le32(entries, word);
  }
  entries.append(4, '\0');
  for (const quint32 word : {0x00010001u, secondSize, secondOffset}) {  // large thumbnail
    support::Le32(entries, word);
  }
  entries.append(4, '\0');
  const auto index = [&](const support::TiffLayout&) {
    return std::vector<support::IfdEntry>{support::UndefinedEntry(0xb000, "0100"),  // MPFVersion
                                          support::Long(0xb001, {2}),  // NumberOfImages
                                          support::UndefinedEntry(0xb002, entries)};  // MPEntry
  };
  return QByteArray("MPF", 4) + support::BuildTiff({{index}}, {}).bytes;
}

QByteArray WithSecondPicture(const QByteArray& first, const QByteArray& second) {
  std::vector<Segment> segments = Segments(first);
  auto afterExif = std::find_if(segments.begin(), segments.end(), [](const Segment& s) {
    return s.label == QStringLiteral("APP1 Exif");
  });
  afterExif = afterExif == segments.end() ? segments.begin() : afterExif + 1;
  qsizetype headerAt = 2;  // where the MP header starts, behind the APP2 marker, length and "MPF\0"
  for (auto it = segments.begin(); it != afterExif; ++it) {
    headerAt += it->bytes.size();
  }
  headerAt += 4 + 4;
  const qsizetype app2Size = 4 + MpfPayload(0, 0, 0).size();
  const auto firstSize = static_cast<quint32>(first.size() + app2Size);
  const QByteArray app2 =
      MakeSegment(0xe2, MpfPayload(firstSize, static_cast<quint32>(second.size()),
                                   static_cast<quint32>(firstSize - headerAt)));
  segments.insert(afterExif, Segment{0xe2, app2, {}});
  return Assemble(segments, ScanData(first)) + second;
}

// The bytes behind the first picture's EOI: in a baseline scan, FF D9 appears nowhere else.
QByteArray Trailer(const QByteArray& jpeg) {
  const qsizetype scan = jpeg.size() - ScanData(jpeg).size();
  const qsizetype end = jpeg.indexOf("\xff\xd9", scan);
  return end < 0 ? QByteArray() : jpeg.mid(end + 2);
}

TEST_F(ALayout, keepsBothPicturesOfAnMpfFile) {
  const QByteArray second = SmallJpeg(33, 21);
  const QByteArray photo = WithSecondPicture(ExifPhoto(), second);
  const QString original = Path("mpf.jpg");
  ASSERT_TRUE(TryWriteFile(original, photo));
  const View before = Read(original);
  const std::string secondRead = "base64:" + second.toBase64().toStdString();
  ASSERT_EQ(before.Text("MPImage2:PreviewImage").toStdString(), secondRead)
      << "exiftool does not find the fixture's second picture";

  for (const std::string& name : kLayoutEdits) {
    const Edit& edit = EditNamed(name);
    SCOPED_TRACE(name);
    const QString edited = Path(QStringLiteral("edited-%1.jpg").arg(edit.name));
    const Outcome run = RunEdit(edit, original, edited, scratch_.path());
    ASSERT_EQ(run.exitCode, 0) << run.Said();
    const QByteArray written = ReadFile(edited);
    EXPECT_TRUE(Trailer(written) == second) << "the second picture changed";
    EXPECT_FALSE(QImage::fromData(Trailer(written)).isNull());
    EXPECT_FALSE(QImage::fromData(written).isNull());
    const View after = Read(edited);
    EXPECT_EQ(after.Text("MPImage2:PreviewImage").toStdString(), secondRead);
    // exiftool shows where the second picture starts in the file.
    EXPECT_EQ(after.Text("MPImage2:MPImageStart").toLongLong(), written.size() - second.size());
    // The index tells the first picture's new length.
    EXPECT_EQ(after.Text("MPImage1:MPImageLength").toLongLong(), written.size() - second.size());
    ExpectEditedAsAsked(edit, original, edited, scratch_.path(),
                        {"MPImage2:MPImageStart", "MPImage1:MPImageLength"});
  }
}

// ---- Metadata segments in several orders; an edit leaves each where it was.

struct Order {
  const char* name;
  QStringList parts;  // "DQT", "SOF" and "DHT" stand for all of the picture's segments of the kind
};

const Order kOrders[] = {
    {"usual", {"JFIF", "Exif", "XMP", "ICC", "COM", "DQT", "SOF", "DHT"}},
    {"exif_first", {"Exif", "JFIF", "ICC", "XMP", "COM", "DQT", "SOF", "DHT"}},
    {"exif_last", {"JFIF", "COM", "ICC", "XMP", "Exif", "DQT", "SOF", "DHT"}},
    {"among_the_tables", {"JFIF", "Exif", "DQT", "COM", "ICC", "SOF", "XMP", "DHT"}},
    {"xmp_before_exif", {"XMP", "JFIF", "COM", "Exif", "ICC", "DQT", "SOF", "DHT"}},
};

class AnOrder : public ALayout,
                public testing::WithParamInterface<std::tuple<Order, std::string>> {};

void PrintTo(const Order& order, std::ostream* out) {
  *out << order.name;
}

const char* const kOrderXmp =
    "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
 xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:xmp="http://ns.adobe.com/xap/1.0/">
<tiff:Make>Maker</tiff:Make>
<tiff:Model>Model One</tiff:Model>
<exif:DateTimeOriginal>2020-01-02T03:04:05+01:00</exif:DateTimeOriginal>
<xmp:CreateDate>2020-01-02T03:04:06</xmp:CreateDate>
</rdf:Description></rdf:RDF></x:xmpmeta>
<?xpacket end="w"?>)";

TEST_P(AnOrder, keepsEverySegmentInItsPlace) {
  const auto& [order, name] = GetParam();
  const Edit& edit = EditNamed(name);
  const QByteArray exifPhoto = ExifPhoto();
  ASSERT_FALSE(exifPhoto.isEmpty());
  const QByteArray icc = ReadFile(Sample("Canon_40D.jpg"));

  std::map<QString, std::vector<Segment>> parts;
  for (const Segment& segment : Segments(exifPhoto)) {
    const QString kind = segment.label.section(u' ', -1);
    parts[kind.startsWith(QStringLiteral("FFC")) && kind != QStringLiteral("FFC4") ? "SOF"
          : kind == QStringLiteral("FFDB")                                         ? "DQT"
          : kind == QStringLiteral("FFC4")                                         ? "DHT"
                                                                                   : kind]
        .push_back(segment);
  }
  for (const Segment& segment : Segments(icc)) {
    if (segment.label == QStringLiteral("APP2 ICC")) {
      parts["ICC"].push_back(segment);
    }
  }
  parts["XMP"] = {
      {0xe1, MakeSegment(0xe1, QByteArray("http://ns.adobe.com/xap/1.0/", 29) + kOrderXmp), {}}};
  parts["COM"] = {{0xfe, MakeSegment(0xfe, "a comment the edit leaves alone"), {}}};
  std::vector<Segment> segments;
  for (const QString& part : order.parts) {
    ASSERT_FALSE(parts[part].empty()) << part.toStdString();
    segments.insert(segments.end(), parts[part].begin(), parts[part].end());
  }
  const QByteArray photo = Assemble(segments, ScanData(exifPhoto));
  const QString original = Path("ordered.jpg");
  const QString edited = Path("edited.jpg");
  ASSERT_TRUE(TryWriteFile(original, photo));
  ASSERT_FALSE(QImage::fromData(photo).isNull());

  const Outcome run = RunEdit(edit, original, edited, scratch_.path());
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  const QByteArray written = ReadFile(edited);
  EXPECT_EQ(Labels(written).join(QStringLiteral(", ")).toStdString(),
            Labels(photo).join(QStringLiteral(", ")).toStdString());
  // The segments the edit has no business with keep their bytes.
  const auto untouched = [](const QByteArray& jpeg) {
    QByteArrayList kept;
    for (const Segment& segment : Segments(jpeg)) {
      if (segment.label != QStringLiteral("APP1 Exif") &&
          segment.label != QStringLiteral("APP1 XMP")) {
        kept.append(segment.bytes);
      }
    }
    return kept;
  };
  EXPECT_TRUE(untouched(written) == untouched(photo)) << "a segment besides Exif and XMP changed";
  ExpectEditedAsAsked(edit, original, edited, scratch_.path());
}

INSTANTIATE_TEST_SUITE_P(Segments, AnOrder,
                         testing::Combine(testing::ValuesIn(kOrders),
                                          testing::ValuesIn(kLayoutEdits)),
                         [](const testing::TestParamInfo<AnOrder::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param);
                         });

// ---- The 64 KB of one segment

// Below the size of the grown values of the edits that grow the block.
constexpr qsizetype kHeadroom = 16;

struct LimitCase {
  const char* edit;
  bool fits;
};

const LimitCase kLimitCases[] = {
    {"window_model_long", false},
    {"batch_make_model", false},
    {"window_exposure", true},  // a rational takes its own place again
    {"batch_shift_forward", true},
};

const Edit& LimitEdit(const std::string& name) {
  static const Edit windowModel = {
      "window_model_long", Program::Window, {"--model", kLongModel}, Model(kLongModel)};
  return name == windowModel.name.toStdString() ? windowModel : EditNamed(name);
}

TEST_F(ALayout, refusesAnEditThatWouldGrowTheExifPast64Kb) {
  const QByteArray photo = ExifWithThumbnail(scratch_.path(), kHeadroom);
  // exiftool keeps the thumbnail on an even offset: the headroom may be a byte off.
  ASSERT_LE(std::abs(ExifPayloadSize(photo) - (kMaxSegmentPayload - kHeadroom)), 1);
  const QString original = Path("full.jpg");
  ASSERT_TRUE(TryWriteFile(original, photo));
  for (const LimitCase& row : kLimitCases) {
    SCOPED_TRACE(row.edit);
    const Edit& edit = LimitEdit(row.edit);
    const QString edited = Path(QStringLiteral("edited-%1.jpg").arg(edit.name));
    const Outcome run = RunEdit(edit, original, edited, scratch_.path());
    if (row.fits) {
      ASSERT_EQ(run.exitCode, 0) << run.Said();
      ExpectEditedAsAsked(edit, original, edited, scratch_.path());
    } else {
      EXPECT_NE(run.exitCode, 0) << run.Said();
      EXPECT_TRUE(ReadFile(edited) == photo) << "a refused edit changed the file";
      EXPECT_TRUE((run.out + run.err).contains(QStringLiteral("64 KB"))) << run.Said();
    }
  }
}

// ---- An Exif block in two segments, as exiftool writes one that does not fit in one: it is
// edited as one block, or refused with a reason, but never cut.

TEST_F(ALayout, editsATwoSegmentExifWholeOrNotAtAll) {
  const QByteArray photo = ExifWithThumbnail(scratch_.path(), -4000);
  ASSERT_EQ(Labels(photo).count(QStringLiteral("APP1 Exif")), 2)
      << Labels(photo).join(' ').toStdString();
  const QString original = Path("two-segments.jpg");
  ASSERT_TRUE(TryWriteFile(original, photo));
  for (const char* name : {"window_exposure", "batch_shift_forward", "window_make"}) {
    SCOPED_TRACE(name);
    const Edit& edit = EditNamed(name);
    const QString edited = Path(QStringLiteral("edited-%1.jpg").arg(edit.name));
    const Outcome run = RunEdit(edit, original, edited, scratch_.path());
    if (run.exitCode == 0) {
      ExpectEditedAsAsked(edit, original, edited, scratch_.path());
    } else {
      EXPECT_TRUE(ReadFile(edited) == photo) << "a refused edit changed the file";
      const QString reason =
          edit.program == Program::Window
              ? run.err.trimmed()
              : run.out.section(QStringLiteral("failed: ") + edited, 1, 1).section(u'\n', 0, 0);
      EXPECT_FALSE(reason.isEmpty()) << "refused without a reason:\n" << run.Said();
    }
  }
}

}  // namespace
}  // namespace support
