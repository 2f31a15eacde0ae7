// SPDX-License-Identifier: GPL-2.0-or-later
// photo-properties-batch [OPTIONS] PATH...: the properties of many photos at once.
//
// Start-up and exit: the user's locale and language, the command line (all of it checked before
// any file is touched), the imaging session, --shift-from's photo, the walk, the jobs on -j
// threads and the summary. SIGINT and SIGTERM stop the batch between files: no file is started
// after one, the files under way are finished, and the summary lists the others; the exit code is
// then 128 + the signal. The workers are file_runner's, the signals stop_signals', and what the
// journal tells of earlier runs run_history's; this file holds the change run and the undo run.

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sched.h>

#include "batch/batch_options.h"
#include "batch/batch_report.h"
#include "batch/batch_text.h"
#include "batch/file_job.h"
#include "batch/file_runner.h"
#include "batch/file_walk.h"
#include "batch/reference_shift.h"
#include "batch/run_history.h"
#include "batch/run_journal.h"
#include "batch/stop_signals.h"
#include "imaging/imaging.h"
#include "platform/code_page.h"

namespace {

using batch::DoneEvent;
using batch::StopSignals;

// Messages follow LC_ALL, then LC_MESSAGES, then LANG, as POSIX orders them; the locale need not
// be installed for its language to be chosen.
bool JapaneseWanted() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      return std::string_view(value).starts_with("ja");
    }
  }
  return false;
}

void PrintError(const QString& message) {
  const std::string text =
      batch::ForTerminal(QStringLiteral("photo-properties-batch: ") + message) + "\n" +
      batch::ForTerminal(BatchText::tr("Try photo-properties-batch --help.")) + "\n";
  std::fputs(text.c_str(), stderr);
}

void PrintRepairs(const std::vector<QString>& repairs) {
  for (const QString& line : repairs) {
    std::fputs((batch::ForTerminal(line) + "\n").c_str(), stdout);
  }
  std::fflush(stdout);
}

// The processors this process may run on (taskset, a container's CPU set), not all the machine's:
// more threads than those only take turns.
int DefaultJobs() {
  int processors = 0;
  for (int size = 1024; processors == 0 && size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) {
      break;
    }
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    if (::sched_getaffinity(0, bytes, set) == 0) {
      processors = CPU_COUNT_S(bytes, set);
    } else if (errno != EINVAL) {  // EINVAL: the kernel's mask is larger than the set
      CPU_FREE(set);
      break;
    }
    CPU_FREE(set);
  }
  if (processors == 0) {  // no mask to be had: the machine's count is the next best guess
    processors = static_cast<int>(std::thread::hardware_concurrency());
  }
  return std::clamp(processors, 1, batch::kMaxJobs);
}

// --undo: the run's files that still hold what it wrote get their old values back.
int Undo(const StopSignals& stopSignals, const DoneEvent& done, const batch::BatchOptions& options,
         const std::vector<std::string>& arguments) {
  const std::string folder = batch::JournalFolder();
  std::string id = *options.undo;
  if (id.empty()) {
    const std::vector<std::string> ids = batch::RunIds(folder);
    if (ids.empty()) {
      PrintError(
          BatchText::tr("no run to undo: none is recorded in %1").arg(batch::ShownPath(folder)));
      return 1;
    }
    id = ids.back();
  }
  QString error;
  const std::optional<batch::JournalRun> run = batch::ReadRun(folder, id, error);
  if (!run) {
    PrintError(BatchText::tr("run %1 cannot be read: %2").arg(QString::fromStdString(id), error));
    return 1;
  }
  std::vector<std::string> paths;
  std::map<std::string, const batch::JournalFile*> entries;  // by path
  for (const batch::JournalFile& entry : run->files) {
    if (!entry.notWritten) {
      paths.push_back(entry.path);
      entries[entry.path] = &entry;
    }
  }
  std::fputs((batch::ForTerminal(
                  BatchText::tr("undoing run %1: %2")
                      .arg(QString::fromStdString(id), batch::CommandLine(run->arguments))) +
              "\n")
                 .c_str(),
             stdout);
  std::fflush(stdout);
  std::vector<QString> repairs;
  const std::vector<batch::BatchFile> files =
      batch::CollectFiles(paths, false, batch::SidecarWalk::Named, &repairs);
  PrintRepairs(repairs);
  // An undo of a shift moves the dates back: a later shift by that amount repeats it.
  const std::optional<std::int64_t> shift =
      run->shift ? std::optional<std::int64_t>(-*run->shift) : std::nullopt;
  const std::unique_ptr<batch::RunJournal> journal = batch::StartJournal(arguments, shift, id);
  if (!journal) {
    return 1;
  }
  const int exitCode = batch::RunFiles(
      stopSignals, done, files, batch::RunKind::Change, options.jobs, [&](std::size_t index) {
        const auto entry = entries.find(files[index].path);
        if (entry == entries.end()) {
          return batch::FileOutcome{
              batch::Result::Failed,
              BatchText::tr("not in the journal of run %1").arg(QString::fromStdString(id)),
              {}};
        }
        return batch::RunUndoJob(files[index], *entry->second, id, journal.get());
      });
  journal->Finish();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  // A raw file is read whole and written whole, file after file, on every worker: its buffers are
  // kept for the next file instead of being handed back to the system, which would clear every
  // page of them again (a 29 MB DNG card ran three times as long without this).
  mallopt(M_MMAP_THRESHOLD, 128 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  StopSignals stopSignals;  // before any thread is made
  platform::AdoptUserLocale();
  // As the system handed them over, before Qt looks at them.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  QCoreApplication application(argc, argv);
  QTranslator translation;
  if (JapaneseWanted() && translation.load(QStringLiteral(":/i18n/photo-properties-batch_ja.qm"))) {
    QCoreApplication::installTranslator(&translation);
  }

  const int defaultJobs = DefaultJobs();
  const batch::ParsedCommandLine parsed = batch::ParseCommandLine(arguments, defaultJobs);
  if (std::holds_alternative<batch::HelpRequested>(parsed)) {
    std::fputs(batch::ForTerminal(batch::HelpText(defaultJobs)).c_str(), stdout);
    return 0;
  }
  if (const auto* error = std::get_if<batch::UsageError>(&parsed)) {
    PrintError(error->message);
    return 2;
  }
  batch::BatchOptions options = std::get<batch::BatchOptions>(parsed);
  if (options.listRuns) {
    return batch::ListRuns();
  }

  if (const QString error = stopSignals.Open(); !error.isEmpty()) {
    PrintError(error);
    return 1;
  }
  const DoneEvent done;
  if (done.fd() < 0) {
    PrintError(batch::SystemError("eventfd"));
    return 1;
  }
  const ImagingSession imaging;
  if (options.undo) {
    return Undo(stopSignals, done, options, arguments);
  }
  if (options.shiftFrom) {
    // Still part of the command line: a shift that cannot be had touches nothing.
    const batch::ReferenceShift shift = batch::ShiftFromPhoto(*options.shiftFrom);
    if (!shift.error.isEmpty()) {
      PrintError(shift.error);
      return 2;
    }
    options.shiftSeconds = shift.seconds;
    std::fputs((batch::ForTerminal(shift.told) + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  const batch::RunKind kind = options.listLocation ? batch::RunKind::ListLocation
                              : options.dryRun     ? batch::RunKind::DryRun
                                                   : batch::RunKind::Change;
  // A run that writes first puts back the photos a killed save left torn; a dry run writes nothing.
  std::vector<QString> repairs;
  const std::vector<batch::BatchFile> files = batch::CollectFiles(
      options.paths, options.recursive,
      options.noSidecars ? batch::SidecarWalk::Leave : batch::SidecarWalk::BesidePhotos,
      kind == batch::RunKind::Change ? &repairs : nullptr);
  PrintRepairs(repairs);
  std::unique_ptr<batch::RunJournal> journal;
  if (kind == batch::RunKind::Change) {
    const bool shifts = options.shiftSeconds && *options.shiftSeconds != 0;
    if (shifts && !options.again) {
      if (const std::optional<batch::EarlierShift> earlier =
              batch::FindEarlierShift(files, *options.shiftSeconds);
          earlier && !batch::MayShiftAgain(*earlier, files, *options.shiftSeconds)) {
        return 2;
      }
    }
    journal = batch::StartJournal(arguments, shifts ? options.shiftSeconds : std::nullopt, {});
    if (!journal) {
      return 1;
    }
  }
  const int exitCode = batch::RunFiles(
      stopSignals, done, files, kind, options.jobs,
      [&](std::size_t index) { return batch::RunFileJob(files[index], options, journal.get()); });
  if (journal) {
    journal->Finish();
  }
  return exitCode;
}
