// SPDX-License-Identifier: GPL-2.0-or-later
#include "batch/batch_report.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

#include "batch/batch_text.h"

namespace batch {
namespace {

// Collects one outcome per file and turns them into ordered lines, a progress line and closing
// totals. The constructor settles the files that need no job and prints those at the head of the
// list; each Finished call then stores an outcome, prints whatever has become printable and
// redraws the progress. Summarize comes last, flushing the rest and listing failures again.
// Outcomes, the print position and the progress state are shared under one mutex, which the
// private helpers expect to be held already. Ordinary lines go to one stream, progress and the
// stop notice to the other.
void Print(std::FILE* stream, const QString& line) {
  const std::string text = ForTerminal(line) + '\n';
  std::fwrite(text.data(), 1, text.size(), stream);
}

QString SignalName(int signal) {
  // sigabbrev_np gives the name without its prefix, "INT" for SIGINT, and null for a number it
  // doesn't know, which is then shown as digits.
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? QStringLiteral("SIG") + QString::fromLatin1(abbreviation)
                                 : QString::number(signal);
}

// Where a located file's location lies: "GPSLatitude, GPSLongitude, Xmp.exif.GPSAltitude".
QString Names(const std::vector<PropertyChange>& changes) {
  QStringList names;
  for (const PropertyChange& change : changes) {
    names.push_back(change.name);
  }
  return names.join(QStringLiteral(", "));
}

// Which groups carry it, each once: "GPS IFD, XMP (exif), XMP (iptcExt)". An XMP name is its whole
// key, whose second part is the schema of its outermost property; any other is the GPS IFD's.
QString Groups(const std::vector<PropertyChange>& changes) {
  QStringList groups;
  for (const PropertyChange& change : changes) {
    // Section 1 of "Xmp.exif.GPSAltitude", counted from 0 between the dots, is "exif", so the
    // group reads "XMP (exif)".
    const QString group = change.name.startsWith(QStringLiteral("Xmp."))
                              ? BatchText::tr("XMP (%1)").arg(change.name.section(u'.', 1, 1))
                              : BatchText::tr("GPS IFD");
    if (!groups.contains(group)) {
      groups.push_back(group);
    }
  }
  return groups.join(QStringLiteral(", "));
}

// A progress line at most this often: a terminal that is redrawn more often only slows the run.
constexpr qint64 kProgressEveryMs = 100;

}  // namespace

// Keeps a reference to `files`, so the caller's vector must outlive the report and keep its size
// and order: outcomes_ and shotOf_ are indexed by the same positions.
BatchReport::BatchReport(const std::vector<BatchFile>& files, RunKind kind, std::FILE* out,
                         std::FILE* err, bool progress)
    : files_(files),
      shots_(ShotsOf(files)),
      shotOf_(files.size()),
      kind_(kind),
      out_(out),
      err_(err),
      progress_(progress),
      outcomes_(files.size()) {
  clock_.start();
  for (std::size_t shot = 0; shot < shots_.size(); ++shot) {
    for (const std::size_t file : shots_[shot].files) {
      shotOf_[file] = shot;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    switch (files[i].verdict) {
      case Verdict::Take:
        // Only files that need a job count towards the progress: of 10 files with 3 skipped by the
        // walk, the line runs up to 7/7.
        ++jobsTotal_;
        break;
      case Verdict::Skip:
        outcomes_[i] = FileOutcome{Result::Skipped, files[i].reason, {}};
        break;
      case Verdict::Fail:
        outcomes_[i] = FileOutcome{Result::Failed, files[i].reason, {}};
        break;
    }
  }
  // PrintReady expects the mutex. Files already settled at the head of the list are printed here,
  // since no Finished call may come to print them.
  const std::lock_guard lock(mutex_);
  PrintReady();
}

// Meant for one call per file the walk took: every call raises jobsDone_, and an outcome replaced
// after its line is out would change the totals but not the line. Lines are printed before the
// progress is drawn, so the progress stays at the bottom.
void BatchReport::Finished(std::size_t index, FileOutcome outcome) {
  const std::lock_guard lock(mutex_);
  outcomes_[index] = std::move(outcome);
  ++jobsDone_;
  PrintReady();
  DrawProgress(false);
}

// A shot's line waits for all its files; its later files are told on it.
bool BatchReport::Ready(std::size_t index) const {
  if (const std::optional<std::size_t> shot = shotOf_[index]) {
    const std::vector<std::size_t>& members = shots_[*shot].files;
    // A later file of a shot counts as ready even without an outcome, because PrintEntry prints
    // nothing for it; only the first one holds up the output until the whole shot is done.
    return members.front() != index ||
           std::all_of(members.begin(), members.end(),
                       [&](std::size_t member) { return outcomes_[member].has_value(); });
  }
  return outcomes_[index].has_value();
}

// printed_ is the first entry not yet dealt with. If files 1 and 2 finish while 0 is still
// running, nothing appears; once 0 finishes, all three are printed in one go.
void BatchReport::PrintReady() {
  // The progress line is erased only when a line will follow, so a job finishing out of order
  // doesn't make it flicker.
  if (printed_ < outcomes_.size() && Ready(printed_)) {
    EraseProgress();
  }
  for (; printed_ < outcomes_.size() && Ready(printed_); ++printed_) {
    PrintEntry(printed_);
  }
  std::fflush(out_);
}

void BatchReport::PrintEntry(std::size_t index) {
  if (const std::optional<std::size_t> shot = shotOf_[index]) {
    if (shots_[*shot].files.front() == index) {
      PrintShot(shots_[*shot]);
    }
    return;
  }
  PrintLine(index);
}

void BatchReport::PrintLine(std::size_t index) {
  const QString path = ShownPath(files_[index].path);
  // Reached only from Summarize after a signal, as PrintReady stops at a file without an outcome.
  if (!outcomes_[index]) {
    Print(out_,
          BatchText::tr("not reached: %1: %2")
              .arg(path, BatchText::tr("the batch was stopped by %1").arg(SignalName(stoppedBy_))));
    return;
  }
  const FileOutcome& outcome = *outcomes_[index];
  switch (outcome.result) {
    case Result::Changed:
      // Path and reason go into one arg call, which fills both places at once; chained calls would
      // take a "%2" inside a file's name for a placeholder.
      Print(out_, outcome.reason.isEmpty()
                      ? BatchText::tr("changed: %1").arg(path)
                      : BatchText::tr("changed: %1 (%2)").arg(path, outcome.reason));
      break;
    case Result::WouldChange:
      Print(out_, outcome.reason.isEmpty()
                      ? BatchText::tr("would change: %1").arg(path)
                      : BatchText::tr("would change: %1 (%2)").arg(path, outcome.reason));
      for (const PropertyChange& change : outcome.changes) {
        Print(out_, QStringLiteral("  %1: %2 → %3").arg(change.name, change.before, change.after));
      }
      break;
    case Result::Unchanged:
      Print(out_, BatchText::tr("unchanged: %1").arg(path));
      break;
    case Result::Skipped:
      Print(out_, BatchText::tr("skipped: %1: %2").arg(path, outcome.reason));
      break;
    case Result::Failed:
      Print(out_, BatchText::tr("failed: %1: %2").arg(path, outcome.reason));
      break;
    case Result::Located:
      Print(out_, BatchText::tr("location: %1 (in %2): %3")
                      .arg(path, Groups(outcome.changes), Names(outcome.changes)));
      break;
    case Result::NotLocated:
      Print(out_, BatchText::tr("no location: %1").arg(path));
      break;
  }
}

namespace {

// Relies on the stem being the start of the file's path: "card/IMG_0001.CR2" with the stem
// "card/IMG_0001" leaves ".CR2".
QString Extension(const BatchFile& file, const Shot& shot) {
  return ShownPath(file.path.substr(shot.stem.size()));
}

// One file's verdict on its shot's line: ".X3F skipped (not a JPEG, TIFF, raw, HEIF or WebP...)".
QString Part(const QString& extension, const std::optional<FileOutcome>& outcome) {
  if (!outcome) {
    return BatchText::tr("%1 not reached").arg(extension);
  }
  switch (outcome->result) {
    case Result::Changed:
      return outcome->reason.isEmpty()
                 ? BatchText::tr("%1 changed").arg(extension)
                 : BatchText::tr("%1 changed (%2)").arg(extension, outcome->reason);
    case Result::WouldChange:
      return BatchText::tr("%1 would change").arg(extension);
    case Result::Unchanged:
      return BatchText::tr("%1 unchanged").arg(extension);
    case Result::Skipped:
      return BatchText::tr("%1 skipped (%2)").arg(extension, outcome->reason);
    case Result::Failed:
      return BatchText::tr("%1 failed (%2)").arg(extension, outcome->reason);
    case Result::Located:
      return BatchText::tr("%1 location in %2 (%3)")
          .arg(extension, Groups(outcome->changes), Names(outcome->changes));
    case Result::NotLocated:
      return BatchText::tr("%1 no location").arg(extension);
  }
  return extension;
}

// "card/IMG_0001 (.CR2 .JPG): " and the parts.
QString ShotLine(const Shot& shot, const std::vector<BatchFile>& files, const QStringList& parts) {
  // The brackets name all the shot's files even when `parts` covers only some, as in the failure
  // list.
  QStringList extensions;
  for (const std::size_t file : shot.files) {
    extensions.push_back(Extension(files[file], shot));
  }
  return BatchText::tr("%1 (%2): %3")
      .arg(ShownPath(shot.stem), extensions.join(u' '),
           parts.join(BatchText::tr(", ", "between the files of one shot")));
}

}  // namespace

void BatchReport::PrintShot(const Shot& shot) {
  QStringList parts;
  // Counted ahead of the listing, since the first change printed must already know whether it
  // needs an extension in front.
  std::size_t changing = 0;  // files whose changes a dry run lists
  for (const std::size_t file : shot.files) {
    parts.push_back(Part(Extension(files_[file], shot), outcomes_[file]));
    if (outcomes_[file] && outcomes_[file]->result == Result::WouldChange) {
      ++changing;
    }
  }
  Print(out_, ShotLine(shot, files_, parts));
  for (const std::size_t file : shot.files) {
    if (!outcomes_[file] || outcomes_[file]->result != Result::WouldChange) {
      continue;
    }
    // Told apart by their extensions where more than one file of the shot changes.
    const QString prefix = changing > 1 ? Extension(files_[file], shot) + u' ' : QString();
    for (const PropertyChange& change : outcomes_[file]->changes) {
      Print(
          out_,
          QStringLiteral("  %1%2: %3 → %4").arg(prefix, change.name, change.before, change.after));
    }
  }
}

// Summarize calls this for every index. A shot is told once, at its first file, even if only a
// later one failed, and with just its failed files as parts.
void BatchReport::PrintFailures(std::size_t index) {
  const auto failed = [&](std::size_t file) {
    return outcomes_[file] && outcomes_[file]->result == Result::Failed;
  };
  if (const std::optional<std::size_t> shot = shotOf_[index]) {
    const Shot& ofFile = shots_[*shot];
    if (ofFile.files.front() != index ||
        std::none_of(ofFile.files.begin(), ofFile.files.end(), failed)) {
      return;
    }
    QStringList parts;
    for (const std::size_t file : ofFile.files) {
      if (failed(file)) {
        parts.push_back(Part(Extension(files_[file], ofFile), outcomes_[file]));
      }
    }
    Print(out_, QStringLiteral("  ") + ShotLine(ofFile, files_, parts));
  } else if (failed(index)) {
    Print(out_,
          QStringLiteral("  %1: %2").arg(ShownPath(files_[index].path), outcomes_[index]->reason));
  }
}

void BatchReport::DrawProgress(bool force) {
  if (!progress_) {
    return;
  }
  const qint64 now = clock_.elapsed();
  // lastDrawMs_ is -1 until the first draw, which therefore is never held back. After a draw at
  // 500 ms, one asked for at 560 ms is dropped and one at 600 ms goes through.
  if (!force && lastDrawMs_ >= 0 && now - lastDrawMs_ < kProgressEveryMs) {
    return;
  }
  lastDrawMs_ = now;
  // The average since the report was built, not the current speed: 50 jobs after 4000 ms give 12.5
  // files/s. The test avoids dividing by zero in the first millisecond.
  const double rate =
      now > 0 ? static_cast<double>(jobsDone_) * 1000.0 / static_cast<double>(now) : 0.0;
  // Appended piece by piece: GCC 12 at -O3 warns wrongly about "\r" + text.
  std::string line = "\r";
  line += ForTerminal(
      BatchText::tr("%1/%2 files, %3 files/s").arg(jobsDone_).arg(jobsTotal_).arg(rate, 0, 'f', 1));
  // Clears what a longer earlier text left to the right. No newline follows, so the next draw or
  // erase can return to the start of the same row.
  line += "\033[K";
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fflush(err_);
  progressShown_ = true;
}

// Has to run before any other line is printed, or that line would be written onto the progress
// row. Does nothing when no progress is showing.
void BatchReport::EraseProgress() {
  if (progressShown_) {
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    progressShown_ = false;
  }
}

// Takes the mutex and builds strings, so it belongs on an ordinary thread, not inside a signal
// handler, which could interrupt the very thread holding the lock. `signal` must not be 0, as 0 in
// stoppedBy_ means the batch was not stopped.
void BatchReport::Stopping(int signal) {
  const std::lock_guard lock(mutex_);
  stoppedBy_ = signal;
  EraseProgress();
  Print(err_, QStringLiteral("photo-properties-batch: ") +
                  BatchText::tr("%1: finishing the files under way; another signal ends the batch "
                                "at once")
                      .arg(SignalName(signal)));
  std::fflush(err_);
}

int BatchReport::Summarize() {
  const std::lock_guard lock(mutex_);
  PrintReady();
  EraseProgress();
  // PrintReady halts at the first entry still waiting. After a stop the rest is printed
  // regardless, and a shot partly done shows its missing files as not reached.
  if (stoppedBy_ != 0) {
    // The files after the first one not reached: those that were done, and the others.
    for (; printed_ < outcomes_.size(); ++printed_) {
      PrintEntry(printed_);
    }
  }
  // One slot per Result, indexed by its numeric value, so the array must grow with the enum.
  // Counting goes by file: a shot of two changed files adds 2.
  std::size_t counts[7] = {};
  std::size_t notReached = 0;
  for (const std::optional<FileOutcome>& outcome : outcomes_) {
    if (outcome) {
      ++counts[static_cast<int>(outcome->result)];
    } else {
      ++notReached;
    }
  }
  const auto count = [&](Result result) { return counts[static_cast<int>(result)]; };
  QString totals;
  const bool stopped = stoppedBy_ != 0;
  switch (kind_) {
    case RunKind::Change:
      totals = stopped ? BatchText::tr(
                             "Changed: %1, unchanged: %2, skipped: %3, failed: %4, "
                             "not reached: %5")
                       : BatchText::tr("Changed: %1, unchanged: %2, skipped: %3, failed: %4");
      // Each arg fills the lowest placeholder left, so the order of the calls matters: these two
      // take %1 and %2, and the shared line after the switch takes %3 and %4.
      totals = totals.arg(count(Result::Changed)).arg(count(Result::Unchanged));
      break;
    case RunKind::DryRun:
      totals = stopped ? BatchText::tr(
                             "Would change: %1, unchanged: %2, skipped: %3, failed: %4, "
                             "not reached: %5")
                       : BatchText::tr("Would change: %1, unchanged: %2, skipped: %3, failed: %4");
      totals = totals.arg(count(Result::WouldChange)).arg(count(Result::Unchanged));
      break;
    case RunKind::ListLocation:
      totals = stopped ? BatchText::tr(
                             "With a location: %1, without: %2, skipped: %3, failed: %4, "
                             "not reached: %5")
                       : BatchText::tr("With a location: %1, without: %2, skipped: %3, failed: %4");
      totals = totals.arg(count(Result::Located)).arg(count(Result::NotLocated));
      break;
  }
  totals = totals.arg(count(Result::Skipped)).arg(count(Result::Failed));
  // Only the texts for a stopped batch have a %5 left; calling arg on the others would make Qt
  // warn about a missing placeholder.
  Print(out_, stoppedBy_ == 0 ? totals : totals.arg(notReached));
  if (count(Result::Failed) > 0) {
    Print(out_, BatchText::tr("Failed:"));
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
      PrintFailures(i);
    }
  }
  std::fflush(out_);
  // Files not reached don't count as failures, so a stopped batch without a failed file also gives
  // 0.
  return count(Result::Failed) > 0 ? 1 : 0;
}

}  // namespace batch
