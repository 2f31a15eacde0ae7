// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// XMP sidecars: their text edited as the photo's packet is, kept whole in the journal, and put back
// whole by an undo.

#include <string>

#include "batch/batch_options.h"
#include "batch/file_job.h"
#include "batch/file_walk.h"
#include "batch/run_journal.h"
#include "imaging/imaging.h"

namespace batch::detail {

// RunFileJob of a sidecar: its text edited, or with --list-location its location told.
FileOutcome RunSidecarJob(const BatchFile& file, const BatchOptions& options, RunJournal* journal);

// Whether the sidecar is still the file the run wrote, byte for byte.
bool SidecarHolds(const imaging::FilePlace& place, const imaging::XmpSidecar& sidecar,
                  const JournalFile& entry);

// RunUndoJob of a sidecar. The old text goes back whole; the undo's own journal can put the run's
// text back again.
FileOutcome UndoSidecar(const BatchFile& file, const JournalFile& entry, const std::string& runId,
                        RunJournal* journal);

}  // namespace batch::detail
