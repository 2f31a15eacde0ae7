// SPDX-License-Identifier: GPL-2.0-or-later
// photo-properties-batch against exiftool (and exiv2, for reference) as whole processes on the
// same fresh copies: 100 copies of the 24 MP bench JPEG, 1,000 copies of the small camera
// samples, and 30 copies each of a DNG, a HEIC and a CR3 sample. Each round runs every tool once,
// in a rotating order, each on a fresh copy of the folder flushed to disk first; the medians and
// their ratios to exiftool's are printed with their targets. The DNG copies again on an XFS image
// with reflink and on an ext4 image, made and loop-mounted for the run. Then the window's open and
// save of the 24 MP JPEG (photo-properties-resave, offscreen) against the decode-and-encode path
// and exiftool, of the 12 MP iPhone HEIC against heif-convert's conversion of it to a JPEG, the
// least a viewer does with that file, and of a CR3 against the same of the CR3's own preview JPEG.
// Usage: photo-properties-batch-bench [ROUNDS-LARGE [ROUNDS-SMALL [ONLY-ROWS-NAMING]]], or
// photo-properties-batch-bench --fixture PATH to write the 24 MP bench JPEG, for a profile.

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "imaging/imaging.h"
#include "process_runs.h"
#include "save_rows.h"

namespace {

using bench::Alternate;
using bench::Median;
using bench::PictureSet;
using bench::PrintRow;

struct Tool {
  const char* name;
  // The commands of one measured run over the folder's files; their times add up.
  std::vector<std::vector<std::string>> (*commands)(const std::string& folder,
                                                    const std::vector<std::string>& files);
};

std::vector<std::vector<std::string>> Ours(const std::string& folder,
                                           const std::vector<std::string>&) {
  return {bench::BatchCommand(folder)};
}

std::vector<std::vector<std::string>> ExifTool(const std::string& folder,
                                               const std::vector<std::string>&) {
  return {bench::ExiftoolBatchCommand(folder)};
}

// exiv2 gets the files by name and needs two runs, one to shift the dates and one to set the
// maker, so its time covers two passes over the set.
std::vector<std::vector<std::string>> Exiv2(const std::string&,
                                            const std::vector<std::string>& files) {
  std::vector<std::string> adjust = {"exiv2", "-a", "1:00", "ad"};
  std::vector<std::string> modify = {"exiv2", "-M", "set Exif.Image.Make X", "mo"};
  adjust.insert(adjust.end(), files.begin(), files.end());
  modify.insert(modify.end(), files.begin(), files.end());
  return {adjust, modify};
}

// The order matters to main: entry 0 is the one held to the target, and entry 1 is the divisor of
// each ratio.
constexpr Tool kTools[] = {
    {"photo-properties-batch", Ours}, {"exiftool", ExifTool}, {"exiv2 (reference)", Exiv2}};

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
  const bench::Commands commands = [](std::size_t tool, const std::string& folder,
                                      const std::vector<std::string>& files) {
    return std::vector<std::vector<std::string>>{
        tool == 0
            ? std::vector<std::string>{PP_RESAVE, files[0], folder + "/out.heic", "--model", "X"}
            : std::vector<std::string>{"heif-convert", files[0], folder + "/out.jpg"}};
  };
  qputenv("QT_QPA_PLATFORM", "offscreen");
  bool failed = false;
  const auto seconds = Alternate(heic, rounds, std::size(names), commands, failed);
  const double theirs = Median(seconds[1]);
  PrintRow(names[0], Median(seconds[0]), theirs, "heif-convert", kTarget);
  PrintRow(names[1], theirs, theirs, "heif-convert");
  return failed ? 1 : 0;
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
  const bench::Commands commands = [&sets](std::size_t t, const std::string& folder,
                                           const std::vector<std::string>& files) {
    return std::vector<std::vector<std::string>>{
        {PP_RESAVE, files[0], folder + "/out." + sets[t].extension, "--model", "X"}};
  };
  qputenv("QT_QPA_PLATFORM", "offscreen");
  bool failed = false;
  const auto seconds = Alternate({&sets[0], &sets[1], &sets[2]}, rounds, commands, failed);
  const double theirs = Median(seconds[0]);
  for (std::size_t t = 0; t < std::size(sets); ++t) {
    PrintRow(sets[t].name, Median(seconds[t]), theirs, "the preview's", t > 0 ? sets[t].target : 0);
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the loop mounts of the DNG rows go with this process.
  bench::PrivateMounts();
  QCoreApplication application(argc, argv);
  const ImagingSession imaging;
  if (argc == 3 && std::strcmp(argv[1], "--fixture") == 0) {
    QFile file(QFile::decodeName(argv[2]));
    const QByteArray jpeg = bench::Jpeg24Mp();
    return file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size() ? 0 : 1;
  }
  // The batch's run journals go to a folder of the benchmark's own, not the user's state folder;
  // writing them is part of what is timed.
  const QTemporaryDir state;
  qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
  const int roundsLarge = argc > 1 ? std::atoi(argv[1]) : 3;
  const int roundsSmall = argc > 2 ? std::atoi(argv[2]) : 5;
  // Only the rows whose name holds this text ("CR3"), for a run of one format's figures.
  const std::string_view only = argc > 3 ? argv[3] : "";
  const auto chosen = [&](std::string_view name) { return name.find(only) != name.npos; };

  const QByteArray jpeg24Mp = bench::Jpeg24Mp();
  std::vector<PictureSet> sets;
  sets.push_back({"100 x 24 MP JPEG", {jpeg24Mp}, 100, 0.5, roundsLarge});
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
  QByteArray dng;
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
      dng = bytes;
    } else if (extension == std::string_view("CR3")) {
      cr3 = bytes;
      bytes = PaddedCr3(bytes);
    }
    sets.push_back({name, {bytes}, 30, 0.5, roundsSmall, extension, exiv2Writes});
  }

  std::printf(
      "photo-properties-batch against exiftool, whole processes on fresh copies; %u cores\n",
      std::thread::hardware_concurrency());
  bool failed = false;
  for (const PictureSet& set : sets) {
    if (!chosen(set.name)) {
      continue;
    }
    const bench::Commands commands = [&set](std::size_t t, const std::string& folder,
                                            const std::vector<std::string>& files) {
      return kTools[t].commands == Exiv2 && !set.exiv2Writes
                 ? std::vector<std::vector<std::string>>{}
                 : kTools[t].commands(folder, files);
    };
    const auto seconds = Alternate(set, set.rounds, std::size(kTools), commands, failed);
    const double exiftool = Median(seconds[1]);
    std::printf("\n%s (median of %d runs)\n", set.name, set.rounds);
    for (std::size_t t = 0; t < std::size(kTools); ++t) {
      if (seconds[t].empty()) {
        std::printf("  %-24s      n/a  (it does not write this format)\n", kTools[t].name);
        continue;
      }
      PrintRow(kTools[t].name, Median(seconds[t]), exiftool, "exiftool", t == 0 ? set.target : 0);
    }
  }
  int status = failed ? 1 : 0;
  if (chosen("DNG on") && bench::DngOnLoopImages(dng, roundsSmall) != 0) {
    status = 1;
  }
  if (chosen("24 MP open") && bench::OpenAndSave24Mp(jpeg24Mp, roundsSmall) != 0) {
    status = 1;
  }
  if (chosen("HEIC") && OpenAndSaveAgainstHeifConvert(roundsSmall) != 0) {
    status = 1;
  }
  if (chosen("CR3") && OpenAndSaveCr3AgainstItsPreview(cr3, roundsSmall) != 0) {
    status = 1;
  }
  return status;
}
