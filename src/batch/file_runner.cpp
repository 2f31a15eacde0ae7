// SPDX-License-Identifier: GPL-2.0-or-later
// The workers over the walk's files, the wait for them or for a stop signal, and the summary.
#include "batch/file_runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <unistd.h>

#include "batch/batch_text.h"

namespace batch {
namespace {

template <typename Job>
FileOutcome Guarded(const Job& job) {
  try {
    return job();
  } catch (const std::exception& error) {
    return {Result::Failed, QString::fromStdString(error.what()), {}};
  }
}

}  // namespace

int RunFiles(const StopSignals& stopSignals, const DoneEvent& done,
             const std::vector<BatchFile>& files, RunKind kind, int jobs,
             const std::function<FileOutcome(std::size_t)>& job) {
  // The photos first, then the sidecars, each of which waits for its photos: a sidecar whose
  // photo failed is left alone, so that the two never disagree.
  std::vector<std::size_t> taken;
  for (const bool sidecars : {false, true}) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (files[i].verdict == Verdict::Take && files[i].sidecar == sidecars) {
        taken.push_back(i);
      }
    }
  }
  const std::vector<std::vector<std::size_t>> photosOf = PhotosOfSidecars(files);
  std::vector<char> photoFailed(files.size(), 0);
  std::vector<char> photoDone(files.size(), 0);
  std::mutex photosMutex;
  std::condition_variable photosDone;
  BatchReport report(files, kind, stdout, stderr, ::isatty(STDERR_FILENO) == 1);
  std::atomic<bool> stopping{false};
  const auto runOne = [&](std::size_t index) {
    if (!files[index].sidecar) {
      FileOutcome outcome = Guarded([&] { return job(index); });
      {
        const std::lock_guard lock(photosMutex);
        photoFailed[index] = outcome.result == Result::Failed ? 1 : 0;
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
      report.Finished(index, {Result::Skipped,
                              BatchText::tr("left alone, since its photo %1 failed")
                                  .arg(ShownPath(files[*failed].path)),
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

}  // namespace batch
