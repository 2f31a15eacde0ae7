// SPDX-License-Identifier: GPL-2.0-or-later
// The plan of a photo's edits: the new values, the moved dates and the time zones, each read
// against the picture before any is set.
#include "batch/file_plan.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/batch_text.h"
#include "photo/exif_date.h"

namespace batch::detail {
namespace {

using imaging::Status;

Stop PlanNewValues(const BatchOptions& options, Edits& edits) {
  for (std::size_t index = 0; index < kPhotoProperties.size(); ++index) {
    if (const std::optional<OwnedPropertyItem>& item = options.set[index]) {
      if (Status status = edits.Set(kPhotoProperties[index], *item); !status.ok()) {
        return CannotRead(status);
      }
    }
  }
  return std::nullopt;
}

std::optional<ExifDateTime> DateOf(const OwnedPropertyItem& item) {
  if (item.item().type != PropertyTagTypeASCII) {
    return std::nullopt;
  }
  return ParseExifDate(
      std::string_view(reinterpret_cast<const char*>(item.bytes().data()), item.bytes().size()));
}

using MovedDate = std::pair<const TextTag*, ExifDateTime>;

// Every date is read before any is moved: one that is not a date skips the whole file.
Stop ReadMovedDates(TGPImage& picture, std::int64_t seconds, std::vector<MovedDate>& moved) {
  for (const TextTag& tag : kDateTags) {
    std::optional<OwnedPropertyItem> old;
    if (Status status = ReadPropertyItem(picture, tag.tag, old); !status.ok()) {
      return CannotRead(status);
    }
    if (!old) {
      continue;
    }
    const std::optional<ExifDateTime> date = DateOf(*old);
    if (!date) {
      return Skipped(
          BatchText::tr("%1 is not a date: %2").arg(Name(tag.name), Shown(TextRow(tag), old)));
    }
    const std::optional<ExifDateTime> shifted = ShiftedBy(*date, seconds);
    if (!shifted) {
      return Skipped(
          BatchText::tr("%1 moved so far would leave the years 1 to 9999").arg(Name(tag.name)));
    }
    moved.emplace_back(&tag, *shifted);
  }
  return std::nullopt;
}

// The Exif dates are set to their moved values; each XMP and IPTC copy moves by its own.
Stop PlanShiftedDates(TGPImage& picture, const BatchOptions& options, Edits& edits) {
  if (!MovesDates(options)) {
    return std::nullopt;
  }
  std::vector<MovedDate> moved;
  if (Stop stop = ReadMovedDates(picture, *options.shiftSeconds, moved)) {
    return stop;
  }
  for (const auto& [tag, date] : moved) {
    if (Status status =
            edits.Set(TextRow(*tag), TextItem(tag->tag, FormatExifDate(date)), Copies::LeaveAlone);
        !status.ok()) {
      return CannotRead(status);
    }
  }
  return std::nullopt;
}

Stop PlanOffsets(const BatchOptions& options, Edits& edits) {
  if (!options.offset) {
    return std::nullopt;
  }
  for (const TextTag& tag : kOffsetTags) {
    if (Status status = edits.Set(TextRow(tag), TextItem(tag.tag, *options.offset)); !status.ok()) {
      return CannotRead(status);
    }
  }
  return std::nullopt;
}

}  // namespace

// A shift of 0:00 moves nothing: not even a date that cannot move stops it.
bool MovesDates(const BatchOptions& options) {
  return options.shiftSeconds && *options.shiftSeconds != 0;
}

// What changes in the file: the values the options set, read against the picture's own.
Stop PlanEdits(TGPImage& picture, const BatchOptions& options, Edits& edits) {
  if (Stop stop = PlanNewValues(options, edits)) {
    return stop;
  }
  if (Stop stop = PlanShiftedDates(picture, options, edits)) {
    return stop;
  }
  return PlanOffsets(options, edits);
}

}  // namespace batch::detail
