// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/jpeg/jpeg_trailers.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "imaging/jpeg_markers.h"

namespace imaging::metadata {
namespace {

using namespace markers;

constexpr std::size_t kAfcpRecord = 12;  // the header, an entry and the end record alike

// Reads 4 bytes at `at`, which the caller must have checked to be there. 00 00 01 00 is 256 read
// big-endian and 65536 read little-endian.
std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at, bool big) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = value << 8 | bytes[at + (big ? i : 3 - i)];
  }
  return value;
}

std::uint16_t Get16(std::span<const std::uint8_t> bytes, std::size_t at, bool big) {
  return static_cast<std::uint16_t>(big ? bytes[at] << 8 | bytes[at + 1]
                                        : bytes[at + 1] << 8 | bytes[at]);
}

// The inverse of Get32: the lowest byte goes last when `big` is set and first when not.
void Put32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value, bool big) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + (big ? 3 - i : i)] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// The fourth character also tells the byte order: FindAfcp reads the trailer as big-endian after
// '!' and as little-endian after '*'.
bool IsAfcpSignature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 'A' && bytes[1] == 'X' && bytes[2] == 'S' &&
         (bytes[3] == '!' || bytes[3] == '*');
}

// Adds in 64 bits, so that a sum below zero or above 4 bytes is seen and gives none instead of
// wrapping.
std::optional<std::uint32_t> Moved(std::uint32_t value, std::int64_t by) {
  const std::int64_t moved = std::int64_t{value} + by;
  if (moved < 0 || moved > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(moved);
}

// The empty list drops the fields gathered so far, so a refused move carries none to change.
TrailerMove Refused(std::string subject, std::string reason) {
  return {false, std::move(subject), std::move(reason), {}};
}

// Bytes a writer pads with, which no reader looks into.
bool IsPadding(std::span<const std::uint8_t> bytes) {
  // True for no bytes at all as well.
  return std::all_of(bytes.begin(), bytes.end(),
                     [](std::uint8_t b) { return b == 0x00 || b == kMarkerPrefix; });
}

// An ISO media file (a phone's motion photo) counts its offsets from its own start.
bool IsIsoMedia(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 8 && bytes[4] == 'f' && bytes[5] == 't' && bytes[6] == 'y' &&
         bytes[7] == 'p';
}

// A phone's trailer that ends in Samsung's "SEFT": its directory ("SEFH", a version, a count, then
// 12-byte entries: type, a distance back from the directory, a length) places each block by where
// the directory lies, so the whole trailer moves with no offset to mend.
bool IsSamsungTrailer(std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  // The smallest trailer is a directory without entries (12 bytes) and the last 8 bytes, which are
  // the directory's length and "SEFT".
  if (size < 8 + 12 || !std::equal(bytes.end() - 4, bytes.end(), "SEFT")) {
    return false;
  }
  const std::uint32_t length = Get32(bytes, size - 8, false);
  if (length < 12 || length > size - 8) {
    return false;
  }
  // The directory ends where its length field begins. A trailer of 1000 bytes with a length of 36
  // has it at 1000 - 8 - 36 = 956, with room for (36 - 12) / 12 = 2 entries.
  const std::size_t directory = size - 8 - length;
  if (!std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(directory),
                  bytes.begin() + static_cast<std::ptrdiff_t>(directory + 4), "SEFH")) {
    return false;
  }
  const std::uint32_t count = Get32(bytes, directory + 8, false);
  // Divides the room rather than multiplying the count, which could overflow 32 bits.
  if (count > (length - 12) / 12) {
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = directory + 12 + 12 * std::size_t{i};
    const std::uint32_t back = Get32(bytes, entry + 4, false);
    const std::uint32_t blockSize = Get32(bytes, entry + 8, false);
    // A block starts at directory - back. With the directory at 956, a `back` of 956 is the
    // trailer's first byte, and a block of up to 956 bytes ends before the directory.
    if (back > directory || blockSize > back) {
      return false;  // a block before the trailer's start, or running into its directory
    }
  }
  return true;
}

// The first 4 bytes in `bytes` (from file position `base`) that, in either byte order, read as
// an offset from the file's start into [from, to).
std::optional<std::size_t> OffsetLike(std::span<const std::uint8_t> bytes, std::size_t base,
                                      std::size_t from, std::size_t to) {
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    for (const bool big : {true, false}) {
      const std::uint32_t value = Get32(bytes, i, big);
      if (value >= from && value < to) {
        return base + i;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Gives the offset just past the first EOI that belongs to the picture, or none when the data
// ends, breaks or starts another picture before it. `scanFrom` may point at fill before SOS; the
// SOS header is stepped over by its length like any other segment.
std::optional<std::size_t> PictureEnd(std::span<const std::uint8_t> jpeg, std::size_t scanFrom) {
  std::size_t at = scanFrom;
  while (at < jpeg.size()) {
    // Entropy-coded data, or stray bytes, up to the next marker: 0xFF but for a stuffed zero,
    // a restart or fill.
    const void* found = std::memchr(jpeg.data() + at, kMarkerPrefix, jpeg.size() - at);
    if (found == nullptr) {
      return std::nullopt;
    }
    std::size_t marker =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - jpeg.data());
    // Moves to the last 0xFF of a run, so that the next byte is the marker code.
    while (marker + 1 < jpeg.size() && jpeg[marker + 1] == kMarkerPrefix) {
      ++marker;
    }
    if (marker + 1 >= jpeg.size()) {
      return std::nullopt;
    }
    const std::uint8_t code = jpeg[marker + 1];
    if (code == kEoi) {
      return marker + 2;
    }
    // These have no length field, so the search goes on right behind the two bytes.
    if (code == kStuffedZero || code == kTem || IsRestart(code)) {
      at = marker + 2;
      continue;
    }
    if (code == kSoi) {
      return std::nullopt;  // another picture began before this one ended
    }
    // A segment between scans (a table, the next scan's header): its length says where it ends.
    if (marker + 4 > jpeg.size()) {
      return std::nullopt;
    }
    // Going by the length keeps an FF D9 inside a table from being taken for the picture's end.
    // The check above ensures that jpeg.size() - marker - 2 cannot wrap.
    const std::size_t length = std::size_t{jpeg[marker + 2]} << 8 | jpeg[marker + 3];
    if (length < 2 || length > jpeg.size() - marker - 2) {
      return std::nullopt;
    }
    at = marker + 2 + length;
  }
  return std::nullopt;
}

// Reads the trailer from its back: the end record in the last 12 bytes places the header, and the
// entries follow the header. The stored offsets count from the file's start while `tail` begins at
// `base`, so `base` is taken off before indexing. No end record is a plain "not found"; one whose
// trailer does not hold together is Broken, with a reason.
AfcpFound FindAfcp(std::span<const std::uint8_t> tail, std::size_t base) {
  AfcpFound found;
  if (tail.size() < 2 * kAfcpRecord) {
    return found;
  }
  const std::size_t endAt = tail.size() - kAfcpRecord;
  if (!IsAfcpSignature(tail.subspan(endAt))) {
    return found;
  }
  const bool big = tail[endAt + 3] == '!';
  const auto broken = [&](std::string reason) {
    found.kind = AfcpFound::Kind::Broken;
    found.reason = std::move(reason);
    return found;
  };
  const std::uint32_t from = Get32(tail, endAt + 4, big);
  // The header must lie whole before the end record. With base 1000 and a tail of 100 bytes the
  // end record is at 88, so `from` may run from 1000 to 1076.
  if (from < base || from - base > endAt - kAfcpRecord) {
    return broken("the AFCP trailer's end record places its header at " + std::to_string(from) +
                  ", outside the trailer");
  }
  const std::size_t header = from - base;
  // The header must repeat the end record's four signature bytes, and so its byte order as well.
  if (!std::equal(tail.begin() + static_cast<std::ptrdiff_t>(header),
                  tail.begin() + static_cast<std::ptrdiff_t>(header + 4),
                  tail.begin() + static_cast<std::ptrdiff_t>(endAt))) {
    return broken("no AFCP header lies where the trailer's end record places it, at " +
                  std::to_string(from));
  }
  // The count has 16 bits, so count * kAfcpRecord cannot overflow.
  const std::size_t count = Get16(tail, header + 6, big);
  const std::size_t entriesAt = header + kAfcpRecord;
  if (count * kAfcpRecord > endAt - entriesAt) {
    return broken("the AFCP trailer's " + std::to_string(count) + " entries run past its end");
  }
  found.trailer.bigEndian = big;
  found.trailer.from = from;
  found.trailer.endRecordAt = base + endAt;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = entriesAt + i * kAfcpRecord;
    AfcpEntry read;
    // The tag is read in file order whatever the trailer's byte order; it is only compared, never
    // computed with.
    read.tag = Get32(tail, entry, true);
    read.size = Get32(tail, entry + 4, big);
    read.offset = Get32(tail, entry + 8, big);
    // The file position of the offset field itself, which PlanTrailerMove lists for rewriting.
    read.fieldAt = base + entry + 8;
    // An entry's data lies in the trailer, between its entries and its end record.
    const std::size_t dataFrom = base + entriesAt + count * kAfcpRecord;
    // The two offset tests come first, so the subtraction in the size test cannot wrap.
    if (read.offset < dataFrom || read.offset > base + endAt ||
        read.size > base + endAt - read.offset) {
      return broken("an AFCP entry's data (" + std::to_string(read.size) + " bytes at " +
                    std::to_string(read.offset) + ") lies outside the trailer");
    }
    found.trailer.entries.push_back(read);
  }
  found.kind = AfcpFound::Kind::Found;
  return found;
}

// Decides whether what lies behind the head can shift by `growth` bytes, and lists the offset
// fields to change if so. AFCP is looked at first, because its start bounds the bytes that are
// then judged between the picture's end and the trailer.
TrailerMove PlanTrailerMove(std::span<const std::uint8_t> jpeg, std::size_t scanFrom,
                            bool indexedPictures, std::int64_t growth) {
  TrailerMove move;
  if (growth == 0) {
    return move;
  }
  std::size_t trailerFrom = jpeg.size();
  const AfcpFound afcp = FindAfcp(jpeg.subspan(scanFrom), scanFrom);
  if (afcp.kind == AfcpFound::Kind::Broken) {
    return Refused("AFCP", afcp.reason + "; its offsets cannot be moved");
  }
  if (afcp.kind == AfcpFound::Kind::Found) {
    const AfcpTrailer& trailer = afcp.trailer;
    // The end record's own offset, that of the header, sits 4 bytes into the record, behind the
    // signature.
    move.fields.push_back({trailer.endRecordAt + 4, trailer.bigEndian});
    for (const AfcpEntry& entry : trailer.entries) {
      move.fields.push_back({entry.fieldAt, trailer.bigEndian});
    }
    // Each value is tried before the plan is returned, so MoveOffsets meets none that does not fit
    // if it is given the same growth and values.
    for (const OffsetField& field : move.fields) {
      if (!Moved(Get32(jpeg, field.at, field.bigEndian), growth)) {
        return Refused("AFCP", "an AFCP offset would not fit 4 bytes once moved");
      }
    }
    trailerFrom = trailer.from;
  }
  if (indexedPictures) {
    return move;  // the index places the pictures behind the first; mpf_index moves them
  }
  const std::optional<std::size_t> end = PictureEnd(jpeg, scanFrom);
  // Either no end was found or nothing lies between the picture and the trailer, so there are no
  // unknown bytes to judge.
  if (!end || *end >= trailerFrom) {
    return move;
  }
  const std::span<const std::uint8_t> rest = jpeg.subspan(*end, trailerFrom - *end);
  if (IsPadding(rest) || IsIsoMedia(rest) || IsSamsungTrailer(rest)) {
    return move;
  }
  const std::string what = std::to_string(rest.size()) + " bytes after the picture's end";
  if (rest.size() >= 3 && rest[0] == kMarkerPrefix && rest[1] == kSoi && rest[2] == kMarkerPrefix) {
    // A preview behind the picture that no index places is found by a maker note's offset.
    return Refused("JPEG",
                   "a JPEG picture that no index places follows the first one's end; "
                   "what points at it would not move with it");
  }
  // The range reaches to the file's end, so a number that points from these bytes into an AFCP
  // trailer counts too.
  if (const auto at = OffsetLike(rest, *end, *end, jpeg.size())) {
    return Refused(what, "the " + what + " are of no kind the writer knows, and hold at " +
                             std::to_string(*at) +
                             " what reads as an offset into them; they would move by " +
                             std::to_string(growth) + " bytes");
  }
  return move;
}

// field.at is an index into `file`. PlanTrailerMove gives positions in the source, so the bytes
// passed here must be laid out to match.
void MoveOffsets(std::span<std::uint8_t> file, std::span<const OffsetField> fields,
                 std::int64_t growth) {
  for (const OffsetField& field : fields) {
    // The 0 stands only for a value that does not fit, which PlanTrailerMove refuses for the
    // growth it was given.
    const auto moved = Moved(Get32(file, field.at, field.bigEndian), growth);
    Put32(file, field.at, moved.value_or(0), field.bigEndian);
  }
}

// Compares the written data from the scan on with the source's. Everything before an AFCP trailer
// must be equal; inside the trailer only the offset fields may differ, and by exactly the distance
// the data moved. A source without a readable trailer is done after the first comparison.
TrailerCheck CheckMovedTrailer(std::span<const std::uint8_t> source, std::size_t scanFrom,
                               std::span<const std::uint8_t> writtenTail, std::size_t writtenBase) {
  const std::span<const std::uint8_t> sourceTail = source.subspan(scanFrom);
  if (writtenTail.size() != sourceTail.size()) {
    return {false, "the data after the head changed its length"};
  }
  const AfcpFound before = FindAfcp(sourceTail, scanFrom);
  const std::size_t trailerFrom =
      before.kind == AfcpFound::Kind::Found ? before.trailer.from : source.size();
  // The same pointer means the tail is the source's own memory, so comparing it would tell
  // nothing. The sizes are known to be equal by now, which keeps the comparison inside
  // writtenTail.
  if (writtenTail.data() != sourceTail.data() &&
      !std::equal(sourceTail.begin(),
                  sourceTail.begin() + static_cast<std::ptrdiff_t>(trailerFrom - scanFrom),
                  writtenTail.begin())) {
    return {false, "the compressed data changed"};
  }
  if (before.kind != AfcpFound::Kind::Found) {
    return {};
  }
  // How far the tail moved: from 5000 to 5200 is 200, and a shorter head gives a negative number.
  const std::int64_t growth =
      static_cast<std::int64_t>(writtenBase) - static_cast<std::int64_t>(scanFrom);
  const AfcpFound after = FindAfcp(writtenTail, writtenBase);
  if (after.kind != AfcpFound::Kind::Found) {
    return {false,
            "the AFCP trailer no longer reads: " +
                (after.reason.empty() ? std::string("its end record is gone") : after.reason)};
  }
  const AfcpTrailer& old = before.trailer;
  const AfcpTrailer& now = after.trailer;
  if (static_cast<std::int64_t>(now.from) - static_cast<std::int64_t>(old.from) != growth ||
      now.entries.size() != old.entries.size()) {
    return {false, "the AFCP trailer's header is not where its data moved"};
  }
  // Both take a position in their own file and turn it into one in the tail.
  const auto sourceAt = [&](std::size_t at) { return sourceTail.begin() + (at - scanFrom); };
  const auto writtenAt = [&](std::size_t at) { return writtenTail.begin() + (at - writtenBase); };
  for (std::size_t i = 0; i < old.entries.size(); ++i) {
    const AfcpEntry& a = old.entries[i];
    const AfcpEntry& b = now.entries[i];
    if (a.tag != b.tag || a.size != b.size ||
        static_cast<std::int64_t>(b.offset) - static_cast<std::int64_t>(a.offset) != growth ||
        !std::equal(sourceAt(a.offset), sourceAt(a.offset) + a.size, writtenAt(b.offset))) {
      return {false, "an AFCP entry no longer points at its data"};
    }
  }
  // Every other byte of the trailer as it was.
  std::vector<std::size_t> fields{old.endRecordAt + 4};
  for (const AfcpEntry& entry : old.entries) {
    fields.push_back(entry.fieldAt);
  }
  std::sort(fields.begin(), fields.end());
  std::size_t at = old.from;
  // Compares the stretches between the fields, and the extra last pass takes what follows the
  // final one. For a trailer at 1000 with one entry of 20 bytes the fields are at 1020 and 1048,
  // so 1000 to 1020, 1024 to 1048 and 1052 to 1056 are compared.
  for (std::size_t field = 0; field <= fields.size(); ++field) {
    const std::size_t to = field < fields.size() ? fields[field] : source.size();
    if (!std::equal(sourceAt(at), sourceAt(to),
                    writtenAt(static_cast<std::size_t>(static_cast<std::int64_t>(at) + growth)))) {
      return {false, "the AFCP trailer's bytes changed"};
    }
    // Steps over the 4 bytes of the offset, which were checked above by their value.
    at = to + 4;
  }
  return {};
}

}  // namespace imaging::metadata
