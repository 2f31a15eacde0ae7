// SPDX-License-Identifier: GPL-2.0-or-later
// The default -j is the number of processors the program may run on (as taskset or a container's
// CPU set leaves them), not the machine's, as --help shows it.

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

#include <sched.h>

#include "batch/batch_options.h"

namespace {

// The processors this test may run on.
std::vector<int> OurProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> processors;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) {
        processors.push_back(cpu);
      }
    }
  }
  return processors;
}

// --help's default -j, with the program bound to `processors`; -1 when it shows none.
int DefaultJobsOn(const std::vector<int>& processors) {
  QProcess process;
  process.setChildProcessModifier([processors] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : processors) {
      CPU_SET(cpu, &set);
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
      _exit(120);  // the program must not run unbound
    }
  });
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("LC_ALL");
  environment.remove("LANG");
  process.setProcessEnvironment(environment);
  process.start(PP_BATCH, {"--help"});
  EXPECT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 0);
  const QRegularExpressionMatch match =
      QRegularExpression(R"(--jobs N .*\(default: (\d+),)")
          .match(QString::fromUtf8(process.readAllStandardOutput()));
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

TEST(TheDefaultJobs, areTheProcessorsTheProgramMayRunOn) {
  const std::vector<int> ours = OurProcessors();
  ASSERT_FALSE(ours.empty());
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}, ours.size()}) {
    if (count > ours.size()) {
      continue;  // a machine of one processor cannot show two
    }
    SCOPED_TRACE(testing::Message() << count << " processors");
    const std::vector<int> bound(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(count));
    EXPECT_EQ(DefaultJobsOn(bound), std::min<int>(static_cast<int>(count), batch::kMaxJobs));
  }
}

}  // namespace
