// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The run of the walk's files on worker threads: the photos first, each sidecar once its photos are
// done, every file reported as it ends, and a stop signal heeded between files.

#include <cstddef>
#include <functional>
#include <vector>

#include "batch/batch_report.h"
#include "batch/file_job.h"
#include "batch/file_walk.h"
#include "batch/stop_signals.h"

namespace batch {

// The files on `jobs` threads, each reported as it ends, until done or a stop signal; the exit
// code.
int RunFiles(const StopSignals& stopSignals, const DoneEvent& done,
             const std::vector<BatchFile>& files, RunKind kind, int jobs,
             const std::function<FileOutcome(std::size_t)>& job);

}  // namespace batch
