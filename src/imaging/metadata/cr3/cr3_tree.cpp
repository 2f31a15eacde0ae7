// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/cr3/cr3_tree.h"

#include <algorithm>
#include <atomic>

namespace imaging::metadata::cr3 {
namespace {

using Uuid = std::array<std::uint8_t, 16>;
// Follows a CR3's boxes and notes in a Tree where the ones the editor needs lie. Parser takes the
// top level, then descends from 'moov' into Canon's box and the tracks, filling each slot through
// Once, which refuses a second box of the kind. The counts of offset and sample tables are checked
// here because later readers loop by them. A box of unknown type does not fail the parse: the
// first one is named in notUnderstood, and a replacement that changes sizes is then refused.
constexpr Uuid kCanonUuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                             0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr Uuid kXmpUuid = {0xbe, 0x7a, 0xcf, 0xcb, 0x97, 0xa9, 0x42, 0xe8,
                           0x9c, 0x71, 0x99, 0x94, 0x91, 0xe3, 0xaf, 0xac};
constexpr Uuid kPreviewUuid = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                               0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

// The boxes of a track down to its sample table; none of them holds an offset into the file.
constexpr std::uint32_t kTrackContainers[] = {FourCc("mdia"), FourCc("minf"), FourCc("stbl"),
                                              FourCc("dinf"), FourCc("edts")};
// A type belongs here only if it holds no offset into the file. One that is left out still parses,
// but blocks edits that change a part's size.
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

class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> file) : file_(file) {}

  bool Parse(Tree& tree, std::string& reason);

 private:
  // Returns false so that a caller can record the reason and give up in one statement.
  bool Fail(std::string why) {
    reason_ = std::move(why);
    return false;
  }
  void NotUnderstood(const BmffBox& box, const std::string& where) {
    // Keeps the first box found and ignores later ones, since one is enough to refuse a change of
    // size.
    if (tree_->notUnderstood.empty()) {
      tree_->notUnderstood = "the " + BoxTypeName(box.type) + " box " + where;
    }
  }
  bool Children(const BmffBox& box, std::size_t skip, const std::string& name,
                std::vector<BmffBox>& boxes) {
    // The skipped bytes are fields that come before the child boxes, such as the 16-byte
    // identifier of a 'uuid' box.
    if (skip > box.end - box.content) {
      return Fail("its " + name + " box is shorter than its header");
    }
    return ReadBoxes(file_, box.content + skip, box.end, "its " + name + " box", boxes, reason_);
  }
  std::optional<Uuid> UuidOf(const BmffBox& box) {
    // None for a payload too short to hold an identifier. It compares unequal to each known one,
    // so the box ends up as not understood.
    if (box.end - box.content < 16) {
      return std::nullopt;
    }
    Uuid uuid;
    std::copy_n(file_.begin() + static_cast<std::ptrdiff_t>(box.content), 16, uuid.begin());
    return uuid;
  }
  // The slots must be empty when a parse starts: a Tree filled by an earlier parse would be
  // refused as holding boxes twice.
  bool Once(std::optional<BmffBox>& slot, const BmffBox& box, const std::string& what) {
    if (slot) {
      return Fail("the file holds two " + what);
    }
    slot = box;
    return true;
  }
  // A full box's table: `count` entries of `width` bytes after `skip` bytes, within the box.
  bool TableFits(const BmffBox& box, std::size_t skip, std::size_t countAt, std::size_t width) {
    BoxCursor cursor(file_, box.content + countAt, box.end);
    const std::uint64_t count = cursor.Read(4);
    // The payload is compared with skip before skip is subtracted, as the unsigned difference
    // would wrap. A 'co64' payload of 40 bytes with 8 skipped has room for (40 - 8) / 8 = 4
    // entries, so a count of 5 is refused.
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

bool Parser::Parse(Tree& tree, std::string& reason) {
  tree_ = &tree;
  std::vector<BmffBox> top;
  bool ok = ReadBoxes(file_, 0, file_.size(), "the file", top, reason_);
  // An empty file yields no boxes and no error from ReadBoxes, so it is refused here.
  if (ok && (top.empty() || top.front().type != FourCc("ftyp"))) {
    ok = Fail("the file does not start with an 'ftyp' box");
  }
  for (std::size_t i = 0; ok && i < top.size(); ++i) {
    const BmffBox& box = top[i];
    if (box.type == FourCc("moov")) {
      // Once runs first, so a second 'moov' is refused before its tracks could be added to those
      // of the first.
      ok = Once(tree.moov, box, "'moov' boxes") && Moov(box);
    } else if (box.type == FourCc("uuid")) {
      const auto uuid = UuidOf(box);
      if (uuid == kXmpUuid) {
        ok = Once(tree.xmp, box, "XMP boxes");
      } else if (uuid == kPreviewUuid) {
        ok = Once(tree.previewUuid, box, "preview boxes");
      } else {
        // Any other 'uuid' box, or one too short for an identifier, may hold anything, offsets
        // included.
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
    // A 'uuid' box in 'moov' with another identifier falls through to the last branch and counts
    // as not understood.
    if (box.type == FourCc("uuid") && UuidOf(box) == kCanonUuid) {
      if (!Once(tree_->canon, box, "Canon 'uuid' boxes") || !Canon(box)) {
        return false;
      }
    } else if (box.type == FourCc("trak")) {
      // The reference stays valid through TrackBoxes, which fills this track and adds none to the
      // vector.
      Track& track = tree_->tracks.emplace_back();
      if (!TrackBoxes(box, track, 0)) {
        return false;
      }
      // True when both tables are there or both are missing. The code that reads and moves chunk
      // offsets picks one and dereferences it without asking again.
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
  if (!Children(canon, 16, "Canon 'uuid'", boxes)) {
    return false;
  }
  for (const BmffBox& box : boxes) {
    const std::uint32_t type = box.type;
    bool ok = true;
    // The four codes differ only in their last character, so they are consecutive numbers and the
    // difference is the slot: CMT3 less CMT1 is 2.
    if (type >= FourCc("CMT1") && type <= FourCc("CMT4")) {
      ok = Once(tree_->cmt[type - FourCc("CMT1")], box, BoxTypeName(type) + " boxes");
    } else if (type == FourCc("THMB")) {
      ok = Once(tree_->thmb, box, "thumbnails");
    } else if (type == FourCc("CTBO")) {
      // The count is at the very start of the payload, with no version and flags before it, and
      // each entry takes 20 bytes.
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

bool Parser::TrackBoxes(const BmffBox& parent, Track& track, int depth) {
  // Containers may hold each other in any order here, so this limit is what bounds the recursion.
  // The boxes directly in 'trak' are read at depth 0.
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
      // All levels fill the same Track, so a table found twice is refused even when the two lie in
      // different containers.
      ok = TrackBoxes(box, track, depth + 1);
    } else if (box.type == FourCc("stco")) {
      ok = Once(track.stco, box, "'stco' boxes in a track") && TableFits(box, 8, 4, 4);
    } else if (box.type == FourCc("co64")) {
      ok = Once(track.co64, box, "'co64' boxes in a track") && TableFits(box, 8, 4, 8);
    } else if (box.type == FourCc("stsc")) {
      // An 'stsc' entry is three 32-bit fields: first chunk, samples per chunk and sample
      // description.
      ok = Once(track.stsc, box, "'stsc' boxes in a track") && TableFits(box, 8, 4, 12);
    } else if (box.type == FourCc("stsz")) {
      ok = Once(track.stsz, box, "'stsz' boxes in a track");
      BoxCursor cursor(file_, box.content + 4, box.end);
      const std::uint64_t sampleSize = cursor.Read(4);
      // Only a common sample size of 0 is followed by a list of sizes, one of 4 bytes for each
      // sample. With any other size there is no list, and the count is not compared with the box.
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

}  // namespace

namespace {
// Relaxed order is enough, as the number stands alone and no other data is published through it.
std::atomic<std::uint64_t> treeParses{0};
}  // namespace

bool ParseTree(std::span<const std::uint8_t> file, Tree& tree, std::string& reason) {
  // Counted before the parse, so a file that is refused counts too.
  treeParses.fetch_add(1, std::memory_order_relaxed);
  return Parser(file).Parse(tree, reason);
}

}  // namespace imaging::metadata::cr3

namespace imaging::metadata {

std::uint64_t Cr3TreeParses() {
  return cr3::treeParses.load(std::memory_order_relaxed);
}

}  // namespace imaging::metadata
