// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// One file's job: open the JPEG, work out every property change the options ask for, apply them
// to the picture and save it in place (or, in a dry run, only tell them; with --list-location,
// only tell where the file's location lies). Jobs share nothing but
// the options, so that several run at once.

#include <QString>

#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/file_walk.h"
#include "batch/run_journal.h"
#include "batch/status_reason.h"
#include "imaging/imaging.h"

namespace batch {

struct PropertyChange {
  QString name;  // the Exif tag's name
  QString before;
  QString after;
};

// Located and NotLocated are --list-location's, which changes nothing.
enum class Result { Changed, WouldChange, Unchanged, Skipped, Failed, Located, NotLocated };

struct FileOutcome {
  Result result = Result::Unchanged;
  QString reason;  // why it was skipped or failed; for a changed file, a warning or empty
  std::vector<PropertyChange> changes;  // for a located file: where its location lies
};

// A file the walk took, and no other: one put in its place since is refused. Each is saved in its
// own format. With a journal, the file is named there before it is replaced, and left alone when it
// cannot be.
FileOutcome RunFileJob(const BatchFile& file, const BatchOptions& options,
                       RunJournal* journal = nullptr);

// Whether the file still is the one a run wrote, with the values it wrote. Needs the imaging
// session.
bool StillHolds(const BatchFile& file, const JournalFile& entry);

// Puts back the values `entry` of run `runId` recorded, in a file that still holds what that run
// wrote; a file changed since is left alone, and said so.
FileOutcome RunUndoJob(const BatchFile& file, const JournalFile& entry, const std::string& runId,
                       RunJournal* journal);

}  // namespace batch
