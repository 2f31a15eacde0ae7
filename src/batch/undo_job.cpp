// SPDX-License-Identifier: GPL-2.0-or-later
// The undo of a run, file by file: a file that still holds what the run wrote gets the values the
// journal kept back; one changed since is left alone.
#include <QStringList>

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "batch/batch_text.h"
#include "batch/file_edits.h"
#include "batch/file_job.h"
#include "batch/file_save.h"
#include "batch/job_outcomes.h"
#include "batch/sidecar_job.h"
#include "batch/status_reason.h"
#include "photo/photo_property.h"

namespace batch {
namespace {

using namespace detail;
using imaging::Status;

// Both absent, or the same type and bytes.
bool SameValue(const std::optional<OwnedPropertyItem>& now,
               const std::optional<OwnedPropertyItem>& recorded) {
  return recorded ? SameItem(now, *recorded) : !now;
}

// The row that shows an item: one of the four properties, a date or a time zone.
PhotoProperty RowOf(const JournalItem& item) {
  for (const PhotoProperty& row : kPhotoProperties) {
    if (row.tag == item.tag) {
      return row;
    }
  }
  for (const std::span<const TextTag> tags : {std::span(kDateTags), std::span(kOffsetTags)}) {
    for (const TextTag& tag : tags) {
      if (tag.tag == item.tag) {
        return TextRow(tag);
      }
    }
  }
  const OwnedPropertyItem& any = item.before ? *item.before : *item.after;
  return {"", item.tag, any.item().type};
}

// Whether the file still holds what the run wrote: the same file, as written, with the run's new
// values.
bool HoldsWhatRunWrote(TGPImage& picture, const imaging::FilePlace& place,
                       const JournalFile& entry) {
  if (!StampHolds(place, entry)) {
    return false;
  }
  for (const JournalItem& item : entry.items) {
    std::optional<OwnedPropertyItem> now;
    if (!ReadPropertyItem(picture, item.tag, now).ok() || !SameValue(now, item.after)) {
      return false;
    }
  }
  return true;
}

// The date copies moved back: each must come out as it was before the run.
bool MoveCopiesBack(TGPImage& picture, const JournalFile& entry, Edits& edits) {
  if (entry.copies.empty()) {
    return true;
  }
  std::vector<TGPImage::MovedCopy> moved;
  if (!picture.ShiftDateCopies(-entry.copiesShift, moved).ok() ||
      moved.size() != entry.copies.size()) {
    return false;
  }
  for (const TGPImage::MovedCopy& copy : moved) {
    if (std::none_of(entry.copies.begin(), entry.copies.end(), [&](const JournalCopy& recorded) {
          return recorded.key == copy.key && recorded.after == copy.before &&
                 recorded.before == copy.after;
        })) {
      return false;
    }
    edits.Moved(copy, -entry.copiesShift);
  }
  return true;
}

}  // namespace

bool StillHolds(const BatchFile& file, const JournalFile& entry) {
  imaging::FilePlace place;
  std::optional<struct stat> times;
  // The stamp first: a file written since is not read at all.
  if (ReopenFile(file, false, place, times) || !StampHolds(place, entry)) {
    return false;
  }
  if (file.sidecar) {
    imaging::XmpSidecar sidecar;
    return sidecar.Read(place).ok() && SidecarHolds(place, sidecar, entry);
  }
  imaging::PhotoFile picture(place);
  return !CheckPicture(picture) && HoldsWhatRunWrote(picture, place, entry);
}

FileOutcome RunUndoJob(const BatchFile& file, const JournalFile& entry, const std::string& runId,
                       RunJournal* journal) {
  if (file.sidecar) {
    return UndoSidecar(file, entry, runId, journal);
  }
  imaging::FilePlace place;
  std::optional<struct stat> times;
  if (Stop stop = ReopenFile(file, false, place, times)) {
    return *stop;
  }
  imaging::PhotoFile picture(place);
  if (Stop stop = CheckPicture(picture)) {
    return *stop;
  }
  if (!HoldsWhatRunWrote(picture, place, entry)) {
    return LeftAlone(runId);
  }
  Edits edits(picture);
  // As the run did it: the copies first, while the Exif dates still hold the run's values.
  if (!MoveCopiesBack(picture, entry, edits)) {
    return LeftAlone(runId);
  }
  for (const JournalItem& item : entry.items) {
    const Status status = !item.before       ? picture.RemovePropertyItem(item.tag)
                          : item.copiesAlone ? picture.SetPropertyItemAlone(item.before->item())
                                             : picture.SetPropertyItem(item.before->item());
    if (!status.ok()) {
      return Failed(
          BatchText::tr("the old properties cannot be set: %1").arg(StatusReason(status)));
    }
    edits.Restored(RowOf(item), item);
  }
  FileOutcome outcome{Result::Unchanged, {}, edits.Changes()};
  // Neither is in the journal as bytes.
  QStringList notBack;
  if (!entry.locationRemoved.empty()) {
    notBack << BatchText::tr("the location run %1 removed is not put back")
                   .arg(QString::fromStdString(runId));
  }
  if (entry.copiesRemoved) {
    notBack << BatchText::tr("the XMP and IPTC copies run %1 removed are not put back")
                   .arg(QString::fromStdString(runId));
  }
  outcome.reason = notBack.join(QStringLiteral("; "));
  if (outcome.changes.empty()) {
    // Nothing that the run changed can be put back: the undo of this file did not happen.
    return notBack.isEmpty() ? outcome : Failed(outcome.reason);
  }
  return SaveInPlace(picture, place, file, times, std::move(outcome), edits.Journal(), journal);
}

}  // namespace batch
