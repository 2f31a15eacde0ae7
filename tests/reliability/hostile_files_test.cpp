// SPDX-License-Identifier: GPL-2.0-or-later
// Hostile and odd pictures through the imaging layer: each opens or fails with a status, quickly,
// and no save writes a file that is damaged or lacks what the picture carried.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

#include "files.h"
#include "hostile_files.h"
#include "jpeg_walk.h"
#include "reliability_support.h"

namespace {

using imaging::StatusCode;
using support::Describe;
using support::Items;
using support::JpegEncoder;
using support::MemoryStream;
using support::ReadFile;
using support::TryWriteFile;

// Written to the target before each file save. As it is no JPEG, an untouched target cannot be
// mistaken for a saved one.
const QByteArray kOldTarget = "the target as it was before the save";

// The folder holds the target and nothing else: no temporary file was left behind.
testing::AssertionResult HoldsOnlyTarget(const QTemporaryDir& dir) {
  // Hidden entries are listed too, so a temporary file whose name starts with a dot is also found.
  const QStringList entries =
      QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  if (entries == QStringList{"target.jpg"})
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the folder holds: " << entries.join(", ").toStdString();
}

// Gives the value's bytes as stored, with the closing NUL if there is one. A missing tag gives a
// readable marker, so that a failed comparison says what is wrong.
QByteArray AsciiValue(const Items& items, std::uint32_t tag) {
  const auto found = items.find(tag);
  if (found == items.end())
    return "<absent>";
  return QByteArray(reinterpret_cast<const char*>(found->second.bytes.data()),
                    static_cast<qsizetype>(found->second.bytes.size()));
}

struct HostileCase {
  const char* name;
  QByteArray (*make)();
  // The statuses the open may end with. More than one is listed where different readings of the
  // file are acceptable.
  std::vector<StatusCode> allowedAtOpen;
  const char* makeWhenOpened;  // what Make must read when the open succeeds; null: no promise
  bool saveMustSucceed;        // nothing in the file stands in the way of a save
};

void PrintTo(const HostileCase& row, std::ostream* out) {
  *out << row.name;
}

const StatusCode kOk = StatusCode::Ok;
const StatusCode kDamaged = StatusCode::Damaged;

// Broken Exif never stops a JPEG whose pixels decode from opening.
const HostileCase kHostileCases[] = {
    {"JpegWithExifBeyondSegment",
     [] { return support::JpegWithExifBeyondSegment(); },
     {kOk},
     nullptr,
     false},
    {"JpegWithIfd1LoopingBackToIfd0",
     [] { return support::JpegWithIfdLoop(support::IfdLoop::NextIfdBackToIfd0); },
     {kOk},
     "Loop",
     false},
    {"JpegWithExifPointerToIfd0",
     [] { return support::JpegWithIfdLoop(support::IfdLoop::Ifd0ExifPointerToIfd0); },
     {kOk},
     "Loop",
     false},
    {"JpegWithExifIfdPointingToItself",
     [] { return support::JpegWithIfdLoop(support::IfdLoop::ExifIfdPointsToItself); },
     {kOk},
     "Loop",
     false},
    // The edits make the segment a few bytes longer, which may no longer fit.
    {"JpegWithExifSegmentOf65533",
     [] { return support::JpegWithExifSegmentOfLength(65533); },
     {kOk},
     "HostileMake",
     false},
    {"JpegWithVideoTrailer",
     [] { return support::JpegWithTrailer(support::VideoTrailer(100 * 1024)); },
     {kOk},
     "HostileMake",
     true},
    // Exiv2 0.27 reads eXIf wherever it stands before IEND, and so do we.
    {"PngWithExifAfterIdat",
     [] { return support::PngWithExifAfterIdat(); },
     {kOk},
     "HostileMake",
     true},
    {"PngWithExifBeforeIdat",
     [] { return support::PngWithExifBeforeIdat(); },
     {kOk},
     "HostileMake",
     true},
    {"GifWithoutFrames",
     [] { return support::GifWithoutFrames(); },
     {kDamaged, StatusCode::NotAPicture},
     nullptr,
     false},
    // Tiny but whole pictures, as spacer GIFs and icons are.
    {"GifOf1x1In35Bytes", [] { return support::GifClaiming(1, 1); }, {kOk}, nullptr, true},
    {"BmpOf2x2In70Bytes", [] { return support::BmpClaiming(2, 2); }, {kOk}, nullptr, true},
    // Qt paints GIF frames onto the logical screen, but disbelieves one this much larger than
    // the frame: it reports 1 x 1 and then decodes no pixels, so the save can only fail with a
    // reason. Either reading is fine as long as nothing allocates 16 GB.
    {"GifWith1x1FrameOn65535x65535Screen",
     [] { return support::GifClaiming(65535, 65535); },
     {kOk, StatusCode::TooLarge},
     nullptr,
     false},
    {"BmpClaiming50000x50000",
     [] { return support::BmpClaiming(50000, 50000); },
     {StatusCode::TooLarge},
     nullptr,
     false},
    {"PngClaiming60000x60000",
     [] { return support::PngClaiming(60000, 60000, 8); },
     {StatusCode::TooLarge},
     nullptr,
     false},
};

class AHostileFile : public testing::TestWithParam<HostileCase> {};

// A picture that failed to open refuses everything after, and writes nothing anywhere.
void ExpectRefusesEverything(TGPImage& picture, const QTemporaryDir& dir, const QString& target) {
  // The accessors must stay usable after a failed open and report an empty picture, since a caller
  // may ask before looking at the status.
  EXPECT_EQ(picture.GetWidth(), 0u);
  EXPECT_EQ(picture.GetHeight(), 0u);
  EXPECT_TRUE(picture.GetPropertyIdList().empty());
  EXPECT_FALSE(support::SetEditedProperties(picture).ok());
  MemoryStream out;
  EXPECT_FALSE(picture.Save(out, JpegEncoder()).ok());
  EXPECT_EQ(out.Size(), 0u) << "a failed picture wrote into the stream";
  EXPECT_FALSE(picture.Save(target.toStdU16String(), JpegEncoder()).ok());
  // The old contents show that the refused save did not even open the target for writing, which
  // would have emptied it.
  EXPECT_EQ(ReadFile(target), kOldTarget);
  EXPECT_TRUE(HoldsOnlyTarget(dir));
}

TEST_P(AHostileFile, opensOrFailsWithAStatusAndNeverSavesADamagedFile) {
  const HostileCase& row = GetParam();
  const QByteArray bytes = row.make();
  ASSERT_FALSE(bytes.isEmpty()) << "the generator failed";
  // The elapsed times below can judge only a call that returns, so the guard against a hang is set
  // up before the first call.
  const support::Watchdog watchdog(row.name, support::kHangGuard);
  const auto bound = support::OperationBound().count();

  MemoryStream input(bytes);
  QElapsedTimer timer;
  timer.start();
  TGPBitmap picture(input);
  const imaging::Status opened = picture.GetLastStatus();
  EXPECT_LT(timer.elapsed(), bound) << "open";
  RecordProperty("open", Describe(opened));
  // Exactly one match is wanted, so a row must not list the same status twice.
  ASSERT_TRUE(std::ranges::count(row.allowedAtOpen, opened.code) == 1)
      << "open said " << Describe(opened);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString target = dir.filePath("target.jpg");
  // The target exists beforehand, so that a failed save can be caught harming a file the user
  // already had.
  ASSERT_TRUE(TryWriteFile(target, kOldTarget));
  // A row that may fail to open ends here. What follows holds only for pictures that did open.
  if (!opened.ok()) {
    ExpectRefusesEverything(picture, dir, target);
    return;
  }

  Items items;
  EXPECT_TRUE(support::ReadItems(picture, static_cast<std::uint64_t>(bytes.size()), items));
  if (row.makeWhenOpened) {
    // 271 is the Exif tag Make. Its stored value includes the closing NUL, which the row's text
    // leaves out.
    EXPECT_EQ(AsciiValue(items, 271), QByteArray(row.makeWhenOpened) + '\0');
  }
  // Taken before the saves, because the written files are measured against the size the picture
  // reported when it was opened.
  const std::uint32_t width = picture.GetWidth();
  const std::uint32_t height = picture.GetHeight();
  EXPECT_GT(width, 0u);
  EXPECT_GT(height, 0u);
  // The edits give both saves something to write, and IsCompleteJpegWithEdits looks for them in
  // the result.
  ASSERT_TRUE(support::IsOk(support::SetEditedProperties(picture)));

  MemoryStream out;
  timer.restart();
  const imaging::Status toStream = picture.Save(out, JpegEncoder());
  EXPECT_LT(timer.elapsed(), bound) << "save to a stream";
  timer.restart();
  // The same picture is saved a second time, so the save to the stream must leave it fit for
  // further use.
  const imaging::Status toFile = picture.Save(target.toStdU16String(), JpegEncoder());
  EXPECT_LT(timer.elapsed(), bound) << "save to a file";

  // Both results go through the same checks. The target is read only after both saves are done.
  for (const auto& [what, status, written] : {std::tuple{"stream", toStream, out.bytes()},
                                              std::tuple{"file", toFile, ReadFile(target)}}) {
    SCOPED_TRACE(what);
    RecordProperty(std::string("save_to_") + what, Describe(status));
    if (status.ok()) {
      EXPECT_TRUE(support::IsCompleteJpegWithEdits(written, width, height));
    } else {
      // A failed save is acceptable only where the row does not promise success, and only with one
      // of the three statuses below. Another status would mean that the failure came from an
      // unexpected place.
      EXPECT_FALSE(row.saveMustSucceed) << Describe(status);
      // Damaged: pixels the header promised but the decoder could not deliver.
      EXPECT_TRUE(status.code == StatusCode::VerifyFailed ||
                  status.code == StatusCode::EncodeFailed || status.code == StatusCode::Damaged)
          << Describe(status);
    }
  }
  // A file save that failed must leave the old target byte for byte. After either outcome the
  // folder must hold nothing but the target.
  if (!toFile.ok()) {
    EXPECT_EQ(ReadFile(target), kOldTarget);
  }
  EXPECT_TRUE(HoldsOnlyTarget(dir));
}

// The empty first argument leaves the test names without a prefix.
INSTANTIATE_TEST_SUITE_P(, AHostileFile, testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The segment length field of the first APP1 Exif segment, or -1.
int ExifSegmentLength(const QByteArray& jpeg) {
  // The length 6 is given because the signature ends in two zero bytes. In front of it stand the
  // marker, two bytes, and the length field, two more, so a position below 4 leaves no room for
  // them. It also covers the -1 of a search without a match.
  const qsizetype header = jpeg.indexOf(QByteArray("Exif\0\0", 6));
  if (header < 4 || jpeg.mid(header - 4, 2) != QByteArray("\xFF\xE1", 2))
    return -1;
  // The field is big-endian: 0xFF 0xFD is 255 * 256 + 253 = 65533. The casts keep bytes above 127
  // from turning negative where char is signed.
  return (static_cast<std::uint8_t>(jpeg[header - 2]) << 8) |
         static_cast<std::uint8_t>(jpeg[header - 1]);
}

// The length field can hold at most 65535, so a segment of 65533 has room for two more bytes. Each
// row changes the Exif by a known amount around that limit.
struct LimitCase {
  const char* name;
  int makeLength;      // with its NUL; 0 leaves Make as it was
  bool removeComment;  // the 64 KB filler
  bool mustSucceed;    // the result fits in one segment
};

void PrintTo(const LimitCase& row, std::ostream* out) {
  *out << row.name;
}

class AnExifSegmentAtItsLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(AnExifSegmentAtItsLimit, savesEveryItemOrFailsSayingWhy) {
  const LimitCase& row = GetParam();
  const QByteArray bytes = support::JpegWithExifSegmentOfLength(65533);
  // The rows mean something only if the segment really is two bytes short of the maximum, so the
  // fixture is checked first.
  ASSERT_EQ(ExifSegmentLength(bytes), 65533) << "the fixture is not at the limit";
  const support::Watchdog watchdog(row.name, support::kHangGuard);

  MemoryStream input(bytes);
  TGPBitmap picture(input);
  ASSERT_TRUE(support::IsOk(picture.GetLastStatus()));
  if (row.makeLength > 0) {
    // The row's length includes the NUL, so 4096 asks for 4095 letters.
    const OwnedPropertyItem make = support::AsciiItem(271, std::string(row.makeLength - 1, 'M'));
    ASSERT_TRUE(support::IsOk(picture.SetPropertyItem(make.item())));
  }
  if (row.removeComment) {
    ASSERT_TRUE(support::IsOk(picture.RemovePropertyItem(support::kFillerTag)));
  }
  // Taken after the edits and before the save, so it holds just what the saved file must give
  // back.
  Items shown;  // what the user was shown and expects in the file
  ASSERT_TRUE(support::ReadItems(picture, 1 << 20, shown));
  // Confirms the starting point: the filler is gone exactly when the row removed it. Otherwise the
  // save would be tested with a different amount of Exif than the row describes.
  ASSERT_EQ(shown.contains(support::kFillerTag), !row.removeComment);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString target = dir.filePath("target.jpg");
  ASSERT_TRUE(TryWriteFile(target, kOldTarget));
  const imaging::Status saved = picture.Save(target.toStdU16String(), JpegEncoder());
  RecordProperty("save", Describe(saved));
  EXPECT_TRUE(HoldsOnlyTarget(dir));
  // Refusing to save is a fair answer to Exif that does not fit, as long as the old target
  // survives. Dropping an item and reporting success is not, which the comparison at the end would
  // reveal.
  if (!saved.ok()) {
    EXPECT_FALSE(row.mustSucceed) << Describe(saved);
    EXPECT_TRUE(saved.code == StatusCode::VerifyFailed || saved.code == StatusCode::EncodeFailed)
        << Describe(saved);
    EXPECT_EQ(ReadFile(target), kOldTarget);
    return;
  }
  const QByteArray written = ReadFile(target);
  // Qt decodes the file independently of the classes under test, so a file that only they can read
  // does not pass.
  EXPECT_FALSE(QImage::fromData(written, "JPEG").isNull());
  MemoryStream reread(written);
  TGPBitmap again(reread);
  ASSERT_TRUE(support::IsOk(again.GetLastStatus()));
  Items carried;
  ASSERT_TRUE(support::ReadItems(again, static_cast<std::uint64_t>(written.size()), carried));
  // Compares what was shown before the save with what a reader of the new file gets. Both sides
  // pass through WithoutStructuralTags, so the tags it drops cannot cause a difference.
  EXPECT_TRUE(support::SameItems(support::WithoutStructuralTags(shown),
                                 support::WithoutStructuralTags(carried)));
}

// The fixture's Make, "HostileMake" and its NUL, takes 12 bytes, so the second row changes no
// length. A Make of 4096 bytes adds 4084 where two are free, and the save may fail. Removing the
// filler makes room again, so then it must succeed.
INSTANTIATE_TEST_SUITE_P(, AnExifSegmentAtItsLimit,
                         testing::Values(LimitCase{"unchanged", 0, false, true},
                                         // a rewrite that grows nothing still fits
                                         LimitCase{"makeOfTheSameLength", 12, false, true},
                                         LimitCase{"makeOf4KB", 4096, false, false},
                                         LimitCase{"makeOf4KBWithTheCommentRemoved", 4096, true,
                                                   true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AJpegWithAVideoTrailer, keepsTheTrailerByteForByteThroughTwoSaves) {
  const QByteArray trailer = support::VideoTrailer(100 * 1024);
  const QByteArray original = support::JpegWithTrailer(trailer);
  const qsizetype scan = support::StartOfScan(original);
  ASSERT_GT(scan, 0);
  // Everything from the scan to the end of the file, the trailer included. Finding it unchanged
  // later shows that the picture was not compressed again.
  const QByteArray scanToEnd = original.mid(scan);

  QByteArray current = original;
  // The second round opens what the first one wrote, so a trailer that survives one save but is
  // not recognised in the result would be noticed.
  for (int generation = 1; generation <= 2; ++generation) {
    SCOPED_TRACE(generation);
    MemoryStream input(current);
    TGPBitmap picture(input);
    ASSERT_TRUE(support::IsOk(picture.GetLastStatus()));
    ASSERT_TRUE(support::IsOk(support::SetEditedProperties(picture)));
    MemoryStream out;
    ASSERT_TRUE(support::IsOk(picture.Save(out, JpegEncoder())));
    current = out.bytes();
    // Checked apart from the longer tail below, so that a failure tells a lost trailer from
    // changed scan data.
    EXPECT_TRUE(current.endsWith(trailer))
        << "the trailer is lost or changed; " << current.size() << " bytes written";
    EXPECT_TRUE(current.endsWith(scanToEnd)) << "the scan data before the trailer changed";
    EXPECT_TRUE(support::IsCompleteJpegWithEdits(current, 47, 33));
  }
}

TEST(APngWithExif, carriesItsExifIntoTheSavedJpegWhereverTheChunkStands) {
  const support::FourProperties four;
  // Both chunk positions must give the same result, so one set of checks serves the two files.
  for (const auto& [where, png] : {std::pair{"after IDAT", support::PngWithExifAfterIdat()},
                                   std::pair{"before IDAT", support::PngWithExifBeforeIdat()}}) {
    SCOPED_TRACE(where);
    MemoryStream input(png);
    TGPBitmap picture(input);
    ASSERT_TRUE(support::IsOk(picture.GetLastStatus()));
    MemoryStream out;
    // Without edits, the values found after reopening can only have come from the PNG.
    ASSERT_TRUE(support::IsOk(picture.Save(out, JpegEncoder())));  // no edits
    MemoryStream saved(out.bytes());
    TGPBitmap reopened(saved);
    ASSERT_TRUE(support::IsOk(reopened.GetLastStatus()));
    Items items;
    ASSERT_TRUE(support::ReadItems(reopened, static_cast<std::uint64_t>(out.Size()), items));
    // The tags 271, 272 and 36867 are Make, Model and DateTimeOriginal. Each text is stored with
    // its closing NUL.
    EXPECT_EQ(AsciiValue(items, 271), four.make + '\0');
    EXPECT_EQ(AsciiValue(items, 272), four.model + '\0');
    EXPECT_EQ(AsciiValue(items, 36867), four.dateTimeOriginal + '\0');
    // 33434 is the exposure time, a fraction of two little-endian 32-bit numbers: 1 / 250 of a
    // second. If the tag is missing, the lookup inserts an empty value and the comparison fails.
    EXPECT_EQ(items[33434],
              (support::ItemValue{PropertyTagTypeRational, {1, 0, 0, 0, 250, 0, 0, 0}}));
  }
}

struct BombCase {
  const char* name;
  QByteArray (*make)();
};

void PrintTo(const BombCase& row, std::ostream* out) {
  *out << row.name;
}

class AHeaderClaimingTooManyPixels : public testing::TestWithParam<BombCase> {};

TEST_P(AHeaderClaimingTooManyPixels, isRefusedWithinASecondWithoutAllocatingThePicture) {
  const QByteArray bytes = GetParam().make();
  // Read before the open, so that the difference taken later counts only what this open adds to
  // the peak.
  const long residentBefore = support::PeakResidentKiB();
  const support::Watchdog watchdog(GetParam().name, support::kHangGuard);

  MemoryStream input(bytes);
  QElapsedTimer timer;
  timer.start();
  TGPBitmap picture(input);
  // Stored at once, so that the checks and messages below do not count towards the time.
  const qint64 elapsed = timer.elapsed();
  EXPECT_EQ(picture.GetLastStatus().code, StatusCode::TooLarge)
      << Describe(picture.GetLastStatus());
  EXPECT_LT(elapsed, 1000) << "ms to refuse";
  // Decoding even the rows that are there would touch well over 100 MB.
  const long grownKiB = support::PeakResidentKiB() - residentBefore;
  // 48 MiB leaves room for reading the file and its header, but lies far below what decoding would
  // touch.
  EXPECT_LT(grownKiB, 48 * 1024) << "KiB of resident memory more";
  RecordProperty("refuse_ms", static_cast<int>(elapsed));
  RecordProperty("resident_growth_kib", static_cast<int>(grownKiB));
}

// At four bytes a pixel the three claims come to about 14.4, 10 and 17.2 GB. The refusal therefore
// has to follow from the header, before memory for the picture is requested.
INSTANTIATE_TEST_SUITE_P(
    , AHeaderClaimingTooManyPixels,
    testing::Values(
        // 512 real rows of 60000 black pixels: 92 MB inflated, 123 MB as 32-bit pixels.
        BombCase{"Png60000x60000", [] { return support::PngClaiming(60000, 60000, 512); }},
        BombCase{"Bmp50000x50000", [] { return support::BmpClaiming(50000, 50000); }},
        BombCase{"Jpeg65500x65500", [] { return support::JpegClaiming(65500, 65500); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
