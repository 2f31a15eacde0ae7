// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a file's job changes, planned before anything is: the values the options set, the dates a
// shift moves and their time zones, each read against the picture's own.

#include "batch/batch_options.h"
#include "batch/file_edits.h"
#include "batch/job_outcomes.h"
#include "imaging/imaging.h"

namespace batch::detail {

// A shift of 0:00 moves nothing: not even a date that cannot move stops it.
bool MovesDates(const BatchOptions& options);

// What changes in the file: the values the options set, read against the picture's own.
Stop PlanEdits(TGPImage& picture, const BatchOptions& options, Edits& edits);

}  // namespace batch::detail
