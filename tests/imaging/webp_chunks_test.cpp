// SPDX-License-Identifier: GPL-2.0-or-later
// The WebP metadata chunk editor on small files built byte by byte: odd chunk sizes with pad bytes
// that are not zero (so a rewrite that drops or moves one shows), metadata chunks in both orders,
// and bytes after the RIFF end. A result is compared with the file the builder makes from the
// edited chunk list, so every size, pad and moved chunk is checked at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/metadata/webp/webp_chunks.h"

namespace {

using imaging::metadata::ReadWebpMetadata;
using imaging::metadata::ReplaceWebpMetadata;
using imaging::metadata::WebpMetadata;

using Bytes = std::vector<std::uint8_t>;

// The size field is derived from the payload, so a chunk whose size lies has to be patched after
// Build. `pad` and `padWritten` matter only for an odd payload.
struct TestChunk {
  std::string fourcc;
  Bytes payload;
  std::uint8_t pad = 0;  // written after an odd payload
  bool padWritten = true;
};

void Le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

// Bytes count up from `first`, so a payload copied to the wrong place or cut short shows in a
// comparison: Payload(9, 0x80) is 0x80 to 0x88.
Bytes Payload(std::size_t size, std::uint8_t first) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) {
    b[i] = static_cast<std::uint8_t>(first + i);
  }
  return b;
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// A RIFF/WEBP file of the chunks, its RIFF size counting them, then `trailing`.
Bytes Build(const std::vector<TestChunk>& chunks, const Bytes& trailing = {}) {
  // The body starts with the WEBP tag because the RIFF size counts it, though not the eight bytes
  // before it. One chunk of 4 bytes gives 4 + 8 + 4 = 16 in a file of 24 bytes.
  Bytes body = Text("WEBP");
  for (const TestChunk& c : chunks) {
    body.insert(body.end(), c.fourcc.begin(), c.fourcc.end());
    // The chunk's size leaves out the pad byte, while the RIFF size below includes it when it is
    // written.
    Le32(body, static_cast<std::uint32_t>(c.payload.size()));
    body.insert(body.end(), c.payload.begin(), c.payload.end());
    if (c.payload.size() % 2 == 1 && c.padWritten) {
      body.push_back(c.pad);
    }
  }
  Bytes file = Text("RIFF");
  Le32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  // Added after the size was taken, so these bytes lie outside the RIFF.
  file.insert(file.end(), trailing.begin(), trailing.end());
  return file;
}

// VP8X, ICCP, an image chunk, EXIF, XMP, with odd sizes and marked pads around the metadata.
std::vector<TestChunk> TypicalChunks() {
  // With headers and pads the chunks take 18, 16, 22, 18, 14 and 12 bytes, so the RIFF size is
  // 104. The EXIF chunk starts at 68 and its payload at 76; the XMP payload starts at 94. ALPH
  // comes last so that a resize of either metadata chunk has something to move.
  return {
      {"VP8X", Bytes{0x2c, 0, 0, 0, 3, 0, 0, 2, 0, 0}},
      {"ICCP", Payload(7, 0x10), 0xa1},
      {"VP8 ", Payload(13, 0x40), 0xa2},
      {"EXIF", Payload(9, 0x80), 0xa3},
      {"XMP ", Payload(6, 0xc0)},
      {"ALPH", Payload(3, 0xe0), 0xa4},
  };
}
// These indices must follow the order in TypicalChunks; the resize test replaces and swaps chunks
// by them.
constexpr std::size_t kExif = 3;
constexpr std::size_t kXmp = 4;
const Bytes kTrailing = {0xde, 0xad, 0xbe};

std::size_t PayloadOffset(const Bytes& file, const std::string& fourcc) {
  const Bytes tag = Text(fourcc);
  // The search starts after the 12-byte file header and takes the first match, so the tag must be
  // present and must not occur in an earlier payload. The rising bytes of Payload cannot spell
  // one. The 8 added below skips the tag and the size field.
  auto it = std::search(file.begin() + 12, file.end(), tag.begin(), tag.end());
  return static_cast<std::size_t>(it - file.begin()) + 8;
}

TEST(WebpChunksRead, FindsPayloadsWhereTheyLie) {
  const Bytes file = Build(TypicalChunks(), kTrailing);
  WebpMetadata meta;
  auto outcome = ReadWebpMetadata(file, meta);
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  ASSERT_TRUE(meta.exif && meta.xmp);
  // Each pair is offset and size, and the size is the payload's own: 9, not 10 with the pad.
  EXPECT_EQ(*meta.exif, std::pair(PayloadOffset(file, "EXIF"), std::size_t{9}));
  EXPECT_EQ(*meta.xmp, std::pair(PayloadOffset(file, "XMP "), std::size_t{6}));
}

TEST(WebpChunksRead, FileWithoutMetadataHasNone) {
  WebpMetadata meta;
  // A stale value, to show that the reader clears what it does not find.
  meta.exif = std::pair{std::size_t{1}, std::size_t{1}};
  ASSERT_TRUE(ReadWebpMetadata(Build({{"VP8 ", Payload(5, 1), 0x55}}), meta).ok);
  EXPECT_FALSE(meta.exif);
  EXPECT_FALSE(meta.xmp);
}

// A writer that leaves the last chunk's pad out of the RIFF size: the chunk is still read, and a
// grown payload gets its pad and a RIFF size that counts it.
TEST(WebpChunksRead, LastChunkWithoutItsPad) {
  std::vector<TestChunk> chunks = {{"VP8 ", Payload(4, 1)}, {"XMP ", Payload(5, 0x30)}};
  // The file ends with the fifth payload byte, at 37 bytes with a RIFF size of 29.
  chunks[1].padWritten = false;
  const Bytes file = Build(chunks);
  WebpMetadata meta;
  ASSERT_TRUE(ReadWebpMetadata(file, meta).ok);
  ASSERT_TRUE(meta.xmp);
  EXPECT_EQ(meta.xmp->second, 5u);

  Bytes out;
  const Bytes bigger = Payload(7, 0x70);
  auto outcome =
      ReplaceWebpMetadata(file, std::nullopt, std::span<const std::uint8_t>(bigger), out);
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  // The assignment also brings back the default padWritten and a zero pad. The expected file has
  // 12 + 12 + 16 = 40 bytes and a RIFF size of 32.
  chunks[1] = {"XMP ", bigger};
  EXPECT_EQ(out, Build(chunks));
}

TEST(WebpChunksReplace, SameSizeChangesOnlyThePayload) {
  const Bytes file = Build(TypicalChunks(), kTrailing);
  // Both new payloads have the old sizes, 9 and 6, so no size field may change and no chunk may
  // move.
  const Bytes exif = Payload(9, 0x11);
  const Bytes xmp = Payload(6, 0x22);
  Bytes out;
  auto outcome = ReplaceWebpMetadata(file, std::span<const std::uint8_t>(exif),
                                     std::span<const std::uint8_t>(xmp), out);
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  ASSERT_EQ(out.size(), file.size());
  const std::size_t exifAt = PayloadOffset(file, "EXIF");
  const std::size_t xmpAt = PayloadOffset(file, "XMP ");
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (i >= exifAt && i < exifAt + exif.size()) {
      EXPECT_EQ(out[i], exif[i - exifAt]) << "at " << i;
    } else if (i >= xmpAt && i < xmpAt + xmp.size()) {
      EXPECT_EQ(out[i], xmp[i - xmpAt]) << "at " << i;
    } else {
      EXPECT_EQ(out[i], file[i]) << "at " << i;  // the EXIF pad (0xa3) too
    }
  }
}

// An absent size leaves that chunk alone, while a size of 0 replaces its payload with an empty one
// and keeps the chunk.
struct ResizeCase {
  const char* name;
  std::optional<std::size_t> exifSize;
  std::optional<std::size_t> xmpSize;
  bool xmpFirst;  // the file holds XMP before EXIF
};

void PrintTo(const ResizeCase& c, std::ostream* os) {
  *os << c.name;
}

class WebpChunksResize : public testing::TestWithParam<ResizeCase> {};

TEST_P(WebpChunksResize, MatchesTheFileBuiltWithTheNewPayloads) {
  const ResizeCase& c = GetParam();
  std::vector<TestChunk> chunks = TypicalChunks();
  std::size_t exifIndex = kExif;
  std::size_t xmpIndex = kXmp;
  if (c.xmpFirst) {
    std::swap(chunks[kExif], chunks[kXmp]);
    // The indices change places along with the chunks, so each still names its own kind of chunk
    // below.
    std::swap(exifIndex, xmpIndex);
  }
  const Bytes file = Build(chunks, kTrailing);

  std::optional<Bytes> exif;
  std::optional<Bytes> xmp;
  if (c.exifSize) {
    exif = Payload(*c.exifSize, 0x01);
    // A chunk that is not replaced keeps its marked pad, so the comparison also shows whether the
    // editor touched it.
    chunks[exifIndex] = {"EXIF", *exif};  // a new pad is zero
  }
  if (c.xmpSize) {
    xmp = Payload(*c.xmpSize, 0x61);
    chunks[xmpIndex] = {"XMP ", *xmp};
  }
  // The span only views the bytes. The parameter is a reference so that the view is of the
  // caller's vector, which outlives the call; a copy would die on return.
  auto asSpan = [](const std::optional<Bytes>& b) -> std::optional<std::span<const std::uint8_t>> {
    if (!b) {
      return std::nullopt;
    }
    return std::span<const std::uint8_t>(*b);
  };
  Bytes out;
  auto outcome = ReplaceWebpMetadata(file, asSpan(exif), asSpan(xmp), out);
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  // `chunks` now holds the new payloads in the old order, so the built file fixes every size, pad
  // and offset, and the trailing bytes as well.
  EXPECT_EQ(out, Build(chunks, kTrailing));

  WebpMetadata meta;
  ASSERT_TRUE(ReadWebpMetadata(out, meta).ok);
  if (exif) {
    // An emptied EXIF must still be found, with size 0.
    ASSERT_TRUE(meta.exif);
    EXPECT_EQ(
        Bytes(out.begin() + meta.exif->first, out.begin() + meta.exif->first + meta.exif->second),
        *exif);
  }
}

// The space a payload takes is its size rounded up to even. EXIF from 9 to 21 goes from 10 bytes
// to 22, so what follows moves by 12. From 9 to 10 it stays at 10: nothing moves, but the size
// field changes and the old pad's place becomes payload. When one grows and one shrinks, EXIF
// gives up 6 bytes and XMP takes 44 more, so ALPH moves by 38 while XMP itself moves back by 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebpChunksResize,
    testing::Values(ResizeCase{"ExifGrowsOddToOdd", 21, std::nullopt, false},
                    ResizeCase{"ExifGrowsOddToEven", 40, std::nullopt, false},
                    ResizeCase{"ExifShrinks", 2, std::nullopt, false},
                    ResizeCase{"ExifEmptied", 0, std::nullopt, false},
                    ResizeCase{"ExifOddToEvenSameSpan", 10, std::nullopt, false},
                    ResizeCase{"XmpGrowsEvenToOdd", std::nullopt, 33, false},
                    ResizeCase{"XmpShrinks", std::nullopt, 1, false},
                    ResizeCase{"BothOneGrowsOneShrinks", 3, 50, false},
                    ResizeCase{"BothXmpFirst", 30, 1, true},
                    ResizeCase{"ExifOnlyXmpFirst", 12, std::nullopt, true}),
    [](const testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  Bytes file;
  bool replaceExif;
  bool replaceXmp;
  const char* reason;  // a part of it: each row is refused for its own fault, not a later one
};

// Works on its own copy, so one good file serves several rows. The four bytes at `at` must lie
// inside it.
Bytes WithLe32At(Bytes file, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  return file;
}

std::vector<RefusalCase> RefusalCases() {
  const Bytes typical = Build(TypicalChunks());
  // The size field is the four bytes just before the payload, at offset 72 here.
  const std::size_t exifSizeAt = PayloadOffset(typical, "EXIF") - 4;
  Bytes notRiff = typical;
  notRiff[3] = 'X';
  Bytes notWebp = typical;
  notWebp[8] = 'A';
  // The last chunk's size reaches into the trailing bytes but past the RIFF end.
  const Bytes pastRiffEnd = [] {
    Bytes f = Build({{"VP8 ", Payload(4, 1)}, {"EXIF", Payload(4, 9)}}, Bytes(16, 0));
    // 12 + 12 + 4 = 28 is the second chunk's size field. Its payload starts at 32, so a size of 12
    // ends at 44: past the RIFF end at 36, yet inside the file of 52 bytes. A check against the
    // file's length alone would miss it.
    return WithLe32At(f, 12 + 12 + 4, 12);
  }();
  // Four bytes inside the RIFF after the last chunk: too few for a chunk header.
  const Bytes strayTail = [] {
    Bytes f = Build({{"VP8 ", Payload(4, 1)}, {"EXIF", Payload(4, 9)}});
    f.insert(f.end(), {'X', 'Y', 'Z', 'W'});
    // Raises the RIFF size from 28 to 32, so that the four stray bytes count as part of the RIFF
    // rather than as trailing bytes.
    return WithLe32At(f, 4, static_cast<std::uint32_t>(f.size() - 8));
  }();
  // Each file has one fault. The size 0xfffffff8 is there for overflow: added to the payload
  // offset 76 in 32 bits it wraps to 68, which would look like a valid end. The duplicate rows
  // replace the kind that occurs twice, and the last row asks for both kinds while only EXIF
  // exists, so XMP must be the one reported.
  return {
      {"Empty", {}, true, false, "no RIFF/WEBP header"},
      {"ShorterThanTheHeader", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B'}, true, false,
       "no RIFF/WEBP header"},
      {"NotRiff", notRiff, true, false, "no RIFF/WEBP header"},
      {"NotWebp", notWebp, true, false, "no RIFF/WEBP header"},
      {"RiffSizePastTheFile",
       WithLe32At(typical, 4, static_cast<std::uint32_t>(typical.size() - 8 + 2)), true, false,
       "RIFF size runs past the end of the file"},
      {"RiffSizeBelowTheWebpTag", WithLe32At(typical, 4, 2), true, false,
       "too small to hold the WEBP tag"},
      {"ChunkPastTheFile", WithLe32At(typical, exifSizeAt, 0x7fffffff), true, false,
       "runs past the RIFF size"},
      {"ChunkSizeNearFourGb", WithLe32At(typical, exifSizeAt, 0xfffffff8), true, false,
       "runs past the RIFF size"},
      {"ChunkPastTheRiffEndIntoTrailingBytes", pastRiffEnd, true, false, "runs past the RIFF size"},
      {"StrayBytesAfterTheLastChunk", strayTail, true, false, "header at offset"},
      {"TwoExif",
       Build({{"VP8 ", Payload(4, 1)}, {"EXIF", Payload(3, 2)}, {"EXIF", Payload(2, 3)}}), true,
       false, "more than one EXIF chunk"},
      {"TwoXmp", Build({{"XMP ", Payload(4, 1)}, {"VP8 ", Payload(3, 2)}, {"XMP ", Payload(2, 3)}}),
       false, true, "more than one XMP"},
      {"NoExifToReplace", Build({{"VP8 ", Payload(4, 1)}, {"XMP ", Payload(2, 3)}}), true, false,
       "no EXIF chunk to replace"},
      {"NoXmpToReplace", Build({{"VP8 ", Payload(4, 1)}, {"EXIF", Payload(2, 3)}}), true, true,
       "no XMP chunk to replace"},
  };
}

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class WebpChunksRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(WebpChunksRefusal, RefusedAndOutUntouched) {
  const RefusalCase& c = GetParam();
  const Bytes payload = Payload(5, 0x33);
  std::optional<std::span<const std::uint8_t>> exif;
  std::optional<std::span<const std::uint8_t>> xmp;
  if (c.replaceExif) {
    exif = std::span<const std::uint8_t>(payload);
  }
  if (c.replaceXmp) {
    xmp = std::span<const std::uint8_t>(payload);
  }
  // Marker bytes that show whether a refused edit cleared or partly filled the output.
  Bytes out = {7, 7, 7};
  auto outcome = ReplaceWebpMetadata(c.file, exif, xmp, out);
  EXPECT_FALSE(outcome.ok);
  // Without the match on the reason, a file refused for some other fault would pass.
  EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
  EXPECT_EQ(out, (Bytes{7, 7, 7}));
}

INSTANTIATE_TEST_SUITE_P(Cases, WebpChunksRefusal, testing::ValuesIn(RefusalCases()),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

// The structural refusals come from the reader itself, not only from the editor.
TEST(WebpChunksRead, RefusesWhatTheEditorRefuses) {
  for (const RefusalCase& c : RefusalCases()) {
    const std::string name = c.name;
    // These two files are sound, and lacking a chunk is an error only when it is to be replaced;
    // the reader accepts them.
    if (name == "NoExifToReplace" || name == "NoXmpToReplace") {
      continue;
    }
    WebpMetadata meta;
    const auto outcome = ReadWebpMetadata(c.file, meta);
    EXPECT_FALSE(outcome.ok) << name;
    EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << name << ": " << outcome.reason;
  }
}

}  // namespace
