// SPDX-License-Identifier: GPL-2.0-or-later
// The batch on a Fujifilm RAF and a Panasonic RW2 made from camera JPEGs, and on ORF-like files of
// Olympus' two magic numbers, through the real program, read back with exiftool by document
// (-G3:1: the RW2's JpgFromRaw is "Doc1"): each edit reaches every copy the file has, every other
// tag reads as before, the CFA data, the strips and the JPEGs' compressed data keep their bytes,
// and validation finds nothing new. A RAF whose JPEG has no room to grow is refused and keeps its
// bytes.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <functional>
#include <map>

#include "exiftool.h"
#include "exiftool_scratch.h"
#include "files.h"
#include "format_files.h"
#include "programs.h"
#include "raw_fixtures.h"

namespace {

using support::ReadFile;
using support::RunBatch;
using support::Shown;

// exiftool -j -a -G3:1: the file's own tags as "IFD0:Make", its JpgFromRaw's as "Doc1:IFD0:Make".
QJsonObject ByDocument(const QString& path) {
  const QJsonArray all =
      QJsonDocument::fromJson(support::ExifToolOutput({"-j", "-a", "-G3:1", path}).toUtf8())
          .array();
  return all.isEmpty() ? QJsonObject() : all.first().toObject();
}

// The key as -G1 names it, whichever document holds it.
QString InOwnDocument(const QString& key) {
  return key.startsWith("Doc") ? key.section(':', 1) : key;
}

// A JpgFromRaw that grew lies at the file's end, where exiftool counts its thumbnail's offset from.
bool Moved(const QString& key) {
  return key == "IFD0:JpgFromRaw" || key == "Doc1:IFD1:ThumbnailOffset";
}

struct RawEdit {
  const char* name;
  QStringList options;
  QStringList mayChange;  // parts of the names of the tags the edit may change
  // Whether a document (prefix "" or "Doc1:") reads as the edit leaves it.
  std::function<bool(const QJsonObject& after, const QString& doc)> done;
};

const RawEdit kRawEdits[] = {
    {"shift",
     {"--shift", "1 02:03:04"},
     {"Date"},
     [](const QJsonObject& after, const QString& doc) {
       const QString date = after.value(doc + "ExifIFD:DateTimeOriginal").toString();
       return date == "2008:07:17 13:36:24" || date == "2006:08:18 11:27:52" ||
              date == "2012:05:31 17:59:05";
     }},
    {"offset",
     {"--offset", "+09:00"},
     {"OffsetTime", "ExifVersion"},
     // A copy takes no tag it did not have.
     [](const QJsonObject& after, const QString& doc) {
       return doc.isEmpty() ? after.value("ExifIFD:OffsetTimeOriginal").toString() == "+09:00"
                            : !after.contains(doc + "ExifIFD:OffsetTimeOriginal");
     }},
    {"make and model",
     {"--make", "A maker with a much longer name", "--model", "M"},
     {"Make", "Model"},
     [](const QJsonObject& after, const QString& doc) {
       return after.value(doc + "IFD0:Make").toString() == "A maker with a much longer name" &&
              after.value(doc + "IFD0:Model").toString() == "M";
     }},
    {"remove",
     {"--remove"},
     {"Make", "Model", "DateTimeOriginal", "ExposureTime"},
     [](const QJsonObject& after, const QString& doc) {
       return !after.contains(doc + "IFD0:Make") &&
              !after.contains(doc + "ExifIFD:DateTimeOriginal") &&
              !after.contains(doc + "ExifIFD:ExposureTime");
     }},
    {"remove location",
     {"--remove-location"},
     {"GPS"},
     [](const QJsonObject& after, const QString& doc) {
       return !after.contains(doc + "GPS:GPSLatitude");
     }},
};

// The raws laid in an exiftool scratch folder of their own.
template <class Base>
class RawFiles : public support::ExifToolScratchTest<Base> {
 protected:
  void SetUp() override {
    support::ExifToolScratchTest<Base>::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) {
      return;
    }
    support::WriteFile(
        Path("DSCF0001.raf"),
        support::MakeRaf(ReadFile(support::Sample("Fujifilm_FinePix_E500.jpg")), 4096));
    support::WriteFile(Path("P1000001.rw2"),
                       support::MakeRw2(ReadFile(support::Sample("Panasonic_DMC-FZ30.jpg"))));
    // The same TIFF path takes Olympus' two magic numbers.
    support::WriteFile(Path("P0000001.orf"), support::MakeOrf(0x4f52));
    support::WriteFile(Path("P0000002.orf"), support::MakeOrf(0x5352));
  }

  QString Path(const QString& name) const { return support::ExifToolScratchTest<Base>::Path(name); }
};

class ARawCarryingAJpeg : public RawFiles<testing::TestWithParam<RawEdit>> {};
class ARawCarryingAJpegUndone : public RawFiles<testing::Test> {};

TEST_P(ARawCarryingAJpeg, changesEveryCopyTheEditReachesAndNothingElse) {
  const RawEdit& edit = GetParam();
  const struct {
    const char* file;
    const char* type;
    QStringList documents;
  } files[] = {{"DSCF0001.raf", "RAF", {""}},
               {"P1000001.rw2", "RW2", {"", "Doc1:"}},
               {"P0000001.orf", "ORF", {""}},
               {"P0000002.orf", "ORF", {""}}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.file);
    const QString path = Path(file.file);
    const QJsonObject before = ByDocument(path);
    ASSERT_EQ(before.value("File:FileType").toString(), file.type) << "the fixture is no such raw";
    const QByteArray data = support::ImageData(path);
    const QSet<QString> warnings = support::ValidationWarnings(path);
    ASSERT_FALSE(data.isEmpty());

    const support::Outcome run = RunBatch(QStringList(edit.options) << path);
    ASSERT_EQ(run.exitCode, 0) << run.Said();
    const QJsonObject after = ByDocument(path);
    for (const QString& doc : file.documents) {
      EXPECT_TRUE(edit.done(after, doc)) << "document '" << doc.toStdString() << "' " << run.Said();
    }
    const auto mayChange = [&](const QString& key) {
      const QString own = InOwnDocument(key);
      return support::Incidental(own) || Moved(key) || support::NamedOneOf(own, edit.mayChange) ||
             support::MakerNoteGroup(own);
    };
    for (auto it = before.begin(); it != before.end(); ++it) {
      if (!mayChange(it.key())) {
        EXPECT_EQ(Shown(after.value(it.key())), Shown(it.value())) << it.key().toStdString();
      }
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
      EXPECT_TRUE(before.contains(it.key()) || mayChange(it.key()))
          << it.key().toStdString() << " appeared";
    }
    EXPECT_EQ(support::ImageData(path), data) << "the image data changed";
    // exiftool guesses a maker note's offsets by the make.
    const bool makeChanged = edit.mayChange.contains("Make");
    for (const QString& warning : support::ValidationWarnings(path)) {
      EXPECT_TRUE(warnings.contains(warning) ||
                  (makeChanged && warning.startsWith("[minor] Possibly incorrect maker notes")))
          << "new: " << warning.toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachEdit, ARawCarryingAJpeg, testing::ValuesIn(kRawEdits),
                         [](const testing::TestParamInfo<RawEdit>& info) {
                           QString name = info.param.name;
                           return name.replace(' ', '_').toStdString();
                         });

// An undo puts back what the run changed in every copy: each document reads as before.
TEST_F(ARawCarryingAJpegUndone, readsAsItDidBefore) {
  const QStringList files = {Path("DSCF0001.raf"), Path("P1000001.rw2"), Path("P0000001.orf")};
  std::map<QString, QJsonObject> before;
  for (const QString& file : files) {
    before[file] = ByDocument(file);
  }
  QProcessEnvironment state;
  state.insert("XDG_STATE_HOME", Path(".state"));
  const support::Outcome run = RunBatch(
      QStringList{"--shift", "3:00", "--offset", "+01:00", "--make", "A longer maker"} + files,
      state);
  ASSERT_EQ(run.exitCode, 0) << run.Said();
  const support::Outcome undo = RunBatch({"--undo"}, state);
  ASSERT_EQ(undo.exitCode, 0) << undo.Said();
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    const QJsonObject now = ByDocument(file);
    QStringList keys = before[file].keys() + now.keys();
    keys.removeDuplicates();
    for (const QString& key : keys) {
      if (!support::Incidental(InOwnDocument(key)) && !Moved(key)) {
        EXPECT_EQ(Shown(now.value(key)), Shown(before[file].value(key))) << key.toStdString();
      }
    }
  }
}

// An RW2 whose JpgFromRaw holds another date taken than the file: which one a shift would follow is
// not known, so it is refused and keeps its bytes; an edit of what both hold alike is made.
TEST(AnRw2WhoseCopiesDiffer, refusesAnEditOfWhatDiffersAlone) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString path = QDir(scratch.path()).filePath("P1000002.rw2");
  const QByteArray rw2 =
      support::MakeRw2(ReadFile(support::Sample("Panasonic_DMC-FZ30.jpg")), "2009:01:02 03:04:05");
  support::WriteFile(path, rw2);
  const support::Outcome shift = RunBatch({"--shift", "1:00", path});
  EXPECT_EQ(shift.exitCode, 1) << shift.Said();
  EXPECT_TRUE(shift.out.contains("the JpgFromRaw's Exif.Photo.DateTimeOriginal is not the file's"))
      << shift.Said();
  EXPECT_EQ(ReadFile(path), rw2);

  const support::Outcome make = RunBatch({"--make", "Maker", path});
  ASSERT_EQ(make.exitCode, 0) << make.Said();
  if (support::HaveExifTool()) {
    const QJsonObject after = ByDocument(path);
    EXPECT_EQ(after.value("IFD0:Make").toString(), "Maker");
    EXPECT_EQ(after.value("Doc1:IFD0:Make").toString(), "Maker");
    EXPECT_EQ(after.value("ExifIFD:DateTimeOriginal").toString(), "2009:01:02 03:04:05");
    EXPECT_EQ(after.value("Doc1:ExifIFD:DateTimeOriginal").toString(), "2008:07:16 11:33:20");
  }
}

// The CFA header follows the JPEG with no padding between: an edit that makes the JPEG longer is
// refused and leaves every byte, one that makes it shorter is made.
TEST(ARafWithoutRoom, refusesWhatGrowsAndTakesWhatShrinks) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString path = QDir(scratch.path()).filePath("DSCF0002.raf");
  const QByteArray raf =
      support::MakeRaf(ReadFile(support::Sample("Fujifilm_FinePix_E500.jpg")), 0);
  support::WriteFile(path, raf);
  const QByteArray data = support::HaveExifTool() ? support::ImageData(path) : QByteArray();
  const support::Outcome longer = RunBatch({"--make", "A maker with a much longer name", path});
  EXPECT_EQ(longer.exitCode, 1) << longer.Said();
  EXPECT_TRUE(longer.out.contains("the RAF layout leaves it")) << longer.Said();
  EXPECT_EQ(ReadFile(path), raf);

  const support::Outcome shorter = RunBatch({"--make", "F", path});
  ASSERT_EQ(shorter.exitCode, 0) << shorter.Said();
  if (support::HaveExifTool()) {
    EXPECT_EQ(support::ExifToolByGroup(path).value("IFD0:Make").toString(), "F");
    EXPECT_EQ(support::ImageData(path), data) << "the image data changed";
  }
}

}  // namespace
