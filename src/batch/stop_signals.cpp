// SPDX-License-Identifier: GPL-2.0-or-later
// The stop signals through a signalfd, and the worker's done event through an eventfd.
#include "batch/stop_signals.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "batch/status_reason.h"

namespace batch {

QString SystemError(const char* call) {
  return QStringLiteral("%1: %2").arg(QString::fromLatin1(call), SystemReason(errno));
}

StopSignals::StopSignals() {
  sigemptyset(&set_);
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) {
      sigaddset(&set_, signal);
    }
  }
  blockError_ = ::pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

StopSignals::~StopSignals() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

QString StopSignals::Open() {
  if (blockError_ != 0) {
    errno = blockError_;
    return SystemError("pthread_sigmask");
  }
  fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
  return fd_ < 0 ? SystemError("signalfd") : QString();
}

int StopSignals::Wait(int doneFd) const {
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

void StopSignals::LetTheNextEndAtOnce() const {
  if (const int error = ::pthread_sigmask(SIG_UNBLOCK, &set_, nullptr); error != 0) {
    errno = error;
    std::perror("photo-properties-batch: pthread_sigmask");  // then the stop only waits
  }
}

DoneEvent::DoneEvent() : fd_(::eventfd(0, EFD_CLOEXEC)) {}

DoneEvent::~DoneEvent() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void DoneEvent::Set() const {
  const std::uint64_t one = 1;
  if (::write(fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
    // A counter written once cannot overflow; without it the main thread would wait for ever.
    std::perror("photo-properties-batch: eventfd");
    std::abort();
  }
}

}  // namespace batch
