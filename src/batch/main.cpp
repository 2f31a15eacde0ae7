// SPDX-License-Identifier: GPL-2.0-or-later
// photo-properties-batch [OPTIONS] PATH...: the properties of many JPEG photos at once.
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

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

batch::FileOutcome Guarded(const batch::BatchFile& file, const batch::BatchOptions& options,
                           const CLSID& jpeg) {
  try {
    return batch::RunFileJob(file, options, jpeg);
  } catch (const std::exception& error) {
    return {batch::Result::Failed, QString::fromStdString(error.what()), {}};
  }
}

}  // namespace

int main(int argc, char** argv) {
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
  CLSID jpeg;
  if (FindEncoderByMimeType(u"image/jpeg", jpeg) < 0) {
    PrintError(QStringLiteral("the imaging layer has no JPEG encoder"));
    return 1;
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
  const std::vector<batch::BatchFile> files = batch::CollectFiles(options.paths, options.recursive);
  std::vector<std::size_t> taken;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].verdict == batch::Verdict::Take) {
      taken.push_back(i);
    }
  }

  const batch::RunKind kind = options.listLocation ? batch::RunKind::ListLocation
                              : options.dryRun     ? batch::RunKind::DryRun
                                                   : batch::RunKind::Change;
  batch::BatchReport report(files, kind, stdout, stderr, ::isatty(STDERR_FILENO) == 1);
  const std::size_t threads =
      std::min<std::size_t>(static_cast<std::size_t>(options.jobs), taken.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> running{threads};
  const auto work = [&] {
    // A job taken after the stop is left alone: it was not reached.
    for (std::size_t job = next++; job < taken.size() && !stopping; job = next++) {
      report.Finished(taken[job], Guarded(files[taken[job]], options, jpeg));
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
    stopping = true;
    report.Stopping(stopSignal);
    stopSignals.LetTheNextEndAtOnce();
  }
  workers.clear();  // joins
  const int exitCode = report.Summarize();
  return stopSignal != 0 ? 128 + stopSignal : exitCode;
}
