// SPDX-License-Identifier: GPL-2.0-or-later
// A photo's job: the planned edits applied to the picture in memory, then saved or checked; and
// --list-location, which changes nothing. Sidecars and undos have their own files.
#include "batch/file_job.h"

#include <QStringList>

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
#include "batch/sidecar_job.h"
#include "batch/status_reason.h"
#include "photo/photo_property.h"

namespace batch {
namespace {

using namespace detail;
using imaging::Status;
using imaging::StatusCode;

// Before the Exif dates move: a date-only copy takes its Exif date's time of day.
Stop MoveDateCopies(TGPImage& picture, const BatchOptions& options, Edits& edits) {
  if (!MovesDates(options)) {
    return std::nullopt;
  }
  std::vector<TGPImage::MovedCopy> movedCopies;
  if (const Status shifted = picture.ShiftDateCopies(*options.shiftSeconds, movedCopies);
      !shifted.ok()) {
    return Skipped(BatchText::tr("%1 is not a date that can be moved")
                       .arg(QString::fromStdString(shifted.subject)));
  }
  for (const TGPImage::MovedCopy& copy : movedCopies) {
    edits.Moved(copy, *options.shiftSeconds);
  }
  return std::nullopt;
}

// As the window's remove command: the four properties and their XMP and IPTC copies.
Stop RemoveProperties(TGPImage& picture, Edits& edits) {
  for (const PhotoProperty& row : kPhotoProperties) {
    std::optional<OwnedPropertyItem> old;
    if (Status status = ReadPropertyItem(picture, row.tag, old); !status.ok()) {
      return CannotRead(status);
    }
    const Status status = picture.RemovePropertyItem(row.tag);
    if (status.ok()) {
      edits.Remove(row, old);
    } else if (status.code != StatusCode::PropertyNotFound) {
      return Failed(
          BatchText::tr("%1 cannot be removed: %2").arg(Name(row.exifName), StatusReason(status)));
    }
  }
  return std::nullopt;
}

// Every GPS IFD entry and XMP GPS property; orientation, dates, maker notes and typed place
// names stay.
Stop RemoveLocation(TGPImage& picture, Edits& edits) {
  std::vector<TGPImage::LocationItem> removed;
  if (const Status status = picture.RemoveLocation(removed); !status.ok()) {
    return Failed(BatchText::tr("its location cannot be removed: %1").arg(LocationReason(status)));
  }
  for (const TGPImage::LocationItem& item : removed) {
    edits.Removed(item);
  }
  return std::nullopt;
}

// The planned edits go into the picture in memory; nothing is written yet.
Stop ApplyEdits(TGPImage& picture, const BatchOptions& options, Edits& edits) {
  if (Stop stop = MoveDateCopies(picture, options, edits)) {
    return stop;
  }
  if (const Status applied = edits.Apply(); !applied.ok()) {
    return Failed(BatchText::tr("the new properties cannot be set: %1").arg(StatusReason(applied)));
  }
  if (options.remove) {
    if (Stop stop = RemoveProperties(picture, edits)) {
      return stop;
    }
  }
  return options.removeLocation ? RemoveLocation(picture, edits) : std::nullopt;
}

// --list-location: the names of what tells the file's location, each once; nothing changes.
FileOutcome ListLocation(TGPImage& picture) {
  std::vector<TGPImage::LocationItem> items;
  if (const Status status = picture.GetLocation(items); !status.ok()) {
    return Failed(BatchText::tr("its location cannot be told: %1").arg(LocationReason(status)));
  }
  FileOutcome outcome{items.empty() ? Result::NotLocated : Result::Located, {}, {}};
  for (const TGPImage::LocationItem& item : items) {
    const QString name = LocationName(item);
    if (std::none_of(outcome.changes.begin(), outcome.changes.end(),
                     [&](const PropertyChange& known) { return known.name == name; })) {
      outcome.changes.push_back({name, Quoted(item.value), {}});
    }
  }
  return outcome;
}

// The XMP copies the edits left as they were while the file's other values change, one phrase
// each.
QString CopiesLeftAlone(const TGPImage& picture) {
  QStringList phrases;
  for (const TGPImage::LeftCopy& left : picture.CopiesLeftAlone()) {
    switch (left.why) {
      case TGPImage::LeftCopy::Why::Repeated:
        phrases << BatchText::tr(
                       "XMP %1 left as it was: Exiv2 cannot read the packet, which "
                       "holds the copy more than once")
                       .arg(QString::fromStdString(left.name));
        break;
      case TGPImage::LeftCopy::Why::PacketUnreadable:
        phrases << BatchText::tr(
            "the XMP copies left as they were: neither Exiv2 nor the batch "
            "can read the packet");
        break;
      case TGPImage::LeftCopy::Why::ExtensionUnread:
        phrases << BatchText::tr(
            "the extended XMP's copies left as they were: Exiv2 cannot read "
            "the packet that names it");
        break;
    }
  }
  return phrases.join(QStringLiteral("; "));
}

}  // namespace

FileOutcome RunFileJob(const BatchFile& file, const BatchOptions& options, RunJournal* journal) {
  if (file.sidecar) {
    return RunSidecarJob(file, options, journal);
  }
  imaging::FilePlace place;
  std::optional<struct stat> times;
  if (Stop stop = ReopenFile(file, options.keepTime, place, times)) {
    return *stop;
  }
  // The file the walk saw, read through its folder: a name that holds another file is refused.
  imaging::PhotoFile picture(place);
  if (Stop stop = CheckPicture(picture)) {
    return *stop;
  }
  if (options.listLocation) {
    return ListLocation(picture);
  }
  Edits edits(picture);
  if (Stop stop = PlanEdits(picture, options, edits)) {
    return *stop;
  }
  if (Stop stop = ApplyEdits(picture, options, edits)) {
    return *stop;
  }
  FileOutcome outcome{Result::Unchanged, CopiesLeftAlone(picture), edits.Changes()};
  if (outcome.changes.empty()) {
    return outcome;
  }
  if (options.dryRun) {
    return CheckDryRun(picture, place, std::move(outcome));
  }
  return SaveInPlace(picture, place, file, times, std::move(outcome), edits.Journal(), journal);
}

}  // namespace batch
