// SPDX-License-Identifier: GPL-2.0-or-later
// Saving: the lossless promise for JPEG sources, everything the picture carries reaching the file,
// and the check that refuses a file that differs from what the user was shown.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <new>
#include <stdexcept>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include "exiftool.h"
#include "exiv2_exif.h"
#include "files.h"
#include "hostile_files.h"
#include "in_memory.h"
#include "jpeg_walk.h"
#include "memory_stream.h"
#include "pictures.h"
#include "property_items.h"

using imaging::StatusCode;
using support::AsciiItem;
using support::ItemOf;

namespace {

// Takes pictures generated in memory or read from samples, opens them through the imaging layer,
// sets property items, saves them and compares the outcome with the source. For JPEG, HeadSegments
// splits what comes before the scan into pieces, ScanData supplies the compressed part, and the
// Exif entries are read back by key, so each test can say which bytes may differ. The tests on
// AJpegSource run once for each Source in a table, whose function builds the bytes inside the
// running test. The later tests turn to sources that are not JPEG, to encoder lookup, and to saves
// that must end with a status instead of an exception or a silent loss.
struct Source {
  const char* name;
  std::function<QByteArray()> make;
};

// The numbers 2 and 5 are the Exif types ASCII and rational. Neither 301 nor 203 is a multiple of
// 8, so the picture ends in partial blocks on the right and at the bottom.
QByteArray CameraLike() {
  return support::WithExif(support::Encode(support::Pattern(301, 203), "jpeg", 92),
                           {{"Exif.Image.Make", 2, "Maker"},
                            {"Exif.Image.Model", 2, "Model"},
                            {"Exif.Photo.DateTimeOriginal", 2, "2020:05:06 07:08:09"},
                            {"Exif.Photo.ExposureTime", 5, "1/60"}});
}

// Goes through QImageWriter for its progressive switch. Such a JPEG holds several scans with
// tables between them, so more than one run of entropy-coded data has to come through a save
// unchanged.
QByteArray Progressive() {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setProgressiveScanWrite(true);
  writer.write(support::Pattern(301, 203));
  return support::WithExif(bytes, {{"Exif.Image.Make", 2, "Maker"}});
}

// `jpeg` with `bytes` put in right before the marker `marker` (FF xx) of its header.
QByteArray InsertedBefore(QByteArray jpeg, const char* marker, const QByteArray& bytes) {
  // The scan data runs to the end of the file, so the size difference is the offset where it
  // starts: 1000 bytes with 900 of scan data give 100.
  const qsizetype scan = jpeg.size() - support::ScanData(jpeg).size();
  const qsizetype at = jpeg.indexOf(marker);
  // Rejects a marker that was not found (-1) and one that first turns up inside the compressed
  // data. Equality is allowed because the start-of-scan marker itself is a legal place to insert
  // before.
  EXPECT_TRUE(at > 0 && at <= scan) << marker;
  return jpeg.insert(at, bytes);
}

// The segments of a JPEG's head, each whole (marker, length, payload), with the bytes between
// them (fill or stray bytes) kept as segments of their own. Walked here, not by the program.
std::vector<QByteArray> HeadSegments(const QByteArray& jpeg) {
  std::vector<QByteArray> segments;
  const qsizetype scan = support::StartOfScan(jpeg);
  // The first two bytes are the start-of-image marker, which has no length field and so cannot be
  // walked like the rest.
  qsizetype at = 2;
  while (at < scan) {
    qsizetype next = at;
    // FF followed by another FF is fill and not yet a marker, so it goes to the other branch.
    if (static_cast<unsigned char>(jpeg[at]) == 0xff &&
        static_cast<unsigned char>(jpeg[at + 1]) != 0xff) {
      // The big-endian length counts its own two bytes but not the marker's two. FF E1 00 10
      // therefore spans 2 + 16 = 18 bytes.
      next = at + 2 +
             ((static_cast<unsigned char>(jpeg[at + 2]) << 8) |
              static_cast<unsigned char>(jpeg[at + 3]));
    } else {
      // Gathers a run up to the next FF that is not followed by FF. With three fill bytes before
      // FF DA the run is those three bytes, and the last FF is left to the marker. The test above
      // has just failed at this position, so the run is at least one byte long and the walk always
      // moves on.
      while (next < scan && !(static_cast<unsigned char>(jpeg[next]) == 0xff &&
                              static_cast<unsigned char>(jpeg[next + 1]) != 0xff)) {
        ++next;
      }
    }
    segments.push_back(jpeg.mid(at, next - at));
    at = next;
  }
  return segments;
}

// Skips the marker and length, four bytes, to reach the signature. The explicit 6 keeps the two
// NULs, at which a plain C string would end.
bool IsExifSegment(const QByteArray& segment) {
  return segment.startsWith("\xff\xe1") && segment.mid(4, 6) == QByteArray("Exif\0\0", 6);
}

// Exif and XMP both use the APP1 marker FF E1, so only the signature after the length tells them
// apart.
bool IsXmpSegment(const QByteArray& segment) {
  return segment.startsWith("\xff\xe1") &&
         segment.mid(4).startsWith("http://ns.adobe.com/xap/1.0/");
}

// The JPEG with `packet` as its XMP, written by Exiv2 as it stands.
QByteArray WithXmpPacket(const QByteArray& jpeg, const QByteArray& packet) {
  Exiv2::Image::AutoPtr exiv2 = Exiv2::ImageFactory::open(
      reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), static_cast<long>(jpeg.size()));
  // Reading first fills the image object with the metadata already there, so that writeMetadata
  // puts the Exif and the other parts back beside the new packet.
  exiv2->readMetadata();
  exiv2->setXmpPacket(packet.toStdString());
  // Makes Exiv2 write the packet string itself. Without it the XMP would be serialised again from
  // the parsed properties, and the layout the tests depend on would be lost.
  exiv2->writeXmpFromPacket(true);
  exiv2->writeMetadata();
  // Opening the memory file again puts its position back at the start, so the read below gets the
  // whole JPEG.
  exiv2->io().open();
  Exiv2::DataBuf buf = exiv2->io().read(static_cast<long>(exiv2->io().size()));
  // A deep copy, needed because buf frees its memory on return.
  return QByteArray(reinterpret_cast<const char*>(buf.pData_), buf.size_);
}

// The parameter holds a function and not the bytes, so encoding and sample reading happen when a
// test calls make(), not while the suite is being registered.
class AJpegSource : public ::testing::TestWithParam<Source> {};

// A Model edit rewrites the Exif segment (and the XMP one, where the Model has a copy there);
// every other segment, the bytes between them and the compressed data stay as they were, in order.
TEST_P(AJpegSource, changesOnlyTheSegmentsThatHoldTheEdit) {
  const QByteArray source = GetParam().make();
  auto picture = support::Open(source);
  ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(272, "Other model").item()).ok());
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
  // Drops the two kinds of segment the edit may rewrite. Fill and stray bytes stay in the list as
  // pieces of their own, so losing or moving them fails the comparison as well.
  const auto kept = [](const QByteArray& jpeg) {
    std::vector<QByteArray> segments = HeadSegments(jpeg);
    std::erase_if(segments,
                  [](const QByteArray& s) { return IsExifSegment(s) || IsXmpSegment(s); });
    return segments;
  };
  EXPECT_EQ(kept(saved), kept(source));
  EXPECT_EQ(support::ScanData(saved), support::ScanData(source));
  EXPECT_EQ(support::ExifEntryOf(saved, "Exif.Image.Model")->text, "Other model");
}

TEST_P(AJpegSource, keepsItsCompressedDataThroughTenSaves) {
  const QByteArray source = GetParam().make();
  const QByteArray scan = support::ScanData(source);
  // Two empty arrays compare equal, so without this check a source whose scan was not found would
  // pass all ten rounds.
  ASSERT_FALSE(scan.isEmpty());
  QByteArray current = source;
  for (int generation = 1; generation <= 10; ++generation) {
    SCOPED_TRACE(generation);
    auto picture = support::Open(current);
    // A new value each round makes each save a real edit, since an unchanged JPEG is simply
    // written back as it was. The tenth value is also one character longer than the others.
    const std::string model = "Model " + std::to_string(generation);
    ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(272, model).item()).ok());
    QByteArray next;
    ASSERT_TRUE(support::SaveToBytes(*picture, next).ok()) << picture->GetLastStatus().detail;
    // Compared with the first source, not the previous generation, so even a small change in one
    // round cannot become the new reference.
    ASSERT_EQ(support::ScanData(next), scan);
    EXPECT_EQ(ItemOf(*support::Open(next), 272)->bytes(), AsciiItem(272, model).bytes());
    // The next round opens what this one saved, so any loss would add up.
    current = next;
  }
}

TEST_P(AJpegSource, keepsItsMakerNoteAndThumbnailWhenMakeIsUnchanged) {
  const QByteArray source = GetParam().make();
  auto picture = support::Open(source);
  ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(36867, "2001:02:03 04:05:06").item()).ok());
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
  // Independently of the layer's own check: every entry but the edited one and the IFD offsets,
  // and, where the edit had to make an IFD, the entries Exif wants of it.
  const auto entries = support::ExifOf(source);
  const auto had = [&](const char* group) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const auto& e) { return e.key.starts_with(group); });
  };
  // Decided from the source alone. One that carries just a Make has an IFD0 but no Exif IFD, so
  // only the second flag is set; one without Exif sets both.
  const bool newIfd0 = !had("Exif.Image."), newExifIfd = !had("Exif.Photo.");
  const auto comparable = [&](const QByteArray& bytes) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& entry : support::ExifOf(bytes)) {
      const std::string& key = entry.key;
      // Forgives these entries only where the save had to create the IFD. In a source that already
      // had one, an added XResolution shows up as a difference.
      const bool madeWithIfd0 =
          newIfd0 && (key == "Exif.Image.XResolution" || key == "Exif.Image.YResolution" ||
                      key == "Exif.Image.ResolutionUnit" || key == "Exif.Image.YCbCrPositioning");
      const bool madeWithExifIfd =
          newExifIfd &&
          (key == "Exif.Photo.ExifVersion" || key == "Exif.Photo.ComponentsConfiguration" ||
           key == "Exif.Photo.FlashpixVersion" || key == "Exif.Photo.ColorSpace" ||
           key == "Exif.Photo.PixelXDimension" || key == "Exif.Photo.PixelYDimension");
      // DateTimeOriginal is the edit itself. ExifTag and GPSTag hold offsets of other IFDs, which
      // may move when the block is laid out anew, without any loss of content.
      if (key != "Exif.Photo.DateTimeOriginal" && key != "Exif.Image.ExifTag" &&
          key != "Exif.Image.GPSTag" && !madeWithIfd0 && !madeWithExifIfd) {
        kept.emplace_back(key, entry.text);
      }
    }
    // The order in which entries are listed does not matter here; sorting leaves only keys, texts
    // and repeats to compare.
    std::sort(kept.begin(), kept.end());
    return kept;
  };
  EXPECT_EQ(comparable(saved), comparable(source));
}

TEST_P(AJpegSource, keepsItsMakerNoteWhenMakeChanges) {
  const QByteArray source = GetParam().make();
  auto picture = support::Open(source);
  ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(271, "Someone Else").item()).ok());
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
  const auto entries = support::ExifOf(source);
  // Looks for decoded maker note entries, whose group name Exiv2 knows as a maker's. Sources
  // without a note skip the next check but still have their scan compared.
  const bool hadNote = std::any_of(entries.begin(), entries.end(), [](const auto& e) {
    return Exiv2::ExifTags::isMakerGroup(Exiv2::ExifKey(e.key).groupName());
  });
  if (hadNote) {
    // Exiv2 picks the decoder for a maker note by the Make, so after this edit the decoded groups
    // can be gone. The raw entry is what shows that the note survived.
    EXPECT_TRUE(support::ExifEntryOf(saved, "Exif.Photo.MakerNote"));
  }
  EXPECT_EQ(support::ScanData(saved), support::ScanData(source));
}

// FF DA starts the scan and FF DB a quantisation table, so the inserted bytes land at two
// different places in the head. Rows with a NUL in their bytes pass an explicit length. The names
// become part of the test names and must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    All, AJpegSource,
    ::testing::Values(
        Source{"Generated", CameraLike},
        Source{"GeneratedBigEndian",
               [] {
                 return support::WithExif(support::Encode(support::Pattern(47, 33), "jpeg"),
                                          {{"Exif.Image.Make", 2, "Maker"}}, true);
               }},
        Source{"WithoutExif", [] { return support::Encode(support::Pattern(47, 33), "jpeg"); }},
        Source{"TrailingDataAfterEnd",
               [] { return CameraLike() + QByteArray("TRAILER\0\1\2", 10); }},
        Source{"Progressive", Progressive},
        Source{"FillBytesBeforeTheScan",
               [] { return InsertedBefore(CameraLike(), "\xff\xda", "\xff\xff\xff"); }},
        Source{"FillBytesBetweenSegments",
               [] { return InsertedBefore(CameraLike(), "\xff\xdb", "\xff\xff"); }},
        Source{"StrayBytesBeforeTheScan",
               [] { return InsertedBefore(CameraLike(), "\xff\xda", QByteArray("\0stray", 6)); }},
        Source{"Canon40D", [] { return support::ReadFile(support::Sample("Canon_40D.jpg")); }},
        Source{"NikonD70", [] { return support::ReadFile(support::Sample("Nikon_D70.jpg")); }},
        Source{"FujifilmE500",
               [] { return support::ReadFile(support::Sample("Fujifilm_FinePix_E500.jpg")); }},
        Source{"PentaxK10D", [] { return support::ReadFile(support::Sample("Pentax_K10D.jpg")); }}),
    [](const auto& info) { return std::string(info.param.name); });

// No item is set between opening and saving, so not even the Exif block may be written anew.
TEST(AnUnchangedJpeg, savesAsItsOwnBytes) {
  const QByteArray source = CameraLike();
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*support::Open(source), saved).ok());
  EXPECT_EQ(saved, source);
}

TEST(AJpegSave, keepsTheOtherSegments) {
  QImage image = support::Pattern(47, 33);
  image.setColorSpace(QColorSpace::SRgb);  // an ICC profile in APP2
  // Qt's JPEG writer stores a text as a comment segment in the form key, colon, value, which is
  // the string expected at the end.
  image.setText("Description", "kept comment");
  const QByteArray xmp =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
      "dc:format='image/jpeg'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  const QByteArray source = WithXmpPacket(support::Encode(image, "jpeg"), xmp);
  auto picture = support::Open(source);
  ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(271, "Maker").item()).ok());
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;

  // Reads comment, XMP packet and ICC profile size with Exiv2, in the same way for source and
  // result. The profile is compared by size only.
  const auto segments = [](const QByteArray& bytes) {
    Exiv2::Image::AutoPtr exiv2 = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte*>(bytes.constData()), static_cast<long>(bytes.size()));
    exiv2->readMetadata();
    return std::tuple(exiv2->comment(), exiv2->xmpPacket(), exiv2->iccProfile()->size_);
  };
  const auto [comment, packet, iccSize] = segments(saved);
  EXPECT_EQ(std::tuple(comment, packet, iccSize), segments(source));
  // Equality alone would also hold if both files lacked the profile or the packet; these lines
  // prove the source really carried them.
  EXPECT_GT(iccSize, 0);
  EXPECT_NE(packet.find("image/jpeg"), std::string::npos);
  EXPECT_EQ(comment, "Description: kept comment");
}

// The JPEG's XMP packet as its segment holds it, or empty.
QByteArray XmpPacketOf(const QByteArray& jpeg) {
  for (const QByteArray& segment : HeadSegments(jpeg)) {
    if (IsXmpSegment(segment)) {
      // Marker and length take 4 bytes, the signature 28 and its NUL 1, so the packet starts at
      // byte 33 of the segment.
      return segment.mid(4 + 29);  // the signature and its NUL
    }
  }
  return {};
}

// A copy in XMP is edited in the packet's text: what Exiv2 would drop on a re-serialisation (an
// empty language alternative, the packet's layout) stays, and the padding takes up the growth.
TEST(AJpegSave, editsAnXmpCopyInThePacketsOwnText) {
  const QByteArray packet =
      "<?xpacket begin='\xef\xbb\xbf' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
      " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
      "  <rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\n"
      "    xmlns:dc='http://purl.org/dc/elements/1.1/' tiff:Model='Model'>\n"
      "   <dc:title><rdf:Alt/></dc:title>\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n" +
      QByteArray(400, ' ') + "\n<?xpacket end='w'?>";
  const QByteArray source = WithXmpPacket(CameraLike(), packet);
  // Checks the starting point: if Exiv2 had reformatted the packet on the way in, the comparisons
  // below would say nothing about the save.
  ASSERT_EQ(XmpPacketOf(source), packet);
  auto picture = support::Open(source);
  ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(272, "A much longer model").item()).ok());
  QByteArray saved;
  ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
  const QByteArray written = XmpPacketOf(saved);
  // The new value has 19 characters and the old one 5, so the text grows by 14 and the whitespace
  // before the end marker has to shrink by 14 for the size to stay.
  EXPECT_EQ(written.size(), packet.size());
  QByteArray expected = packet;
  expected.replace("tiff:Model='Model'", "tiff:Model='A much longer model'");
  // simplified() turns each run of whitespace into one space, so the shorter padding does not
  // count while any other change to the text does.
  EXPECT_EQ(written.simplified(), expected.simplified());
  EXPECT_TRUE(written.contains("<dc:title><rdf:Alt/></dc:title>"));
}

// An IFD the save has to make carries what Exif requires of it, from the picture's own values
// where it has them; an IFD that was there gets nothing it did not have.
TEST(ANewExifIfd, carriesWhatExifRequires) {
  QImage image = support::Pattern(47, 33);
  image.setDotsPerMeterX(11811);  // 300 dpi, which the JFIF header carries
  image.setDotsPerMeterY(11811);
  const struct {
    const char* name;
    QByteArray source;
    bool newIfd0;
  } rows[] = {
      {"a PNG", support::Encode(image, "png"), true},
      {"a JPEG without Exif", support::Encode(image, "jpeg"), true},
      {"a JPEG with only an orientation",
       support::WithExif(support::Encode(image, "jpeg"), {{"Exif.Image.Orientation", 3, "1"}}),
       false},
  };
  // No row has an Exif IFD, and DateTimeOriginal belongs in one, so each save has to create it.
  // Only the first two lack an IFD0 as well.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto picture = support::Open(row.source);
    ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(36867, "2021:02:03 04:05:06").item()).ok());
    QByteArray saved;
    ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
    const auto text = [&](const char* key) {
      const auto entry = support::ExifEntryOf(saved, key);
      return entry ? entry->text : std::string("(none)");
    };
    // Exiv2 prints a value of undefined type as decimal byte values, so the version appears as the
    // ASCII codes of its digits.
    EXPECT_EQ(text("Exif.Photo.ExifVersion"), "48 50 51 50");  // "0232"
    // The codes stand for Y, Cb, Cr and an unused fourth component.
    EXPECT_EQ(text("Exif.Photo.ComponentsConfiguration"), "1 2 3 0");
    EXPECT_EQ(text("Exif.Photo.FlashpixVersion"), "48 49 48 48");  // "0100"
    EXPECT_EQ(text("Exif.Photo.ColorSpace"), "1");
    EXPECT_EQ(text("Exif.Photo.PixelXDimension"), "47");
    EXPECT_EQ(text("Exif.Photo.PixelYDimension"), "33");
    // 11811 dots per metre times 0.0254 is 299.9994, which rounds to 300 per inch; unit 2 below
    // means inches. The row that had an IFD0 must not gain any of these entries.
    EXPECT_EQ(text("Exif.Image.XResolution"), row.newIfd0 ? "300/1" : "(none)");
    EXPECT_EQ(text("Exif.Image.ResolutionUnit"), row.newIfd0 ? "2" : "(none)");
    EXPECT_EQ(text("Exif.Image.YCbCrPositioning"), row.newIfd0 ? "1" : "(none)");
    // The row with only an orientation is left out, because its IFD0 stays without the resolution
    // entries, as just checked.
    if (row.newIfd0 && support::HaveExifTool()) {
      QTemporaryDir dir;
      const QString path = dir.filePath("saved.jpg");
      support::WriteFile(path, saved);
      QProcess exiftool;
      exiftool.start("exiftool", {"-validate", "-warning", "-a", "-s3", path});
      ASSERT_TRUE(exiftool.waitForFinished(30000));
      // With -s3 only values are printed, so any warning would add a line and the output would no
      // longer be a bare OK.
      EXPECT_EQ(QString::fromUtf8(exiftool.readAllStandardOutput()).trimmed(), "OK");
    }
  }
}

TEST(AnExifThatNoLongerFits, failsTheSaveInsteadOfLosingItems) {
  auto picture = support::Open(CameraLike());
  // 70 000 bytes: more than a JPEG's 64 KB Exif segment holds.
  const OwnedPropertyItem big(0x9286, PropertyTagTypeUndefined,
                              std::vector<std::uint8_t>(70000, 'x'));
  ASSERT_TRUE(picture->SetPropertyItem(big.item()).ok());
  support::MemoryStream out;
  const imaging::Status status = picture->Save(out, support::JpegEncoder());
  // Either code will do: the test fixes that the save fails with an explanation and writes
  // nothing, not which step notices the size.
  EXPECT_TRUE(status.code == StatusCode::VerifyFailed || status.code == StatusCode::EncodeFailed)
      << static_cast<int>(status.code) << " " << status.detail;
  EXPECT_FALSE(status.detail.empty());
  EXPECT_EQ(out.Size(), 0u);
}

TEST(ANonJpegSource, isEncodedOnceWithItsItemsAndFlattenedOntoWhite) {
  QImage image(47, 33, QImage::Format_ARGB32);
  // Transparent pixels here are black with zero alpha, so merely dropping the alpha channel would
  // turn the left part black, not white.
  image.fill(Qt::transparent);
  for (int y = 0; y < 33; ++y) {
    for (int x = 24; x < 47; ++x) {
      image.setPixelColor(x, y, QColor(0, 0, 200));
    }
  }
  {
    auto picture = support::Open(support::Encode(image, "png"));
    ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(271, "Maker").item()).ok());
    QByteArray saved;
    ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
    const QImage back = QImage::fromData(saved, "jpeg");
    ASSERT_EQ(back.size(), QSize(47, 33));
    // Columns 0 to 23 are transparent and 24 to 46 blue. Samples at 5 and 40 lie outside the
    // 16-pixel block that holds the edge, and the limits leave room for JPEG loss.
    EXPECT_GT(qGray(back.pixel(5, 16)), 245) << "transparent area not white";
    EXPECT_GT(qBlue(back.pixel(40, 16)), 170);
    EXPECT_EQ(ItemOf(*support::Open(saved), 271)->bytes(), AsciiItem(271, "Maker").bytes());
  }
}

// `png` with its first IDAT's compressed data replaced by bytes that do not inflate.
QByteArray WithGarbledIdat(QByteArray png) {
  const qsizetype type = png.indexOf("IDAT");
  // The mask undoes sign extension where char is signed: 0x90 would otherwise become 0xffffff90
  // and spoil the upper bytes of the length.
  const auto byte = [&](qsizetype at) { return static_cast<std::uint32_t>(png.at(at) & 0xff); };
  // A PNG chunk is length, type, data, CRC, with the big-endian length in the four bytes before
  // the type.
  const qsizetype length =
      byte(type - 4) << 24 | byte(type - 3) << 16 | byte(type - 2) << 8 | byte(type - 1);
  // The zlib header stays; what follows is no deflate stream.
  for (qsizetype i = type + 6; i < type + 4 + length; ++i) {
    // The low three bits of FF announce a final block of the reserved type 3, which an inflater
    // has to reject at once.
    png[i] = static_cast<char>(0xff);
  }
  QByteArray crc;
  // The CRC covers type and data. Renewing it lets the chunk pass its checksum, so the failure
  // comes from the pixel data itself.
  support::AppendBigEndian(crc, support::Crc32(png.mid(type, 4 + length)));
  return png.replace(type + 4 + length, 4, crc);
}

TEST(APngWhosePixelsDoNotDecode, failsItsSaveAsDamaged) {
  auto picture = support::Open(WithGarbledIdat(support::Encode(support::Pattern(47, 33), "png")));
  // Opening must succeed, since the header is intact; the damage is reported once the save needs
  // the pixels.
  ASSERT_TRUE(picture->GetLastStatus().ok()) << picture->GetLastStatus().detail;
  support::MemoryStream out;
  const imaging::Status saved = picture->Save(out, support::JpegEncoder());
  EXPECT_EQ(saved.code, StatusCode::Damaged) << saved.detail;
  EXPECT_FALSE(saved.detail.empty());
  EXPECT_EQ(out.Size(), 0u);
}

// The index is the position in ImageEncoders(), or -1 where no encoder may match.
struct LookupCase {
  const char16_t* mime;
  int index;
};

class AnEncoderLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AnEncoderLookup, matchesTheMimeTypeExactly) {
  CLSID clsid;
  // A recognisable filling shows whether a failed lookup writes to its output argument, which it
  // must leave alone.
  clsid.bytes.fill(0xab);
  const CLSID untouched = clsid;
  EXPECT_EQ(FindEncoderByMimeType(GetParam().mime, clsid), GetParam().index);
  if (GetParam().index < 0) {
    EXPECT_EQ(clsid, untouched);
  } else {
    EXPECT_EQ(clsid, ImageEncoders()[static_cast<std::size_t>(GetParam().index)].Clsid);
  }
}

// Rows are named by number because a MIME type contains characters a test name may not have.
INSTANTIATE_TEST_SUITE_P(All, AnEncoderLookup,
                         ::testing::Values(LookupCase{u"image/jpeg", 0},
                                           LookupCase{u"image/JPEG", -1},
                                           LookupCase{u"Image/jpeg", -1},
                                           LookupCase{u"image/jpeg ", -1},
                                           LookupCase{u"image/jpg", -1}, LookupCase{u"", -1}),
                         [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(ASave, withAnUnknownEncoderWritesNothing) {
  auto picture = support::Open(CameraLike());
  CLSID other;
  // Matches no encoder in the list. The picture itself is good, so the status can only come from
  // the lookup.
  other.bytes.fill(7);
  support::MemoryStream out;
  EXPECT_EQ(picture->Save(out, other).code, StatusCode::EncoderNotFound);
  EXPECT_EQ(out.Size(), 0u);
}

TEST(ASave, toAStreamWritesAtItsPosition) {
  support::MemoryStream out(QByteArray("head"));
  // The save has to start at the stream's current position and keep the four bytes before it. The
  // picture is unedited, so its own bytes are expected after them.
  out.Seek(4);
  const QByteArray source = CameraLike();
  ASSERT_TRUE(support::Open(source)->Save(out, support::JpegEncoder()).ok());
  EXPECT_EQ(out.bytes(), QByteArray("head") + source);
}

// A caller's stream that throws, as the window's memory stream does when it cannot grow.
enum class Throws { OnRead, OnWrite };

// Raises before handing over to MemoryStream, so the failing call moves no data. The direction not
// chosen works as usual, and a function does the raising because the rows throw different
// exception types.
class AThrowingStream : public support::MemoryStream {
 public:
  AThrowingStream(QByteArray bytes, Throws when, std::function<void()> raise)
      : MemoryStream(std::move(bytes)), when_(when), raise_(std::move(raise)) {}
  std::size_t Read(void* destination, std::size_t count) override {
    if (when_ == Throws::OnRead) {
      raise_();
    }
    return MemoryStream::Read(destination, count);
  }
  void Write(const void* source, std::size_t count) override {
    if (when_ == Throws::OnWrite) {
      raise_();
    }
    MemoryStream::Write(source, count);
  }

 private:
  Throws when_;
  std::function<void()> raise_;
};

struct ThrowCase {
  const char* name;
  Throws when;
  std::function<void()> raise;
  StatusCode code;
};

// Found by GoogleTest through the argument's namespace; without it a failing row would be printed
// as raw bytes.
void PrintTo(const ThrowCase& row, std::ostream* out) {
  *out << row.name;
}

class AStreamThatThrows : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(AStreamThatThrows, endsTheOperationWithAStatus) {
  const ThrowCase& row = GetParam();
  imaging::Status status;
  if (row.when == Throws::OnRead) {
    // The stream holds a good JPEG, so an error can come only from the throw. The constructor has
    // to catch it and leave a picture of width 0 with the reason in its status.
    AThrowingStream in(CameraLike(), row.when, row.raise);
    ASSERT_NO_THROW({
      TGPBitmap picture(in);
      status = picture.GetLastStatus();
      EXPECT_EQ(picture.GetWidth(), 0u);
    });
  } else {
    // Opened from ordinary bytes first, so that only the save meets the throwing stream. The
    // returned status and the one the picture keeps must agree.
    auto picture = support::Open(CameraLike());
    AThrowingStream out(QByteArray(), row.when, row.raise);
    ASSERT_NO_THROW(status = picture->Save(out, support::JpegEncoder()));
    EXPECT_EQ(picture->GetLastStatus().code, status.code);
  }
  EXPECT_EQ(status.code, row.code) << status.detail;
  EXPECT_FALSE(status.detail.empty());
}

// Both memory errors, bad_alloc and length_error, count as TooLarge; any other exception becomes
// ReadFailed or WriteFailed according to the direction.
INSTANTIATE_TEST_SUITE_P(
    All, AStreamThatThrows,
    ::testing::Values(
        ThrowCase{"WriteOutOfMemory", Throws::OnWrite, [] { throw std::bad_alloc(); },
                  StatusCode::TooLarge},
        ThrowCase{"WriteTooLong", Throws::OnWrite,
                  [] { throw std::length_error("memory stream too large"); }, StatusCode::TooLarge},
        ThrowCase{"WriteOtherError", Throws::OnWrite,
                  [] { throw std::runtime_error("device gone"); }, StatusCode::WriteFailed},
        ThrowCase{"ReadOutOfMemory", Throws::OnRead, [] { throw std::bad_alloc(); },
                  StatusCode::TooLarge},
        ThrowCase{"ReadOtherError", Throws::OnRead, [] { throw std::runtime_error("device gone"); },
                  StatusCode::ReadFailed}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#pragma GCC diagnostic pop
