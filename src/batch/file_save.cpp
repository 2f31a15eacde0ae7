// SPDX-License-Identifier: GPL-2.0-or-later
// The end of a job that writes: the dry run's check, or the save with the journal's lines before
// and after it and the file's times put back.
#include "batch/file_save.h"

#include <QString>

#include <cerrno>
#include <utility>

#include <fcntl.h>

#include "batch/batch_text.h"
#include "batch/job_outcomes.h"
#include "batch/status_reason.h"

namespace batch::detail {
namespace {

using imaging::Status;

// What the file at the place is now, as the journal notes it; none, with errno set, when it
// cannot be looked at.
std::optional<FileStamp> StampOf(const imaging::FilePlace& place) {
  struct stat now {};
  if (::fstatat(place.FolderDescriptor(), place.Name().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return FileStamp{now.st_dev, now.st_ino, now.st_size,
                   now.st_mtim.tv_sec * 1'000'000'000LL + now.st_mtim.tv_nsec};
}

void AddWarning(FileOutcome& outcome, const QString& warning) {
  if (!warning.isEmpty()) {
    outcome.reason = outcome.reason.isEmpty() ? warning : outcome.reason + "; " + warning;
  }
}

// Where the undo finds the file again, and what it finds there once written.
class JournalEntry {
 public:
  JournalEntry(RunJournal* journal) : journal_(journal) {}

  // Before the file is replaced: a file the journal does not name is left alone.
  Stop Plan(const BatchFile& file, JournalFile entry) {
    if (journal_ == nullptr) {
      return std::nullopt;
    }
    entry.path = JournalPath(file);
    QString error;
    const std::optional<std::size_t> planned = journal_->Planned(entry, error);
    if (!planned) {
      return Failed(BatchText::tr("the run's journal cannot be written: %1; the file is left alone")
                        .arg(error));
    }
    entry_ = *planned;
    planned_ = true;
    return std::nullopt;
  }

  // What the journal could not note of the file, for the report; empty when it noted it. Without
  // it an undo goes by the file's properties alone.
  QString Done(const imaging::FilePlace& place, bool saved) {
    if (!planned_) {
      return {};
    }
    QString error;
    if (!saved) {
      if (journal_->NotWritten(entry_, error)) {
        return {};
      }
    } else if (const std::optional<FileStamp> stamp = StampOf(place)) {
      if (journal_->Written(entry_, *stamp, error)) {
        return {};
      }
    } else {
      error = SystemReason(errno);
    }
    return BatchText::tr("the run's journal cannot note how the file ended: %1").arg(error);
  }

 private:
  RunJournal* journal_;
  std::size_t entry_ = 0;
  bool planned_ = false;
};

}  // namespace

FileOutcome CheckDryRun(imaging::PhotoFile& picture, const imaging::FilePlace& place,
                        FileOutcome outcome) {
  const Status checked = picture.CheckSaveInPlace(place);
  if (!checked.ok()) {
    return Failed(BatchText::tr("cannot be saved: %1").arg(StatusReason(checked)));
  }
  outcome.result = Result::WouldChange;
  return outcome;
}

std::vector<imaging::FilePlace> OtherNames(const BatchFile& file) {
  std::vector<imaging::FilePlace> otherNames;
  for (const imaging::SeenFile& other : file.otherNames) {
    // A name whose folder is gone is not found; the save then writes the file in place.
    if (imaging::FilePlace name; imaging::FilePlace::Reopen(other, name).ok()) {
      otherNames.push_back(std::move(name));
    }
  }
  return otherNames;
}

bool StampHolds(const imaging::FilePlace& place, const JournalFile& entry) {
  return !entry.written || StampOf(place) == entry.written;
}

FileOutcome SaveWith(const std::function<Status()>& save, imaging::FilePlace& place,
                     const BatchFile& file, const std::optional<struct stat>& times,
                     FileOutcome outcome, const JournalFile& entry, RunJournal* journal) {
  JournalEntry journaled(journal);
  if (Stop stop = journaled.Plan(file, entry)) {
    return *stop;
  }
  const Status saved = save();
  if (!saved.ok()) {
    FileOutcome failed = Failed(BatchText::tr("cannot be saved: %1").arg(StatusReason(saved)));
    AddWarning(failed, journaled.Done(place, false));
    return failed;
  }
  outcome.result = Result::Changed;
  AddWarning(outcome, QString::fromStdString(saved.detail));
  if (times) {
    const timespec kept[2] = {times->st_atim, times->st_mtim};
    if (::utimensat(place.FolderDescriptor(), place.Name().c_str(), kept, AT_SYMLINK_NOFOLLOW) !=
        0) {
      const int error = errno;
      FileOutcome failed =
          Failed(BatchText::tr("saved, but its modification time cannot be kept: %1")
                     .arg(SystemReason(error)));
      AddWarning(failed, journaled.Done(place, true));
      return failed;
    }
  }
  AddWarning(outcome, journaled.Done(place, true));
  return outcome;
}

FileOutcome SaveInPlace(imaging::PhotoFile& picture, imaging::FilePlace& place,
                        const BatchFile& file, const std::optional<struct stat>& times,
                        FileOutcome outcome, const JournalFile& entry, RunJournal* journal) {
  return SaveWith([&] { return picture.SaveInPlace(place, OtherNames(file)); }, place, file, times,
                  std::move(outcome), entry, journal);
}

}  // namespace batch::detail
