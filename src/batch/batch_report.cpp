// SPDX-License-Identifier: GPL-2.0-or-later
#include "batch/batch_report.h"

#include <QStringList>

#include <cstring>

#include "batch/batch_text.h"

namespace batch {
namespace {

void Print(std::FILE* stream, const QString& line) {
  const std::string text = ForTerminal(line) + '\n';
  std::fwrite(text.data(), 1, text.size(), stream);
}

QString SignalName(int signal) {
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

// A progress line at most this often: a terminal that is redrawn more often only slows the run.
constexpr qint64 kProgressEveryMs = 100;

}  // namespace

BatchReport::BatchReport(const std::vector<BatchFile>& files, RunKind kind, std::FILE* out,
                         std::FILE* err, bool progress)
    : files_(files),
      kind_(kind),
      out_(out),
      err_(err),
      progress_(progress),
      outcomes_(files.size()) {
  clock_.start();
  for (std::size_t i = 0; i < files.size(); ++i) {
    switch (files[i].verdict) {
      case Verdict::Take:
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
  const std::lock_guard lock(mutex_);
  PrintReady();
}

void BatchReport::Finished(std::size_t index, FileOutcome outcome) {
  const std::lock_guard lock(mutex_);
  outcomes_[index] = std::move(outcome);
  ++jobsDone_;
  PrintReady();
  DrawProgress(false);
}

void BatchReport::PrintReady() {
  if (printed_ < outcomes_.size() && outcomes_[printed_]) {
    EraseProgress();
  }
  for (; printed_ < outcomes_.size() && outcomes_[printed_]; ++printed_) {
    PrintLine(printed_);
  }
  std::fflush(out_);
}

void BatchReport::PrintLine(std::size_t index) {
  const QString path = ShownPath(files_[index].path);
  if (!outcomes_[index]) {
    Print(out_,
          BatchText::tr("not reached: %1: %2")
              .arg(path, BatchText::tr("the batch was stopped by %1").arg(SignalName(stoppedBy_))));
    return;
  }
  const FileOutcome& outcome = *outcomes_[index];
  switch (outcome.result) {
    case Result::Changed:
      Print(out_, outcome.reason.isEmpty()
                      ? BatchText::tr("changed: %1").arg(path)
                      : BatchText::tr("changed: %1 (%2)").arg(path, outcome.reason));
      break;
    case Result::WouldChange:
      Print(out_, BatchText::tr("would change: %1").arg(path));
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
      Print(out_, BatchText::tr("location: %1: %2").arg(path, Names(outcome.changes)));
      break;
    case Result::NotLocated:
      Print(out_, BatchText::tr("no location: %1").arg(path));
      break;
  }
}

void BatchReport::DrawProgress(bool force) {
  if (!progress_) {
    return;
  }
  const qint64 now = clock_.elapsed();
  if (!force && lastDrawMs_ >= 0 && now - lastDrawMs_ < kProgressEveryMs) {
    return;
  }
  lastDrawMs_ = now;
  const double rate =
      now > 0 ? static_cast<double>(jobsDone_) * 1000.0 / static_cast<double>(now) : 0.0;
  // Appended piece by piece: GCC 12 at -O3 warns wrongly about "\r" + text.
  std::string line = "\r";
  line += ForTerminal(
      BatchText::tr("%1/%2 files, %3 files/s").arg(jobsDone_).arg(jobsTotal_).arg(rate, 0, 'f', 1));
  line += "\033[K";
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fflush(err_);
  progressShown_ = true;
}

void BatchReport::EraseProgress() {
  if (progressShown_) {
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    progressShown_ = false;
  }
}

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
  if (stoppedBy_ != 0) {
    // The files after the first one not reached: those that were done, and the others.
    for (; printed_ < outcomes_.size(); ++printed_) {
      PrintLine(printed_);
    }
  }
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
  Print(out_, stoppedBy_ == 0 ? totals : totals.arg(notReached));
  if (count(Result::Failed) > 0) {
    Print(out_, BatchText::tr("Failed:"));
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
      if (outcomes_[i] && outcomes_[i]->result == Result::Failed) {
        Print(out_,
              QStringLiteral("  %1: %2").arg(ShownPath(files_[i].path), outcomes_[i]->reason));
      }
    }
  }
  std::fflush(out_);
  return count(Result::Failed) > 0 ? 1 : 0;
}

}  // namespace batch
