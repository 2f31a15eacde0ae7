// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the batch makes of the runs its journal recorded: --runs' list, the question before a shift
// that repeats an earlier one, and the journal a new run starts.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/file_walk.h"
#include "batch/run_journal.h"

namespace batch {

// A run's command line as the user would type it, quoted where needed.
QString CommandLine(const std::vector<std::string>& arguments);

// --runs: each run's id, time, the files it changed and its command line, oldest first.
int ListRuns();

// A file a recent run shifted by the same amount, and has not been undone.
struct EarlierShift {
  std::string run;
  std::size_t file = 0;  // the first of them, in the walk's files
  std::size_t files = 0;
};

// The recent run that shifted some of `files` by `seconds`, if they still hold what it wrote.
std::optional<EarlierShift> FindEarlierShift(const std::vector<BatchFile>& files,
                                             std::int64_t seconds);

// Asks on a terminal whether to shift again; refuses without one. True to go on.
bool MayShiftAgain(const EarlierShift& earlier, const std::vector<BatchFile>& files,
                   std::int64_t seconds);

// The journal of a run that changes files, old ones pruned first; none, told, when it cannot be
// written, and then no file may be touched.
std::unique_ptr<RunJournal> StartJournal(const std::vector<std::string>& arguments,
                                         std::optional<std::int64_t> shift,
                                         const std::string& undoes);

}  // namespace batch
