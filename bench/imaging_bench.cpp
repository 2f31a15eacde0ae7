// SPDX-License-Identifier: GPL-2.0-or-later
// The open and save paths of the program against their floors (a DCT-scaled decode to the
// preview's size; writing the same bytes with the same flush) and against the naive path (full
// decode, draw, full re-encode at quality 75); the save also as the main window's command. The
// ratios are printed at the end of the run.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <benchmark/benchmark.h>

#include <stdexcept>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Unit1.h"
#include "forms/application.h"
#include "imaging/imaging.h"
#include "imaging/preview/preview_decoder.h"
#include "jpeg_variants.h"
#include "memory_stream.h"
#include "naive_path.h"
#include "pictures.h"

namespace {

using bench::NaiveOpen;
using bench::PreviewSurface;
using bench::ReadAll;
using bench::WriteAndFlush;
using support::MemoryStream;

// The folder is made on the first call and removed with its contents when the program exits
// normally. Fixtures and saved files share it, so the file names used below must stay distinct.
QTemporaryDir& Folder() {
  static QTemporaryDir dir;
  return dir;
}

using support::Encode;
using support::PhotoLike;

// Adds the Exif tags that OpenLikeTheProgram later looks up by number: Make, Model,
// DateTimeOriginal and ExposureTime. The work is done on an in-memory image, so no file is
// touched.
QByteArray WithFourProperties(const QByteArray& jpeg) {
  Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
      reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), static_cast<long>(jpeg.size()));
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "Maker";
  exif["Exif.Image.Model"] = "Model";
  exif["Exif.Photo.DateTimeOriginal"] = "2020:01:02 03:04:05";
  exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 60);
  image->setExifData(exif);
  image->writeMetadata();
  // Reopening puts the read position back at the start; without it the read below could begin
  // where writeMetadata left off.
  image->io().open();
  Exiv2::DataBuf data = image->io().read(static_cast<long>(image->io().size()));
  // The constructor copies the bytes, which is needed because the Exiv2 buffer is freed when this
  // function returns.
  return QByteArray(reinterpret_cast<const char*>(data.pData_), data.size_);
}

// The same picture in two forms: the file at path holds exactly bytes, so benchmarks that read the
// file and floors that work from memory handle equal data. The size is in pixels.
struct Fixture {
  QString path;
  QByteArray bytes;
  QSize size;
};

// Made once per size and kept for the run.
const Fixture& Photo(int megapixels, bool png = false) {
  // References into a std::map stay valid when entries are added, so callers may keep the returned
  // fixture while others are made. An entry with empty bytes has not been built yet.
  static std::map<std::pair<int, bool>, Fixture> made;
  auto& fixture = made[{megapixels, png}];
  if (fixture.bytes.isEmpty()) {
    // For a 3:2 picture the area is width * width * 2 / 3, so the width is the root of area * 3 /
    // 2. With 24 megapixels that is the root of 36,000,000, or 6000, and the height is 4000; 12
    // megapixels give 4243 x 2828.
    const int width = static_cast<int>(std::lround(std::sqrt(megapixels * 1e6 * 3 / 2)));
    const int height = width * 2 / 3;
    const QImage image = PhotoLike(width, height);
    // The JPEG gets the four properties; the PNG is stored without them.
    fixture.bytes = png ? Encode(image, "png", -1) : WithFourProperties(Encode(image, "jpeg", 92));
    fixture.size = image.size();
    fixture.path =
        Folder().filePath(QString("photo-%1mp.%2").arg(megapixels).arg(png ? "png" : "jpg"));
    // The file object goes out of scope at the end of this block, which flushes and closes it
    // before a caller opens the path.
    QFile file(fixture.path);
    if (!file.open(QIODevice::WriteOnly) || file.write(fixture.bytes) != fixture.bytes.size()) {
      throw std::runtime_error("cannot write " + fixture.path.toStdString());
    }
  }
  return fixture;
}

// The preview decoder's fixtures: 4:2:0 photos as Qt writes them (baseline and progressive, whose
// chroma AC bands the decoder reads), one with a restart marker after every MCU row, and a
// progressive 4:2:2 one, which the decoder reads through its DC scans alone.
enum class Coding { Baseline, Restarts, Progressive, Progressive422 };

const Fixture& Coded(int megapixels, Coding coding) {
  // Baseline reuses Photo's fixture, so OpenCoded/jpeg_24MP runs on the very file that
  // Open/jpeg_24MP and its floor use.
  if (coding == Coding::Baseline) {
    return Photo(megapixels);
  }
  static std::map<std::pair<int, Coding>, Fixture> made;
  auto& fixture = made[{megapixels, coding}];
  if (fixture.bytes.isEmpty()) {
    const int width = static_cast<int>(std::lround(std::sqrt(megapixels * 1e6 * 3 / 2)));
    const QImage image = PhotoLike(width, width * 2 / 3);
    QByteArray jpeg;
    switch (coding) {
      case Coding::Restarts:
        // A 4:2:0 MCU is 16 pixels wide, so rounding width / 16 up gives the MCUs in one row: 375
        // for a width of 6000.
        jpeg = support::EncodeJpeg(image, {.restartMcus = (width + 15) / 16, .quality = 92});
        break;
      case Coding::Progressive:
        jpeg = Encode(image, "jpeg", 92, true);
        break;
      case Coding::Progressive422:
        // Two luma samples across and one down for each chroma sample make this 4:2:2.
        jpeg = support::EncodeJpeg(
            image,
            {.lumaH = 2, .lumaV = 1, .progression = support::Progression::Simple, .quality = 92});
        break;
      // Already returned above; the label keeps the switch covering every enumerator.
      case Coding::Baseline:
        break;
    }
    fixture.bytes = WithFourProperties(jpeg);
    fixture.size = image.size();
    fixture.path = Folder().filePath(QString("coded-%1mp-%2.jpg").arg(megapixels).arg(int(coding)));
    QFile file(fixture.path);
    if (!file.open(QIODevice::WriteOnly) || file.write(fixture.bytes) != fixture.bytes.size()) {
      throw std::runtime_error("cannot write " + fixture.path.toStdString());
    }
  }
  return fixture;
}

// A negative result from the lookup means failure, and the CLSID is then not used.
CLSID Jpeg() {
  CLSID clsid;
  if (FindEncoderByMimeType(u"image/jpeg", clsid) < 0) {
    throw std::runtime_error("no JPEG encoder");
  }
  return clsid;
}

// Read, size, the four items, the preview, the working copy.
MemoryStream OpenLikeTheProgram(const QString& path) {
  TGPBitmap picture(path.toStdU16String());
  const std::uint32_t height = picture.GetHeight();
  const std::uint32_t width = picture.GetWidth();
  // The surface has the fixed preview width and a height that follows the picture's proportions,
  // the same as in NaiveOpen, so both opens draw to equal sizes.
  QImage surface = PreviewSurface(QSize(static_cast<int>(width), static_cast<int>(height)));
  TGPGraphics(surface).DrawImage(picture, 0, 0, surface.width(), surface.height());
  // Make, Model, DateTimeOriginal and ExposureTime, as the numbers Exif gives them.
  for (std::uint32_t tag : {271u, 272u, 36867u, 33434u}) {
    // The size is asked for first because the item is written into a buffer the caller supplies; a
    // size of 0 skips the fetch.
    const std::uint32_t size = picture.GetPropertyItemSize(tag);
    std::vector<std::uint8_t> buffer(size);
    if (size != 0) {
      picture.GetPropertyItem(tag, size, reinterpret_cast<PropertyItem*>(buffer.data()));
    }
  }
  MemoryStream workingCopy;
  // Encoding the working copy is part of what an open costs, so it belongs to the timed work.
  // BM_Save later starts from the stream returned here.
  if (!picture.Save(workingCopy, Jpeg()).ok()) {
    throw std::runtime_error(picture.GetLastStatus().detail);
  }
  return workingCopy;
}

void BM_Open(benchmark::State& state, int megapixels, bool png) {
  // The fixture is built before the loop, so making and encoding the picture is not timed.
  const Fixture& photo = Photo(megapixels, png);
  for (auto _ : state) {
    benchmark::DoNotOptimize(OpenLikeTheProgram(photo.path));
  }
}

void BM_Save(benchmark::State& state, int megapixels, bool png) {
  const Fixture& photo = Photo(megapixels, png);
  // One open supplies the working copy for the whole run and is not timed. Each iteration then
  // constructs a picture from it, sets the four properties and saves, so no iteration builds on
  // the edits of the one before.
  MemoryStream workingCopy = OpenLikeTheProgram(photo.path);
  const QString target = Folder().filePath("saved.jpg");
  // These are arrays and not pointers so that sizeof gives the length with the closing NUL, which
  // an Exif ASCII value includes: 12 bytes for this one.
  char make[] = "Other maker";
  char model[] = "Model 9";
  char date[] = "2024:01:02 03:04:05";
  // Numerator, then denominator: 1/125 s as one rational of 8 bytes.
  std::uint32_t exposure[] = {1, 125};
  for (auto _ : state) {
    TGPBitmap picture(workingCopy);
    picture.SetPropertyItem({tags::kMake, sizeof make, PropertyTagTypeASCII, make});
    picture.SetPropertyItem({tags::kModel, sizeof model, PropertyTagTypeASCII, model});
    picture.SetPropertyItem({tags::kDateTimeOriginal, sizeof date, PropertyTagTypeASCII, date});
    picture.SetPropertyItem(
        {tags::kExposureTime, sizeof exposure, PropertyTagTypeRational, exposure});
    if (!picture.Save(target.toStdU16String(), Jpeg()).ok()) {
      // SkipWithError does not end a range-based loop by itself, so the break is required.
      state.SkipWithError(picture.GetLastStatus().detail.c_str());
      break;
    }
  }
}

// The save command through the main window: the working copy decoded, the four fields' texts set
// into it, and the file written at the opened path with the extension .jpg (here: over it).
void BM_WindowSave(benchmark::State& state, int megapixels) {
  const Fixture& photo = Photo(megapixels);
  const QString path = Folder().filePath(QString("window-%1mp.jpg").arg(megapixels));
  // QFile::copy refuses to overwrite, and the library may call this function several times while
  // it settles on an iteration count, so a copy left by an earlier call has to go first.
  QFile::remove(path);
  // The window saves over the file it opened; working on a copy keeps the shared fixture unchanged
  // for the other benchmarks.
  if (!QFile::copy(photo.path, path)) {
    state.SkipWithError("cannot copy the photo");
    return;
  }
  try {
    // Form1 must exist by now, which main sees to before running anything. The open and the field
    // edits happen once, outside the timing; the loop repeats the save alone.
    Form1->OpenPicture(QFile::encodeName(path).toStdString());
    Form1->LabeledEdit1->SetText("Other maker");
    Form1->LabeledEdit2->SetText("Model 9");
    Form1->LabeledEdit3->SetText("2024:01:02 03:04:05");
    Form1->LabeledEdit4->SetText("1/125");
    for (auto _ : state) {
      Form1->SaveEditedProperties();
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

// The open with the preview decoder's threads capped (0: one per core), or without it
// (PreviewDecoderScope::kGeneralDecoder: today's open).
void BM_OpenCoded(benchmark::State& state, int megapixels, Coding coding, int threads) {
  const Fixture& photo = Coded(megapixels, coding);
  // The scope has to be a named local: it must last through the whole loop, and a temporary would
  // end on this line.
  imaging::detail::PreviewDecoderScope scope(threads);
  for (auto _ : state) {
    benchmark::DoNotOptimize(OpenLikeTheProgram(photo.path));
  }
}

// Floor of the open: the DCT-scaled decode to the preview's size, alone.
void BM_FloorScaledDecode(benchmark::State& state, int megapixels, Coding coding) {
  const Fixture& photo = Coded(megapixels, coding);
  const QImage surface = PreviewSurface(photo.size);
  for (auto _ : state) {
    // Reading from memory leaves file access out of the floor, while the opens held against it do
    // read their file.
    QBuffer buffer;
    buffer.setData(photo.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // Picks the smallest of 1/8, 2/8, 4/8 and 8/8 whose width still reaches the preview's 289
    // pixels. A 6000 pixel width stops at once with 750; a 1225 pixel width gives 153 at 1/8,
    // which is too small, and so settles on 306 at 2/8.
    int eighths = 1;
    while (eighths < 8 && photo.size.width() * eighths / 8 < surface.width()) {
      eighths *= 2;
    }
    reader.setScaledSize(photo.size * eighths / 8);
    benchmark::DoNotOptimize(reader.read());
  }
}

// Floor of the save: the same number of bytes to a new file, with the same flushes.
void BM_FloorWrite(benchmark::State& state, int megapixels) {
  const Fixture& photo = Photo(megapixels);
  const QString target = Folder().filePath("floor.jpg");
  for (auto _ : state) {
    // Removing the old file makes every write create a new one instead of truncating the last; the
    // removal is inside the timing.
    QFile::remove(target);
    WriteAndFlush(target, photo.bytes);
  }
}

void BM_NaiveOpen(benchmark::State& state, int megapixels, bool png) {
  const Fixture& photo = Photo(megapixels, png);
  for (auto _ : state) {
    // The file is read inside the loop because OpenLikeTheProgram also starts from a path.
    benchmark::DoNotOptimize(NaiveOpen(ReadAll(photo.path)));
  }
}

void BM_NaiveSave(benchmark::State& state, int megapixels, bool png) {
  const Fixture& photo = Photo(megapixels, png);
  // The first decode and encode are done here, untimed, so the loop measures the second decode,
  // its encode and the flushed write.
  const QByteArray workingCopy = NaiveOpen(ReadAll(photo.path));
  const QString target = Folder().filePath("naive.jpg");
  for (auto _ : state) {
    WriteAndFlush(target, bench::NaiveSaveBytes(workingCopy));
  }
}

// Peak memory of one open, in a fresh process of this program, so that neither the fixtures' memory
// nor Qt's worker threads (a fork would inherit their locks) play a part.
// VmHWM belongs to the address space, so unlike ru_maxrss it starts afresh after exec.
long StatusKb(const char* field) {
  // Pass the field with its colon, as in "VmHWM:". From a line such as "VmHWM:  51200 kB" the name
  // is cut off, the blanks are trimmed and the first word, 51200, is returned; -1 means no line
  // matched.
  QFile status("/proc/self/status");
  status.open(QIODevice::ReadOnly);
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) {
      return line.mid(static_cast<qsizetype>(std::strlen(field)))
          .trimmed()
          .split(' ')
          .first()
          .toLong();
    }
  }
  return -1;
}

long MeasureOpenInThisProcess(const QString& path) {
  // The resident size before the open is the baseline, so the program's own libraries and startup
  // are not counted as the open's memory.
  const long before = StatusKb("VmRSS:");
  // The returned working copy is dropped at once, which does no harm: VmHWM is a high-water mark
  // and keeps the peak after memory is freed.
  OpenLikeTheProgram(path);
  return StatusKb("VmHWM:") - before;
}

void BM_PeakMemoryOfOpen(benchmark::State& state, int megapixels) {
  const Fixture& photo = Photo(megapixels);
  double peakMb = 0;
  for (auto _ : state) {
    QProcess child;
    // In the child this link still names the running program's own binary until exec, so the same
    // build is measured. The --measure-open argument leads main into its short branch.
    child.start("/proc/self/exe", {"--measure-open", photo.path});
    if (!child.waitForFinished(120000) || child.exitCode() != 0) {
      state.SkipWithError("the measuring process failed");
      break;
    }
    const long grownKb = child.readAllStandardOutput().trimmed().toLong();
    // Kilobytes become megabytes and the encoded file's size is taken off: growth of 61440 kB for
    // a 20 MB file is reported as 40.
    peakMb = grownKb / 1024.0 - photo.bytes.size() / 1048576.0;
  }
  state.counters["MB_above_file"] = peakMb;
}

// The ratios the targets are stated in, from this run's medians (or single runs).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      std::string name = run.benchmark_name();
      // With repetitions the library reports the single runs first and the aggregates after them.
      // Mean, deviation and the like are dropped here, and the median then replaces the single run
      // stored under the same name.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") {
        continue;
      }
      // An aggregate's name carries its kind at the end; cutting it turns "Open/jpeg_24MP_median"
      // into the registered name that PrintRatios looks up.
      const auto suffix = name.rfind("_median");
      if (suffix != std::string::npos) {
        name.erase(suffix);
      }
      // This is time per iteration in the benchmark's own unit. The ratios hold because main
      // registers everything in milliseconds; a differing unit on one side would skew them.
      times_[name] = run.GetAdjustedRealTime();
    }
    // The base class still prints the usual table, including the aggregates skipped above.
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    const auto ratio = [&](const std::string& a, const std::string& b) {
      const auto x = times_.find(a), y = times_.find(b);
      // A printed -1 means no ratio: a benchmark was not run, for instance because a filter left
      // it out, or the divisor was zero.
      return x == times_.end() || y == times_.end() || y->second == 0 ? -1.0
                                                                      : x->second / y->second;
    };
    std::printf("\nratios (target in brackets)\n");
    for (const char* mp : {"24", "48"}) {
      // These keys must match the names main registers, letter for letter; a mismatch shows up as
      // -1 and not as an error.
      const std::string jpeg = std::string("/jpeg_") + mp + "MP";
      std::printf(
          "%sMP JPEG  open/scaled-decode floor %.2f [<= 1.3]  open/naive open %.3f [<= 0.333]\n",
          mp, ratio("Open" + jpeg, "FloorScaledDecode" + jpeg),
          ratio("Open" + jpeg, "NaiveOpen" + jpeg));
      std::printf("%sMP JPEG  save/write floor %.2f [<= 2]  save/naive save %.3f [<= 0.1]\n", mp,
                  ratio("Save" + jpeg, "FloorWrite" + jpeg),
                  ratio("Save" + jpeg, "NaiveSave" + jpeg));
      std::printf(
          "%sMP JPEG  window save/write floor %.2f [<= 2]  window save/naive save %.3f [<= 0.1]\n",
          mp, ratio("WindowSave" + jpeg, "FloorWrite" + jpeg),
          ratio("WindowSave" + jpeg, "NaiveSave" + jpeg));
    }
    std::printf("12MP PNG  open/naive open (full decode + one encode) %.2f [<= 1.2]\n",
                ratio("Open/png_12MP", "NaiveOpen/png_12MP"));
    std::printf("\npreview decoder, measured on %u cores (targets hold on 4 or more)\n",
                std::thread::hardware_concurrency());
    const auto coded = [&](const char* name, const char* target) {
      // The name passed in has to be one from the list of codings in main.
      const std::string key = std::string("/") + name;
      std::printf(
          "%-26s open/floor %.3f [%s]  on 4 threads %.3f  one thread/today's open %.3f [<= 1.1]\n",
          name, ratio("OpenCoded" + key, "FloorScaledDecode" + key), target,
          ratio("OpenCoded4Threads" + key, "FloorScaledDecode" + key),
          ratio("OpenCoded1Thread" + key, "OpenCodedToday" + key));
    };
    coded("jpeg_24MP", "<= 0.35");
    coded("jpeg_48MP", "<= 0.35");
    coded("jpeg_24MP_restarts", "<= 0.3");
    coded("jpeg_24MP_progressive", "<= 0.1");
    coded("jpeg_24MP_progressive422", "<= 0.1");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Checked before the benchmark library sees the arguments, so the measuring child never
  // registers or runs benchmarks.
  if (argc == 3 && std::strcmp(argv[1], "--measure-open") == 0) {
    // No application and no window: the peak is the open's alone.
    ImagingSession session;
    // The parent parses the whole of standard output as one number, so nothing else may be printed
    // there in this mode.
    std::printf("%ld\n", MeasureOpenInThisProcess(QString::fromLocal8Bit(argv[2])));
    return 0;
  }
  // Takes the library's own flags out of argv before the application receives what is left.
  benchmark::Initialize(&argc, argv);
  // The window is made but never shown; widgets need a QApplication, and it needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Declared before the application, so it is destroyed after it and outlives the application
  // object.
  ImagingSession session;
  TApplication application(argc, argv);
  Application->Initialize();
  // BM_WindowSave uses Form1 directly, so the form has to be created before the benchmarks run.
  Application->CreateForm(Form1);
  // Registering builds no pictures; a fixture is made when the first benchmark that needs it runs.
  // The 1 and 12 megapixel JPEGs appear in the table but not among the printed ratios.
  for (int mp : {1, 12, 24, 48}) {
    const std::string jpeg = "/jpeg_" + std::to_string(mp) + "MP";
    benchmark::RegisterBenchmark(("Open" + jpeg).c_str(), BM_Open, mp, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("FloorScaledDecode" + jpeg).c_str(), BM_FloorScaledDecode, mp,
                                 Coding::Baseline)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("NaiveOpen" + jpeg).c_str(), BM_NaiveOpen, mp, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Save" + jpeg).c_str(), BM_Save, mp, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("FloorWrite" + jpeg).c_str(), BM_FloorWrite, mp)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("NaiveSave" + jpeg).c_str(), BM_NaiveSave, mp, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("WindowSave" + jpeg).c_str(), BM_WindowSave, mp)
        ->Unit(benchmark::kMillisecond);
  }
  // Side by side for each coding: the floor, the open, the open on four threads and on one, and
  // today's open.
  const std::vector<std::tuple<std::string, int, Coding>> coded{
      {"jpeg_24MP", 24, Coding::Baseline},
      {"jpeg_48MP", 48, Coding::Baseline},
      {"jpeg_24MP_restarts", 24, Coding::Restarts},
      {"jpeg_24MP_progressive", 24, Coding::Progressive},
      {"jpeg_24MP_progressive422", 24, Coding::Progressive422},
  };
  for (const auto& [name, mp, coding] : coded) {
    const std::string key = "/" + name;
    // The baseline floors were registered under these same names in the loop above; adding them
    // again would run them twice.
    if (coding != Coding::Baseline) {
      benchmark::RegisterBenchmark(("FloorScaledDecode" + key).c_str(), BM_FloorScaledDecode, mp,
                                   coding)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("OpenCoded" + key).c_str(), BM_OpenCoded, mp, coding, 0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("OpenCoded4Threads" + key).c_str(), BM_OpenCoded, mp, coding, 4)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("OpenCoded1Thread" + key).c_str(), BM_OpenCoded, mp, coding, 1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("OpenCodedToday" + key).c_str(), BM_OpenCoded, mp, coding,
                                 imaging::detail::PreviewDecoderScope::kGeneralDecoder)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Open/png_12MP", BM_Open, 12, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("NaiveOpen/png_12MP", BM_NaiveOpen, 12, true)
      ->Unit(benchmark::kMillisecond);
  // One iteration starts one child process. The figure to read is the MB_above_file counter; the
  // time shown is mostly that of running the child.
  benchmark::RegisterBenchmark("PeakMemoryOfOpen/jpeg_48MP", BM_PeakMemoryOfOpen, 48)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  RatioReporter reporter;
  // The reporter collects the times during this call, so the ratios can be printed only after it
  // returns.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

#pragma GCC diagnostic pop
