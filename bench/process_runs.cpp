// SPDX-License-Identifier: GPL-2.0-or-later
// The whole-process runs the benchmarks share: spawning a tool, fresh copies, the alternation.

#include "process_runs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/imaging.h"
#include "memory_stream.h"
#include "pictures.h"

// Times whole programs against each other on identical files. For every run, Alternate makes a
// scratch folder, asks the caller's callback for the commands, has FreshCopy write the files and
// then clocks RunQuietly over the commands. Callers reduce the returned seconds with Median and
// pass them to PrintRow. The callback gets its paths before the files exist, so it can build
// commands from them but not read them.
extern char** environ;

namespace bench {

int RunQuietly(const std::vector<std::string>& command) {
  // These pointers borrow the strings in `command`, which outlive the spawn.
  std::vector<char*> argv;
  for (const std::string& argument : command) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Applied in the child only, so this process keeps its own stdout for the rows.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Searches PATH, so a bare "exiftool" works, and returns the error number itself.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return 127;
  }
  int status = 0;
  // A signal can interrupt the wait, so it is asked again until the child is reaped.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // A child killed by a signal has no exit status; 128 still counts as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Taken by value because sorting reorders it. {3, 1, 2} gives 2, {4, 1, 3, 2} gives (2 + 3) / 2 =
// 2.5, and no values give 0.
double Median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {

QString CopyPath(const PictureSet& set, const QString& folder, int i) {
  return QDir(folder).filePath(QString("IMG_%1.%2").arg(i, 4, 10, QChar('0')).arg(set.extension));
}

std::vector<std::string> CopyPaths(const PictureSet& set, const QString& folder) {
  std::vector<std::string> files;
  for (int i = 0; i < set.files; ++i) {
    files.push_back(QFile::encodeName(CopyPath(set, folder, i)).toStdString());
  }
  return files;
}

}  // namespace

bool FreshCopy(const PictureSet& set, const QString& folder) {
  QDir().mkpath(folder);
  for (int i = 0; i < set.files; ++i) {
    // Two sources over five files go 0, 1, 0, 1, 0; `sources` must not be empty when `files` is
    // above 0.
    const QByteArray& source = set.sources[static_cast<std::size_t>(i) % set.sources.size()];
    // Closed at the end of each pass, which hands Qt's buffer to the system before the sync below.
    QFile file(CopyPath(set, folder, i));
    if (!file.open(QIODevice::WriteOnly) || file.write(source) != source.size()) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
      return false;
    }
  }
  ::sync();
  return true;
}

// `failed` is only ever set, so one flag can gather several calls. A copy that cannot be written
// ends everything with the seconds so far.
std::vector<std::vector<double>> Alternate(const std::vector<const PictureSet*>& sets, int rounds,
                                           const Commands& commands, bool& failed,
                                           const QString& root) {
  const std::size_t tools = sets.size();
  std::vector<std::vector<double>> seconds(tools);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < tools; ++k) {
      // With three tools the rounds go 0 1 2, then 1 2 0, then 2 0 1, so no tool keeps the
      // favoured place.
      const std::size_t t = (k + static_cast<std::size_t>(round)) % tools;
      // Removed at the end of each pass, outside the timed span, so copies do not pile up.
      QTemporaryDir scratch(root.isEmpty() ? QDir::tempPath() + "/bench-XXXXXX"
                                           : root + "/bench-XXXXXX");
      const QString folder = scratch.filePath("photos");
      const auto run =
          commands(t, QFile::encodeName(folder).toStdString(), CopyPaths(*sets[t], folder));
      // Checked before copying; a tool that sits out gets no entry.
      if (run.empty()) {
        continue;
      }
      if (!scratch.isValid() || !FreshCopy(*sets[t], folder)) {
        failed = true;
        return seconds;
      }
      const auto start = std::chrono::steady_clock::now();
      for (const auto& command : run) {
        // A failed command stops neither the rest nor the timing.
        if (const int exit = RunQuietly(command); exit != 0) {
          std::fprintf(stderr, "%s exited with %d\n", command[0].c_str(), exit);
          failed = true;
        }
      }
      seconds[t].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  return seconds;
}

std::vector<std::vector<double>> Alternate(const PictureSet& set, int rounds, std::size_t tools,
                                           const Commands& commands, bool& failed,
                                           const QString& root) {
  return Alternate(std::vector<const PictureSet*>(tools, &set), rounds, commands, failed, root);
}

std::vector<std::string> BatchCommand(const std::string& folder) {
  return {PP_BATCH, "--shift", "1:00", "--make", "X", folder};
}

std::vector<std::string> ExiftoolBatchCommand(const std::string& folder) {
  return {"exiftool", "-q", "-overwrite_original", "-AllDates+=1:00", "-Make=X", folder};
}

void PrintRow(const char* name, double seconds, double reference, const char* referenceName,
              double target) {
  // The unrounded ratio is judged: 0.304 prints as 0.30 yet misses a target of 0.3.
  const double ratio = seconds / reference;
  std::printf("  %-24s %8.3f s  %5.2f x %s", name, seconds, ratio, referenceName);
  if (target > 0) {
    std::printf("  (target <= %g x: %s)", target, ratio <= target ? "met" : "NOT MET");
  }
  std::printf("\n");
}

QByteArray Jpeg24Mp() {
  support::MemoryStream source(support::Encode(support::PhotoLike(6000, 4000), "jpeg", 92));
  TGPBitmap picture(source);
  const std::pair<std::uint32_t, std::string> texts[] = {{0x010f, "Maker"},
                                                         {0x0110, "Model"},
                                                         {0x9003, "2020:01:02 03:04:05"},
                                                         {0x9004, "2020:01:02 03:04:05"},
                                                         {0x0132, "2020:01:03 10:00:00"}};
  for (auto [tag, text] : texts) {
    // The count of an Exif ASCII value includes its closing NUL: "Maker" is stored as 6 bytes.
    text.push_back('\0');
    const PropertyItem item{tag, static_cast<std::uint32_t>(text.size()), PropertyTagTypeASCII,
                            text.data()};
    if (!picture.SetPropertyItem(item).ok()) {
      std::abort();
    }
  }
  CLSID jpegEncoder;
  FindEncoderByMimeType(u"image/jpeg", jpegEncoder);
  support::MemoryStream out;
  if (!picture.Save(out, jpegEncoder).ok()) {
    std::abort();
  }
  return out.bytes();
}

}  // namespace bench
