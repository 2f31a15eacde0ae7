// SPDX-License-Identifier: GPL-2.0-or-later
// photo-properties-batch against exiftool (and exiv2, for reference) as whole processes on the
// same fresh copies: 100 copies of the 24 MP bench JPEG, 1,000 copies of the small camera
// samples, and 30 copies each of a DNG, a HEIC and a CR3 sample. Each round runs every tool once,
// in a rotating order, each on a fresh copy of the folder flushed to disk first; the medians and
// their ratios to exiftool's are printed with their targets. Then the window's open and save of the
// 12 MP iPhone HEIC (photo-properties-resave, offscreen) against heif-convert's conversion of it to
// a JPEG, the least a viewer does with that file, and its open and save of a CR3 against the
// same of the CR3's own preview JPEG. Usage: photo-properties-batch-bench
// [ROUNDS-LARGE [ROUNDS-SMALL [ONLY-ROWS-NAMING]]]

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/imaging.h"
#include "memory_stream.h"
#include "pictures.h"

extern char** environ;

namespace {

struct Tool {
  const char* name;
  // The commands of one measured run over the folder's files; their times add up.
  std::vector<std::vector<std::string>> (*commands)(const std::string& folder,
                                                    const std::vector<std::string>& files);
};

std::vector<std::vector<std::string>> Ours(const std::string& folder,
                                           const std::vector<std::string>&) {
  return {{PP_BATCH, "--shift", "1:00", "--make", "X", folder}};
}

std::vector<std::vector<std::string>> ExifTool(const std::string& folder,
                                               const std::vector<std::string>&) {
  return {{"exiftool", "-q", "-overwrite_original", "-AllDates+=1:00", "-Make=X", folder}};
}

std::vector<std::vector<std::string>> Exiv2(const std::string&,
                                            const std::vector<std::string>& files) {
  std::vector<std::string> adjust = {"exiv2", "-a", "1:00", "ad"};
  std::vector<std::string> modify = {"exiv2", "-M", "set Exif.Image.Make X", "mo"};
  adjust.insert(adjust.end(), files.begin(), files.end());
  modify.insert(modify.end(), files.begin(), files.end());
  return {adjust, modify};
}

constexpr Tool kTools[] = {
    {"photo-properties-batch", Ours}, {"exiftool", ExifTool}, {"exiv2 (reference)", Exiv2}};

// Runs the command with its output thrown away; its exit status.
int RunQuietly(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& argument : command) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return 127;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

QByteArray Dated(const QByteArray& jpeg) {
  support::MemoryStream source(jpeg);
  TGPBitmap picture(source);
  const std::pair<std::uint32_t, std::string> texts[] = {{0x010f, "Maker"},
                                                         {0x0110, "Model"},
                                                         {0x9003, "2020:01:02 03:04:05"},
                                                         {0x9004, "2020:01:02 03:04:05"},
                                                         {0x0132, "2020:01:03 10:00:00"}};
  for (auto [tag, text] : texts) {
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

struct PictureSet {
  const char* name;
  std::vector<QByteArray> sources;  // file i is a copy of sources[i % size]
  int files;
  double target;  // at most this times exiftool's time
  int rounds;
  const char* extension = "jpg";
  bool exiv2Writes = true;  // Exiv2 0.27 reads HEIF but does not write it
};

// A fresh copy of the set, on disk before the clock starts.
std::vector<std::string> FreshCopy(const PictureSet& set, const QString& folder) {
  QDir().mkpath(folder);
  std::vector<std::string> files;
  for (int i = 0; i < set.files; ++i) {
    const QString path =
        QDir(folder).filePath(QString("IMG_%1.%2").arg(i, 4, 10, QChar('0')).arg(set.extension));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(set.sources[i % set.sources.size()]) !=
                                                set.sources[i % set.sources.size()].size()) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      std::exit(1);
    }
    files.push_back(QFile::encodeName(path).toStdString());
  }
  ::sync();
  return files;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The resave driver against heif-convert on fresh copies of one HEIC, in a rotating order; their
// medians and ratio are printed like the batch's rows. Returns 1 when a run failed.
int OpenAndSaveAgainstHeifConvert(int rounds) {
  constexpr char kSample[] = "IMG_3578.heic";
  constexpr double kTarget = 0.3;  // at most this times heif-convert's time
  std::printf(
      "\nwindow open + save of the 12 MP HEIC (%s) against heif-convert to JPEG (median of %d "
      "runs)\n",
      kSample, rounds);
  if (QStandardPaths::findExecutable(QStringLiteral("heif-convert")).isEmpty()) {
    std::printf("  skipped: heif-convert is not on PATH (Debian package libheif-examples)\n");
    return 0;
  }
  QFile file(QStringLiteral(PP_TEST_DATA "/samples/formats/") + kSample);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read the sample %s\n", kSample);
    return 1;
  }
  const PictureSet heic{kSample, {file.readAll()}, 1, kTarget, rounds, "heic"};
  // The driver opens the copy and saves it in place, as HEIC; heif-convert decodes and encodes it.
  const char* const names[] = {"photo-properties-resave", "heif-convert"};
  const auto command = [](std::size_t tool, const std::string& in, const std::string& folder) {
    return tool == 0 ? std::vector<std::string>{PP_RESAVE, in, folder + "/out.heic", "--model", "X"}
                     : std::vector<std::string>{"heif-convert", in, folder + "/out.jpg"};
  };
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int status = 0;
  std::vector<double> seconds[2];
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t t = (k + static_cast<std::size_t>(round)) % 2;
      QTemporaryDir scratch;
      const QString folder = scratch.filePath("photos");
      const std::vector<std::string> files = FreshCopy(heic, folder);
      const std::vector<std::string> run =
          command(t, files[0], QFile::encodeName(folder).toStdString());
      const auto start = std::chrono::steady_clock::now();
      if (const int exit = RunQuietly(run); exit != 0) {
        std::fprintf(stderr, "%s exited with %d\n", names[t], exit);
        status = 1;
      }
      seconds[t].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  const double theirs = Median(seconds[1]);
  for (std::size_t t = 0; t < 2; ++t) {
    const double median = Median(seconds[t]);
    std::printf("  %-24s %8.3f s  %5.2f x heif-convert", names[t], median, median / theirs);
    if (t == 0) {
      std::printf("  (target <= %.1f x: %s)", kTarget,
                  median / theirs <= kTarget ? "met" : "NOT MET");
    }
    std::printf("\n");
  }
  return status;
}

// The R6 CR3 sample with the media data it was pruned of put back as zeros, in an 'mdat' where its
// chunk offsets point: a whole file that every tool reads and writes.
QByteArray PaddedCr3(QByteArray cr3) {
  constexpr qsizetype kChunksEnd = 0x4ea600 + 0x1d056;  // the last track's chunk, as 'co64' says
  const quint64 size = quint64(kChunksEnd - cr3.size());
  QByteArray header("\0\0\0\x01mdat", 8);
  for (int i = 7; i >= 0; --i) {
    header.append(char(size >> (8 * i)));
  }
  return cr3 + header + QByteArray(qsizetype(size) - header.size(), '\0');
}

// The JPEG in a CR3's PRVW box, found by the box's name: its length 20 bytes in, its bytes from 24.
QByteArray Cr3Preview(const QByteArray& cr3) {
  const qsizetype box = cr3.indexOf("PRVW") - 4;
  const auto byte = [&](qsizetype at) { return quint32(quint8(cr3[box + at])); };
  const quint32 length = byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23);
  return cr3.mid(box + 24, qsizetype(length));
}

// The resave driver's open and save of the CR3 sample, and of the same with its media data put
// back, against the same of the CR3's own preview JPEG, in a rotating order: what the window's
// own-format path costs beyond a JPEG's. 1 when a run failed.
int OpenAndSaveCr3AgainstItsPreview(const QByteArray& sample, int rounds) {
  constexpr double kTarget = 1.2;  // the sample's, at most this times the preview JPEG's
  std::printf(
      "\nwindow open + save of the R6 CR3 against the same of its preview JPEG (median of %d "
      "runs)\n",
      rounds);
  const PictureSet sets[] = {{"the preview JPEG", {Cr3Preview(sample)}, 1, kTarget, rounds, "jpg"},
                             {"the CR3 sample", {sample}, 1, kTarget, rounds, "CR3"},
                             {"the CR3, 5 MB padded", {PaddedCr3(sample)}, 1, 0, rounds, "CR3"}};
  constexpr std::size_t kSets = std::size(sets);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int status = 0;
  std::vector<double> seconds[kSets];
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < kSets; ++k) {
      const std::size_t t = (k + static_cast<std::size_t>(round)) % kSets;
      QTemporaryDir scratch;
      const QString folder = scratch.filePath("photos");
      const std::vector<std::string> files = FreshCopy(sets[t], folder);
      const std::vector<std::string> run = {
          PP_RESAVE, files[0],
          QFile::encodeName(folder).toStdString() + "/out." + sets[t].extension, "--model", "X"};
      const auto start = std::chrono::steady_clock::now();
      if (const int exit = RunQuietly(run); exit != 0) {
        std::fprintf(stderr, "the resave of %s exited with %d\n", sets[t].name, exit);
        status = 1;
      }
      seconds[t].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  const double theirs = Median(seconds[0]);
  for (std::size_t t = 0; t < kSets; ++t) {
    const double median = Median(seconds[t]);
    std::printf("  %-24s %8.3f s  %5.2f x the preview's", sets[t].name, median, median / theirs);
    if (sets[t].target > 0 && t > 0) {
      std::printf("  (target <= %.1f x: %s)", sets[t].target,
                  median / theirs <= sets[t].target ? "met" : "NOT MET");
    }
    std::printf("\n");
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const ImagingSession imaging;
  // The batch's run journals go to a folder of the benchmark's own, not the user's state folder;
  // writing them is part of what is timed.
  const QTemporaryDir state;
  qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
  const int roundsLarge = argc > 1 ? std::atoi(argv[1]) : 3;
  const int roundsSmall = argc > 2 ? std::atoi(argv[2]) : 5;
  // Only the rows whose name holds this text ("CR3"), for a run of one format's figures.
  const std::string_view only = argc > 3 ? argv[3] : "";
  const auto chosen = [&](std::string_view name) { return name.find(only) != name.npos; };

  std::vector<PictureSet> sets;
  sets.push_back({"100 x 24 MP JPEG",
                  {Dated(support::Encode(support::PhotoLike(6000, 4000), "jpeg", 92))},
                  100,
                  0.5,
                  roundsLarge});
  PictureSet small{"1,000 camera samples", {}, 1000, 0.2, roundsSmall};
  for (const char* sample :
       {"Canon_40D.jpg", "Fujifilm_FinePix_E500.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"}) {
    QFile file(QStringLiteral(PP_TEST_DATA "/samples/") + sample);
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read the sample %s\n", sample);
      return 1;
    }
    small.sources.push_back(file.readAll());
  }
  sets.push_back(small);
  QByteArray cr3;
  for (const auto& [name, sample, extension, exiv2Writes] :
       {std::tuple{"30 x 29 MB DNG (IMG_1361.dng, padded)", "IMG_1361.dng", "dng", true},
        std::tuple{"30 x HEIC (Stonehenge.heic)", "Stonehenge.heic", "heic", false},
        std::tuple{"30 x 5 MB CR3 (Canon-R6-pruned.CR3, padded)", "Canon-R6-pruned.CR3", "CR3",
                   false}}) {
    QFile file(QStringLiteral(PP_TEST_DATA "/samples/formats/") + sample);
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read the sample %s\n", sample);
      return 1;
    }
    QByteArray bytes = file.readAll();
    if (extension == std::string_view("dng")) {
      // The sample was cut where its preview starts: padded with zeros to the end of the last tile
      // its IFDs name, it is a whole 29 MB DNG that every tool reads and writes.
      constexpr qsizetype kWholeDng = 29'195'592;
      bytes.resize(kWholeDng, '\0');
    } else if (extension == std::string_view("CR3")) {
      cr3 = bytes;
      bytes = PaddedCr3(bytes);
    }
    sets.push_back({name, {bytes}, 30, 0.5, roundsSmall, extension, exiv2Writes});
  }

  std::printf(
      "photo-properties-batch against exiftool, whole processes on fresh copies; %u cores\n",
      std::thread::hardware_concurrency());
  int status = 0;
  for (const PictureSet& set : sets) {
    if (!chosen(set.name)) {
      continue;
    }
    std::vector<std::vector<double>> seconds(std::size(kTools));
    for (int round = 0; round < set.rounds; ++round) {
      for (std::size_t k = 0; k < std::size(kTools); ++k) {
        const std::size_t t = (k + static_cast<std::size_t>(round)) % std::size(kTools);
        if (kTools[t].commands == Exiv2 && !set.exiv2Writes) {
          continue;
        }
        QTemporaryDir scratch;
        const QString folder = scratch.filePath("photos");
        const std::vector<std::string> files = FreshCopy(set, folder);
        const auto start = std::chrono::steady_clock::now();
        for (const auto& command :
             kTools[t].commands(QFile::encodeName(folder).toStdString(), files)) {
          if (const int exit = RunQuietly(command); exit != 0) {
            std::fprintf(stderr, "%s exited with %d\n", command[0].c_str(), exit);
            status = 1;
          }
        }
        seconds[t].push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
    }
    const double exiftool = Median(seconds[1]);
    std::printf("\n%s (median of %d runs)\n", set.name, set.rounds);
    for (std::size_t t = 0; t < std::size(kTools); ++t) {
      if (seconds[t].empty()) {
        std::printf("  %-24s      n/a  (it does not write this format)\n", kTools[t].name);
        continue;
      }
      const double median = Median(seconds[t]);
      std::printf("  %-24s %8.3f s  %5.2f x exiftool", kTools[t].name, median, median / exiftool);
      if (t == 0) {
        std::printf("  (target <= %.1f x: %s)", set.target,
                    median / exiftool <= set.target ? "met" : "NOT MET");
      }
      std::printf("\n");
    }
  }
  if (chosen("HEIC") && OpenAndSaveAgainstHeifConvert(roundsSmall) != 0) {
    status = 1;
  }
  if (chosen("CR3") && OpenAndSaveCr3AgainstItsPreview(cr3, roundsSmall) != 0) {
    status = 1;
  }
  return status;
}
