// SPDX-License-Identifier: GPL-2.0-or-later
#include "syscall_faults.h"

#include <atomic>
#include <cerrno>
#include <utility>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Puts its own fsync and fchown in front of the C library's, so that a test can make them fail or
// run code just before a file is synced. The guard classes at the end set these globals on
// construction and clear them on destruction; the two functions consult them on each call and
// otherwise pass it on.
std::atomic<int> gFolderSyncError{0};
std::atomic<int> gChownError{0};
std::function<void()> gMeanwhile;  // set and run on the test's own thread

template <class Function>
Function Real(const char* name) {
  // RTLD_NEXT skips the definitions here, which would otherwise call themselves.
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The program's own definitions win over the C library's at link time.
extern "C" int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  struct stat info {};
  if (const int error = gFolderSyncError.load();
      error != 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = error;
    return -1;
  }
  if (gMeanwhile && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // Taken out before it runs, so it runs once, and an fsync inside it goes straight to the real
    // one.
    const std::function<void()> meanwhile = std::exchange(gMeanwhile, nullptr);
    meanwhile();
  }
  return real(fd);
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) {
  static const auto real = Real<int (*)(int, uid_t, gid_t)>("fchown");
  if (const int error = gChownError.load(); error != 0) {
    errno = error;
    return -1;
  }
  return real(fd, owner, group);
}

namespace support {

FolderSyncFails::FolderSyncFails(int error) {
  gFolderSyncError = error;
}
FolderSyncFails::~FolderSyncFails() {
  gFolderSyncError = 0;
}

WhileAFileSyncs::WhileAFileSyncs(std::function<void()> meanwhile) {
  gMeanwhile = std::move(meanwhile);
}
WhileAFileSyncs::~WhileAFileSyncs() {
  gMeanwhile = nullptr;
}

ChownFails::ChownFails(int error) {
  gChownError = error;
}
ChownFails::~ChownFails() {
  gChownError = 0;
}

}  // namespace support
