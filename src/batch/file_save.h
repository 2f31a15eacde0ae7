// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// How a file's job ends when it would write: the dry run's check, or the checked save over the file
// with the journal's lines around it and the times --keep-time noted put back.

#include <functional>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "batch/file_job.h"
#include "batch/file_walk.h"
#include "batch/run_journal.h"
#include "imaging/imaging.h"

namespace batch::detail {

// The whole edit in memory, its check included: "would change" promises the real run.
FileOutcome CheckDryRun(imaging::PhotoFile& picture, const imaging::FilePlace& place,
                        FileOutcome outcome);

// The file's other names among those listed, reopened for the save, which moves them to the new
// file.
std::vector<imaging::FilePlace> OtherNames(const BatchFile& file);

// Whether the file is as the run left it, as far as the stamp the journal noted tells.
bool StampHolds(const imaging::FilePlace& place, const JournalFile& entry);

// The checked write over the file (`save`), then the times --keep-time noted put back; the journal
// names the file before it is replaced.
FileOutcome SaveWith(const std::function<imaging::Status()>& save, imaging::FilePlace& place,
                     const BatchFile& file, const std::optional<struct stat>& times,
                     FileOutcome outcome, const JournalFile& entry, RunJournal* journal);

// SaveWith, the photo saved in place.
FileOutcome SaveInPlace(imaging::PhotoFile& picture, imaging::FilePlace& place,
                        const BatchFile& file, const std::optional<struct stat>& times,
                        FileOutcome outcome, const JournalFile& entry, RunJournal* journal);

}  // namespace batch::detail
