// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/cr3/cr3_boxes.h"

#include <algorithm>

#include "imaging/metadata/cr3/cr3_tree.h"

namespace imaging::metadata {
namespace {

using cr3::Payload;
using cr3::Track;
using cr3::Tree;

// A JPEG whose length a field `lengthAt` bytes into the box's payload tells, starting 16 bytes in.
std::optional<Cr3Span> EmbeddedJpeg(std::span<const std::uint8_t> file, const BmffBox& box,
                                    std::size_t lengthAt) {
  BoxCursor cursor(file, box.content + lengthAt, box.end);
  const std::uint64_t length = cursor.Read(4);
  const std::size_t from = box.content + 16;
  // The order of these tests matters: from is compared with the end before it is subtracted, and
  // two bytes are known to be there before the JPEG start marker FF D8 is looked for. With a
  // payload of 1016 bytes the length may be 1000 at most.
  if (!cursor.Ok() || from > box.end || length > box.end - from || length < 2 ||
      file[from] != 0xff || file[from + 1] != 0xd8) {
    return std::nullopt;
  }
  return Cr3Span{from, static_cast<std::size_t>(length)};
}

// The parts a tree places.
Cr3Outcome LayoutOf(std::span<const std::uint8_t> file, const Tree& tree, Cr3Layout& layout) {
  layout = {};
  std::string reason;
  for (std::size_t i = 0; i < 4; ++i) {
    // The first four values of Cr3Part run from 0 to 3 in the order of tree.cmt, so one index
    // serves both arrays.
    if (tree.cmt[i]) {
      layout.parts[i] = Payload(*tree.cmt[i], 0);
    }
  }
  if (tree.xmp) {
    // A 'uuid' box's payload opens with its 16-byte identifier; the packet is what follows it.
    layout.parts[static_cast<std::size_t>(Cr3Part::Xmp)] = Payload(*tree.xmp, 16);
  }
  if (tree.ctbo) {
    BoxCursor entries(file, tree.ctbo->content, tree.ctbo->end);
    const std::uint64_t count = entries.Read(4);  // the parse found them within the box
    // An entry takes 20 bytes: 4 passed over here, 8 of offset and 8 of length. Both values are
    // kept as written, without comparing them with the file's size.
    for (std::uint64_t i = 0; i < count && entries.Ok(); ++i) {
      entries.Read(4);
      const std::uint64_t from = entries.Read(8);
      layout.boxTable.push_back({from, entries.Read(8)});
    }
  }
  if (tree.thmb) {
    layout.thumbnail = EmbeddedJpeg(file, *tree.thmb, 8);
  }
  if (tree.previewUuid) {
    // The preview's own box follows eight bytes after the identifier.
    std::vector<BmffBox> boxes;
    // Capped at the payload's length, so a box shorter than 24 bytes gives an empty range and no
    // preview instead of a failure.
    const std::size_t skip =
        std::min<std::size_t>(24, tree.previewUuid->end - tree.previewUuid->content);
    if (!ReadBoxes(file, tree.previewUuid->content + skip, tree.previewUuid->end, "its preview box",
                   boxes, reason)) {
      return {false, reason};
    }
    for (const BmffBox& box : boxes) {
      // A PRVW whose JPEG is refused leaves the preview empty, so a later one may still fill it.
      if (box.type == FourCc("PRVW") && !layout.preview) {
        layout.preview = EmbeddedJpeg(file, box, 12);
      }
    }
  }
  return {};
}

// Each of a tree's tracks' chunks.
Cr3Outcome ChunksOf(std::span<const std::uint8_t> file, const Tree& tree,
                    std::vector<std::vector<Cr3Chunk>>& tracks) {
  tracks.clear();
  for (const Track& track : tree.tracks) {
    const std::string name = "track " + std::to_string(tracks.size() + 1);
    const bool wide = track.co64.has_value();
    // The parse lets a track through only with exactly one of the two offset tables and with both
    // 'stsz' and 'stsc', which the dereferences here rely on.
    const BmffBox& offsets = wide ? *track.co64 : *track.stco;
    BoxCursor chunks(file, offsets.content + 4, offsets.end);
    const std::uint64_t chunkCount = chunks.Read(4);
    BoxCursor sizes(file, track.stsz->content + 4, track.stsz->end);
    const std::uint64_t sampleSize = sizes.Read(4);
    const std::uint64_t sampleCount = sizes.Read(4);
    BoxCursor runs(file, track.stsc->content + 4, track.stsc->end);
    std::uint64_t runsLeft = runs.Read(4);
    std::uint64_t perChunk = 0;
    std::uint64_t nextRun = runsLeft > 0 ? runs.Read(4) : 0;
    // Runs name chunks counted from 1. Without a run for chunk 1 there would be no sample count
    // for the first chunks.
    if (chunkCount > 0 && nextRun != 1) {
      return {false, name + "'s 'stsc' does not start at its first chunk"};
    }
    std::uint64_t samplesUsed = 0;
    std::vector<Cr3Chunk>& out = tracks.emplace_back();
    for (std::uint64_t chunk = 1; chunk <= chunkCount; ++chunk) {
      // A run holds until the next one begins. Runs (1, 3) and (4, 2) over five chunks give 3, 3,
      // 3, 2, 2 samples: chunk 1 sets perChunk to 3 and nextRun to 4, chunk 4 sets them to 2 and
      // 0, and no chunk has number 0.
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
      // Keeps samplesUsed from passing sampleCount, so this subtraction cannot wrap on a later
      // chunk.
      if (perChunk > sampleCount - samplesUsed) {
        return {false, name + "'s chunks hold more samples than its 'stsz' names"};
      }
      Cr3Chunk piece{chunks.Read(wide ? 8 : 4), 0};
      // With a common size, 3 samples of 100 bytes make a chunk of 300. Otherwise the sizes cursor
      // runs on from chunk to chunk, so the chunks have to be taken in order.
      if (sampleSize != 0) {
        piece.size = perChunk * sampleSize;
      } else {
        for (std::uint64_t i = 0; i < perChunk; ++i) {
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

}  // namespace

Cr3Outcome ReadCr3(std::span<const std::uint8_t> file, Cr3Layout& layout) {
  layout = {};
  Tree tree;
  std::string reason;
  if (!cr3::ParseTree(file, tree, reason)) {
    return {false, reason};
  }
  return LayoutOf(file, tree, layout);
}

Cr3Outcome ReadCr3Chunks(std::span<const std::uint8_t> file,
                         std::vector<std::vector<Cr3Chunk>>& tracks) {
  tracks.clear();
  Tree tree;
  std::string reason;
  if (!cr3::ParseTree(file, tree, reason)) {
    return {false, reason};
  }
  return ChunksOf(file, tree, tracks);
}

namespace cr3 {

Parse ParseFile(std::span<const std::uint8_t> file) {
  Parse parse;
  parse.file = file;
  std::string reason;
  if (!ParseTree(file, parse.tree, reason)) {
    // Without a tree there is nothing to place, so all three outcomes carry the same reason. Past
    // this point the layout and the chunks can fail independently.
    parse.treeRead = parse.layoutRead = parse.chunksRead = {false, reason};
    return parse;
  }
  parse.layoutRead = LayoutOf(file, parse.tree, parse.layout);
  parse.chunksRead = ChunksOf(file, parse.tree, parse.chunks);
  return parse;
}

}  // namespace cr3

}  // namespace imaging::metadata
