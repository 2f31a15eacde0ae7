// SPDX-License-Identifier: GPL-2.0-or-later
// --remove-location and --list-location through the real program on copies of the camera samples
// and of a photo with XMP GPS properties, read back with exiftool: only the location goes, every
// other tag reads as before (orientation, dates, maker notes, typed place names), nothing moves,
// and a file whose XMP was left unread is refused rather than said to be clean.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <map>

#include "batch/batch_options.h"
#include "batch_fixtures.h"
#include "exiftool.h"
#include "exiftool_tags.h"
#include "files.h"
#include "programs.h"

namespace {

using support::ExifToolByGroup;
using support::IsFileTime;
using support::ReadFile;
using support::RunBatch;

// Exif GPS beside XMP GPS of both Exif schemas, and place names a person typed.
constexpr char kPlacedXmp[] = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:exifEX="http://cipa.jp/exif/1.0/"
    xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    exif:GPSLatitude="43,28.044N"
    exif:GPSLongitude="11,53.1E"
    exif:DateTimeOriginal="2008-10-22T16:28:39"
    exifEX:GPSHPositioningError="5/1"
    photoshop:City="Siena">
   <exif:GPSAltitude>120/1</exif:GPSAltitude>
   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">kept</rdf:li></rdf:Alt></dc:title>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

// What exiftool reads as the photo's location: the GPS IFD, the XMP GPS properties, and what it
// works out from them.
bool IsLocation(const QString& key) {
  // The part before the first colon is the group and all the rest is the name. XMP-photoshop:City
  // therefore does not count, as its group is not listed, and neither does
  // XMP-exif:DateTimeOriginal, as its name does not start with GPS.
  const QString group = key.section(':', 0, 0);
  const QString name = key.section(':', 1);
  return group == "GPS" ||
         ((group == "XMP-exif" || group == "XMP-exifEX" || group == "Composite") &&
          name.startsWith("GPS"));
}

// Lays five photos in a new folder for each test: four samples as they are, and placed.jpg, a
// second copy of the Nikon one with the XMP packet above and IPTC place names added. The totals
// that the tests expect over the folder, three with a location and two without, rest on this set.
class ALocation : public testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once and the test body is not run, so nothing below needs to ask
    // for exiftool again.
    if (!support::HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
    for (const char* sample : {"Nikon_COOLPIX_P6000_GPS.jpg", "Canon_40D.jpg",
                               "Fujifilm_FinePix_E500.jpg", "Pentax_K10D.jpg"}) {
      support::CopySample(sample, Photo(sample));
    }
    support::CopySample("Nikon_COOLPIX_P6000_GPS.jpg", Photo("placed.jpg"));
    const QString packet = QDir(scratch_.path()).filePath("placed.xmp");
    support::WriteFile(packet, kPlacedXmp);
    // With <= exiftool takes the value from a file, so the packet goes in whole, and the IPTC
    // names are added in the same call.
    ASSERT_TRUE(support::ExifToolWrite(
        Photo("placed.jpg"), {"-xmp<=" + packet, "-IPTC:City=Siena", "-IPTC:Sub-location=Duomo"}));
    // Left in place, it would be a sidecar beside placed.jpg for the runs over the folder, and one
    // more entry in Contents().
    QFile::remove(packet);
  }

  QString Photo(const QString& name) const { return QDir(scratch_.path()).filePath(name); }
  QString Folder() const { return scratch_.path(); }

  // Maps each file name in the folder to its bytes. Since hidden files are included, comparing two
  // results also shows a file that a run left behind or took away, not just changed content.
  std::map<QString, QByteArray> Contents() const {
    std::map<QString, QByteArray> contents;
    for (const QString& name : QDir(scratch_.path()).entryList(QDir::Files | QDir::Hidden)) {
      contents[name] = ReadFile(Photo(name));
    }
    return contents;
  }

  QTemporaryDir scratch_;
};

TEST_F(ALocation, isAllThatARemovalTakesOut) {
  const std::map<QString, QByteArray> before = Contents();
  std::map<QString, QJsonObject> read;
  // Everything is read ahead of the run, because the photos are rewritten in place and the old
  // values could not be had afterwards.
  for (const auto& [name, bytes] : before) {
    read[name] = ExifToolByGroup(Photo(name));
  }
  const support::Outcome run = RunBatch({"--remove-location", Folder()});
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  // Changed are the Nikon sample, placed.jpg and the Canon sample; the Fujifilm and Pentax samples
  // have nothing to take out.
  EXPECT_TRUE(run.out.contains("Changed: 3, unchanged: 2, skipped: 0, failed: 0")) << run.Said();

  const struct {
    const char* name;
    bool located;
    std::vector<const char*> kept;  // tags that must read as before, besides all the others
  } rows[] = {
      {"Nikon_COOLPIX_P6000_GPS.jpg",
       true,
       {"IFD0:Orientation", "ExifIFD:DateTimeOriginal", "Nikon:Quality", "IFD1:ThumbnailLength"}},
      {"placed.jpg",
       true,
       {"XMP-photoshop:City", "IPTC:City", "IPTC:Sub-location", "XMP-dc:Title"}},
      // A GPS IFD of only its version: no place, but a GPS tag all the same.
      {"Canon_40D.jpg", true, {"IFD0:Orientation", "IFD1:ThumbnailLength"}},
      {"Fujifilm_FinePix_E500.jpg", false, {}},
      {"Pentax_K10D.jpg", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QJsonObject& old = read.at(row.name);
    const QJsonObject now = ExifToolByGroup(Photo(row.name));
    // Counts the location keys that the photo had before. Checked against `located` after the
    // loops, it shows that a located sample really had something to lose and that the others had
    // nothing.
    int gone = 0;
    for (auto it = old.begin(); it != old.end(); ++it) {
      if (IsLocation(it.key())) {
        EXPECT_FALSE(now.contains(it.key())) << it.key().toStdString();
        // The composite GPS values count here too: they have to vanish with the tags they are
        // worked out from.
        ++gone;
      } else if (!IsFileTime(it.key())) {
        // File times are passed over, since writing the file changes them.
        EXPECT_EQ(now.value(it.key()), it.value()) << it.key().toStdString();
      }
    }
    // The loop above walks the old keys and cannot see a new one, so this one goes the other way.
    for (auto it = now.begin(); it != now.end(); ++it) {
      EXPECT_TRUE(old.contains(it.key())) << it.key().toStdString() << " appeared";
    }
    EXPECT_EQ(gone > 0, row.located);
    // The loops would also pass if a sample never had one of these tags. A key that is present now
    // was present before, by the check just above, and had the same value, by the first loop.
    for (const char* key : row.kept) {
      EXPECT_TRUE(now.contains(key)) << key;
    }
    const QByteArray after = ReadFile(Photo(row.name));
    // A photo without a location must keep its bytes exactly, not merely read the same; one with a
    // location must differ.
    EXPECT_EQ(after == before.at(row.name), !row.located);
    // The compressed image has to be the same byte for byte, so it was not encoded again.
    EXPECT_EQ(support::CompressedData(after), support::CompressedData(before.at(row.name)));
    EXPECT_TRUE(run.out.contains((row.located ? "changed: " : "unchanged: ") + Photo(row.name)));
  }
  // Taken out in place: the Exif block keeps its size, so nothing behind it moved.
  EXPECT_EQ(ReadFile(Photo("Nikon_COOLPIX_P6000_GPS.jpg")).size(),
            before.at("Nikon_COOLPIX_P6000_GPS.jpg").size());
}

TEST_F(ALocation, isListedWithWhereItLiesAndNothingChanges) {
  const std::map<QString, QByteArray> before = Contents();
  // This row differs from the English one in its language setting alone. The words and the
  // punctuation of the listing follow it, while the file paths and tag names stay as they are.
  QProcessEnvironment japanese;
  japanese.insert("LANG", "ja_JP.UTF-8");
  const struct {
    const char* name;
    QProcessEnvironment environment;
    // Pieces that the output must contain, in no fixed order. The entry for placed.jpg is given by
    // its beginning and its end. A piece that ends in a line break also shows that nothing more
    // was listed on that line.
    std::vector<QString> lines;
  } rows[] = {
      {"in English",
       {},
       {"location: " + Photo("Nikon_COOLPIX_P6000_GPS.jpg") +
            " (in GPS IFD): GPSLatitudeRef, GPSLatitude, GPSLongitudeRef, GPSLongitude, "
            "GPSAltitudeRef, "
            "GPSTimeStamp, GPSSatellites, GPSImgDirectionRef, GPSMapDatum, GPSDateStamp\n",
        "location: " + Photo("placed.jpg") +
            " (in GPS IFD, XMP (exif), XMP (exifEX)): GPSLatitudeRef, ",
        ", GPSDateStamp, Xmp.exif.GPSLatitude, Xmp.exif.GPSLongitude, Xmp.exif.GPSAltitude, "
        "Xmp.exifEX.GPSHPositioningError\n",
        "location: " + Photo("Canon_40D.jpg") + " (in GPS IFD): GPSVersionID\n",
        "no location: " + Photo("Fujifilm_FinePix_E500.jpg") + "\n",
        "With a location: 3, without: 2, skipped: 0, failed: 0\n"}},
      {"in Japanese",
       japanese,
       {"位置情報あり: " + Photo("Canon_40D.jpg") + "（GPS IFD）: GPSVersionID\n",
        "位置情報なし: " + Photo("Pentax_K10D.jpg") + "\n",
        "位置情報あり: 3、なし: 2、スキップ: 0、失敗: 0\n"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const support::Outcome run = RunBatch({"--list-location", Folder()}, row.environment);
    EXPECT_EQ(run.exitCode, 0);
    for (const QString& line : row.lines) {
      EXPECT_TRUE(run.out.contains(line)) << line.toStdString() << "\n" << run.Said();
    }
    // Compared after each run, with the whole folder and not just the photos named in the lines.
    EXPECT_EQ(Contents(), before);
  }
}

TEST_F(ALocation, goesWithTheOtherChangesInOneSave) {
  const QJsonObject old = ExifToolByGroup(Photo("placed.jpg"));
  const std::map<QString, QByteArray> before = Contents();
  // With -n the program tells what it would change and writes nothing, which the comparison with
  // `before` below confirms.
  const support::Outcome dryRun = RunBatch(
      {"-n", "--remove-location", "--shift", "1 02:00", "--make", "Maker", Photo("placed.jpg")});
  ASSERT_EQ(dryRun.exitCode, 0) << dryRun.Said();
  // The lines for Make and the date must follow the file's own line directly, in this order. One
  // day and two hours take 2008:10:22 16:28:39 to 2008:10:23 18:28:39.
  EXPECT_TRUE(dryRun.out.contains("would change: " + Photo("placed.jpg") +
                                  "\n"
                                  "  Make: \"NIKON\" → \"Maker\"\n"
                                  "  DateTimeOriginal: \"2008:10:22 16:28:39\" → \"2008:10:23 "
                                  "18:28:39\"\n"))
      << dryRun.Said();
  // These are looked for one by one, wherever they stand. They show that Exif and XMP are both
  // covered and that an XMP date keeps its own notation, with dashes and a T.
  for (const char* line : {"  GPSLatitude: \"43/1 28/1 281400000/100000000\" → (removed)\n",
                           "  Xmp.exif.GPSLatitude: \"43,28.044N\" → (removed)\n",
                           "  Xmp.exif.DateTimeOriginal: \"2008-10-22T16:28:39\" → "
                           "\"2008-10-23T18:28:39\"\n"}) {
    EXPECT_TRUE(dryRun.out.contains(QString::fromUtf8(line))) << line << dryRun.Said();
  }
  EXPECT_EQ(Contents(), before);

  // The same changes as in the dry run, now written. All of them have to arrive in a single save
  // of the file.
  const support::Outcome run =
      RunBatch({"--remove-location", "--shift", "1 02:00", "--make", "Maker", Photo("placed.jpg")});
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  const QJsonObject now = ExifToolByGroup(Photo("placed.jpg"));
  // The shift moves every date listed here by the same 26 hours: ModifyDate was 2008:11:01
  // 21:15:07 before. The XMP date is written with dashes and a T, but exiftool prints it in the
  // Exif form.
  const std::map<QString, QString> changed = {
      {"IFD0:Make", "Maker"},
      {"ExifIFD:DateTimeOriginal", "2008:10:23 18:28:39"},
      {"ExifIFD:CreateDate", "2008:10:23 18:28:39"},
      {"IFD0:ModifyDate", "2008:11:02 23:15:07"},
      {"XMP-exif:DateTimeOriginal", "2008:10:23 18:28:39"},
  };
  for (auto it = old.begin(); it != old.end(); ++it) {
    if (IsLocation(it.key())) {
      EXPECT_FALSE(now.contains(it.key())) << it.key().toStdString();
    } else if (changed.contains(it.key())) {
      EXPECT_EQ(now.value(it.key()).toString(), changed.at(it.key())) << it.key().toStdString();
    } else if (!IsFileTime(it.key()) && !support::InGroups(it.key(), support::kCompositeTags)) {
      EXPECT_EQ(now.value(it.key()), it.value()) << it.key().toStdString();
    }
  }
  // The city is a place name that a person typed, not a GPS tag, so it has to outlive the removal.
  EXPECT_EQ(now["XMP-photoshop:City"].toString(), "Siena");
}

// XMP beyond the limits is kept unread; it may hold a location, so the file is not called clean.
TEST_F(ALocation, isNotToldOfAFileWhoseXmpWasLeftUnread) {
  // More properties outside arrays than the XMP limits let Exiv2 parse, in one segment.
  QString attributes;
  // Writes the attributes t:p0 to t:p5049, each with an empty value. Together they take 54,440
  // bytes, which leaves the packet under the 64 KB that one JPEG segment can hold.
  for (int i = 0; i < 5050; ++i) {
    attributes += QStringLiteral(" t:p%1=\"\"").arg(i);
  }
  const QString packet = QDir(scratch_.path()).filePath("large.xmp");
  // The latitude stands ahead of the filler in the same description, so it is an ordinary property
  // that exiftool can read.
  support::WriteFile(packet, (QStringLiteral(R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:t="urn:t/" xmlns:exif="http://ns.adobe.com/exif/1.0/"
 exif:GPSLatitude="43,28.044N")") +
                              attributes + "/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>")
                                 .toUtf8());
  // The other tests show this sample to have no location, so the one in the packet is the only one
  // it can be refused for.
  const QString photo = Photo("Fujifilm_FinePix_E500.jpg");
  ASSERT_TRUE(support::ExifToolWrite(photo, {"-xmp<=" + packet}));
  QFile::remove(packet);
  // Makes sure that there is a location to miss; without it, a refusal would prove nothing.
  ASSERT_TRUE(ExifToolByGroup(photo).contains("XMP-exif:GPSLatitude"));
  const QByteArray before = ReadFile(photo);
  // %1 stands for the photo's path. The lines end at the colon before the reason, whose wording is
  // not checked here.
  const struct {
    QStringList arguments;
    const char* line;
  } rows[] = {
      {{"--list-location", photo}, "failed: %1: its location cannot be told: "},
      {{"--remove-location", photo}, "failed: %1: its location cannot be removed: "},
      {{"-n", "--remove-location", "--make", "X", photo},
       "failed: %1: its location cannot be removed: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments.join(' ').toStdString());
    const support::Outcome run = RunBatch(row.arguments);
    // The dry run has to fail just as the real one does, and asking for a new maker beside the
    // removal does not save it: the file is refused as a whole.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains(QString::fromUtf8(row.line).arg(photo))) << run.Said();
    EXPECT_EQ(ReadFile(photo), before);
  }
}

// Needs no fixture, as the command lines are parsed and never run.
TEST(ALocationCommandLine, takesTheRemovalWithAnyChangeAndTheListingAlone) {
  const struct {
    // What follows the program's name. The removal goes with a shift, a maker, an offset and
    // --remove; the listing is accepted here with -r and -n, which change no tag.
    std::vector<std::string> arguments;
    // Compared with the start of the message, so an entry may leave out the rest, as "nothing to
    // change: " does.
    const char* error;  // none for a command line that runs
    // This flag and the next are looked at only in rows without an error; elsewhere their values
    // have no effect.
    bool removeLocation;
    bool listLocation;
  } rows[] = {
      {{"--remove-location", "a.jpg"}, nullptr, true, false},
      {{"--remove-location", "--shift", "1:00", "--make", "X", "a.jpg"}, nullptr, true, false},
      {{"--remove", "--remove-location", "--offset", "+09:00", "a.jpg"}, nullptr, true, false},
      {{"--list-location", "-r", "-n", "d"}, nullptr, false, true},
      {{"--list-location", "--remove-location", "a.jpg"},
       "--list-location changes nothing and cannot be combined with --remove-location",
       false,
       false},
      {{"--make", "X", "--list-location", "a.jpg"},
       "--list-location changes nothing and cannot be combined with --make",
       false,
       false},
      {{"--list-location", "--list-location", "a.jpg"},
       "--list-location is given twice",
       false,
       false},
      {{"--remove-location=yes", "a.jpg"}, "--remove-location takes no value", false, false},
      {{"--list-location"}, "no file or folder given", false, false},
      {{"a.jpg"}, "nothing to change: ", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const batch::ParsedCommandLine parsed = batch::ParseCommandLine(row.arguments, 2);
    if (row.error) {
      ASSERT_TRUE(std::holds_alternative<batch::UsageError>(parsed));
      EXPECT_TRUE(std::get<batch::UsageError>(parsed).message.startsWith(row.error))
          << std::get<batch::UsageError>(parsed).message.toStdString();
      // A refused command line yields no options, so the checks below do not apply to it.
      continue;
    }
    // The message after << is evaluated only when the check fails. That matters because std::get
    // throws if the variant does not hold the UsageError asked for.
    ASSERT_TRUE(std::holds_alternative<batch::BatchOptions>(parsed))
        << std::get<batch::UsageError>(parsed).message.toStdString();
    // Both flags are compared in each row that parses, so an option that set the other one as well
    // would show.
    EXPECT_EQ(std::get<batch::BatchOptions>(parsed).removeLocation, row.removeLocation);
    EXPECT_EQ(std::get<batch::BatchOptions>(parsed).listLocation, row.listLocation);
  }
}

}  // namespace
