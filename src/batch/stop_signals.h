// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What stops a batch and what ends its wait: SIGINT and SIGTERM, blocked in every thread and read
// by the main thread alone, and the event that tells it the last worker is done.

#include <QString>

#include <signal.h>

namespace batch {

// "call: the system's words for errno".
QString SystemError(const char* call);

// SIGINT and SIGTERM, blocked from the first line of main, so that every thread made later has
// them blocked too and none of them is ended in the middle of a save; the main thread alone reads
// them, through a signalfd. A signal the program was started with ignored (SIGINT of a job that
// a script put in the background) stays ignored.
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

  // Starts reading them; the error, or empty.
  QString Open();

  // The signal that came (perhaps long before), or 0 once `doneFd` is readable; with `doneFd`
  // negative, only a signal already pending, without waiting.
  int Wait(int doneFd) const;

  // From now on another signal takes its default action and ends the program at once: the user
  // who sends a second one does not want to wait for the files under way.
  void LetTheNextEndAtOnce() const;

 private:
  sigset_t set_;
  int blockError_ = 0;
  int fd_ = -1;
};

// Readable once the last worker is done.
class DoneEvent {
 public:
  DoneEvent();
  DoneEvent(const DoneEvent&) = delete;
  DoneEvent& operator=(const DoneEvent&) = delete;
  ~DoneEvent();
  int fd() const { return fd_; }
  void Set() const;

 private:
  int fd_;
};

}  // namespace batch
