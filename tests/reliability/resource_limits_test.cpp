// SPDX-License-Identifier: GPL-2.0-or-later
// Files built to hang an open or exhaust memory, each opened as the window opens a picture: the
// file, then the preview, then the working copy. Every row runs in a child process of its own,
// under a hang guard and an address-space limit, so that a hang or a runaway allocation fails its
// row and not the whole suite.
//
// `resource_limits_tests --write DIR` writes every row's file into DIR instead, for measuring.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "hostile_files.h"
#include "imaging/imaging.h"
#include "jpeg_variants.h"
#include "pictures.h"
#include "preview_geometry.h"
#include "reliability_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define PP_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PP_UNDER_ASAN 1
#endif
#endif

namespace {

using imaging::Problem;
using imaging::StatusCode;

#ifdef PP_UNDER_ASAN
// ASan reserves terabytes of shadow memory, which no address-space limit leaves room for; and it
// slows our own code down.
constexpr bool kLimitAddressSpace = false;
constexpr unsigned kHangGuardSeconds = 30;
#else
constexpr bool kLimitAddressSpace = true;
constexpr unsigned kHangGuardSeconds = 10;
#endif
constexpr rlim_t kAddressSpace = rlim_t{2} << 30;
constexpr int kPreviewWidth = 640;  // the window's preview

enum class Step { Open, Draw, Save, Done };

const char* StepName(Step step) {
  switch (step) {
    case Step::Open:
      return "open";
    case Step::Draw:
      return "draw";
    case Step::Save:
      return "save";
    case Step::Done:
      return "done";
  }
  return "?";
}

const char* ProblemName(Problem problem) {
  switch (problem) {
    case Problem::None:
      return "None";
    case Problem::TooManyScans:
      return "TooManyScans";
    case Problem::TooManyMarkers:
      return "TooManyMarkers";
    case Problem::OverMemoryBudget:
      return "OverMemoryBudget";
    case Problem::DecodeBomb:
      return "DecodeBomb";
    case Problem::PixelsCut:
      return "PixelsCut";
    case Problem::HeaderAbsurd:
      return "HeaderAbsurd";
    case Problem::SideTooLong:
      return "SideTooLong";
    case Problem::SegmentsDamaged:
      return "SegmentsDamaged";
    case Problem::XmpDamaged:
      return "XmpDamaged";
    default:
      return "another problem";
  }
}

// What the whole open came to: the first step that failed and its status, or Done.
struct Outcome {
  Step step = Step::Open;
  StatusCode code = StatusCode::Ok;
  Problem problem = Problem::None;
  std::string described;     // the status in words, for messages
  bool propertiesOk = true;  // GetPropertyStatus after an open that went through
  std::string make;          // Make as the picture reports it, empty when it has none
};

std::string MakeOf(TGPImage& picture) {
  const std::uint32_t size = picture.GetPropertyItemSize(271);  // Make
  if (size <= sizeof(PropertyItem))
    return {};
  std::vector<std::uint8_t> buffer(size);
  auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
  if (!picture.GetPropertyItem(271, size, item).ok() || item->value == nullptr)
    return {};
  const auto* text = static_cast<const char*>(item->value);
  return std::string(text, strnlen(text, item->length));
}

// The open as TForm1::OpenPicture makes it, with a surface as wide as its preview.
Outcome OpenAsTheWindowDoes(const QString& path) {
  Outcome outcome;
  auto failed = [&](Step step, const imaging::Status& status) {
    outcome.step = step;
    outcome.code = status.code;
    outcome.problem = status.problem;
    outcome.described = support::Describe(status);
    return !status.ok();
  };
  TGPBitmap picture(path.toStdU16String());
  if (failed(Step::Open, picture.GetLastStatus()))
    return outcome;
  const std::optional<std::int64_t> height =
      PreviewHeight(kPreviewWidth, picture.GetWidth(), picture.GetHeight());
  if (!height) {
    outcome.code = StatusCode::Damaged;
    outcome.described = "no preview height for a picture that opened";
    return outcome;
  }
  if (*height > 0) {
    QImage surface(kPreviewWidth, static_cast<int>(std::min<std::int64_t>(*height, 1 << 15)),
                   QImage::Format_RGB32);
    surface.fill(Qt::white);
    TGPGraphics graphics(surface);
    if (failed(Step::Draw, graphics.DrawImage(picture, 0, 0, surface.width(), surface.height())))
      return outcome;
  }
  support::MemoryStream workingCopy;
  if (failed(Step::Save, picture.Save(workingCopy, support::JpegEncoder())))
    return outcome;
  outcome.step = Step::Done;
  outcome.propertiesOk = picture.GetPropertyStatus().ok();
  outcome.make = MakeOf(picture);
  return outcome;
}

// One line per field; the described status and the make are the last, free-form ones.
std::string Serialised(const Outcome& outcome) {
  std::ostringstream out;
  out << static_cast<int>(outcome.step) << ' ' << static_cast<int>(outcome.code) << ' '
      << static_cast<int>(outcome.problem) << ' ' << outcome.propertiesOk << '\n'
      << outcome.make << '\n'
      << outcome.described;
  return out.str();
}

Outcome Parsed(const std::string& text) {
  std::istringstream in(text);
  int step = 0;
  int code = 0;
  int problem = 0;
  Outcome outcome;
  in >> step >> code >> problem >> outcome.propertiesOk;
  in.ignore(1);
  std::getline(in, outcome.make);
  std::getline(in, outcome.described, '\0');
  outcome.step = static_cast<Step>(step);
  outcome.code = static_cast<StatusCode>(code);
  outcome.problem = static_cast<Problem>(problem);
  return outcome;
}

constexpr char kChildMode[] = "--open-as-the-window";

// The child's part, in a process of its own: the hang guard and the limit hold from its start.
[[noreturn]] void RunChild(int argc, char** argv) {
  std::signal(SIGALRM, SIG_DFL);  // the alarm kills the child: a hang fails its row
  alarm(kHangGuardSeconds);
  if (kLimitAddressSpace) {
    const rlimit limit{kAddressSpace, kAddressSpace};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
      _exit(3);
  }
  const int resultFd = std::atoi(argv[3]);
  std::string result;
  try {
    QCoreApplication application(argc, argv);
    ImagingSession session;
    result = Serialised(OpenAsTheWindowDoes(QString::fromLocal8Bit(argv[2])));
  } catch (const std::exception& e) {
    result = "exception: " + std::string(e.what());
  }
  for (std::size_t at = 0; at < result.size();) {
    const ssize_t n = write(resultFd, result.data() + at, result.size() - at);
    if (n <= 0)
      _exit(4);
    at += static_cast<std::size_t>(n);
  }
  _exit(0);  // the open's outcome is all the parent wants; no exit work, no leak report
}

// The child's outcome, or a failure saying how the child ended. The child is this program run
// anew, not a bare fork: threads that Qt's pool started here would be missing there, and work
// handed to them would wait for ever.
testing::AssertionResult RunInChild(const QString& path, Outcome& outcome) {
  int fds[2];
  if (pipe(fds) != 0)
    return testing::AssertionFailure() << "pipe: " << std::strerror(errno);
  const QByteArray file = QFile::encodeName(path);
  const std::string fd = std::to_string(fds[1]);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0)
    return testing::AssertionFailure() << "fork: " << std::strerror(errno);
  if (child == 0) {
    close(fds[0]);
    char* const argv[] = {const_cast<char*>("resource_limits_tests"), const_cast<char*>(kChildMode),
                          const_cast<char*>(file.constData()), const_cast<char*>(fd.c_str()),
                          nullptr};
    execv("/proc/self/exe", argv);
    _exit(5);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGALRM)
      return testing::AssertionFailure() << "the open took more than " << kHangGuardSeconds << " s";
    return testing::AssertionFailure()
           << "the open died of signal " << WTERMSIG(status) << " (" << strsignal(WTERMSIG(status))
           << "), as when memory ran out";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return testing::AssertionFailure() << "the child exited with " << WEXITSTATUS(status)
                                       << (WEXITSTATUS(status) == 5 ? " (it could not start)" : "");
  if (text.starts_with("exception: "))
    return testing::AssertionFailure() << "the open threw " << text.substr(11);
  outcome = Parsed(text);
  return testing::AssertionSuccess();
}

struct Expected {
  StatusCode code;
  Problem problem;
};

const Expected kOpens{StatusCode::Ok, Problem::None};

struct Row {
  const char* file;  // the file's name; the test's name is made from it
  QByteArray (*make)();
  // What the open must come to. A file with more than one fault may be refused for any of them;
  // the first is the one it was built for.
  std::vector<Expected> expected;
  const char* makeWhenOpened = nullptr;  // the Make the Exif of a file that opens must give
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.file;
}

const Expected kTooManyScans{StatusCode::Damaged, Problem::TooManyScans};
const Expected kTooManyMarkers{StatusCode::Damaged, Problem::TooManyMarkers};
const Expected kDecodeBomb{StatusCode::TooLarge, Problem::DecodeBomb};
const Expected kOverBudget{StatusCode::TooLarge, Problem::OverMemoryBudget};
const Expected kPixelsCut{StatusCode::Damaged, Problem::PixelsCut};

// About 110 KB.
constexpr int kPropertiesUnderTheLimits = 4900;
static_assert(kPropertiesUnderTheLimits < imaging::kMaxXmpProperties &&
              kPropertiesUnderTheLimits * 26 < imaging::kMaxXmpBytes);

const Row kRows[] = {
    // Each scan costs a pass over all 262,144 blocks, however few bytes it holds.
    {"progressive-4096x4096-1001-ac-scans.jpg",
     [] { return support::ProgressiveScanBomb(4096, 4096, 1001); },
     {kTooManyScans}},
    {"progressive-4096x4096-2000-ac-scans.jpg",
     [] { return support::ProgressiveScanBomb(4096, 4096, 2000); },
     {kTooManyScans}},
    {"progressive-4096x4096-100000-ac-scans.jpg",
     [] { return support::ProgressiveScanBomb(4096, 4096, 100000); },
     {kTooManyScans}},
    // The count does not depend on the frame's size; the DC scan and 999 AC scans make 1,000.
    {"progressive-16x16-1001-ac-scans.jpg",
     [] { return support::ProgressiveScanBomb(16, 16, 1001); },
     {kTooManyScans}},
    {"progressive-16x16-999-ac-scans.jpg",
     [] { return support::ProgressiveScanBomb(16, 16, 999); },
     {kOpens}},

    // Floods of markers cost work that no picture needs, however little each one does.
    {"jpeg-2000-dht-segments.jpg",
     [] { return support::JpegWithDhtFlood(2000); },
     {kTooManyMarkers}},
    {"jpeg-10000-rst-markers-without-interval.jpg",
     [] { return support::JpegWithRestartFlood(10000); },
     {kTooManyMarkers}},
    // One restart marker between each two of its 1,200 MCUs, as the interval allows.
    {"jpeg-restart-every-mcu.jpg",
     [] { return support::EncodeJpeg(support::PhotoLike(640, 480), {.restartMcus = 1}); },
     {kOpens}},

    // XMP too large to parse is left alone: the picture opens and its Exif is read.
    {"png-xmp-58254-properties.png",
     [] { return support::PngWithXmpPacket(58254); },
     {kOpens},
     "HostileMake"},
    {"png-xmp-470000-properties.png",
     [] { return support::PngWithXmpPacket(470000); },
     {kOpens},
     "HostileMake"},
    // Too many properties in 0.7 MB, under the packet's byte limit.
    {"png-xmp-30000-properties.png",
     [] { return support::PngWithXmpPacket(30000); },
     {kOpens},
     "HostileMake"},
    // Under both limits: parsed, and opens all the same.
    {"png-xmp-4900-properties.png",
     [] { return support::PngWithXmpPacket(kPropertiesUnderTheLimits); },
     {kOpens},
     "HostileMake"},

    // 16384 x 16384 in 38 bytes, of which 12 are pixels.
    {"bmp-os2-16384x16384-in-38-bytes.bmp",
     [] { return support::Os2BmpClaiming(16384, 16384); },
     {kDecodeBomb, kPixelsCut}},
    // 2 GiB of 16-bit pixels in about 2 MB.
    {"png-16bit-rgba-16384x16384.png",
     [] { return support::Png16Bit(16384, 16384); },
     {kOverBudget, kDecodeBomb}},
    // 128 MiB at 16 bits: under every limit.
    {"png-16bit-rgba-4096x4096.png", [] { return support::Png16Bit(4096, 4096); }, {kOpens}},
    // 768 MiB of pixels, and a progressive decoder's coefficients, from a few hundred bytes.
    {"jpeg-progressive-headers-only-16384x16384.jpg",
     [] { return support::ProgressiveJpegHeadersOnly(16384, 16384); },
     {kDecodeBomb}},

    {"bmp-cut-mid-pixels.bmp", [] { return support::PictureCutMidPixels("bmp"); }, {kPixelsCut}},
    {"png-cut-mid-pixels.png", [] { return support::PictureCutMidPixels("png"); }, {kPixelsCut}},
    {"gif-cut-mid-pixels.gif", [] { return support::PictureCutMidPixels("gif"); }, {kPixelsCut}},
    {"bmp-whole.bmp", [] { return support::WholePicture("bmp"); }, {kOpens}},
    {"png-whole.png", [] { return support::WholePicture("png"); }, {kOpens}},
    {"gif-whole.gif", [] { return support::WholePicture("gif"); }, {kOpens}},

    // libjpeg-turbo refuses the scan; the preview decoder must not read what it refuses.
    {"jpeg-scan-out-of-frame-order.jpg",
     [] { return support::JpegWithScanOutOfFrameOrder(); },
     {{StatusCode::Damaged, Problem::None}, {StatusCode::Damaged, Problem::SegmentsDamaged}}},
    {"jpeg-scan-in-frame-order.jpg", [] { return support::JpegWithScanInFrameOrder(); }, {kOpens}},

    {"jpeg-65535-wide.jpg",
     [] { return support::JpegClaiming(65535, 33); },
     {{StatusCode::TooLarge, Problem::SideTooLong}}},
};

std::string TestName(const testing::TestParamInfo<Row>& info) {
  std::string name = info.param.file;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  }
  return name;
}

std::string Describe(const Expected& expected) {
  return std::string(imaging::StatusName(expected.code)) + " / " + ProblemName(expected.problem);
}

class AHostileFileOpenedAsTheWindowDoes : public testing::TestWithParam<Row> {};

TEST_P(AHostileFileOpenedAsTheWindowDoes, endsAsExpectedWithinItsTimeAndMemory) {
  const Row& row = GetParam();
  const QByteArray bytes = row.make();
  ASSERT_FALSE(bytes.isEmpty()) << "the generator failed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QString::fromLatin1(row.file));
  ASSERT_TRUE(support::TryWriteFile(path, bytes));

  Outcome outcome;
  ASSERT_TRUE(RunInChild(path, outcome));
  RecordProperty("outcome", std::string(StepName(outcome.step)) + ": " + outcome.described);

  const bool matches = std::ranges::any_of(row.expected, [&](const Expected& e) {
    return e.code == outcome.code && e.problem == outcome.problem;
  });
  std::string wanted;
  for (const Expected& e : row.expected)
    wanted += (wanted.empty() ? "" : " or ") + Describe(e);
  EXPECT_TRUE(matches) << "expected " << wanted << "; " << StepName(outcome.step) << " said "
                       << imaging::StatusName(outcome.code) << " / " << ProblemName(outcome.problem)
                       << " (" << outcome.described << ")";
  if (outcome.step == Step::Done && row.makeWhenOpened) {
    EXPECT_TRUE(outcome.propertiesOk) << "the Exif could not be read";
    EXPECT_EQ(outcome.make, row.makeWhenOpened);
  }
}

INSTANTIATE_TEST_SUITE_P(, AHostileFileOpenedAsTheWindowDoes, testing::ValuesIn(kRows), TestName);

int WriteRows(const QString& folder) {
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
    return 1;
  }
  for (const Row& row : kRows) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(row.file));
    if (!support::TryWriteFile(path, row.make())) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
    std::printf("%s\n", qPrintable(path));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kChildMode) == 0)
    RunChild(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    QCoreApplication application(argc, argv);
    return WriteRows(QString::fromLocal8Bit(argv[2]));
  }
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  ImagingSession session;
  return RUN_ALL_TESTS();
}
