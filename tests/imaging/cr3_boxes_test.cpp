// SPDX-License-Identifier: GPL-2.0-or-later
// The CR3 box editor on the R6 sample: its parts and its tracks' chunks found; a part replaced by
// one of another size grows the boxes around it and moves every chunk and CTBO offset past it by
// as much, and nothing before it; files whose sizes or tables lie, or whose offsets an edit could
// not move, refused with the reason.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/metadata/cr3/cr3_boxes.h"
#include "imaging/metadata/exif_internal.h"

namespace {

using imaging::metadata::Cr3Chunk;
using imaging::metadata::Cr3Layout;
using imaging::metadata::Cr3Part;
using imaging::metadata::Cr3Replacement;
using imaging::metadata::ReadCr3;
using imaging::metadata::ReadCr3Chunks;
using imaging::metadata::ReplaceCr3Parts;

using Bytes = std::vector<std::uint8_t>;

Bytes Sample() {
  std::ifstream in(PP_TEST_DATA "/samples/formats/Canon-R6-pruned.CR3", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Where the first box of the type starts, found by its name (the sample has each name once, but
// for the four tracks' tables, whose `nth` tells them apart).
std::size_t BoxOf(const Bytes& file, const char* type, int nth = 0) {
  auto at = file.begin();
  for (int i = 0; i <= nth; ++i) {
    at = std::search(i == 0 ? file.begin() : at + 1, file.end(), type, type + 4);
  }
  EXPECT_NE(at, file.end()) << type;
  return static_cast<std::size_t>(at - file.begin()) - 4;
}

std::uint64_t BigEndian(const Bytes& file, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    value = value << 8 | file[at + static_cast<std::size_t>(i)];
  }
  return value;
}

void Put(Bytes& file, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    file[at + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

std::span<const std::uint8_t> View(const Bytes& bytes) {
  return {bytes.data(), bytes.size()};
}

std::span<const std::uint8_t> PartOf(const Bytes& file, const Cr3Layout& layout, Cr3Part part) {
  const auto& span = layout.parts[static_cast<std::size_t>(part)];
  return span ? View(file).subspan(span->from, span->size) : std::span<const std::uint8_t>();
}

bool Same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// CTBO's entries: an index, an offset and a size each; the offsets are what an edit moves.
constexpr std::size_t kCtboEntries = 5;
std::size_t CtboOffsetAt(const Bytes& file, std::size_t entry) {
  return BoxOf(file, "CTBO") + 12 + 20 * entry + 4;
}

TEST(Cr3Read, FindsEveryPartOfTheSample) {
  const Bytes file = Sample();
  Cr3Layout layout;
  const auto read = ReadCr3(View(file), layout);
  ASSERT_TRUE(read.ok) << read.reason;
  for (const Cr3Part part : {Cr3Part::Cmt1, Cr3Part::Cmt2, Cr3Part::Cmt3, Cr3Part::Cmt4}) {
    const auto tiff = PartOf(file, layout, part);
    ASSERT_GE(tiff.size(), 8u);
    EXPECT_EQ(std::memcmp(tiff.data(), "II*\0", 4), 0);
  }
  const auto xmp = PartOf(file, layout, Cr3Part::Xmp);
  EXPECT_EQ(std::string(xmp.begin(), xmp.begin() + 9), "<?xpacket");
  ASSERT_TRUE(layout.preview && layout.thumbnail);
  EXPECT_EQ(layout.preview->size, 389450u);  // as its PRVW box says
  EXPECT_EQ(layout.thumbnail->size, 16005u);
  EXPECT_EQ(file[layout.preview->from], 0xff);
  EXPECT_EQ(file[layout.thumbnail->from + 1], 0xd8);

  // Three CRAW tracks of one variable-size sample, and a metadata track of a fixed size; the
  // pruned sample ends where the 'mdat' they lie in began.
  std::vector<std::vector<Cr3Chunk>> tracks;
  ASSERT_TRUE(ReadCr3Chunks(View(file), tracks).ok);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {0x78200, 0xeb073}, {0x163400, 0x9e198}, {0x201600, 0x2e8e10}, {0x4ea600, 0x1d056}};
  ASSERT_EQ(tracks.size(), expected.size());
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    ASSERT_EQ(tracks[t].size(), 1u);
    EXPECT_EQ(tracks[t][0].from, expected[t].first);
    EXPECT_EQ(tracks[t][0].size, expected[t].second);
  }
}

TEST(Cr3Replace, APartOfAnotherSizeMovesWhatLiesPastIt) {
  const Bytes source = Sample();
  struct Case {
    const char* name;
    Cr3Part part;
    std::ptrdiff_t growth;
    // Which boxes take the growth, and which CTBO entries move (the XMP box's own start, its
    // first, stays when the XMP grows).
    std::vector<const char*> around;
    std::vector<std::size_t> ctboMoved;
    std::vector<std::size_t> ctboGrown;  // entries whose length spans the part
  };
  const Case cases[] = {
      {"CMT1 grows", Cr3Part::Cmt1, 32, {"moov", "CMT1"}, {0, 1, 2}, {}},
      {"CMT2 shrinks", Cr3Part::Cmt2, -8, {"moov", "CMT2"}, {0, 1, 2}, {}},
      {"CMT4 keeps its size", Cr3Part::Cmt4, 0, {}, {}, {}},
      {"the XMP grows", Cr3Part::Xmp, 10, {}, {1, 2}, {0}},
  };
  Cr3Layout before;
  ASSERT_TRUE(ReadCr3(View(source), before).ok);
  std::vector<std::vector<Cr3Chunk>> chunksBefore;
  ASSERT_TRUE(ReadCr3Chunks(View(source), chunksBefore).ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto old = PartOf(source, before, c.part);
    Bytes value(old.begin(), old.end());
    value.resize(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(value.size()) + c.growth), 0);
    value[value.size() - 1] = 0x5a;
    const Cr3Replacement replacement{c.part, View(value)};
    Bytes out;
    const auto replaced = ReplaceCr3Parts(View(source), {&replacement, 1}, out);
    ASSERT_TRUE(replaced.ok) << replaced.reason;
    ASSERT_EQ(static_cast<std::ptrdiff_t>(out.size()),
              static_cast<std::ptrdiff_t>(source.size()) + c.growth);

    Cr3Layout after;
    ASSERT_TRUE(ReadCr3(View(out), after).ok);
    EXPECT_TRUE(Same(PartOf(out, after, c.part), View(value)));
    for (const Cr3Part other : {Cr3Part::Cmt1, Cr3Part::Cmt2, Cr3Part::Cmt3, Cr3Part::Xmp}) {
      if (other != c.part) {
        EXPECT_TRUE(Same(PartOf(out, after, other), PartOf(source, before, other)));
      }
    }
    EXPECT_TRUE(Same(View(out).subspan(after.preview->from, after.preview->size),
                     View(source).subspan(before.preview->from, before.preview->size)));
    for (const char* box : c.around) {
      EXPECT_EQ(static_cast<std::int64_t>(BigEndian(out, BoxOf(out, box), 4)),
                static_cast<std::int64_t>(BigEndian(source, BoxOf(source, box), 4)) + c.growth)
          << box;
    }
    std::vector<std::vector<Cr3Chunk>> chunksAfter;
    ASSERT_TRUE(ReadCr3Chunks(View(out), chunksAfter).ok);
    ASSERT_EQ(chunksAfter.size(), chunksBefore.size());
    for (std::size_t t = 0; t < chunksBefore.size(); ++t) {
      EXPECT_EQ(static_cast<std::int64_t>(chunksAfter[t][0].from),
                static_cast<std::int64_t>(chunksBefore[t][0].from) + c.growth);
      EXPECT_EQ(chunksAfter[t][0].size, chunksBefore[t][0].size);
    }
    for (std::size_t entry = 0; entry < kCtboEntries; ++entry) {
      const bool moves =
          std::find(c.ctboMoved.begin(), c.ctboMoved.end(), entry) != c.ctboMoved.end();
      EXPECT_EQ(static_cast<std::int64_t>(BigEndian(out, CtboOffsetAt(out, entry), 8)),
                static_cast<std::int64_t>(BigEndian(source, CtboOffsetAt(source, entry), 8)) +
                    (moves ? c.growth : 0))
          << "CTBO entry " << entry + 1;
      const bool grows =
          std::find(c.ctboGrown.begin(), c.ctboGrown.end(), entry) != c.ctboGrown.end();
      EXPECT_EQ(static_cast<std::int64_t>(BigEndian(out, CtboOffsetAt(out, entry) + 8, 8)),
                static_cast<std::int64_t>(BigEndian(source, CtboOffsetAt(source, entry) + 8, 8)) +
                    (grows ? c.growth : 0))
          << "CTBO entry " << entry + 1 << "'s length";
    }
  }
}

TEST(Cr3Refused, FilesWhoseSizesOrTablesLieOrWhoseOffsetsCannotMove) {
  const Bytes sample = Sample();
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* reason;  // a part of it
  };
  const auto co64 = [](const Bytes& f, int track) { return BoxOf(f, "co64", track); };
  const std::vector<Case> cases = {
      {"moov runs past the file", [](Bytes& f) { Put(f, BoxOf(f, "moov"), f.size(), 4); },
       "runs past the file"},
      {"CMT1 runs past its parent", [](Bytes& f) { Put(f, BoxOf(f, "CMT1"), 0x100000, 4); },
       "runs past its Canon 'uuid' box"},
      {"a box shorter than its header", [](Bytes& f) { Put(f, BoxOf(f, "CNCV"), 3, 4); },
       "shorter than its header"},
      {"co64 counts more chunks than it holds",
       [&](Bytes& f) { Put(f, co64(f, 0) + 12, 0xffffffff, 4); }, "more than its box holds"},
      {"stsz counts more sizes than it holds",
       [](Bytes& f) { Put(f, BoxOf(f, "stsz") + 16, 0x40000000, 4); }, "more than its box holds"},
      {"stsc counts more runs than it holds",
       [](Bytes& f) { Put(f, BoxOf(f, "stsc") + 12, 0x10000000, 4); }, "more than its box holds"},
      {"CTBO counts more entries than it holds",
       [](Bytes& f) { Put(f, BoxOf(f, "CTBO") + 8, 0x7fffffff, 4); }, "more than its box holds"},
      {"a CTBO entry past the end", [](Bytes& f) { Put(f, CtboOffsetAt(f, 1), 0x7fffffffffff, 8); },
       "'CTBO' entry 2 points past the file's end"},
      {"a CTBO entry that ends inside CMT1",
       [](Bytes& f) {
         Put(f, CtboOffsetAt(f, 0), BoxOf(f, "CMT1"), 8);
         Put(f, CtboOffsetAt(f, 0) + 8, 100, 8);
       },
       "'CTBO' entry 1 ends inside a part"},
      {"a chunk offset into CMT1",
       [&](Bytes& f) { Put(f, co64(f, 1) + 16, BoxOf(f, "CMT1") + 100, 8); },
       "chunk 1 of track 2 points into a part"},
      // The table read as 32-bit offsets: one entry near 4 GB, which the growth would pass.
      {"a 32-bit chunk offset past 4 GB",
       [&](Bytes& f) {
         const std::size_t at = co64(f, 2);
         std::memcpy(&f[at + 4], "stco", 4);
         Put(f, at + 16, 0xfffffff0, 4);
       },
       "would pass the 4 GB"},
      {"a box in moov that is not understood",
       [](Bytes& f) { std::memcpy(&f[BoxOf(f, "mvhd") + 4], "meta", 4); },
       "the 'meta' box in 'moov' may hold offsets"},
      {"a top-level box that is not understood",
       [](Bytes& f) { std::memcpy(&f[f.size() - 384 + 4], "abcd", 4); }, "'abcd' box at offset"},
      {"two CMT1 boxes", [](Bytes& f) { std::memcpy(&f[BoxOf(f, "CMT2") + 4], "CMT1", 4); },
       "two 'CMT1' boxes"},
      {"a track without its chunk table",
       [&](Bytes& f) { std::memcpy(&f[co64(f, 3) + 4], "free", 4); }, "track 4 has no chunk table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = sample;
    c.damage(file);
    const Bytes grown(600, 0);
    const Cr3Replacement replacement{Cr3Part::Cmt1, View(grown)};
    const Bytes kept = {1, 2, 3};
    Bytes out = kept;
    const auto outcome = ReplaceCr3Parts(View(file), {&replacement, 1}, out);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(out, kept);
    EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
  }
}

TEST(Cr3Refused, SampleTablesThatDoNotPlaceTheChunks) {
  const struct {
    const char* name;
    std::size_t at;  // in the first 'stsc'
    std::uint32_t value;
    const char* reason;
  } rows[] = {
      {"five samples a chunk, of one", 20, 5, "more samples than its 'stsz' names"},
      {"a first run from chunk 2", 16, 2, "does not start at its first chunk"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes file = Sample();
    Put(file, BoxOf(file, "stsc") + row.at, row.value, 4);
    std::vector<std::vector<Cr3Chunk>> tracks;
    const auto read = ReadCr3Chunks(View(file), tracks);
    EXPECT_FALSE(read.ok);
    EXPECT_NE(read.reason.find(row.reason), std::string::npos) << read.reason;
  }
}

// A part of the same size moves nothing, so boxes not understood do not stand in its way.
TEST(Cr3Replace, APartOfTheSameSizeNeedsNoOffsetUnderstood) {
  Bytes file = Sample();
  std::memcpy(&file[BoxOf(file, "mvhd") + 4], "meta", 4);
  Cr3Layout layout;
  ASSERT_TRUE(ReadCr3(View(file), layout).ok);
  const auto old = PartOf(file, layout, Cr3Part::Cmt1);
  const Bytes same(old.begin(), old.end());
  const Cr3Replacement replacement{Cr3Part::Cmt1, View(same)};
  Bytes out;
  ASSERT_TRUE(ReplaceCr3Parts(View(file), {&replacement, 1}, out).ok);
  EXPECT_EQ(out, file);
}

// A file cut anywhere but between its top-level boxes leaves a box running past its end; none is
// read past.
// The check of the written file follows CTBO: each entry must place the box it placed, with the
// box's new length where it told the old one.
TEST(Cr3Check, FindsACtboEntryThatNoLongerPlacesItsBox) {
  const Bytes source = Sample();
  Cr3Layout layout;
  ASSERT_TRUE(ReadCr3(View(source), layout).ok);
  const auto xmp = PartOf(source, layout, Cr3Part::Xmp);
  Bytes value(xmp.begin(), xmp.end());
  value.resize(value.size() + 10, ' ');
  const Cr3Replacement replacement{Cr3Part::Xmp, View(value)};
  Bytes written;
  ASSERT_TRUE(ReplaceCr3Parts(View(source), {&replacement, 1}, written).ok);
  const struct {
    const char* name;
    std::function<void(Bytes&)> spoil;
    bool kept;
  } rows[] = {
      {"as written", [](Bytes&) {}, true},
      {"the XMP box's old length",
       [&](Bytes& f) {
         Put(f, CtboOffsetAt(f, 0) + 8, BigEndian(source, CtboOffsetAt(source, 0) + 8, 8), 8);
       },
       false},
      {"the preview's offset not moved",
       [&](Bytes& f) {
         Put(f, CtboOffsetAt(f, 1), BigEndian(source, CtboOffsetAt(source, 1), 8), 8);
       },
       false},
      {"the media data's offset moved twice",
       [](Bytes& f) { Put(f, CtboOffsetAt(f, 2), BigEndian(f, CtboOffsetAt(f, 2), 8) + 10, 8); },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes file = written;
    row.spoil(file);
    const imaging::Status checked = imaging::detail::CheckCr3Data(View(source), View(file));
    EXPECT_EQ(checked.ok(), row.kept) << checked.detail;
  }
}

TEST(Cr3Refused, EveryShortenedFile) {
  const Bytes file = Sample();
  const std::size_t kBoxEnds[] = {24, 36560, 102120, 491632};
  for (std::size_t size = 0; size < file.size(); ++size) {
    Cr3Layout layout;
    const bool whole =
        std::find(std::begin(kBoxEnds), std::end(kBoxEnds), size) != std::end(kBoxEnds);
    EXPECT_EQ(ReadCr3(View(file).first(size), layout).ok, whole && size > 24) << size;
  }
}

}  // namespace
