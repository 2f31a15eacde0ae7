// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/pixels/tiff_ifds.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "imaging/metadata/tiff/tiff_edit.h"

namespace imaging::pixels {
namespace {

// Lists the IFDs of a TIFF-based file held in memory, with the place of each entry's value rather
// than the value itself. Walk checks the header and follows the IFD chain, reading the SubIFDs
// under each chained IFD before the next one; Number and Single fetch values later from the places
// ReadIfd stored. The file's bytes are not copied, so they must outlive the TiffIfds. A broken
// later IFD is only noted, while a bad header or IFD0, or too many IFDs or entries, refuses the
// file.
constexpr std::uint16_t kSubIfdsTag = 330;
constexpr std::size_t kEntrySize = 12;
// Enough to tell what went wrong; a file with thousands of bad IFDs need not list them all.
constexpr int kMaxBrokenClauses = 8;

Status Damaged(std::string detail) {
  return Status{StatusCode::Damaged, std::move(detail)};
}

}  // namespace

// Where a tag is repeated, its first entry wins. The pointer leads into `entries` and lasts only
// while that vector is unchanged.
const TiffEntry* TiffIfd::Find(std::uint16_t tag) const {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const TiffEntry& entry) { return entry.tag == tag; });
  return it == entries.end() ? nullptr : &*it;
}

// No bounds check here or in U32: the caller must have made sure of the bytes. 01 4A reads as 330
// in big-endian order and as 18945 in little-endian.
std::uint16_t TiffIfds::U16(std::size_t at) const {
  return bigEndian_ ? static_cast<std::uint16_t>(file_[at] << 8 | file_[at + 1])
                    : static_cast<std::uint16_t>(file_[at + 1] << 8 | file_[at]);
}

std::uint32_t TiffIfds::U32(std::size_t at) const {
  const std::uint32_t b0 = file_[at], b1 = file_[at + 1], b2 = file_[at + 2], b3 = file_[at + 3];
  return bigEndian_ ? (b0 << 24 | b1 << 16 | b2 << 8 | b3) : (b3 << 24 | b2 << 16 | b1 << 8 | b0);
}

void TiffIfds::NoteBroken(const std::string& clause) {
  // Calls one to eight add their clause, the ninth adds the closing words and raises the count to
  // 9, and later ones stop here.
  if (brokenClauses_ > kMaxBrokenClauses) {
    return;
  }
  if (!broken_.empty()) {
    broken_ += "; ";
  }
  broken_ += brokenClauses_ == kMaxBrokenClauses ? std::string("more IFDs left out") : clause;
  ++brokenClauses_;
}

// Returns why the IFD cannot be read, or nothing. `entries` is the running total over all IFDs;
// when it passes the limit, nothing is returned and `ifd` stays unfilled, so the caller must test
// the total as well.
std::optional<std::string> TiffIfds::ReadIfd(std::size_t offset, TiffIfd& ifd,
                                             std::size_t& entries) const {
  if (!Has(offset, 2)) {
    return "lies outside the file";
  }
  const std::size_t count = U16(offset);
  if (!Has(offset + 2, std::uint64_t{kEntrySize} * count)) {
    return "runs past the end of the file";
  }
  entries += count;
  if (entries > kMaxTiffEntries) {
    return std::nullopt;  // the caller refuses the whole file
  }
  ifd.offset = offset;
  ifd.entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = offset + 2 + kEntrySize * i;
    TiffEntry& entry = ifd.entries[i];
    entry.tag = U16(at);
    entry.type = U16(at + 2);
    entry.count = U32(at + 4);
    const std::uint64_t size = std::uint64_t{metadata::TiffTypeSize(entry.type)} * entry.count;
    if (size == 0 && metadata::TiffTypeSize(entry.type) == 0) {
      continue;  // a type this walk does not know: its size, and so its place, is unknown
    }
    // Up to four bytes sit in the entry itself, as two SHORTs do; three SHORTs take six, so the
    // field holds their offset instead. If that place is not within the file, valueAt stays empty
    // but the entry is kept.
    if (size <= 4) {
      entry.valueAt = at + 8;
    } else if (const std::size_t place = U32(at + 8); Has(place, size)) {
      entry.valueAt = place;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> TiffIfds::Number(const TiffEntry& entry, std::uint32_t index) const {
  // ReadIfd checked that all `count` values lie in the file, so an index below the count needs no
  // further check.
  if (!entry.valueAt || index >= entry.count) {
    return std::nullopt;
  }
  const std::size_t at = *entry.valueAt;
  switch (entry.type) {
    case 1:  // BYTE
      return file_[at + index];
    case 3:  // SHORT
      return U16(at + std::size_t{2} * index);
    case 4:   // LONG
    case 13:  // IFD
      return U32(at + std::size_t{4} * index);
    default:
      return std::nullopt;
  }
}

std::optional<std::uint32_t> TiffIfds::Single(const TiffEntry* entry) const {
  if (!entry || entry->count != 1) {
    return std::nullopt;
  }
  return Number(*entry);
}

Status TiffIfds::Walk(std::span<const std::uint8_t> file, TiffIfds& out) {
  // `out` is reset first and filled as the walk goes, so after a refusal it may hold the IFDs read
  // until then.
  out = TiffIfds{};
  out.file_ = file;
  if (file.size() < 8) {
    return Damaged("the file is shorter than a TIFF header");
  }
  if (file[0] == 'I' && file[1] == 'I') {
    out.bigEndian_ = false;
  } else if (file[0] == 'M' && file[1] == 'M') {
    out.bigEndian_ = true;
  } else {
    return Damaged("the file has no TIFF byte order mark");
  }
  out.magic_ = out.U16(2);
  // 42, Olympus' own two ("RO", "SR") in an ORF, and Panasonic's (0x55) in an RW2.
  if (out.magic_ == 43) {
    return Damaged("the file is a BigTIFF, whose 64-bit offsets are not read");
  }
  if (out.magic_ != 42 && out.magic_ != 0x4f52 && out.magic_ != 0x5352 && out.magic_ != 0x55) {
    return Damaged("the file's header is not a TIFF header (magic number " +
                   std::to_string(out.magic_) + ")");
  }

  std::unordered_set<std::size_t> seen;
  std::size_t entries = 0;
  const auto tooMany = [&]() {
    return Damaged("the file has more than " + std::to_string(kMaxTiffIfds) + " IFDs");
  };
  const auto tooManyEntries = [&]() {
    return Damaged("the file's IFDs hold more than " + std::to_string(kMaxTiffEntries) +
                   " entries");
  };
  struct Pending {
    std::size_t offset;
    std::string name;
  };
  // Reads the IFD and queues the SubIFDs it names; false with `refusal` set where the whole walk
  // must stop.
  std::vector<Pending> subIfds;
  Status refusal;
  const auto read = [&](const Pending& pending, bool first) -> bool {
    if (seen.contains(pending.offset)) {
      out.NoteBroken(pending.name + " is an IFD met before (a loop)");
      return false;
    }
    if (out.ifds_.size() >= kMaxTiffIfds) {
      refusal = tooMany();
      return false;
    }
    TiffIfd ifd;
    ifd.name = pending.name;
    if (const auto reason = out.ReadIfd(pending.offset, ifd, entries)) {
      if (first) {
        refusal = Damaged("IFD0 " + *reason);
      } else {
        out.NoteBroken(pending.name + " " + *reason);
      }
      return false;
    }
    if (entries > kMaxTiffEntries) {
      refusal = tooManyEntries();
      return false;
    }
    seen.insert(pending.offset);
    if (const TiffEntry* children = ifd.Find(kSubIfdsTag)) {
      // Counts the IFDs read, those queued and these children before the loop, so a huge count
      // from the file never starts it.
      if (out.ifds_.size() + subIfds.size() + children->count > kMaxTiffIfds) {
        refusal = tooMany();
        return false;
      }
      // Queued last to first, so that they are read in their order.
      for (std::uint32_t i = children->count; i-- > 0;) {
        const auto offset = out.Number(*children, i);
        // A deeply nested SubIFD is named by its offset rather than by every parent.
        std::string name = ifd.name.size() > 40 && offset
                               ? "the SubIFD at " + std::to_string(*offset)
                               : "SubIFD " + std::to_string(i) + " of " + ifd.name;
        if (offset) {
          subIfds.push_back({*offset, std::move(name)});
        } else {
          out.NoteBroken(name + "'s offset lies outside the file");
        }
      }
    }
    // Moved only now, since the loop above still uses its name and entries. A parent thus comes
    // before its SubIFDs in the list.
    out.ifds_.push_back(std::move(ifd));
    return true;
  };

  std::size_t offset = out.U32(4);
  if (offset == 0) {
    return Damaged("the file's header names no IFD0");
  }
  for (std::size_t index = 0; offset != 0; ++index) {
    const Pending pending{offset, "IFD" + std::to_string(index)};
    if (!read(pending, index == 0)) {
      break;
    }
    // This reference must not be used once the loop below runs, as reading SubIFDs can reallocate
    // ifds_; the next offset is therefore taken first. An IFD at 8 with 10 entries has it at 8 + 2
    // + 120 = 130.
    const TiffIfd& ifd = out.ifds_.back();
    const std::size_t nextAt = ifd.offset + 2 + kEntrySize * ifd.entries.size();
    // A chain whose last next-IFD field was cut off by the file's end ends there, as readers take
    // it.
    offset = out.Has(nextAt, 4) ? out.U32(nextAt) : 0;
    // The last queued is read first, so a SubIFD's own children come before its next sibling. A
    // broken one does not stop the others; only a refusal does.
    while (!subIfds.empty() && refusal.ok()) {
      const Pending sub = std::move(subIfds.back());
      subIfds.pop_back();
      read(sub, false);
    }
    if (!refusal.ok()) {
      break;
    }
  }
  if (!refusal.ok()) {
    return refusal;
  }
  return Status::Ok();
}

}  // namespace imaging::pixels
