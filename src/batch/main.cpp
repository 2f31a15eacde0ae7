// SPDX-License-Identifier: GPL-2.0-or-later
// photo-properties-batch [OPTIONS] PATH...: the properties of many photos at once.
//
// Start-up and exit: the user's locale and language, the command line (all of it checked before
// any file is touched), the imaging session, --shift-from's photo, the walk, the jobs on -j
// threads and the summary. SIGINT and SIGTERM stop the batch between files: no file is started
// after one, the files under way are finished, and the summary lists the others; the exit code is
// then 128 + the signal.

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "batch/batch_options.h"
#include "batch/batch_report.h"
#include "batch/batch_text.h"
#include "batch/file_job.h"
#include "batch/file_walk.h"
#include "batch/reference_shift.h"
#include "batch/run_journal.h"
#include "imaging/imaging.h"
#include "platform/code_page.h"

namespace {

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

QString SystemError(const char* call) {
  return QStringLiteral("%1: %2").arg(QString::fromLatin1(call),
                                      QString::fromLocal8Bit(std::strerror(errno)));
}

// SIGINT and SIGTERM, blocked from the first line of main, so that every thread made later has
// them blocked too and none of them is ended in the middle of a save; the main thread alone reads
// them, through a signalfd. A signal the program was started with ignored (SIGINT of a job that
// a script put in the background) stays ignored.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    for (const int signal : {SIGINT, SIGTERM}) {
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) {
        sigaddset(&set_, signal);
      }
    }
    blockError_ = ::pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  // Starts reading them; the error, or empty.
  QString Open() {
    if (blockError_ != 0) {
      errno = blockError_;
      return SystemError("pthread_sigmask");
    }
    fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    return fd_ < 0 ? SystemError("signalfd") : QString();
  }

  // The signal that came (perhaps long before), or 0 once `doneFd` is readable; with `doneFd`
  // negative, only a signal already pending, without waiting.
  int Wait(int doneFd) const {
    for (;;) {
      pollfd watched[2] = {{fd_, POLLIN, 0}, {doneFd, POLLIN, 0}};
      const int ready = ::poll(watched, 2, doneFd < 0 ? 0 : -1);
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (ready < 0) {
        std::perror("photo-properties-batch: poll");
        std::abort();  // with nothing to wait on, the batch could never be stopped or ended
      }
      // Done first: a signal that comes with the end of the last file stopped nothing.
      if (ready == 0 || (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        return 0;
      }
      signalfd_siginfo info{};
      if (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        return static_cast<int>(info.ssi_signo);
      }
      // Nobody else reads it, so only an interrupted read: read again.
    }
  }

  // From now on another signal takes its default action and ends the program at once: the user
  // who sends a second one does not want to wait for the files under way.
  void LetTheNextEndAtOnce() const {
    if (const int error = ::pthread_sigmask(SIG_UNBLOCK, &set_, nullptr); error != 0) {
      errno = error;
      std::perror("photo-properties-batch: pthread_sigmask");  // then the stop only waits
    }
  }

 private:
  sigset_t set_;
  int blockError_ = 0;
  int fd_ = -1;
};

// Readable once the last worker is done.
class DoneEvent {
 public:
  DoneEvent() : fd_(::eventfd(0, EFD_CLOEXEC)) {}
  DoneEvent(const DoneEvent&) = delete;
  DoneEvent& operator=(const DoneEvent&) = delete;
  ~DoneEvent() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int fd() const { return fd_; }
  void Set() const {
    const std::uint64_t one = 1;
    if (::write(fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
      // A counter written once cannot overflow; without it the main thread would wait for ever.
      std::perror("photo-properties-batch: eventfd");
      std::abort();
    }
  }

 private:
  int fd_;
};

template <typename Job>
batch::FileOutcome Guarded(const Job& job) {
  try {
    return job();
  } catch (const std::exception& error) {
    return {batch::Result::Failed, QString::fromStdString(error.what()), {}};
  }
}

QString Shown(const std::string& bytes) {
  return QString::fromStdU16String(platform::DecodeFromCodePage(bytes, platform::SystemCodePage()));
}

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

// --runs: each run's id, time, the files it changed and its command line, oldest first.
int ListRuns() {
  const std::string folder = batch::JournalFolder();
  const std::vector<std::string> ids = batch::RunIds(folder);
  if (ids.empty()) {
    std::fputs((batch::ForTerminal(BatchText::tr("no runs recorded")) + "\n").c_str(), stdout);
  }
  for (const std::string& id : ids) {
    QString error;
    // Its files' outcomes and nothing more of them: a run's line counts them.
    const std::set<std::string> noFiles;
    const std::optional<batch::JournalRun> run = batch::ReadRun(folder, id, error, &noFiles);
    const QString line =
        run ? BatchText::tr("%1  %2  files: %3  %4")
                  .arg(QString::fromStdString(id),
                       run->time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                  .arg(run->Changed())
                  .arg(CommandLine(run->arguments))
            : BatchText::tr("%1  cannot be read: %2").arg(QString::fromStdString(id), error);
    std::fputs((batch::ForTerminal(line) + "\n").c_str(), stdout);
  }
  return 0;
}

// A file a recent run shifted by the same amount, and has not been undone.
struct EarlierShift {
  std::string run;
  std::size_t file = 0;  // the first of them, in the walk's files
  std::size_t files = 0;
};

std::optional<EarlierShift> FindEarlierShift(const std::vector<batch::BatchFile>& files,
                                             std::int64_t seconds) {
  const std::string folder = batch::JournalFolder();
  std::vector<std::string> paths(files.size());
  std::set<std::string> taken;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].verdict == batch::Verdict::Take) {
      paths[i] = batch::JournalPath(files[i]);
      taken.insert(paths[i]);
    }
  }
  std::vector<batch::JournalRun> runs;
  std::set<std::string> undone;
  for (const std::string& id : batch::RunIds(folder)) {
    QString error;
    if (std::optional<batch::JournalRun> run = batch::ReadRun(folder, id, error, &taken)) {
      undone.insert(run->undoes);
      runs.push_back(std::move(*run));
    }
  }
  // The newest entry that names the file tells what the file is now, if nobody wrote it since (a
  // fresh copy under the name is no repeat); the newest shift of it that was not undone tells by
  // how much it was last moved. An undo is a shift too, back.
  std::map<std::string, const batch::JournalFile*> latest;
  std::map<std::string, const batch::JournalRun*> lastShift;
  for (const batch::JournalRun& run : runs) {
    const bool shifts = run.shift && !undone.contains(run.id);
    for (const batch::JournalFile& entry : run.files) {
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
        files[i].verdict == batch::Verdict::Take ? lastShift.find(paths[i]) : lastShift.end();
    if (shift != lastShift.end() && *shift->second->shift == seconds &&
        batch::StillHolds(files[i], *latest.at(paths[i]))) {
      if (!found) {
        found = EarlierShift{shift->second->id, i, 0};
      }
      ++found->files;
    }
  }
  return found;
}

// Asks on a terminal whether to shift again; refuses without one. True to go on.
bool MayShiftAgain(const EarlierShift& earlier, const std::vector<batch::BatchFile>& files,
                   std::int64_t seconds) {
  QString told = BatchText::tr("%1 was already shifted by %2 in run %3")
                     .arg(batch::ShownPath(files[earlier.file].path), batch::ShownShift(seconds),
                          QString::fromStdString(earlier.run));
  if (earlier.files > 1) {
    told += BatchText::tr(" (and %1 other files)").arg(earlier.files - 1);
  }
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) {
    std::fputs(batch::ForTerminal(QStringLiteral("photo-properties-batch: ") + told +
                                  BatchText::tr("; give --again to shift again") + u'\n')
                   .c_str(),
               stderr);
    return false;
  }
  std::fputs(batch::ForTerminal(told + BatchText::tr("; shift again? [y/N] ")).c_str(), stderr);
  std::fflush(stderr);
  char answer[64] = {};
  const bool yes =
      std::fgets(answer, sizeof answer, stdin) != nullptr && (answer[0] == 'y' || answer[0] == 'Y');
  if (!yes) {
    std::fputs((batch::ForTerminal(BatchText::tr("nothing was changed")) + "\n").c_str(), stderr);
  }
  return yes;
}

// The journal of a run that changes files, old ones pruned first; none, told, when it cannot be
// written, and then no file may be touched.
std::unique_ptr<batch::RunJournal> StartJournal(const std::vector<std::string>& arguments,
                                                std::optional<std::int64_t> shift,
                                                const std::string& undoes) {
  const std::string folder = batch::JournalFolder();
  // Room for this run's own.
  batch::PruneRuns(folder, QDateTime::currentDateTimeUtc(), batch::kKeptRuns - 1);
  batch::JournalRun run;
  run.time = QDateTime::currentDateTimeUtc();
  run.arguments = arguments;
  run.shift = shift;
  run.undoes = undoes;
  QString error;
  std::unique_ptr<batch::RunJournal> journal = batch::RunJournal::Start(folder, run, error);
  if (!journal) {
    std::fputs(batch::ForTerminal(QStringLiteral("photo-properties-batch: ") +
                                  BatchText::tr("the run's journal cannot be written in %1: %2; "
                                                "no file was changed")
                                      .arg(batch::ShownPath(folder), error) +
                                  u'\n')
                   .c_str(),
               stderr);
  }
  return journal;
}

// The files on `jobs` threads, each reported as it ends, until done or a stop signal; the exit
// code.
template <typename Job>
int RunFiles(const StopSignals& stopSignals, const DoneEvent& done,
             const std::vector<batch::BatchFile>& files, batch::RunKind kind, int jobs,
             const Job& job) {
  // The photos first, then the sidecars, each of which waits for its photos: a sidecar whose
  // photo failed is left alone, so that the two never disagree.
  std::vector<std::size_t> taken;
  for (const bool sidecars : {false, true}) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (files[i].verdict == batch::Verdict::Take && files[i].sidecar == sidecars) {
        taken.push_back(i);
      }
    }
  }
  const std::vector<std::vector<std::size_t>> photosOf = batch::PhotosOfSidecars(files);
  std::vector<char> photoFailed(files.size(), 0);
  std::vector<char> photoDone(files.size(), 0);
  std::mutex photosMutex;
  std::condition_variable photosDone;
  batch::BatchReport report(files, kind, stdout, stderr, ::isatty(STDERR_FILENO) == 1);
  std::atomic<bool> stopping{false};
  const auto runOne = [&](std::size_t index) {
    if (!files[index].sidecar) {
      batch::FileOutcome outcome = Guarded([&] { return job(index); });
      {
        const std::lock_guard lock(photosMutex);
        photoFailed[index] = outcome.result == batch::Result::Failed ? 1 : 0;
        photoDone[index] = 1;
        photosDone.notify_all();
      }
      report.Finished(index, std::move(outcome));
      return;
    }
    std::optional<std::size_t> failed;
    {
      std::unique_lock lock(photosMutex);
      // Its own photos, so that a stop decides alike whatever other photos are doing.
      const auto ownDone = [&] {
        return std::all_of(photosOf[index].begin(), photosOf[index].end(),
                           [&](std::size_t photo) { return photoDone[photo] != 0; });
      };
      photosDone.wait(lock, [&] { return ownDone() || stopping; });
      if (stopping) {
        return;  // a job does not start after the stop: not reached
      }
      for (const std::size_t photo : photosOf[index]) {
        if (photoFailed[photo] != 0) {
          failed = photo;
          break;
        }
      }
    }
    if (failed) {
      report.Finished(index, {batch::Result::Skipped,
                              BatchText::tr("left alone, since its photo %1 failed")
                                  .arg(batch::ShownPath(files[*failed].path)),
                              {}});
      return;
    }
    report.Finished(index, Guarded([&] { return job(index); }));
  };
  const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(jobs), taken.size());
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> running{threads};
  const auto work = [&] {
    // A job taken after the stop is left alone: it was not reached.
    for (std::size_t at = next++; at < taken.size() && !stopping; at = next++) {
      runOne(taken[at]);
    }

    if (--running == 0) {
      done.Set();
    }
  };
  // A signal that came during the walk stops the batch before its first file.
  int stopSignal = stopSignals.Wait(-1);
  std::vector<std::jthread> workers;
  if (stopSignal == 0 && threads > 0) {
    for (std::size_t i = 0; i < threads; ++i) {
      workers.emplace_back(work);
    }
    stopSignal = stopSignals.Wait(done.fd());
  }
  if (stopSignal != 0) {
    {
      // Under the lock, so that a sidecar waiting for its photos sees it.
      const std::lock_guard lock(photosMutex);
      stopping = true;
    }
    photosDone.notify_all();
    report.Stopping(stopSignal);
    stopSignals.LetTheNextEndAtOnce();
  }
  workers.clear();  // joins
  const int exitCode = report.Summarize();
  return stopSignal != 0 ? 128 + stopSignal : exitCode;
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
  std::fputs(
      (batch::ForTerminal(BatchText::tr("undoing run %1: %2")
                              .arg(QString::fromStdString(id), CommandLine(run->arguments))) +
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
  const std::unique_ptr<batch::RunJournal> journal = StartJournal(arguments, shift, id);
  if (!journal) {
    return 1;
  }
  const int exitCode = RunFiles(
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
    return ListRuns();
  }

  if (const QString error = stopSignals.Open(); !error.isEmpty()) {
    PrintError(error);
    return 1;
  }
  const DoneEvent done;
  if (done.fd() < 0) {
    PrintError(SystemError("eventfd"));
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
      if (const std::optional<EarlierShift> earlier =
              FindEarlierShift(files, *options.shiftSeconds);
          earlier && !MayShiftAgain(*earlier, files, *options.shiftSeconds)) {
        return 2;
      }
    }
    journal = StartJournal(arguments, shifts ? options.shiftSeconds : std::nullopt, {});
    if (!journal) {
      return 1;
    }
  }
  const int exitCode = RunFiles(
      stopSignals, done, files, kind, options.jobs,
      [&](std::size_t index) { return batch::RunFileJob(files[index], options, journal.get()); });
  if (journal) {
    journal->Finish();
  }
  return exitCode;
}