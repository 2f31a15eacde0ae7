// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a batch tells: one line per file in the walk's order (each printed as soon as the files
// before it are done, whatever order the jobs finish in), a progress line on a terminal, and the
// summary with every failure and its reason. The files of one shot share one line, at the place
// of the first, once all are done. A batch stopped by a signal lists the files it did not reach.

#include <QElapsedTimer>

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "batch/file_job.h"
#include "batch/file_walk.h"

namespace batch {

// What the run does with the files, which the totals count.
enum class RunKind { Change, DryRun, ListLocation };

class BatchReport {
 public:
  // `progress`: whether to keep a progress line on `err` (a terminal).
  BatchReport(const std::vector<BatchFile>& files, RunKind kind, std::FILE* out, std::FILE* err,
              bool progress);

  // Thread-safe; the walk's skipped and failed files are finished from the start.
  void Finished(std::size_t index, FileOutcome outcome);

  // A signal stops the batch: tells so on `err`. Files that have no outcome by the summary were
  // not reached. Thread-safe.
  void Stopping(int signal);

  // Prints the summary; the exit code: 0 when no file failed, else 1.
  int Summarize();

 private:
  bool Ready(std::size_t index) const;    // with mutex_ held
  void PrintReady();                      // with mutex_ held
  void PrintEntry(std::size_t index);     // with mutex_ held: a file's line, or its shot's
  void PrintLine(std::size_t index);      // with mutex_ held
  void PrintShot(const Shot& shot);       // with mutex_ held
  void PrintFailures(std::size_t index);  // with mutex_ held: the summary's line of the entry
  void DrawProgress(bool force);          // with mutex_ held
  void EraseProgress();                   // with mutex_ held

  const std::vector<BatchFile>& files_;
  const std::vector<Shot> shots_;
  std::vector<std::optional<std::size_t>> shotOf_;  // by file: its shot, if it has one
  const RunKind kind_;
  std::FILE* const out_;
  std::FILE* const err_;
  const bool progress_;
  std::mutex mutex_;
  std::vector<std::optional<FileOutcome>> outcomes_;
  std::size_t printed_ = 0;
  std::size_t jobsTotal_ = 0;
  std::size_t jobsDone_ = 0;
  bool progressShown_ = false;
  int stoppedBy_ = 0;  // the signal, once one came
  QElapsedTimer clock_;
  qint64 lastDrawMs_ = -1;
};

}  // namespace batch
