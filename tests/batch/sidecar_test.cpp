// SPDX-License-Identifier: GPL-2.0-or-later
// XMP sidecars through the real program, read back with exiftool: NAME.xmp and NAME.EXT.xmp
// beside a JPEG, and beside a raw file the batch skips, get the edits the photo's own XMP copies
// get and nothing else; an XMP file with no photo, and the raw file, keep their bytes; the dry run
// tells the changes, --no-sidecars leaves them alone, and an undo puts their bytes back.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <map>
#include <string>
#include <vector>

#include "exiftool.h"
#include "exiftool_tags.h"
#include "files.h"
#include "programs.h"

namespace {

using support::ExifToolByGroup;
using support::ReadFile;
using support::Shown;

// Each copy the batch knows, in both forms a packet writes them (element and attribute), with a
// location beside a typed place name and a title, which must stay.
constexpr char kSidecar[] = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:tiff="http://ns.adobe.com/tiff/1.0/"
    xmp:CreateDate="2008-05-30T15:56:01+02:00"
    tiff:Make="Canon">
   <xmp:ModifyDate>2008-07-31T10:38:11</xmp:ModifyDate>
   <tiff:Model>Canon EOS 40D</tiff:Model>
  </rdf:Description>
  <rdf:Description rdf:about=""
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    exif:GPSLatitude="43,28.044N"
    photoshop:City="Siena">
   <exif:DateTimeOriginal>2008-05-30T15:56:01.50</exif:DateTimeOriginal>
   <exif:ExposureTime>1/160</exif:ExposureTime>
   <exif:GPSLongitude>11,53.1E</exif:GPSLongitude>
   <photoshop:DateCreated>2008-05-30</photoshop:DateCreated>
   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">kept</rdf:li></rdf:Alt></dc:title>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

// The sidecars the batch edits: both forms beside the JPEG, and one beside a raw file alone, its
// extension in capitals.
const char* const kSidecars[] = {"IMG_0001.xmp", "IMG_0001.JPG.xmp", "IMG_1361.XMP"};

// Every tag of the sidecar but the file system's and what exiftool works out.
QJsonObject Properties(const QString& path) {
  return support::Without(ExifToolByGroup(path), support::kSourceFileTag | support::kSystemTags |
                                                     support::kFileTags | support::kCompositeTags);
}

class ASidecar : public testing::Test {
 protected:
  void SetUp() override {
    if (!support::HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
    Lay();
  }

  // Fresh files, and no journal.
  void Lay() {
    ASSERT_TRUE(QDir(Path("card")).removeRecursively() && QDir(Path(".state")).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(Path("card")));
    support::CopySample("Canon_40D.jpg", Photo("IMG_0001.JPG"));
    support::CopySample("formats/IMG_1361.dng", Photo("IMG_1361.dng"));
    for (const char* name : kSidecars) {
      support::WriteFile(Photo(name), kSidecar);
    }
    support::WriteFile(Photo("IMG_0002.xmp"), kSidecar);  // no photo of its name
  }

  QString Path(const QString& name) const { return QDir(scratch_.path()).filePath(name); }
  QString Card() const { return Path("card"); }
  QString Photo(const QString& name) const { return QDir(Card()).filePath(name); }

  support::Outcome Run(QStringList arguments) const {
    QProcessEnvironment environment;
    environment.insert("XDG_STATE_HOME", Path(".state"));
    return support::RunBatch(arguments, environment);
  }

  std::map<QString, QByteArray> Contents() const {
    std::map<QString, QByteArray> contents;
    for (const QString& name : QDir(Card()).entryList(QDir::Files)) {
      contents[name] = ReadFile(Photo(name));
    }
    return contents;
  }

  QTemporaryDir scratch_;
};

struct EditRow {
  const char* name;
  QStringList options;
  bool namePhotos;   // the photos named, not their folder: the sidecars beside them come along
  const char* told;  // how the run's line of each sidecar begins
  // exiftool's reading of each sidecar after the run; an empty value: the tag is gone. Every tag
  // not listed reads as before.
  std::map<QString, QString> expected;
};

TEST_F(ASidecar, getsThePhotosEditsAndNothingElse) {
  const QString shifted = "2008:05:31 17:56:01+02:00";
  const EditRow rows[] = {
      {"shift",
       {"--shift", "1 02:00"},
       false,
       "changed",
       {{"XMP-xmp:CreateDate", shifted},
        {"XMP-xmp:ModifyDate", "2008:08:01 12:38:11"},
        {"XMP-exif:DateTimeOriginal", "2008:05:31 17:56:01.50"},
        {"XMP-photoshop:DateCreated", "2008:05:31"}}},
      {"shift, the photos named",
       {"--shift", "-2:00"},
       true,
       "changed",
       {{"XMP-xmp:CreateDate", "2008:05:30 13:56:01+02:00"},
        {"XMP-xmp:ModifyDate", "2008:07:31 08:38:11"},
        {"XMP-exif:DateTimeOriginal", "2008:05:30 13:56:01.50"}}},
      {"make and model",
       {"--make", "Nikon", "--model", "NIKON D70"},
       false,
       "changed",
       {{"XMP-tiff:Make", "Nikon"}, {"XMP-tiff:Model", "NIKON D70"}}},
      {"date and exposure",
       {"--date", "2010:01:02 03:04:05", "--exposure", "1/250"},
       false,
       "changed",
       {{"XMP-exif:DateTimeOriginal", "2010:01:02 03:04:05"},
        {"XMP-photoshop:DateCreated", "2010:01:02"},
        {"XMP-exif:ExposureTime", "1/250"}}},
      {"remove",
       {"--remove"},
       false,
       "changed",
       {{"XMP-tiff:Make", ""},
        {"XMP-tiff:Model", ""},
        {"XMP-exif:DateTimeOriginal", ""},
        {"XMP-photoshop:DateCreated", ""},
        {"XMP-exif:ExposureTime", ""}}},
      {"remove location",
       {"--remove-location"},
       false,
       "changed",
       {{"XMP-exif:GPSLatitude", ""}, {"XMP-exif:GPSLongitude", ""}}},
      {"no sidecars", {"--no-sidecars", "--shift", "1 02:00"}, false, "skipped", {}},
      {"dry run", {"-n", "--shift", "1 02:00"}, false, "would change", {}},
  };
  const QJsonObject before = Properties(Photo(kSidecars[0]));
  ASSERT_FALSE(before.isEmpty());
  for (const EditRow& row : rows) {
    SCOPED_TRACE(row.name);
    Lay();
    const std::map<QString, QByteArray> old = Contents();
    QStringList arguments = row.options;
    arguments << (row.namePhotos ? QStringList{Photo("IMG_0001.JPG"), Photo("IMG_1361.dng")}
                                 : QStringList{Card()});
    const support::Outcome run = Run(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.Said();
    for (const char* name : kSidecars) {
      SCOPED_TRACE(name);
      const QJsonObject now = Properties(Photo(name));
      for (auto it = before.begin(); it != before.end(); ++it) {
        const auto expected = row.expected.find(it.key());
        if (expected == row.expected.end()) {
          EXPECT_EQ(Shown(now.value(it.key())), Shown(it.value())) << it.key().toStdString();
        } else if (expected->second.isEmpty()) {
          EXPECT_FALSE(now.contains(it.key())) << it.key().toStdString();
        } else {
          EXPECT_EQ(Shown(now.value(it.key())), expected->second.toStdString())
              << it.key().toStdString();
        }
      }
      for (auto it = now.begin(); it != now.end(); ++it) {
        EXPECT_TRUE(before.contains(it.key())) << it.key().toStdString() << " appeared";
      }
      EXPECT_TRUE(run.out.contains(QStringLiteral("%1: %2").arg(row.told, Photo(name))))
          << run.Said();
    }
    const std::map<QString, QByteArray> now = Contents();
    EXPECT_EQ(now.at("IMG_0002.xmp"), old.at("IMG_0002.xmp"));
    if (row.told == QStringLiteral("would change")) {
      EXPECT_EQ(now.at("IMG_1361.dng"), old.at("IMG_1361.dng"));
    }
    for (const char* name : kSidecars) {
      if (row.expected.empty()) {
        EXPECT_EQ(now.at(name), old.at(name)) << name << " changed";
      }
    }
  }
}

TEST_F(ASidecar, isToldInTheDryRunAsThePhotosCopiesAre) {
  const support::Outcome run = Run({"-n", "--shift", "1 02:00", Card()});
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  for (const char* name : kSidecars) {
    EXPECT_TRUE(run.out.contains(QStringLiteral("would change: %1\n").arg(Photo(name))))
        << run.Said();
  }
  EXPECT_TRUE(run.out.contains(
      "  Xmp.xmp.CreateDate: \"2008-05-30T15:56:01+02:00\" → \"2008-05-31T17:56:01+02:00\"\n"))
      << run.Said();
  EXPECT_TRUE(run.out.contains(QStringLiteral("skipped: %1: an XMP file with no photo of its name "
                                              "beside it")
                                   .arg(Photo("IMG_0002.xmp"))))
      << run.Said();
}

TEST_F(ASidecar, getsItsBytesBackFromAnUndoUnlessEditedSince) {
  const std::map<QString, QByteArray> old = Contents();
  const support::Outcome run =
      Run({"--shift", "1 02:00", "--make", "Nikon", "--remove-location", Card()});
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  ASSERT_NE(ReadFile(Photo(kSidecars[0])), old.at(kSidecars[0]));
  // Edited since by someone else: the undo leaves it alone and says so.
  const QByteArray edited = ReadFile(Photo(kSidecars[1])).replace("Nikon", "Other");
  support::WriteFile(Photo(kSidecars[1]), edited);

  const support::Outcome undo = Run({"--undo"});
  EXPECT_EQ(undo.exitCode, 1) << undo.Said();
  EXPECT_TRUE(undo.out.contains(QStringLiteral("IMG_0001.JPG.xmp: changed since run")))
      << undo.Said();
  const std::map<QString, QByteArray> now = Contents();
  for (const auto& [name, bytes] : old) {
    if (name == kSidecars[1]) {
      EXPECT_EQ(now.at(name), edited);
    } else if (name != "IMG_0001.JPG" && name != "IMG_1361.dng") {  // locations are not put back
      EXPECT_EQ(now.at(name), bytes) << name.toStdString() << " is not as it was";
    }
  }
}

// A raw file's sidecar is all the batch changes of that shot: a second shift by the same amount
// must be caught from the sidecar alone.
TEST_F(ASidecar, ofARawFileAloneIsAskedAboutBeforeItIsShiftedTwice) {
  for (const char* name : {"IMG_0001.JPG", "IMG_0001.xmp", "IMG_0001.JPG.xmp", "IMG_0002.xmp"}) {
    ASSERT_TRUE(QFile::remove(Photo(name)));
  }
  const support::Outcome first = Run({"--shift", "1:00", Card()});
  ASSERT_EQ(first.exitCode, 0) << first.Said();
  ASSERT_TRUE(first.out.contains("changed: " + Photo("IMG_1361.XMP"))) << first.Said();
  const QByteArray once = ReadFile(Photo("IMG_1361.XMP"));

  const support::Outcome again = Run({"--shift", "1:00", Card()});
  EXPECT_EQ(again.exitCode, 2) << again.Said();
  EXPECT_TRUE(again.err.contains(Photo("IMG_1361.XMP") + " was already shifted")) << again.Said();
  EXPECT_EQ(ReadFile(Photo("IMG_1361.XMP")), once);
}

TEST_F(ASidecar, keepsItsModificationTimeWithKeepTime) {
  const QDateTime old = QDateTime::fromSecsSinceEpoch(1'200'000'000);
  for (const char* name : kSidecars) {
    QFile file(Photo(name));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite) &&
                file.setFileTime(old, QFile::FileModificationTime));
  }
  const support::Outcome run = Run({"--keep-time", "--make", "Nikon", Card()});
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  for (const char* name : kSidecars) {
    EXPECT_EQ(QFileInfo(Photo(name)).lastModified(), old) << name;
    EXPECT_TRUE(ReadFile(Photo(name)).contains("Nikon")) << name;
  }
}

// What the batch cannot read is left as it is: a .xmp file that is no XMP is skipped as any other
// file, a sidecar beyond the XMP limits fails; the photo's other sidecars are edited all the same.
TEST_F(ASidecar, thatCannotBeReadKeepsItsBytes) {
  QByteArray large = kSidecar;
  large.insert(large.indexOf("<?xpacket end"), QByteArray(1100 * 1024, ' '));
  const struct {
    const char* name;
    QByteArray bytes;
    int exitCode;
    QString told;
  } rows[] = {
      {"no XMP", "<x:xmpmeta/>", 0,
       "skipped: %1: not a photo file the batch edits, nor XMP that can be read"},
      {"beyond the limits", large, 1,
       "failed: %1: the XMP sidecar is beyond the limits of what is read ("},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Lay();
    support::WriteFile(Photo("IMG_0001.xmp"), row.bytes);
    const support::Outcome run = Run({"--make", "Nikon", Card()});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.Said();
    EXPECT_TRUE(run.out.contains(row.told.arg(Photo("IMG_0001.xmp")))) << run.Said();
    EXPECT_EQ(ReadFile(Photo("IMG_0001.xmp")), row.bytes);
    EXPECT_TRUE(ReadFile(Photo("IMG_0001.JPG.xmp")).contains("tiff:Make=\"Nikon\""));
  }
}

// A sidecar follows its photo: when the photo's save fails, its sidecars keep their bytes, so
// that the two never disagree; a raw file's sidecar, whose photo the batch does not edit, goes on.
TEST_F(ASidecar, isLeftAloneWhenItsPhotoFails) {
  const QByteArray broken = QByteArray("\xff\xd8\xff\xe0") + " this is no picture";
  support::WriteFile(Photo("IMG_0001.JPG"), broken);
  const support::Outcome run = Run({"--make", "Nikon", Card()});
  EXPECT_EQ(run.exitCode, 1) << run.Said();
  for (const char* name : {"IMG_0001.xmp", "IMG_0001.JPG.xmp"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(Photo(name)), kSidecar);
    EXPECT_TRUE(run.out.contains(QStringLiteral("%1: left alone, since its photo %2 failed")
                                     .arg(Photo(name), Photo("IMG_0001.JPG"))))
        << run.Said();
  }
  EXPECT_EQ(ReadFile(Photo("IMG_0001.JPG")), broken);
  EXPECT_TRUE(ReadFile(Photo("IMG_1361.XMP")).contains("tiff:Make=\"Nikon\""));
}

// Some raw developers write a date in Exif's own form into the sidecar: it moves in that form.
TEST_F(ASidecar, withDatesInExifsFormHasThemShiftedInThatForm) {
  QByteArray exifForm = kSidecar;
  exifForm.replace("2008-05-30T15:56:01.50", "2008:05:30 15:56:01");
  support::WriteFile(Photo("IMG_1361.XMP"), exifForm);
  const support::Outcome run = Run({"--shift", "1 02:00", Card()});
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  const QByteArray after = ReadFile(Photo("IMG_1361.XMP"));
  EXPECT_TRUE(after.contains("<exif:DateTimeOriginal>2008:05:31 17:56:01</exif:DateTimeOriginal>"))
      << after.toStdString();
  EXPECT_TRUE(after.contains("xmp:CreateDate=\"2008-05-31T17:56:01+02:00\""));
}

}  // namespace
