// SPDX-License-Identifier: GPL-2.0-or-later
// peak_memory OUT PROGRAM [ARGUMENT...]: runs the program and writes its peak resident memory in
// kB to OUT, passing its exit status on. Linux counts a spawned child's memory as at least its
// parent's until the child's exec: started from this small process, the figure is the program's
// own, not that of the large test that wants it.
#include <cstdio>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT PROGRAM [ARGUMENT...]\n", argv[0]);
    return 127;
  }
  pid_t child = 0;
  if (posix_spawn(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
    std::perror(argv[2]);
    return 127;
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("wait4");
    return 127;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 127;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
