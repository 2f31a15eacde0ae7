// SPDX-License-Identifier: GPL-2.0-or-later
// The check's comparison of the Exif entries: the source's read by Exiv2, with the edits made on
// them as the writer makes them, against the written file's, group by group and in order; the
// maker note's bytes; and the XMP and IPTC items as texts.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "imaging/metadata/exif_check_parts.h"

namespace imaging::detail {
namespace {

using metadata::TiffIfd;

struct Entry {
  std::uint16_t tag = 0;
  int type = 0;
  long count = 0;
  std::vector<std::uint8_t> value;     // empty for offsets, which an edit may move
  std::vector<std::uint8_t> dataArea;  // the thumbnail's bytes, for its offset entry
  std::string key;

  bool operator==(const Entry& other) const {
    return std::tie(tag, type, count, value, dataArea) ==
           std::tie(other.tag, other.type, other.count, other.value, other.dataArea);
  }
};

const char* GroupOf(TiffIfd ifd) {
  switch (ifd) {
    case TiffIfd::Ifd0:
      return "Image";
    case TiffIfd::Exif:
      return "Photo";
    case TiffIfd::Gps:
      return "GPSInfo";
  }
  return "";
}

bool IsMakerNoteEntry(const Exiv2::Exifdatum& datum) {
  return datum.groupName() == "Photo" && datum.tag() == tags::kMakerNote;
}

// Each group's entries in the order Exiv2 read them, which is the order of the file's IFDs.
std::map<std::string, std::vector<Entry>> Groups(const Exiv2::ExifData& exif) {
  std::map<std::string, std::vector<Entry>> groups;
  for (const Exiv2::Exifdatum& datum : exif) {
    if (IsMakerNoteEntry(datum)) {
      continue;  // its bytes are compared on their own; Exiv2 may show it decoded instead
    }
    Entry entry;
    entry.tag = datum.tag();
    entry.type = static_cast<int>(datum.typeId());
    entry.count = datum.count();
    entry.key = datum.key();
    const bool offset =
        !IsDecodedMakerNote(datum.groupName()) && metadata::IsTiffPointerTag(datum.tag());
    if (!offset) {
      entry.value = LittleEndianBytes(datum);
    }
    if (const Exiv2::DataBuf area = datum.dataArea(); area.size_ > 0) {
      entry.dataArea.assign(area.pData_, area.pData_ + area.size_);
    }
    groups[datum.groupName()].push_back(std::move(entry));
  }
  return groups;
}

// The source's entries with the edits made as the writer makes them: a set changes the first
// entry with the tag or adds one before the first higher tag; a removal takes every one out, and
// the GPS IFD's pointer takes the GPS IFD.
void ApplyEdits(std::map<std::string, std::vector<Entry>>& groups,
                const std::vector<metadata::TiffEntryEdit>& edits) {
  // A CR3 keeps each IFD in a box of its own, with no pointer to it: only a new IFD gets one.
  const bool hadExif = groups.contains("Photo");
  const bool hadGps = groups.contains("GPSInfo");
  for (const metadata::TiffEntryEdit& edit : edits) {
    std::vector<Entry>& entries = groups[GroupOf(edit.ifd)];
    const auto same = [&](const Entry& entry) { return entry.tag == edit.tag; };
    if (!edit.value) {
      std::erase_if(entries, same);
      if (edit.ifd == TiffIfd::Ifd0 && edit.tag == metadata::kGpsIfdPointerTag) {
        groups["GPSInfo"].clear();  // the GPS IFD goes with its pointer
      }
      continue;
    }
    auto it = std::find_if(entries.begin(), entries.end(), same);
    if (it == entries.end()) {
      it = entries.insert(std::find_if(entries.begin(), entries.end(),
                                       [&](const Entry& entry) { return entry.tag > edit.tag; }),
                          Entry{});
      it->tag = edit.tag;
      it->key = std::string("Exif.") + GroupOf(edit.ifd) + "." + std::to_string(edit.tag);
    }
    it->type = edit.value->type;
    it->count = edit.value->count;
    it->value = edit.value->littleEndian;
  }
  // A new Exif or GPS IFD comes with its pointer in IFD0, an offset.
  for (const auto& ifdAndPointer : {std::pair{TiffIfd::Exif, metadata::kExifIfdPointerTag},
                                    std::pair{TiffIfd::Gps, metadata::kGpsIfdPointerTag}}) {
    const TiffIfd ifd = ifdAndPointer.first;
    const std::uint16_t pointer = ifdAndPointer.second;
    std::vector<Entry>& ifd0 = groups["Image"];
    const bool hasChild =
        !groups[GroupOf(ifd)].empty() && !(ifd == TiffIfd::Exif ? hadExif : hadGps);
    const bool hasPointer =
        std::any_of(ifd0.begin(), ifd0.end(), [&](const Entry& e) { return e.tag == pointer; });
    if (hasChild && !hasPointer) {
      Entry entry;
      entry.tag = pointer;
      entry.type = 4;
      entry.count = 1;
      entry.key = "Exif.Image." + std::to_string(pointer);
      ifd0.insert(
          std::find_if(ifd0.begin(), ifd0.end(), [&](const Entry& e) { return e.tag > pointer; }),
          entry);
    }
  }
  std::erase_if(groups, [](const auto& group) { return group.second.empty(); });
}

Status Mismatch(Problem problem, const std::string& key, const std::string& what) {
  return Failure(StatusCode::VerifyFailed, problem, key,
                 "the written file differs: " + key + " " + what);
}

// The first difference between what the group should hold and what it holds.
Status CompareGroup(const std::string& group, const std::vector<Entry>& expected,
                    const std::vector<Entry>& actual) {
  const Problem changed = group == "Thumbnail" ? Problem::ThumbnailChanged : Problem::ValueDiffers;
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    if (i >= actual.size()) {
      return Mismatch(Problem::EntryMissing, expected[i].key, "is missing");
    }
    if (i >= expected.size()) {
      return Mismatch(Problem::EntryAppeared, actual[i].key, "appeared");
    }
    if (expected[i].tag != actual[i].tag) {
      // An entry out of place is one missing here or one too many.
      const bool later = std::any_of(actual.begin() + static_cast<std::ptrdiff_t>(i), actual.end(),
                                     [&](const Entry& e) { return e.tag == expected[i].tag; });
      return later ? Mismatch(Problem::EntryAppeared, actual[i].key, "appeared")
                   : Mismatch(Problem::EntryMissing, expected[i].key, "is missing");
    }
    if (!(expected[i] == actual[i])) {
      return Mismatch(changed, actual[i].key, "reads back differently");
    }
  }
  return Status::Ok();
}

}  // namespace

Status CheckExif(const Exiv2::ExifData& before, const Exiv2::ExifData& after,
                 std::span<const std::uint8_t> writtenExif, const HeadRewrite& rewrite,
                 bool makeOrModelChanged, metadata::TiffLayout layout) {
  std::map<std::string, std::vector<Entry>> expected = Groups(before);
  ApplyEdits(expected, rewrite.exifEdits);
  std::map<std::string, std::vector<Entry>> actual = Groups(after);
  if (makeOrModelChanged) {
    // Readers pick a maker note's decoder by the camera's make and model: what they make of it
    // may change with them; its bytes may not.
    std::erase_if(expected, [](const auto& group) { return IsDecodedMakerNote(group.first); });
    std::erase_if(actual, [](const auto& group) { return IsDecodedMakerNote(group.first); });
  }
  for (const auto& [group, entries] : expected) {
    const auto found = actual.find(group);
    if (found == actual.end()) {
      if (IsDecodedMakerNote(group)) {
        return Failure(StatusCode::VerifyFailed, Problem::MakerNoteChanged, {},
                       "the written maker note is no longer read");
      }
      return Mismatch(Problem::EntryMissing, entries.front().key, "is missing");
    }
    Status compared = CompareGroup(group, entries, found->second);
    if (!compared.ok()) {
      if (IsDecodedMakerNote(group)) {
        compared.problem = Problem::MakerNoteChanged;
      }
      return compared;
    }
  }
  for (const auto& [group, entries] : actual) {
    if (!expected.contains(group)) {
      return Mismatch(Problem::EntryAppeared, entries.front().key, "appeared");
    }
  }
  const auto makerNote = [layout](std::span<const std::uint8_t> block) {
    return metadata::TiffEntryBytes(block, TiffIfd::Exif,
                                    static_cast<std::uint16_t>(tags::kMakerNote), layout);
  };
  if (makerNote(ByteSpan(rewrite.oldExif)) != makerNote(writtenExif)) {
    return Failure(StatusCode::VerifyFailed, Problem::MakerNoteChanged, {},
                   "the written maker note's bytes differ");
  }
  if (!rewrite.oldExif.isEmpty()) {
    return CheckTiffStructure(ByteSpan(rewrite.oldExif), writtenExif, layout);
  }
  return Status::Ok();
}

Status TextDifference(const std::vector<TextEntry>& expected,
                      const std::vector<TextEntry>& actual) {
  if (expected == actual) {
    return Status::Ok();
  }
  for (const TextEntry& entry : expected) {
    if (std::find(actual.begin(), actual.end(), entry) == actual.end()) {
      const bool keyThere = std::any_of(actual.begin(), actual.end(), [&](const TextEntry& e) {
        return std::get<0>(e) == std::get<0>(entry);
      });
      return keyThere
                 ? Mismatch(Problem::ValueDiffers, std::get<0>(entry), "reads back differently")
                 : Mismatch(Problem::EntryMissing, std::get<0>(entry), "is missing");
    }
  }
  for (const TextEntry& entry : actual) {
    if (std::find(expected.begin(), expected.end(), entry) == expected.end()) {
      return Mismatch(Problem::EntryAppeared, std::get<0>(entry), "appeared");
    }
  }
  return Mismatch(Problem::ValueDiffers, "", "holds a different number of items");
}

}  // namespace imaging::detail
