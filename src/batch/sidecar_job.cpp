// SPDX-License-Identifier: GPL-2.0-or-later
// XMP sidecars: their text edited as the photo's packet is, or their location told; kept whole in
// the journal, and put back whole by an undo.
#include "batch/sidecar_job.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "batch/batch_text.h"
#include "batch/file_edits.h"
#include "batch/file_plan.h"
#include "batch/file_save.h"
#include "batch/job_outcomes.h"
#include "batch/status_reason.h"
#include "photo/photo_property.h"

namespace batch::detail {
namespace {

using imaging::Status;
using imaging::StatusCode;

// A .xmp file that is not XMP is no sidecar the batch knows, and kept as any other such file is;
// a sidecar it reads but cannot take in whole (beyond the XMP limits) fails.
FileOutcome SidecarUnreadable(const Status& status) {
  if (status.code == StatusCode::Damaged) {
    return Skipped(BatchText::tr("not a photo file the batch edits, nor XMP that can be read: %1")
                       .arg(StatusReason(status)));
  }
  if (status.code == StatusCode::TooLarge) {
    return Failed(BatchText::tr("the XMP sidecar is beyond the limits of what is read (%1)")
                      .arg(QString::fromStdString(status.detail)));
  }
  return Failed(BatchText::tr("the XMP sidecar cannot be read: %1").arg(StatusReason(status)));
}

// Told through the same change list as an edit: the item's name, its value in the old-value place,
// and an empty new value. A sidecar without location items is NotLocated, which is a result and
// not a failure.
FileOutcome SidecarLocation(imaging::XmpSidecar& sidecar) {
  std::vector<imaging::LocationItem> items;
  if (const Status status = sidecar.GetLocation(items); !status.ok()) {
    return Failed(BatchText::tr("its location cannot be told: %1").arg(LocationReason(status)));
  }
  FileOutcome outcome{items.empty() ? Result::NotLocated : Result::Located, {}, {}};
  for (const imaging::LocationItem& item : items) {
    outcome.changes.push_back({LocationName(item), Quoted(item.value), {}});
  }
  return outcome;
}

// The sidecar's changes as the photo's own copies show them; the journal keeps the texts.
class SidecarEdits {
 public:
  // `wasRemoved`: an undo's copy that the run had taken out, and puts back.
  void Changed(const imaging::MovedCopy& copy, bool wasRemoved = false) {
    // Each edit is kept twice: quoted for the user here, and raw in journal_, because UndoSidecar
    // builds its own list from the raw key, before and after.
    changes_.push_back({QString::fromStdString(copy.key),
                        wasRemoved ? BatchText::tr("(removed)") : Quoted(copy.before),
                        Quoted(copy.after)});
    journal_.copies.push_back({copy.key, copy.before, copy.after});
  }
  void Removed(const std::string& key, const std::string& before) {
    changes_.push_back({QString::fromStdString(key), Quoted(before), BatchText::tr("(removed)")});
    // The empty after is what marks a removal; UndoSidecar tests for it to show the copy as
    // "(removed)" before it comes back.
    journal_.copies.push_back({key, before, {}});
  }
  const std::vector<PropertyChange>& Changes() const { return changes_; }
  JournalFile& Journal() { return journal_; }

 private:
  std::vector<PropertyChange> changes_;
  JournalFile journal_;
};

// Edits only the sidecar in memory and notes each change in edits; nothing reaches the disk before
// SaveSidecar. A returned Stop therefore drops the edits already made with the failing one, and
// nullopt means go on. The order matters: dates are shifted before new values are set, so a date
// set in the same run is stored as given and not moved as well.
Stop EditSidecar(imaging::XmpSidecar& sidecar, const BatchOptions& options, SidecarEdits& edits) {
  // Shared by the calls below and read whole after each, so each call has to leave just its own
  // copies in it; leftovers would be told and journalled twice.
  std::vector<imaging::MovedCopy> changed;
  if (MovesDates(options)) {
    // Relies on MovesDates being true only when shiftSeconds holds a value. A date that cannot be
    // moved skips the whole sidecar, while the other edits below fail it.
    if (const Status shifted = sidecar.ShiftDateCopies(*options.shiftSeconds, changed);
        !shifted.ok()) {
      return Skipped(BatchText::tr("%1 is not a date that can be moved")
                         .arg(QString::fromStdString(shifted.subject)));
    }
    std::for_each(changed.begin(), changed.end(), [&](const auto& copy) { edits.Changed(copy); });
  }
  for (const std::optional<OwnedPropertyItem>& item : options.set) {
    // An empty slot is a property the user did not ask to set.
    if (!item) {
      continue;
    }
    if (const Status set = sidecar.SetCopies(item->item(), changed); !set.ok()) {
      return Failed(BatchText::tr("the new properties cannot be set: %1").arg(StatusReason(set)));
    }
    std::for_each(changed.begin(), changed.end(), [&](const auto& copy) { edits.Changed(copy); });
  }
  if (options.remove) {
    // Goes through the whole property table, whatever this sidecar holds; a tag that reports no
    // removed copies adds no change.
    for (const PhotoProperty& row : kPhotoProperties) {
      if (const Status gone = sidecar.RemoveCopies(row.tag, changed); !gone.ok()) {
        return Failed(
            BatchText::tr("%1 cannot be removed: %2").arg(Name(row.exifName), StatusReason(gone)));
      }
      for (const imaging::MovedCopy& copy : changed) {
        edits.Removed(copy.key, copy.before);
      }
    }
  }
  if (options.removeLocation) {
    std::vector<imaging::LocationItem> removed;
    if (const Status status = sidecar.RemoveLocation(removed); !status.ok()) {
      return Failed(
          BatchText::tr("its location cannot be removed: %1").arg(LocationReason(status)));
    }
    for (const imaging::LocationItem& item : removed) {
      edits.Removed(item.key, item.value);
    }
  }
  return std::nullopt;
}

// Takes entry by value and completes it with the two whole texts. The check runs before the dry
// run returns, so a dry run also reports a sidecar that CheckSave refuses, yet writes neither file
// nor journal.
FileOutcome SaveSidecar(imaging::XmpSidecar& sidecar, imaging::FilePlace& place,
                        const BatchFile& file, const std::optional<struct stat>& times,
                        FileOutcome outcome, JournalFile entry, bool dryRun, RunJournal* journal) {
  std::string text;
  if (const Status checked = sidecar.CheckSave(place, text); !checked.ok()) {
    return Failed(BatchText::tr("cannot be saved: %1").arg(StatusReason(checked)));
  }
  if (dryRun) {
    outcome.result = Result::WouldChange;
    return outcome;
  }
  // Both texts must be in the entry before SaveWith gets it with the journal: an undo compares the
  // file with sidecarAfter and restores sidecarBefore, and the copies alone could not rebuild
  // either.
  entry.sidecarBefore = sidecar.Original();
  entry.sidecarAfter = std::move(text);
  return SaveWith([&] { return sidecar.Save(place, OtherNames(file)); }, place, file, times,
                  std::move(outcome), entry, journal);
}

}  // namespace

FileOutcome RunSidecarJob(const BatchFile& file, const BatchOptions& options, RunJournal* journal) {
  imaging::FilePlace place;
  std::optional<struct stat> times;
  if (Stop stop = ReopenFile(file, options.keepTime, place, times)) {
    return *stop;
  }
  imaging::XmpSidecar sidecar;
  if (const Status read = sidecar.Read(place); !read.ok()) {
    return SidecarUnreadable(read);
  }
  // Listing returns before any edit is tried, so it changes nothing even if edit options are set
  // too.
  if (options.listLocation) {
    return SidecarLocation(sidecar);
  }
  SidecarEdits edits;
  if (Stop stop = EditSidecar(sidecar, options, edits)) {
    return *stop;
  }
  FileOutcome outcome{Result::Unchanged, {}, edits.Changes()};
  // With no change noted, the file is not saved and no journal line is written for it.
  if (outcome.changes.empty()) {
    return outcome;
  }
  return SaveSidecar(sidecar, place, file, times, std::move(outcome), edits.Journal(),
                     options.dryRun, journal);
}

// False at once when the entry has no sidecarAfter, since there is then no text to compare. Equal
// text is not enough: StampHolds must agree as well.
bool SidecarHolds(const imaging::FilePlace& place, const imaging::XmpSidecar& sidecar,
                  const JournalFile& entry) {
  return entry.sidecarAfter && sidecar.Original() == *entry.sidecarAfter &&
         StampHolds(place, entry);
}

// Puts the old text back only if the file is still what the run left; otherwise LeftAlone answers
// and nothing is written. The restored text takes the same way out as an edit, through
// SaveSidecar, and so gets its own journal entry.
FileOutcome UndoSidecar(const BatchFile& file, const JournalFile& entry, const std::string& runId,
                        RunJournal* journal) {
  imaging::FilePlace place;
  std::optional<struct stat> times;
  if (Stop stop = ReopenFile(file, false, place, times)) {
    return *stop;
  }
  imaging::XmpSidecar sidecar;
  if (const Status read = sidecar.Read(place); !read.ok()) {
    return SidecarUnreadable(read);
  }
  // The second test guards the dereference below: an entry without the old text has nothing to
  // restore.
  if (!SidecarHolds(place, sidecar, entry) || !entry.sidecarBefore) {
    return LeftAlone(runId);
  }
  if (const Status restored = sidecar.Restore(*entry.sidecarBefore); !restored.ok()) {
    return SidecarUnreadable(restored);
  }
  SidecarEdits edits;
  for (const JournalCopy& copy : entry.copies) {
    // Before and after change places. A copy the run moved from A to B is told as B to A; one it
    // removed, with A before and nothing after, is told as "(removed)" to A.
    edits.Changed({copy.key, copy.after, copy.before}, copy.after.empty());
  }
  FileOutcome outcome{Result::Unchanged, {}, edits.Changes()};
  // SaveSidecar journals Original() as the text before, so after Restore that must still be the
  // text read from disk, or this undo could not itself be undone. The false means an undo is no
  // dry run.
  return SaveSidecar(sidecar, place, file, times, std::move(outcome), edits.Journal(), false,
                     journal);
}

}  // namespace batch::detail
