// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The worker threads of one preview decode: made when its first list of several tasks comes,
// joined when the decode ends, so that nothing is held between decodes. Each Run hands its tasks
// out to the workers and to the calling thread, and returns when all are done.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace imaging::detail {

class TaskPool {
 public:
  // `threads` counts the calling thread; fewer are used when the system makes no more. They are
  // made by the first Run of more than one task, so that a file declined early costs none.
  // `grainBytes` is the least entropy-coded data worth a task of its own: a speculative chunk;
  // destuffing ranges and searches for a scan's end take 8 and 16 times as much.
  TaskPool(int threads, std::size_t grainBytes)
      : wanted_(std::max(1, threads)), grainBytes_(std::max<std::size_t>(1, grainBytes)) {}
  ~TaskPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
      worker.join();
    }
  }
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  int threads() const { return started_ ? static_cast<int>(workers_.size()) + 1 : wanted_; }
  // How many pieces work that splits anywhere (destuffing, the search for a scan's end) is cut
  // into: several per thread, so that a thread the scheduler holds back on a busy machine holds
  // back only a little of the work. Speculative chunks stay one per thread: more of them would
  // cost more memory for their records than they save in time.
  int pieces() const { return threads() == 1 ? 1 : threads() * 8; }
  std::size_t grainBytes() const { return grainBytes_; }

  // Runs task(0) to task(count - 1). The first refusal (a reason; or an exception) is the answer,
  // and the tasks not yet begun are then skipped.
  [[nodiscard]] const char* Run(int count, const std::function<const char*(int)>& task) {
    if (count <= 0) {
      return nullptr;
    }
    if (!started_ && count > 1) {
      Start();
    }
    {
      std::lock_guard lock(mutex_);
      task_ = &task;
      count_ = count;
      next_ = 0;
      failed_ = false;
      reason_ = nullptr;
      ++batch_;
    }
    wake_.notify_all();
    Work();
    // Every task is taken once this thread's Work ends: only the workers inside one are waited
    // for, not those the scheduler has not run yet (on a busy machine that wait is the decode's
    // longest). A worker that comes after the batch is closed finds no task.
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return active_ == 0; });
    task_ = nullptr;
    return reason_;
  }

 private:
  void Start() {
    started_ = true;
    try {
      for (int t = 1; t < wanted_; ++t) {
        // Batches run before the workers were made are not theirs to join.
        workers_.emplace_back([this, seen = batch_] { Serve(seen); });
      }
    } catch (const std::system_error&) {
      // Fewer workers: the ones made, and the calling thread, do all the tasks.
    }
  }

  void Fail(const char* why) {
    std::lock_guard lock(reasonMutex_);
    if (reason_ == nullptr) {
      reason_ = why;
    }
    failed_ = true;
  }

  void Work() {
    try {
      for (int i = next_++; i < count_ && !failed_; i = next_++) {
        if (const char* why = (*task_)(i)) {
          Fail(why);
        }
      }
    } catch (const std::bad_alloc&) {
      Fail("out of memory");
    } catch (const std::exception&) {
      Fail("a worker failed");
    }
  }

  void Serve(unsigned seen) {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || batch_ != seen; });
        if (stopping_) {
          return;
        }
        seen = batch_;
        if (task_ == nullptr) {
          continue;  // that batch is over
        }
        ++active_;
      }
      Work();
      {
        std::lock_guard lock(mutex_);
        --active_;
      }
      done_.notify_one();
    }
  }

  int wanted_;
  std::size_t grainBytes_;
  bool started_ = false;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<const char*(int)>* task_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex reasonMutex_;
  const char* reason_ = nullptr;
  int active_ = 0;  // workers inside the current batch's Work
  unsigned batch_ = 0;
  bool stopping_ = false;
};

}  // namespace imaging::detail
