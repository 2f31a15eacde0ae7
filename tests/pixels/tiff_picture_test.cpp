// SPDX-License-Identifier: GPL-2.0-or-later
// What ReadTiffPicture finds in TIFF-based files: the main image, whether it is sensor data, and
// the largest embedded JPEG lying whole in the file, with the reason for each JPEG it passes over;
// and the walk's refusals of files built to make it run away.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "imaging/pixels/tiff_ifds.h"
#include "imaging/pixels/tiff_picture.h"
#include "pictures.h"
#include "tiff_builder.h"

using imaging::Problem;
using imaging::StatusCode;
using imaging::pixels::ReadTiffPicture;
using imaging::pixels::TiffPicture;
using namespace support;

namespace {

// The helpers below cut and patch these bytes, so they rest on the encoder's layout: the two bytes
// of SOI first, and a baseline SOF0 marker (ff c0) ahead of the coded pixels.
QByteArray Jpeg(int width, int height) {
  return support::Encode(support::Pattern(width, height), "jpeg");
}

// A JPEG whose frame header says SOF3 (lossless), as a raw's sensor data is coded.
QByteArray LosslessJpeg(int width, int height) {
  QByteArray jpeg = Jpeg(width, height);
  // The first ff c0 is taken for the SOF0 marker, so the encoder has to write a baseline JPEG for
  // this search to hit. Changing the second byte to c3 leaves the frame's width, height and tables
  // alone: a walk over the segments still finds 80 x 60, but under a coding that no preview may
  // have. The coded pixels stay baseline, so the result suits a reader of headers, not a decoder.
  const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
  jpeg[sof + 1] = '\xc3';
  return jpeg;
}

// SOI, `count` empty comment segments, then the segments of an 80 x 60 JPEG.
QByteArray JpegAfterComments(int count) {
  const QByteArray jpeg = Jpeg(80, 60);
  QByteArray flood = jpeg.left(2);
  for (int i = 0; i < count; ++i) {
    // ff fe is the COM marker, and its length 00 02 counts only the two length bytes, so no
    // payload follows. The size 4 has to be passed because the literal holds a zero byte. 5000
    // rounds add 20,000 bytes and go over the limit of 4096 segments; 100 rounds stay below it.
    flood.append("\xff\xfe\x00\x02", 4);
  }
  return flood + jpeg.mid(2);
}

// SOI, `count` bytes that belong to no segment, then the segments of an 80 x 60 JPEG.
QByteArray JpegAfterStrayBytes(int count) {
  const QByteArray jpeg = Jpeg(80, 60);
  // The filler is zero and not ff, so no byte of it can pass for the start of a marker. 100 such
  // bytes have to be skipped, while 5000 go over the 4096 allowed between two segments.
  return jpeg.left(2) + QByteArray(count, '\0') + jpeg.mid(2);
}

QByteArray Pixels(std::uint32_t width, std::uint32_t height, int bytesPerPixel) {
  // The product is formed in 32 unsigned bits before the cast, so it has to stay below 4 GiB. The
  // largest use here is 96 x 64 x 2 = 12,288 bytes.
  return QByteArray(static_cast<qsizetype>(width * height * bytesPerPixel), '\x40');
}

// NEF-like: IFD0 a small uncompressed thumbnail; SubIFD 0 a JPEG preview named by
// JPEGInterchangeFormat; SubIFD 1 the CFA sensor data in Nikon's compression.
BuiltTiff NefLike(const QByteArray& preview) {
  // IFDs and blobs are named by their index in the two lists, and each callback turns an index
  // into a file offset through the layout it is given. The sizes differ on purpose: 96 x 64 can
  // only have come from SubIFD 1 and 16 x 12 only from IFD0's thumbnail, so a wrong choice of main
  // image shows in the expected size.
  return BuildTiff(
      {{[](const TiffLayout& l) {
         auto entries = StripImage(l, 0, 16, 12, 1, 2, 1);
         entries.push_back(support::AsciiEntry(tag::kMake, "NIKON CORPORATION"));
         // The two SubIFDs are reached through this entry alone, as no IFD here is chained to a
         // next one.
         entries.push_back(Long(tag::kSubIfds, {l.ifds[1], l.ifds[2]}));
         return entries;
       }},
       {[](const TiffLayout& l) {
         // This IFD gives no width or height, so the preview's 64 x 48 has to be read from the
         // JPEG's own frame header.
         return std::vector<IfdEntry>{Long(tag::kNewSubfileType, {1}),
                                      Short(tag::kCompression, {6}),
                                      Long(tag::kJpegInterchangeFormat, {l.blobs[1]}),
                                      Long(tag::kJpegInterchangeFormatLength, {l.blobSizes[1]})};
       }},
       {[](const TiffLayout& l) { return StripImage(l, 2, 96, 64, 34713, 32803, 0); }}},
      {Pixels(16, 12, 3), preview, Pixels(96, 64, 2)});
}

// A DNG: IFD0 a 32 x 24 JPEG preview of one strip, SubIFD 0 the CFA sensor data, SubIFD 1 a
// second preview whose entries `second` may change.
BuiltTiff DngWithTwoPreviews(
    const QByteArray& secondJpeg,
    std::function<std::vector<IfdEntry>(const TiffLayout&, std::vector<IfdEntry>)> second =
        nullptr) {
  // Each IFD uses the blob of its own index: IFD0 blob 0, SubIFD 0 blob 1, SubIFD 1 blob 2. A row
  // that expects blob 2 therefore says that the 80 x 60 JPEG won by its size, and one that expects
  // blob 0 says that it was passed over and the 32 x 24 one stepped in.
  return BuildTiff({{[](const TiffLayout& l) {
                      auto entries = StripImage(l, 0, 32, 24, 7, 6, 1);
                      entries.push_back(Bytes(tag::kDngVersion, {1, 4, 0, 0}));
                      entries.push_back(Long(tag::kSubIfds, {l.ifds[1], l.ifds[2]}));
                      return entries;
                    }},
                    {[](const TiffLayout& l) { return StripImage(l, 1, 96, 64, 1, 32803, 0); }},
                    {[second](const TiffLayout& l) {
                      auto entries = StripImage(l, 2, 80, 60, 7, 6, 1);
                      // The callback gets the finished entries and returns the list to write, so a
                      // row can spoil one field and keep the rest valid. An empty function leaves
                      // them as they are.
                      return second ? second(l, entries) : entries;
                    }}},
                   {Jpeg(32, 24), Pixels(96, 64, 2), secondJpeg});
}

// A CR2: "CR" after the TIFF header; IFD0 the full-size JPEG (old-style JPEG, one strip), IFD1 a
// thumbnail by JPEGInterchangeFormat, IFD2 the sensor data as a lossless JPEG in slices, without
// a width or height of its own.
BuiltTiff Cr2Like() {
  // IFD0 leads to IFD1 and IFD1 to IFD2 through the index after each callback, so the sensor data
  // sits in the main chain and not in a SubIFD. The number 42 is passed only to reach the last
  // argument, the bytes that follow the header.
  return BuildTiff(
      {{[](const TiffLayout& l) { return StripImage(l, 0, 64, 48, 6, 6, 0); }, 1},
       {[](const TiffLayout& l) {
          return std::vector<IfdEntry>{Short(tag::kCompression, {6}),
                                       Long(tag::kJpegInterchangeFormat, {l.blobs[1]}),
                                       Long(tag::kJpegInterchangeFormatLength, {l.blobSizes[1]})};
        },
        2},
       {[](const TiffLayout& l) {
         // With no size in this IFD, the 64 x 48 that the row expects has to come from IFD0. The
         // row also expects no refusal text, so the lossless strip must be left alone silently and
         // not be reported as a preview that failed.
         return std::vector<IfdEntry>{
             Short(tag::kCompression, {6}), Long(tag::kStripOffsets, {l.blobs[2]}),
             Long(tag::kStripByteCounts, {l.blobSizes[2]}), Short(tag::kCr2Slices, {1, 32, 32})};
       }}},
      {Jpeg(64, 48), Jpeg(16, 12), LosslessJpeg(64, 48)}, 42,
      QByteArray("CR\x02\x00\x00\x00\x00\x00", 8));
}

// One file and what has to be found in it. The rows use small pictures of different sizes, so that
// the size alone tells which image was taken.
struct PictureRow {
  // Also the test's name in the suite, so it has to be unique there and made of letters, digits
  // and underscores only.
  const char* name;
  // Called inside the test, so a file is built only when its row runs.
  std::function<BuiltTiff()> make;
  bool raw;
  QSize size;
  int previewBlob;  // the blob that must be taken; -1 for none
  QSize previewSize;
  // Each must be part of previewRefused; none: it must be empty.
  std::vector<std::string> refused;
};

// GoogleTest finds this overload by the row's namespace. Without it a failing row would be printed
// as the raw bytes of the struct.
void PrintTo(const PictureRow& row, std::ostream* os) {
  *os << row.name;
}

class AFilesPicture : public testing::TestWithParam<PictureRow> {};

// The file is built together with its layout, and the preview found is compared with the offset
// and length that the layout gives for the expected blob. This tells apart two JPEGs that would
// both be readable, without decoding either.
TEST_P(AFilesPicture, isItsMainImageAndItsLargestWholeJpeg) {
  const PictureRow& row = GetParam();
  const BuiltTiff built = row.make();
  TiffPicture picture;
  const imaging::Status status = ReadTiffPicture(AsBytes(built.bytes), picture);
  // A refused file ends the test here, since the fields checked below mean nothing after a
  // failure.
  ASSERT_TRUE(status.ok()) << status.detail;
  EXPECT_EQ(picture.raw, row.raw);
  EXPECT_EQ(picture.size, row.size);
  if (row.previewBlob < 0) {
    EXPECT_FALSE(picture.preview);
  } else {
    // This has to be an ASSERT: the lines after it dereference the preview. The refusal text is
    // printed because it tells why none was taken.
    ASSERT_TRUE(picture.preview) << picture.previewRefused;
    EXPECT_EQ(picture.preview->offset, built.layout.blobs[row.previewBlob]);
    EXPECT_EQ(picture.preview->length, built.layout.blobSizes[row.previewBlob]);
    EXPECT_EQ(picture.preview->size, row.previewSize);
  }
  // A row without parts makes a claim of its own: nothing was passed over with a reason. It does
  // not mean that the text goes unchecked.
  if (row.refused.empty()) {
    EXPECT_EQ(picture.previewRefused, "");
  }
  for (const std::string& part : row.refused) {
    EXPECT_NE(picture.previewRefused.find(part), std::string::npos)
        << "\"" << part << "\" is not in: " << picture.previewRefused;
  }
}

// The rows pair each limit with a case inside it: 5000 comments or stray bytes lose the larger
// preview, 100 of either keep it. Where the larger JPEG is unusable, the expected result is still
// a success with the smaller one, so one bad preview must not fail the file.
INSTANTIATE_TEST_SUITE_P(
    Rows, AFilesPicture,
    testing::Values(
        PictureRow{"plainTiffWithAThumbnail",
                   [] {
                     return BuildTiff(
                         {{[](const TiffLayout& l) { return StripImage(l, 0, 48, 32, 1, 2, 0); },
                           1},
                          {[](const TiffLayout& l) {
                            // A reduced image in the main chain. It is the only JPEG in the file,
                            // so it becomes the preview although it is smaller than the 48 x 32
                            // main image.
                            return std::vector<IfdEntry>{
                                Long(tag::kNewSubfileType, {1}), Short(tag::kCompression, {6}),
                                Long(tag::kJpegInterchangeFormat, {l.blobs[1]}),
                                Long(tag::kJpegInterchangeFormatLength, {l.blobSizes[1]})};
                          }}},
                         {Pixels(48, 32, 3), Jpeg(16, 12)});
                   },
                   false,
                   QSize(48, 32),
                   1,
                   QSize(16, 12),
                   {}},
        PictureRow{"nefPreviewInASubIfd",
                   [] { return NefLike(Jpeg(64, 48)); },
                   true,
                   QSize(96, 64),
                   1,
                   QSize(64, 48),
                   {}},
        PictureRow{
            "nefPreviewThatIsNoJpeg",
            [] { return NefLike(support::Encode(support::Pattern(64, 48), "png")); },
            true,
            QSize(96, 64),
            -1,
            QSize(),
            {"SubIFD 0 of IFD0's JPEGInterchangeFormat", "does not start with a JPEG's SOI"}},
        PictureRow{"dngLargerPreviewWins",
                   [] { return DngWithTwoPreviews(Jpeg(80, 60)); },
                   true,
                   QSize(96, 64),
                   2,
                   QSize(80, 60),
                   {}},
        PictureRow{"dngLargerPreviewStartsPastTheEnd",
                   [] {
                     return DngWithTwoPreviews(Jpeg(80, 60), [](const TiffLayout& l, auto entries) {
                       // The offset lies 100 bytes beyond the end, so not one byte of the strip is
                       // in the file. The strip's length stays correct, which keeps this case
                       // apart from the next one.
                       return Replaced(entries, Long(tag::kStripOffsets, {l.size + 100}));
                     });
                   },
                   true,
                   QSize(96, 64),
                   0,
                   QSize(32, 24),
                   {"SubIFD 1 of IFD0's JPEG strip", "starts past the end of the file"}},
        PictureRow{"dngLargerPreviewRunsPastTheEnd",
                   [] {
                     return DngWithTwoPreviews(Jpeg(80, 60), [](const TiffLayout& l, auto entries) {
                       // The second preview is the last blob in the file, so one byte more than
                       // its true length is enough to cross the end. The start is still inside,
                       // hence the other wording of the reason.
                       return Replaced(entries, Long(tag::kStripByteCounts, {l.blobSizes[2] + 1}));
                     });
                   },
                   true,
                   QSize(96, 64),
                   0,
                   QSize(32, 24),
                   {"SubIFD 1 of IFD0's JPEG strip", "runs past the end of the file"}},
        PictureRow{"dngLosslessJpegIsNoPreview",
                   [] { return DngWithTwoPreviews(LosslessJpeg(80, 60)); },
                   true,
                   QSize(96, 64),
                   0,
                   QSize(32, 24),
                   {"codes its frame as SOF3"}},
        PictureRow{"dngJpegWithTablesApart",
                   [] {
                     return DngWithTwoPreviews(Jpeg(80, 60), [](const TiffLayout&, auto entries) {
                       // The tables are an empty JPEG stream, SOI (ff d8) followed at once by EOI
                       // (ff d9). The strip itself is complete and would decode alone; the mere
                       // presence of the entry has to rule it out.
                       entries.push_back(
                           support::UndefinedEntry(tag::kJpegTables, "\xff\xd8\xff\xd9"));
                       return entries;
                     });
                   },
                   true,
                   QSize(96, 64),
                   0,
                   QSize(32, 24),
                   {"takes its tables from JPEGTables"}},
        PictureRow{"dngLargerJpegIsAMask",
                   [] {
                     return DngWithTwoPreviews(Jpeg(80, 60), [](const TiffLayout&, auto entries) {
                       // The value 4 is the TIFF bit for a transparency mask. Such an image is no
                       // candidate at all, so the row expects the smaller preview and an empty
                       // refusal text.
                       return Replaced(entries, Long(tag::kNewSubfileType, {4}));
                     });
                   },
                   true,
                   QSize(96, 64),
                   0,
                   QSize(32, 24),
                   {}},
        PictureRow{"previewAfterASegmentFlood",
                   [] { return DngWithTwoPreviews(JpegAfterComments(5000)); },
                   true,
                   QSize(96, 64),
                   0,
                   QSize(32, 24),
                   {"more than 4096 segments"}},
        PictureRow{"previewAfterStrayBytes",
                   [] { return DngWithTwoPreviews(JpegAfterStrayBytes(5000)); },
                   true,
                   QSize(96, 64),
                   0,
                   QSize(32, 24),
                   {"more than 4096 bytes between two segments"}},
        PictureRow{"previewAfterAFewStrayBytes",
                   [] { return DngWithTwoPreviews(JpegAfterStrayBytes(100)); },
                   true,
                   QSize(96, 64),
                   2,
                   QSize(80, 60),
                   {}},
        PictureRow{"previewAfterManyComments",
                   [] { return DngWithTwoPreviews(JpegAfterComments(100)); },
                   true,
                   QSize(96, 64),
                   2,
                   QSize(80, 60),
                   {}},
        PictureRow{"oneJpegNamedTwice",
                   [] {
                     return BuildTiff(
                         {{[](const TiffLayout& l) {
                           // The strip and the JPEGInterchangeFormat entries give the same offset
                           // and length. Meeting the JPEG a second time must neither change the
                           // choice nor leave a reason behind.
                           auto entries = StripImage(l, 0, 64, 48, 6, 6, 0);
                           entries.push_back(Long(tag::kJpegInterchangeFormat, {l.blobs[0]}));
                           entries.push_back(
                               Long(tag::kJpegInterchangeFormatLength, {l.blobSizes[0]}));
                           return entries;
                         }}},
                         {Jpeg(64, 48)});
                   },
                   false,
                   QSize(64, 48),
                   0,
                   QSize(64, 48),
                   {}},
        PictureRow{"cr2", Cr2Like, true, QSize(64, 48), 0, QSize(64, 48), {}},
        PictureRow{"orfMagic",
                   [] {
                     // The header's number is the only sign of sensor data here: the image itself
                     // is an uncompressed grey one with photometric 1, which under the usual 42
                     // would be an ordinary TIFF. There is no JPEG in the file, so there is no
                     // preview and nothing to refuse.
                     return BuildTiff(
                         {{[](const TiffLayout& l) { return StripImage(l, 0, 96, 64, 1, 1, 0); }}},
                         {Pixels(96, 64, 2)}, 0x4f52);
                   },
                   true,
                   QSize(96, 64),
                   -1,
                   QSize(),
                   {}}),
    [](const testing::TestParamInfo<PictureRow>& info) { return std::string(info.param.name); });

// The shipped samples: a plain TIFF, and an iPhone DNG cut short, whose every image lies past
// its end.
TEST(ASamplesPicture, isReadFromItsIfds) {
  const QByteArray tiff = support::ReadFile(support::Sample("formats/Reagan.tiff"));
  TiffPicture picture;
  ASSERT_TRUE(ReadTiffPicture(AsBytes(tiff), picture).ok());
  EXPECT_FALSE(picture.raw);
  EXPECT_EQ(picture.size, QSize(200, 130));
  EXPECT_FALSE(picture.preview);
  EXPECT_EQ(picture.mainDataCut, "");

  const QByteArray dng = support::ReadFile(support::Sample("formats/IMG_1361.dng"));
  // The same object is passed again with the first file's results still in it, so this call has to
  // replace them. It succeeds although the image data is gone, because the IFDs are whole.
  ASSERT_TRUE(ReadTiffPicture(AsBytes(dng), picture).ok());
  EXPECT_TRUE(picture.raw);
  EXPECT_EQ(picture.size, QSize(4032, 3024));
  EXPECT_FALSE(picture.preview);
  // The strip's offset equals the file's length, 64104. The last byte is at 64103, so an offset
  // equal to the length already counts as past the end.
  EXPECT_EQ(picture.previewRefused,
            "IFD0's JPEG strip (offset 64104, 5364435 bytes) starts past the end of the file "
            "(64104 bytes)");
  // The cut in the main image is reported apart from the preview's refusal, and neither turns the
  // status into a failure.
  EXPECT_NE(picture.mainDataCut.find("SubIFD 0 of IFD0's tile"), std::string::npos)
      << picture.mainDataCut;
}

// Files built to make the walk run away or read outside the file: each ends in bounded time,
// refused with its reason or read as far as it can be.
struct HostileRow {
  const char* name;
  std::function<QByteArray()> make;
  StatusCode code;
  // Empty in the rows that expect success. An empty string is found in every text, so the check
  // then demands nothing.
  std::string detail;   // part of the status's detail
  // Empty in the rows that expect a refusal, with the same effect.
  std::string leftOut;  // part of ifdsLeftOut, for a file that is read
};

void PrintTo(const HostileRow& row, std::ostream* os) {
  *os << row.name;
}

QByteArray Header(std::uint32_t ifd0) {
  // The byte order mark for little-endian and the number 42 as two bytes. The explicit size keeps
  // the final zero, and the offset of IFD0 fills the header up to 8 bytes.
  QByteArray header("II*\0", 4);
  Le32(header, ifd0);
  return header;
}

// An uncompressed 4 x 4 grey image in blob 0, so a file that uses it has to pass 16 bytes of
// pixels as its first blob.
std::vector<IfdEntry> SmallImage(const TiffLayout& l) {
  return StripImage(l, 0, 4, 4, 1, 1, 0);
}

// `count` IFDs of two entries (a size), each chained to the next.
QByteArray LongChain(int count) {
  // Each IFD has a size, so a chain within the limit is read as a proper file, and only the number
  // of IFDs decides between the two rows that use this. The last one gets -1, which ends the
  // chain.
  std::vector<IfdSpec> ifds;
  for (int i = 0; i < count; ++i) {
    ifds.push_back(
        {[](const TiffLayout&) {
           return std::vector<IfdEntry>{Long(tag::kImageWidth, {4}), Long(tag::kImageLength, {4})};
         },
         i + 1 < count ? i + 1 : -1});
  }
  return BuildTiff(ifds, {}).bytes;
}

// IFD0 names `count` SubIFDs, each at the next even offset of a run of 0xff bytes, so that each
// claims 65,535 entries that overlap the others'.
QByteArray OverlappingEntryFlood(int count) {
  const auto ifd0 = [count](const TiffLayout& l) {
    std::vector<std::uint32_t> subIfds;
    for (int i = 0; i < count; ++i) {
      // The offsets differ by 2, so no SubIFD is a repeat of another and the check for loops
      // cannot stop the walk. The limit on entries has to: 16 of them claim 1,048,560 entries, and
      // the 17th goes over 1,048,576.
      subIfds.push_back(l.blobs[0] + 2 * i);
    }
    return std::vector<IfdEntry>{Long(tag::kSubIfds, subIfds)};
  };
  // The last SubIFD starts at 2 * (count - 1) and needs 2 bytes for its count, 12 for each of
  // 65,535 entries and 4 for the next offset. The blob ends exactly there, so no SubIFD is refused
  // for running past the end before the limit on entries is met.
  return BuildTiff({{ifd0}}, {QByteArray(2 * count + 12 * 65535 + 4, '\xff')}).bytes;
}

class AHostileTiff : public testing::TestWithParam<HostileRow> {};

TEST_P(AHostileTiff, endsQuicklyWithItsReason) {
  const HostileRow& row = GetParam();
  // Built before the timer starts, so the cost of making thousands of IFDs is not charged to the
  // reader.
  const QByteArray file = row.make();
  QElapsedTimer timer;
  timer.start();
  TiffPicture picture;
  const imaging::Status status = ReadTiffPicture(AsBytes(file), picture);
  // In milliseconds.
  EXPECT_LT(timer.elapsed(), 2000);
  EXPECT_EQ(status.code, row.code) << status.detail;
  EXPECT_NE(status.detail.find(row.detail), std::string::npos) << status.detail;
  EXPECT_NE(picture.ifdsLeftOut.find(row.leftOut), std::string::npos) << picture.ifdsLeftOut;
}

// The rows go from a broken header through loops to sheer numbers. In ifd0EntriesPastTheEnd the
// count f4 01 is 500 entries, or 6,000 bytes, with 100 bytes behind it. The chains of 10,001 and
// 10,000 IFDs mark the limit from both sides: the last number allowed is still read in full.
INSTANTIATE_TEST_SUITE_P(
    Rows, AHostileTiff,
    testing::Values(
        HostileRow{"noTiff", [] { return QByteArray("GIF89a\x01\x00\x01\x00", 10); },
                   StatusCode::Damaged, "no TIFF byte order mark", ""},
        HostileRow{"bigTiff", [] { return QByteArray("II+\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16); },
                   StatusCode::Damaged, "BigTIFF", ""},
        HostileRow{"noIfd0", [] { return Header(0) + QByteArray(8, '\0'); }, StatusCode::Damaged,
                   "names no IFD0", ""},
        HostileRow{"ifd0PastTheEnd", [] { return Header(1000000) + QByteArray(8, '\0'); },
                   StatusCode::Damaged, "IFD0 lies outside the file", ""},
        HostileRow{"ifd0EntriesPastTheEnd",
                   [] { return Header(8) + QByteArray("\xf4\x01", 2) + QByteArray(100, '\0'); },
                   StatusCode::Damaged, "IFD0 runs past the end of the file", ""},
        HostileRow{"noImage",
                   [] {
                     return BuildTiff({{[](const TiffLayout&) {
                                        return std::vector<IfdEntry>{
                                            support::AsciiEntry(tag::kMake, "Maker")};
                                      }}},
                                      {})
                         .bytes;
                   },
                   StatusCode::Damaged, "no IFD of the file gives an image's width and height", ""},
        HostileRow{"widthNoQSizeHolds",
                   [] {
                     return BuildTiff({{[](const TiffLayout& l) {
                                        // The width fits TIFF's 32 unsigned bits but not the int
                                        // of a QSize. The answer is TooLarge and not Damaged, and
                                        // the detail has to show the unsigned value.
                                        return Replaced(SmallImage(l),
                                                        Long(tag::kImageWidth, {0xffffffffu}));
                                      }}},
                                      {Pixels(4, 4, 1)})
                         .bytes;
                   },
                   StatusCode::TooLarge, "ImageWidth 4294967295", ""},
        HostileRow{"chainBackToIfd0",
                   [] {
                     // The walk names an IFD by its place in the chain: IFD0, IFD1, then IFD0
                     // again as IFD2. The loop only ends the walk; the images found before it
                     // still count.
                     return BuildTiff({{SmallImage, 1}, {SmallImage, 0}}, {Pixels(4, 4, 1)}).bytes;
                   },
                   StatusCode::Ok, "", "IFD2 is an IFD met before (a loop)"},
        HostileRow{"ifdChainedToItself",
                   [] {
                     return BuildTiff({{SmallImage, 0}}, {Pixels(4, 4, 1)}).bytes;
                   },
                   StatusCode::Ok, "", "IFD1 is an IFD met before (a loop)"},
        HostileRow{"subIfdIsItsParent",
                   [] {
                     return BuildTiff({{[](const TiffLayout& l) {
                                        auto entries = SmallImage(l);
                                        entries.push_back(Long(tag::kSubIfds, {l.ifds[0]}));
                                        return entries;
                                      }}},
                                      {Pixels(4, 4, 1)})
                         .bytes;
                   },
                   StatusCode::Ok, "", "SubIFD 0 of IFD0 is an IFD met before (a loop)"},
        HostileRow{"nextIfdPastTheEnd",
                   [] {
                     QByteArray file = BuildTiff({{SmallImage}}, {Pixels(4, 4, 1)}).bytes;
                     const qsizetype next = 8 + 2 + 12 * 11;  // StripImage has 11 entries
                     // The next offset is a little-endian field of four zero bytes at 142. Setting
                     // its third byte to 10 makes it 0x100000 = 1,048,576, far outside this small
                     // file.
                     file[next + 2] = '\x10';
                     return file;
                   },
                   StatusCode::Ok, "", "IFD1 lies outside the file"},
        HostileRow{"tenThousandAndOneIfds", [] { return LongChain(10001); }, StatusCode::Damaged,
                   "more than 10000 IFDs", ""},
        HostileRow{"tenThousandIfds", [] { return LongChain(10000); }, StatusCode::Ok, "", ""},
        HostileRow{"subIfdFlood",
                   [] {
                     return BuildTiff({{[](const TiffLayout& l) {
                                        auto entries = SmallImage(l);
                                        // Offset 8 is IFD0 itself, so all 20,000 SubIFDs are
                                        // repeats. The file still has to be refused for their
                                        // number, so passing over repeats one by one without
                                        // counting them would not do.
                                        entries.push_back(Long(
                                            tag::kSubIfds, std::vector<std::uint32_t>(20000, 8)));
                                        return entries;
                                      }}},
                                      {Pixels(4, 4, 1)})
                         .bytes;
                   },
                   StatusCode::Damaged, "more than 10000 IFDs", ""},
        HostileRow{"overlappingEntryFlood", [] { return OverlappingEntryFlood(20); },
                   StatusCode::Damaged, "more than 1048576 entries", ""}),
    [](const testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

}  // namespace
