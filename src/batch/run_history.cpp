// SPDX-License-Identifier: GPL-2.0-or-later
// The journal's runs looked back on: listed, searched for an earlier shift of the same files, and a
// new run's journal started after the old ones are pruned.
#include "batch/run_history.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include <unistd.h>

#include "batch/batch_text.h"
#include "batch/file_job.h"
#include "batch/reference_shift.h"
#include "platform/code_page.h"

namespace batch {
namespace {

// Works on the journal folder through RunIds and ReadRun, and keeps no state between calls. Before
// a shift, FindEarlierShift compares the files with the recorded runs, and MayShiftAgain puts what
// it found to the user. StartJournal comes after both, since it prunes old runs that the search
// may still need. Decoding with the system code page is for display; files are matched by their
// path bytes.
QString Shown(const std::string& bytes) {
  return QString::fromStdU16String(platform::DecodeFromCodePage(bytes, platform::SystemCodePage()));
}

}  // namespace

// Arguments that are empty or hold a space, quote or backslash are put in single quotes, and a
// single quote inside closes, escapes and reopens them: it's is shown as 'it'\''s'.
QString CommandLine(const std::vector<std::string>& arguments) {
  QString line = QStringLiteral("photo-properties-batch");
  for (const std::string& argument : arguments) {
    const QString shown = Shown(argument);
    const bool plain = !shown.isEmpty() && std::none_of(shown.begin(), shown.end(), [](QChar c) {
      return c.isSpace() || c == u'"' || c == u'\'' || c == u'\\';
    });
    line += u' ' +
            (plain ? shown
                   : u'\'' + QString(shown).replace(QStringLiteral("'"), QStringLiteral("'\\''")) +
                         u'\'');
  }
  return line;
}

// A run that cannot be read gets a line with the reason and the listing goes on; the exit code is
// 0 either way.
int ListRuns() {
  const std::string folder = JournalFolder();
  const std::vector<std::string> ids = RunIds(folder);
  if (ids.empty()) {
    std::fputs((ForTerminal(BatchText::tr("no runs recorded")) + "\n").c_str(), stdout);
  }
  for (const std::string& id : ids) {
    QString error;
    // Its files' outcomes and nothing more of them: a run's line counts them.
    const std::set<std::string> noFiles;
    // The set is empty but its pointer is not null: with null, ReadRun would decode every file
    // line in full.
    const std::optional<JournalRun> run = ReadRun(folder, id, error, &noFiles);
    const QString line =
        run ? BatchText::tr("%1  %2  files: %3  %4")
                  .arg(QString::fromStdString(id),
                       run->time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                  .arg(run->Changed())
                  .arg(CommandLine(run->arguments))
            : BatchText::tr("%1  cannot be read: %2").arg(QString::fromStdString(id), error);
    std::fputs((ForTerminal(line) + "\n").c_str(), stdout);
  }
  return 0;
}

std::optional<EarlierShift> FindEarlierShift(const std::vector<BatchFile>& files,
                                             std::int64_t seconds) {
  const std::string folder = JournalFolder();
  // Kept parallel to files; the place of a file that is not taken stays empty and is not looked
  // up.
  std::vector<std::string> paths(files.size());
  std::set<std::string> taken;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].verdict == Verdict::Take) {
      paths[i] = JournalPath(files[i]);
      taken.insert(paths[i]);
    }
  }
  std::vector<JournalRun> runs;
  // Gathered over all runs before any is judged, because an undo is recorded later than the run it
  // undoes.
  std::set<std::string> undone;
  for (const std::string& id : RunIds(folder)) {
    QString error;
    if (std::optional<JournalRun> run = ReadRun(folder, id, error, &taken)) {
      undone.insert(run->undoes);
      runs.push_back(std::move(*run));
    }
  }
  // The newest entry that names the file tells what the file is now, if nobody wrote it since (a
  // fresh copy under the name is no repeat); the newest shift of it that was not undone tells by
  // how much it was last moved. An undo is a shift too, back.
  std::map<std::string, const JournalFile*> latest;
  // Both maps point into runs, which must not grow from here on. Later runs overwrite earlier
  // ones, so the newest wins as long as RunIds lists the oldest first.
  std::map<std::string, const JournalRun*> lastShift;
  for (const JournalRun& run : runs) {
    // If run A shifts by 3600 and run B undoes it, A is passed over and B counts with -3600:
    // shifting by 3600 again then raises no question.
    const bool shifts = run.shift && !undone.contains(run.id);
    for (const JournalFile& entry : run.files) {
      if (!entry.notWritten && taken.contains(entry.path)) {
        latest[entry.path] = &entry;
        if (shifts) {
          lastShift[entry.path] = &run;
        }
      }
    }
  }
  std::optional<EarlierShift> found;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto shift =
        files[i].verdict == Verdict::Take ? lastShift.find(paths[i]) : lastShift.end();
    // The shift and the entry may come from different runs, as when a shift was followed by
    // another edit. The at() cannot throw: a path enters lastShift only after it has entered
    // latest.
    if (shift != lastShift.end() && *shift->second->shift == seconds &&
        StillHolds(files[i], *latest.at(paths[i]))) {
      if (!found) {
        // The first match supplies the run and the file to name; files counts that one too, hence
        // the - 1 in MayShiftAgain. Other matches may stem from other runs.
        found = EarlierShift{shift->second->id, i, 0};
      }
      ++found->files;
    }
  }
  return found;
}

bool MayShiftAgain(const EarlierShift& earlier, const std::vector<BatchFile>& files,
                   std::int64_t seconds) {
  QString told = BatchText::tr("%1 was already shifted by %2 in run %3")
                     .arg(ShownPath(files[earlier.file].path), ShownShift(seconds),
                          QString::fromStdString(earlier.run));
  if (earlier.files > 1) {
    told += BatchText::tr(" (and %1 other files)").arg(earlier.files - 1);
  }
  // The question goes to stderr and the answer comes from stdin, so both must be terminals.
  // Otherwise the answer is no at once, and a script does not hang waiting for one.
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) {
    std::fputs(ForTerminal(QStringLiteral("photo-properties-batch: ") + told +
                           BatchText::tr("; give --again to shift again") + u'\n')
                   .c_str(),
               stderr);
    return false;
  }
  std::fputs(ForTerminal(told + BatchText::tr("; shift again? [y/N] ")).c_str(), stderr);
  std::fflush(stderr);
  char answer[64] = {};
  // End of input, a bare Enter and whatever does not begin with y or Y count as no.
  const bool yes =
      std::fgets(answer, sizeof answer, stdin) != nullptr && (answer[0] == 'y' || answer[0] == 'Y');
  if (!yes) {
    std::fputs((ForTerminal(BatchText::tr("nothing was changed")) + "\n").c_str(), stderr);
  }
  return yes;
}

// Null means that the reason has been printed already and the caller must stop before it changes a
// file. An undo reads its run before calling this, so pruning cannot take that run away first.
std::unique_ptr<RunJournal> StartJournal(const std::vector<std::string>& arguments,
                                         std::optional<std::int64_t> shift,
                                         const std::string& undoes) {
  const std::string folder = JournalFolder();
  // Room for this run's own.
  PruneRuns(folder, QDateTime::currentDateTimeUtc(), kKeptRuns - 1);
  JournalRun run;
  run.time = QDateTime::currentDateTimeUtc();
  run.arguments = arguments;
  run.shift = shift;
  run.undoes = undoes;
  QString error;
  std::unique_ptr<RunJournal> journal = RunJournal::Start(folder, run, error);
  if (!journal) {
    std::fputs(ForTerminal(QStringLiteral("photo-properties-batch: ") +
                           BatchText::tr("the run's journal cannot be written in %1: %2; "
                                         "no file was changed")
                               .arg(ShownPath(folder), error) +
                           u'\n')
                   .c_str(),
               stderr);
  }
  return journal;
}

}  // namespace batch
