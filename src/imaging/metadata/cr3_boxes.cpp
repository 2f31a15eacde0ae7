// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/cr3_boxes.h"

#include <algorithm>
#include <array>

#include "imaging/metadata/bmff_boxes.h"

namespace imaging::metadata {
namespace {

using Uuid = std::array<std::uint8_t, 16>;
// A 'uuid' box is told apart by the first 16 bytes of its payload, which UuidOf reads. This one is
// looked for inside 'moov', and the next two at the top level of the file.
constexpr Uuid kCanonUuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                             0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr Uuid kXmpUuid = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                           0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};
constexpr Uuid kPreviewUuid = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                               0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

// The boxes of a track down to its sample table; none of them holds an offset into the file.
constexpr std::uint32_t kTrackContainers[] = {FourCc("mdia"), FourCc("minf"), FourCc("stbl"),
                                              FourCc("dinf"), FourCc("edts")};
// These boxes are passed over without being read. A type in neither list is recorded by
// NotUnderstood, so adding one here lets a size-changing edit go ahead with that box in the file.
constexpr std::uint32_t kTrackLeaves[] = {
    FourCc("tkhd"), FourCc("mdhd"), FourCc("hdlr"), FourCc("vmhd"), FourCc("nmhd"),
    FourCc("smhd"), FourCc("dref"), FourCc("stsd"), FourCc("stts"), FourCc("ctts"),
    FourCc("stss"), FourCc("sdtp"), FourCc("elst"), FourCc("free"), FourCc("skip")};
// A track's boxes lie this deep at most below 'trak'.
constexpr int kTrackDepth = 6;

template <std::size_t N>
bool OneOf(std::uint32_t type, const std::uint32_t (&types)[N]) {
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// Once Moov has accepted a track, exactly one of `stco` and `co64` is set, and both `stsz` and
// `stsc` are. ReadCr3Chunks and ReplaceCr3Parts dereference them on that ground without checking
// again.
struct Track {
  std::optional<BmffBox> stco;
  std::optional<BmffBox> co64;
  std::optional<BmffBox> stsz;
  std::optional<BmffBox> stsc;
};

// Where the boxes lie, as positions in the source file rather than copies of their bytes. After a
// successful Parse `moov` is set; the other slots may be empty, and `tracks` follows the order of
// the 'trak' boxes.
struct Tree {
  std::optional<BmffBox> moov;
  std::optional<BmffBox> canon;
  std::array<std::optional<BmffBox>, 4> cmt;
  std::optional<BmffBox> xmp;
  std::optional<BmffBox> previewUuid;
  std::optional<BmffBox> thmb;
  std::optional<BmffBox> ctbo;
  std::vector<Track> tracks;
  std::string notUnderstood;  // the first box that may hold offsets and is not understood here
};

// Walks the boxes once and fills a Tree. A method that returns false has put the cause in
// `reason_`, and its callers stop at once, so the first failure is the one reported. Each use
// makes a fresh Parser, as `reason_` and `tree_` are not reset.
class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> file) : file_(file) {}

  bool Parse(Tree& tree, std::string& reason);

 private:
  bool Fail(std::string why) {
    reason_ = std::move(why);
    return false;
  }
  // Not a failure: the file can still be read, and its parts replaced by others of the same
  // length. Only ReplaceCr3Parts acts on the note, when a part changes size. The first such box is
  // kept and later ones are dropped.
  void NotUnderstood(const BmffBox& box, const std::string& where) {
    if (tree_->notUnderstood.empty()) {
      tree_->notUnderstood = "the " + BoxTypeName(box.type) + " box " + where;
    }
  }
  bool Children(const BmffBox& box, std::size_t skip, const std::string& name,
                std::vector<BmffBox>& boxes) {
    // Checked before the addition below, so that the start handed to ReadBoxes never lies past the
    // box's end.
    if (skip > box.end - box.content) {
      return Fail("its " + name + " box is shorter than its header");
    }
    return ReadBoxes(file_, box.content + skip, box.end, "its " + name + " box", boxes, reason_);
  }
  std::optional<Uuid> UuidOf(const BmffBox& box) {
    // A 'uuid' box too short for an identifier gives no value, which equals none of the known
    // ones, so it is treated as an unknown box. A match therefore proves that the payload holds at
    // least 16 bytes.
    if (box.end - box.content < 16) {
      return std::nullopt;
    }
    Uuid uuid;
    std::copy_n(file_.begin() + static_cast<std::ptrdiff_t>(box.content), 16, uuid.begin());
    return uuid;
  }
  // A second box of the same kind is refused rather than ignored: the slot can name only one, and
  // an edit would leave the other with its old content.
  bool Once(std::optional<BmffBox>& slot, const BmffBox& box, const std::string& what) {
    if (slot) {
      return Fail("the file holds two " + what);
    }
    slot = box;
    return true;
  }
  // A full box's table: `count` entries of `width` bytes after `skip` bytes, within the box.
  bool TableFits(const BmffBox& box, std::size_t skip, std::size_t countAt, std::size_t width) {
    // `countAt` and `skip` are both counted from the start of the payload: the first is where the
    // 32-bit count lies, the second where the entries begin.
    BoxCursor cursor(file_, box.content + countAt, box.end);
    const std::uint64_t count = cursor.Read(4);
    // Dividing the room left, instead of multiplying the count, keeps a huge count from
    // overflowing. An 'stco' payload of 20 bytes with `skip` 8 and `width` 4 has room for (20 - 8)
    // / 4 = 3 entries, so a count of 4 fails. The size test comes first because the subtraction is
    // unsigned.
    if (!cursor.Ok() || box.end - box.content < skip ||
        count > (box.end - box.content - skip) / width) {
      return Fail(BoxTypeName(box.type) + " at offset " + std::to_string(box.from) + " names " +
                  std::to_string(count) + " entries, more than its box holds");
    }
    return true;
  }
  bool Moov(const BmffBox& moov);
  bool Canon(const BmffBox& canon);
  bool TrackBoxes(const BmffBox& box, Track& track, int depth);

  std::span<const std::uint8_t> file_;
  Tree* tree_ = nullptr;
  std::string reason_;
};

// Fills `tree` from the top-level boxes, going down into 'moov' as it is met. `reason` is written
// only on failure, and `tree` may then be partly filled.
bool Parser::Parse(Tree& tree, std::string& reason) {
  tree_ = &tree;
  std::vector<BmffBox> top;
  bool ok = ReadBoxes(file_, 0, file_.size(), "the file", top, reason_);
  if (ok && (top.empty() || top.front().type != FourCc("ftyp"))) {
    ok = Fail("the file does not start with an 'ftyp' box");
  }
  for (std::size_t i = 0; ok && i < top.size(); ++i) {
    const BmffBox& box = top[i];
    if (box.type == FourCc("moov")) {
      ok = Once(tree.moov, box, "'moov' boxes") && Moov(box);
    } else if (box.type == FourCc("uuid")) {
      const auto uuid = UuidOf(box);
      if (uuid == kXmpUuid) {
        ok = Once(tree.xmp, box, "XMP boxes");
      } else if (uuid == kPreviewUuid) {
        ok = Once(tree.previewUuid, box, "preview boxes");
      } else {
        NotUnderstood(box, "at offset " + std::to_string(box.from));
      }
    } else if (box.type != FourCc("ftyp") && box.type != FourCc("mdat") &&
               box.type != FourCc("free") && box.type != FourCc("skip")) {
      NotUnderstood(box, "at offset " + std::to_string(box.from));
    }
  }
  if (ok && !tree.moov) {
    ok = Fail("the file has no 'moov' box");
  }
  if (!ok) {
    reason = reason_;
  }
  return ok;
}

bool Parser::Moov(const BmffBox& moov) {
  std::vector<BmffBox> boxes;
  if (!Children(moov, 0, "'moov'", boxes)) {
    return false;
  }
  for (const BmffBox& box : boxes) {
    if (box.type == FourCc("uuid") && UuidOf(box) == kCanonUuid) {
      if (!Once(tree_->canon, box, "Canon 'uuid' boxes") || !Canon(box)) {
        return false;
      }
    } else if (box.type == FourCc("trak")) {
      // The track is added before its boxes are read, so the size of `tracks` is already its
      // number, counted from 1, in the messages below.
      Track& track = tree_->tracks.emplace_back();
      if (!TrackBoxes(box, track, 0)) {
        return false;
      }
      // True when both tables are present or both are missing; a track must have exactly one.
      if (!track.stco == !track.co64) {
        return Fail("track " + std::to_string(tree_->tracks.size()) +
                    " has no chunk table, or two");
      }
      if (!track.stsz || !track.stsc) {
        return Fail("track " + std::to_string(tree_->tracks.size()) + " has no sample table");
      }
    } else if (box.type != FourCc("mvhd") && box.type != FourCc("free") &&
               box.type != FourCc("skip")) {
      NotUnderstood(box, "in 'moov'");
    }
  }
  return true;
}

bool Parser::Canon(const BmffBox& canon) {
  std::vector<BmffBox> boxes;
  // The 16 bytes skipped are the identifier, which the caller has already matched.
  if (!Children(canon, 16, "Canon 'uuid'", boxes)) {
    return false;
  }
  for (const BmffBox& box : boxes) {
    const std::uint32_t type = box.type;
    bool ok = true;
    // The four types differ only in their last character, so their codes are consecutive and the
    // difference is the slot: 'CMT3' gives 2.
    if (type >= FourCc("CMT1") && type <= FourCc("CMT4")) {
      ok = Once(tree_->cmt[type - FourCc("CMT1")], box, BoxTypeName(type) + " boxes");
    } else if (type == FourCc("THMB")) {
      ok = Once(tree_->thmb, box, "thumbnails");
    } else if (type == FourCc("CTBO")) {
      // This table opens directly with its count, so the count is at 0 and the 20-byte entries
      // start at 4. The sample tables below have four bytes of version and flags first.
      ok = Once(tree_->ctbo, box, "'CTBO' tables") && TableFits(box, 4, 0, 20);
    } else if (type != FourCc("CNCV") && type != FourCc("CCTP") && type != FourCc("free")) {
      NotUnderstood(box, "in Canon's 'uuid' box");
    }
    if (!ok) {
      return false;
    }
  }
  return true;
}

// Collects the sample tables from any level below 'trak' into one Track. The 'trak' box itself is
// depth 0, so 'mdia', 'minf' and 'stbl' are usually read at 1, 2 and 3. The limit bounds the
// recursion on a file that nests containers without end.
bool Parser::TrackBoxes(const BmffBox& parent, Track& track, int depth) {
  if (depth > kTrackDepth) {
    return Fail("a track's boxes nest deeper than " + std::to_string(kTrackDepth));
  }
  std::vector<BmffBox> boxes;
  if (!Children(parent, 0, BoxTypeName(parent.type), boxes)) {
    return false;
  }
  for (const BmffBox& box : boxes) {
    bool ok = true;
    if (OneOf(box.type, kTrackContainers)) {
      ok = TrackBoxes(box, track, depth + 1);
    } else if (box.type == FourCc("stco")) {
      ok = Once(track.stco, box, "'stco' boxes in a track") && TableFits(box, 8, 4, 4);
    } else if (box.type == FourCc("co64")) {
      ok = Once(track.co64, box, "'co64' boxes in a track") && TableFits(box, 8, 4, 8);
    } else if (box.type == FourCc("stsc")) {
      ok = Once(track.stsc, box, "'stsc' boxes in a track") && TableFits(box, 8, 4, 12);
    } else if (box.type == FourCc("stsz")) {
      ok = Once(track.stsz, box, "'stsz' boxes in a track");
      BoxCursor cursor(file_, box.content + 4, box.end);
      const std::uint64_t sampleSize = cursor.Read(4);
      // A sample size other than zero applies to every sample, and no list of sizes follows. With
      // zero, the count at 8 and the 4-byte sizes from 12 on must fit. A box too short for the
      // size field also goes to TableFits, which fails it with a reason.
      if (ok && (!cursor.Ok() || sampleSize == 0)) {
        ok = TableFits(box, 12, 8, 4);
      }
    } else if (!OneOf(box.type, kTrackLeaves)) {
      NotUnderstood(box, "in a track");
    }
    if (!ok) {
      return false;
    }
  }
  return true;
}

// A JPEG whose length a field `lengthAt` bytes into the box's payload tells, starting 16 bytes in.
std::optional<Cr3Span> EmbeddedJpeg(std::span<const std::uint8_t> file, const BmffBox& box,
                                    std::size_t lengthAt) {
  BoxCursor cursor(file, box.content + lengthAt, box.end);
  const std::uint64_t length = cursor.Read(4);
  const std::size_t from = box.content + 16;
  // The order matters: `from` is checked against the box's end before it is subtracted, and a
  // length of at least 2 within the box is established before the two marker bytes are read. A
  // payload of 116 bytes can hold a JPEG of at most 100.
  if (!cursor.Ok() || from > box.end || length > box.end - from || length < 2 ||
      file[from] != 0xff || file[from + 1] != 0xd8) {
    return std::nullopt;
  }
  return Cr3Span{from, static_cast<std::size_t>(length)};
}

// The caller must know that the box holds `skip` bytes, as the subtraction is unsigned. For XMP
// the 16 are the identifier that Parse matched.
Cr3Span Payload(const BmffBox& box, std::size_t skip) {
  return {box.content + skip, box.end - box.content - skip};
}

std::optional<BmffBox> PartBox(const Tree& tree, Cr3Part part) {
  return part == Cr3Part::Xmp ? tree.xmp : tree.cmt[static_cast<std::size_t>(part)];
}

}  // namespace

// Finds the parts without reading the chunk tables' entries. `layout` is emptied first and stays
// empty when the boxes cannot be followed; a damaged preview box fails later, with the parts
// already filled in.
Cr3Outcome ReadCr3(std::span<const std::uint8_t> file, Cr3Layout& layout) {
  layout = {};
  Tree tree;
  std::string reason;
  if (!Parser(file).Parse(tree, reason)) {
    return {false, reason};
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (tree.cmt[i]) {
      layout.parts[i] = Payload(*tree.cmt[i], 0);
    }
  }
  if (tree.xmp) {
    layout.parts[static_cast<std::size_t>(Cr3Part::Xmp)] = Payload(*tree.xmp, 16);
  }
  if (tree.thmb) {
    // A thumbnail or preview that does not look like a JPEG within its box is left out of the
    // layout and is no failure.
    layout.thumbnail = EmbeddedJpeg(file, *tree.thmb, 8);
  }
  if (tree.previewUuid) {
    // The preview's own box follows eight bytes after the identifier.
    std::vector<BmffBox> boxes;
    // 16 bytes of identifier and 8 more, cut to what the payload holds so that the start stays
    // inside the box.
    const std::size_t skip =
        std::min<std::size_t>(24, tree.previewUuid->end - tree.previewUuid->content);
    if (!ReadBoxes(file, tree.previewUuid->content + skip, tree.previewUuid->end, "its preview box",
                   boxes, reason)) {
      return {false, reason};
    }
    for (const BmffBox& box : boxes) {
      if (box.type == FourCc("PRVW") && !layout.preview) {
        layout.preview = EmbeddedJpeg(file, box, 12);
      }
    }
  }
  return {};
}

// Joins three tables for each track: 'stco' or 'co64' says where a chunk starts, 'stsc' how many
// samples it holds, and 'stsz' how long those are. `tracks` gets one list per track, in file
// order; after a failure it may hold some of them.
Cr3Outcome ReadCr3Chunks(std::span<const std::uint8_t> file,
                         std::vector<std::vector<Cr3Chunk>>& tracks) {
  tracks.clear();
  Tree tree;
  std::string reason;
  if (!Parser(file).Parse(tree, reason)) {
    return {false, reason};
  }
  for (const Track& track : tree.tracks) {
    const std::string name = "track " + std::to_string(tracks.size() + 1);
    const bool wide = track.co64.has_value();
    const BmffBox& offsets = wide ? *track.co64 : *track.stco;
    BoxCursor chunks(file, offsets.content + 4, offsets.end);
    const std::uint64_t chunkCount = chunks.Read(4);
    BoxCursor sizes(file, track.stsz->content + 4, track.stsz->end);
    const std::uint64_t sampleSize = sizes.Read(4);
    const std::uint64_t sampleCount = sizes.Read(4);
    BoxCursor runs(file, track.stsc->content + 4, track.stsc->end);
    std::uint64_t runsLeft = runs.Read(4);
    std::uint64_t perChunk = 0;
    // `nextRun` is the first chunk of the run not yet begun, read ahead of need. A run lasts until
    // the next one starts, so the first must start at chunk 1 or the earlier chunks would have no
    // sample count.
    std::uint64_t nextRun = runsLeft > 0 ? runs.Read(4) : 0;
    if (chunkCount > 0 && nextRun != 1) {
      return {false, name + "'s 'stsc' does not start at its first chunk"};
    }
    std::uint64_t samplesUsed = 0;
    std::vector<Cr3Chunk>& out = tracks.emplace_back();
    for (std::uint64_t chunk = 1; chunk <= chunkCount; ++chunk) {
      // Runs of (chunk 1, 2 samples) and (chunk 3, 1 sample) over four chunks give 2, 2, 1 and 1.
      // At chunk 1 the first run is taken and `nextRun` becomes 3; at chunk 3 the second is taken
      // and none is left.
      while (runsLeft > 0 && nextRun == chunk) {
        perChunk = runs.Read(4);
        runs.Read(4);  // the sample description
        --runsLeft;
        const std::uint64_t following = runsLeft > 0 ? runs.Read(4) : 0;
        if (runsLeft > 0 && following <= nextRun) {
          return {false, name + "'s 'stsc' runs are out of order"};
        }
        nextRun = following;
      }
      // Keeps `samplesUsed` from passing `sampleCount`, so this subtraction cannot wrap. It also
      // bounds the loop over sample sizes below.
      if (perChunk > sampleCount - samplesUsed) {
        return {false, name + "'s chunks hold more samples than its 'stsz' names"};
      }
      Cr3Chunk piece{chunks.Read(wide ? 8 : 4), 0};
      if (sampleSize != 0) {
        piece.size = perChunk * sampleSize;
      } else {
        for (std::uint64_t i = 0; i < perChunk; ++i) {
          // `sizes` already stands at the first entry after the count and is never moved back, so
          // each chunk takes up where the one before it stopped.
          piece.size += sizes.Read(4);
        }
      }
      samplesUsed += perChunk;
      out.push_back(piece);
    }
    if (!chunks.Ok() || !sizes.Ok() || !runs.Ok()) {
      return {false, name + "'s sample tables are cut short"};
    }
  }
  return {};
}

// Builds the new file in three steps: copy the source with the parts exchanged, correct the sizes
// of the boxes around them, then move the absolute offsets. `out` is assigned only on success, so
// a refused edit leaves it as it was.
Cr3Outcome ReplaceCr3Parts(std::span<const std::uint8_t> file,
                           std::span<const Cr3Replacement> replacements,
                           std::vector<std::uint8_t>& out) {
  Tree tree;
  std::string reason;
  if (!Parser(file).Parse(tree, reason)) {
    return {false, reason};
  }
  // A payload to exchange, in source positions, with `end` exclusive. `delta` is the new length
  // less the old, negative when the part shrinks. `bytes` only refers to the caller's data, which
  // must last until the copy is made.
  struct Region {
    std::size_t from;
    std::size_t end;
    std::span<const std::uint8_t> bytes;
    std::int64_t delta;
  };
  std::vector<Region> regions;
  bool resized = false;
  for (const Cr3Replacement& replacement : replacements) {
    const auto box = PartBox(tree, replacement.part);
    if (!box) {
      return {false, "the file has no box for the part to replace"};
    }
    const Cr3Span payload = Payload(*box, replacement.part == Cr3Part::Xmp ? 16 : 0);
    if (std::any_of(regions.begin(), regions.end(),
                    [&](const Region& r) { return r.from == payload.from; })) {
      return {false, "a part is replaced twice"};
    }
    const auto delta = static_cast<std::int64_t>(replacement.bytes.size()) -
                       static_cast<std::int64_t>(payload.size);
    resized = resized || delta != 0;
    regions.push_back({payload.from, payload.from + payload.size, replacement.bytes, delta});
  }
  // The copy below goes through the source once from front to back, so the regions must be in file
  // order, whatever order the caller gave.
  std::sort(regions.begin(), regions.end(),
            [](const Region& a, const Region& b) { return a.from < b.from; });
  // Such a box stops only an edit that shifts bytes. When every part keeps its length, nothing
  // moves and no offset can go stale.
  if (resized && !tree.notUnderstood.empty()) {
    return {false, tree.notUnderstood + " may hold offsets into the file, which a part that " +
                       "changes size would leave behind"};
  }
  // Where a byte of the source lies in the result; none for one inside a replaced part.
  const auto moved = [&](std::uint64_t at) -> std::optional<std::uint64_t> {
    // With bytes 1000 to 1199 replaced by 260 new ones, `delta` is 60: position 1000 stays, 1100
    // has no counterpart, and 1200 becomes 1260. A negative sum still works after the cast,
    // because unsigned addition wraps.
    std::int64_t shift = 0;
    for (const Region& region : regions) {
      if (at > region.from && at < region.end) {
        return std::nullopt;
      }
      if (region.end <= at && region.delta != 0) {
        shift += region.delta;
      }
    }
    return at + static_cast<std::uint64_t>(shift);
  };
  std::vector<std::uint8_t> result;
  result.reserve(file.size());
  std::size_t copied = 0;
  for (const Region& region : regions) {
    result.insert(result.end(), file.begin() + static_cast<std::ptrdiff_t>(copied),
                  file.begin() + static_cast<std::ptrdiff_t>(region.from));
    result.insert(result.end(), region.bytes.begin(), region.bytes.end());
    copied = region.end;
  }
  result.insert(result.end(), file.begin() + static_cast<std::ptrdiff_t>(copied), file.end());
  if (!resized) {
    out = std::move(result);
    return {};
  }
  const auto put = [&](std::size_t at, std::uint64_t value, std::size_t width) {
    // `at` is a position in the source and is translated here. It must lie outside the replaced
    // payloads, as the header and table fields written below do; otherwise `moved` has no value to
    // dereference.
    const std::size_t to = static_cast<std::size_t>(*moved(at));
    for (std::size_t i = 0; i < width; ++i) {
      result[to + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
  };
  // The boxes around each part take its change of size.
  std::vector<BmffBox> around = {*tree.moov};
  if (tree.canon) {
    around.push_back(*tree.canon);
  }
  for (const auto& box : tree.cmt) {
    if (box) {
      around.push_back(*box);
    }
  }
  if (tree.xmp) {
    around.push_back(*tree.xmp);
  }
  for (const BmffBox& box : around) {
    std::int64_t delta = 0;
    for (const Region& region : regions) {
      // A part counts for every box that encloses it. If CMT1 grows by 100 bytes, then CMT1,
      // Canon's box and 'moov' each grow by 100, while the XMP box keeps its size.
      if (region.from >= box.content && region.end <= box.end) {
        delta += region.delta;
      }
    }
    // A box that runs to the end of the file states no length of its own, so there is nothing to
    // correct.
    if (delta == 0 || box.sizeToEnd) {
      continue;
    }
    const std::uint64_t size = box.end - box.from + static_cast<std::uint64_t>(delta);
    // A header of 16 bytes carries a 64-bit size after the type, and that is the field to write. A
    // 'uuid' box's identifier is not counted here, as it belongs to the content.
    if (box.content - box.from == 16) {
      put(box.from + 8, size, 8);
    } else if (size > 0xffffffffu) {
      return {false, "the " + BoxTypeName(box.type) + " box would outgrow its 32-bit size"};
    } else {
      put(box.from, size, 4);
    }
  }
  // Every absolute offset past a part that changed size moves with what it points at; the reason
  // names the field only when it cannot.
  const auto shift = [&](std::size_t at, std::size_t width) -> const char* {
    // Read from the source, not from `result`, because `moved` maps source positions.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      value = value << 8 | file[at + i];
    }
    const auto now = moved(value);
    if (!now) {
      return " points into a part the edit replaces";
    }
    // A chunk near the limit can be pushed past what 'stco' can hold. The edit is refused then, as
    // the table is not widened to 'co64'.
    if (width == 4 && *now > 0xffffffffu) {
      return " would pass the 4 GB its 32 bits hold";
    }
    put(at, *now, width);
    return nullptr;
  };
  for (std::size_t t = 0; t < tree.tracks.size(); ++t) {
    const Track& track = tree.tracks[t];
    const bool wide = track.co64.has_value();
    const BmffBox& table = wide ? *track.co64 : *track.stco;
    const std::size_t width = wide ? 8 : 4;
    BoxCursor cursor(file, table.content + 4, table.end);
    const std::uint64_t count = cursor.Read(4);
    for (std::uint64_t i = 0; i < count; ++i) {
      // The entries start at 8, after version, flags and count. Parse has checked that all of them
      // fit in the box, so `shift` reads within the file.
      if (const char* why = shift(table.content + 8 + static_cast<std::size_t>(i) * width, width)) {
        return {false,
                "chunk " + std::to_string(i + 1) + " of track " + std::to_string(t + 1) + why};
      }
    }
  }
  if (tree.ctbo) {
    BoxCursor cursor(file, tree.ctbo->content, tree.ctbo->end);
    const std::uint64_t count = cursor.Read(4);
    for (std::uint64_t i = 0; i < count; ++i) {
      // After the 4-byte count, each 20-byte entry has its 64-bit offset 4 bytes in. The first
      // entry's offset is thus at 8 in the payload and the second's at 28.
      const std::size_t at = tree.ctbo->content + 4 + static_cast<std::size_t>(i) * 20 + 4;
      const std::string name = "'CTBO' entry " + std::to_string(i + 1);
      BoxCursor entry(file, at, tree.ctbo->end);
      if (entry.Read(8) > file.size()) {
        return {false, name + " points past the file's end"};
      }
      if (const char* why = shift(at, 8)) {
        return {false, name + why};
      }
    }
  }
  out = std::move(result);
  return {};
}

}  // namespace imaging::metadata
