// SPDX-License-Identifier: GPL-2.0-or-later
// The edits of one file and how they show: the report's names and texts, the picture's items set
// or removed, and the journal's record of each.
#include "batch/file_edits.h"

#include <utility>

#include "batch/batch_text.h"
#include "photo/property_codecs.h"
#include "platform/code_page.h"

namespace batch::detail {
namespace {

using imaging::Status;

constexpr std::uint32_t kExifVersion = 0x9000;

}  // namespace

QString Name(std::string_view name) {
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

PhotoProperty TextRow(const TextTag& tag) {
  return {tag.name, tag.tag, PropertyTagTypeASCII};
}

// The value ends in a zero byte that counts towards its size: "+09:00" gives 7 bytes. SameItem
// compares that byte too, so a stored value lacking it counts as different.
OwnedPropertyItem TextItem(std::uint32_t tag, const std::string& text) {
  std::vector<std::uint8_t> value(text.begin(), text.end());
  value.push_back(0);
  return OwnedPropertyItem(tag, PropertyTagTypeASCII, std::move(value));
}

// An absent old item is never the same, so a tag the picture lacks is set even to an empty text.
bool SameItem(const std::optional<OwnedPropertyItem>& old, const OwnedPropertyItem& item) {
  return old && old->item().type == item.item().type && old->bytes() == item.bytes();
}

QString Quoted(const std::string& text) {
  return u'"' + QString::fromStdString(text) + u'"';
}

// "Exif.GPSInfo.GPSLatitude" becomes "GPSLatitude"; a key without that prefix stays whole.
QString LocationName(const TGPImage::LocationItem& item) {
  constexpr std::string_view kGpsIfd = "Exif.GPSInfo.";
  const std::string_view key = item.key;
  return QString::fromStdString(
      std::string(key.starts_with(kGpsIfd) ? key.substr(kGpsIfd.size()) : key));
}

QString Shown(const PhotoProperty& row, const std::optional<OwnedPropertyItem>& item) {
  if (!item) {
    return BatchText::tr("(none)");
  }
  const std::optional<std::u16string> text =
      PropertyItemToFieldText(row, &item->item(), platform::SystemCodePage());
  if (!text) {
    return BatchText::tr("(not readable as text)");
  }
  return u'"' + QString::fromStdU16String(*text) + u'"';
}

// Only queues the item: the picture stays as it is until Apply. The old value therefore comes from
// the picture, not from an earlier Set of the same tag still in the queue.
Status Edits::Set(const PhotoProperty& row, OwnedPropertyItem item, Copies copies) {
  std::optional<OwnedPropertyItem> old;
  if (Status read = ReadPropertyItem(picture_, row.tag, old); !read.ok()) {
    return read;
  }
  if (SameItem(old, item)) {
    return Status::Ok();
  }
  // Must come before the next two lines, which move `old` and then `item` away.
  changes_.push_back({Name(row.exifName), Shown(row, old), Shown(row, item)});
  journal_.items.push_back({row.tag, std::move(old), item, copies == Copies::LeaveAlone});
  sets_.push_back({std::move(item), copies});
  return Status::Ok();
}

// Every call overwrites the one shift the journal keeps for the file, so all copies of a job must
// move by the same seconds.
void Edits::Moved(const TGPImage::MovedCopy& copy, std::int64_t seconds) {
  changes_.push_back({QString::fromStdString(copy.key), Quoted(copy.before), Quoted(copy.after)});
  journal_.copies.push_back({copy.key, copy.before, copy.after});
  journal_.copiesShift = seconds;
}

// The caller has already taken the item out of the picture, so `old` has to be read before that.
void Edits::Remove(const PhotoProperty& row, const std::optional<OwnedPropertyItem>& old) {
  changes_.push_back({Name(row.exifName), Shown(row, old), BatchText::tr("(removed)")});
  journal_.items.push_back({row.tag, old, std::nullopt, false});
  journal_.copiesRemoved = true;
}

// The value goes to the report alone; the journal keeps just the key.
void Edits::Removed(const TGPImage::LocationItem& item) {
  changes_.push_back({LocationName(item), Quoted(item.value), BatchText::tr("(removed)")});
  journal_.locationRemoved.push_back(item.key);
}

// Before and after trade places: if the run turned A into B, this records B into A, and an item
// the run added shows as removed.
void Edits::Restored(const PhotoProperty& row, const JournalItem& item) {
  changes_.push_back({Name(row.exifName), Shown(row, item.after),
                      item.before ? Shown(row, item.before) : BatchText::tr("(removed)")});
  journal_.items.push_back({item.tag, item.after, item.before, item.copiesAlone});
}

// The version is read ahead of the sets, as they may raise it. A set that fails ends the loop with
// the earlier ones already in the picture, so the caller must not save it.
Status Edits::Apply() {
  std::optional<OwnedPropertyItem> version;
  if (Status read = ReadPropertyItem(picture_, kExifVersion, version); !read.ok()) {
    return read;
  }
  for (const auto& [item, copies] : sets_) {
    const Status set = copies == Copies::FollowValue ? picture_.SetPropertyItem(item.item())
                                                     : picture_.SetPropertyItemAlone(item.item());
    if (!set.ok()) {
      return set;
    }
  }
  return JournalVersion(std::move(version));
}

Status Edits::JournalVersion(std::optional<OwnedPropertyItem> before) {
  std::optional<OwnedPropertyItem> after;
  if (Status read = ReadPropertyItem(picture_, kExifVersion, after); !read.ok()) {
    return read;
  }
  // Absent both times records nothing; added, dropped or altered records one item. It goes to the
  // journal without a line in the report's changes.
  if (before.has_value() != after.has_value() || (after && !SameItem(before, *after))) {
    journal_.items.push_back({kExifVersion, std::move(before), std::move(after), false});
  }
  return Status::Ok();
}

}  // namespace batch::detail
