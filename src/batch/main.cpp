// photo-properties-batch [OPTIONS] PATH...: the properties of many JPEG photos at once.
//
// Start-up and exit: the user's locale and language, the command line (all of it checked before
// any file is touched), the imaging session, the walk, the jobs on -j threads and the summary.

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "batch/batch_options.h"
#include "batch/batch_report.h"
#include "batch/batch_text.h"
#include "batch/file_job.h"
#include "batch/file_walk.h"
#include "imaging/imaging.h"
#include "platform/code_page.h"

namespace {

// Messages follow LC_ALL, then LC_MESSAGES, then LANG, as POSIX orders them; the locale need not
// be installed for its language to be chosen.
bool JapaneseWanted() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      return std::string_view(value).starts_with("ja");
    }
  }
  return false;
}

void PrintError(const QString& message) {
  const std::string text =
      batch::ForTerminal(QStringLiteral("photo-properties-batch: ") + message) + "\n" +
      batch::ForTerminal(BatchText::tr("Try photo-properties-batch --help.")) + "\n";
  std::fputs(text.c_str(), stderr);
}

int DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, batch::kMaxJobs));
}

batch::FileOutcome Guarded(const batch::BatchFile& file, const batch::BatchOptions& options,
                           const CLSID& jpeg) {
  try {
    return batch::RunFileJob(file, options, jpeg);
  } catch (const std::exception& error) {
    return {batch::Result::Failed, QString::fromStdString(error.what()), {}};
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::AdoptUserLocale();
  // As the system handed them over, before Qt looks at them.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  QCoreApplication application(argc, argv);
  QTranslator translation;
  if (JapaneseWanted() && translation.load(QStringLiteral(":/i18n/photo-properties-batch_ja.qm"))) {
    QCoreApplication::installTranslator(&translation);
  }

  const int defaultJobs = DefaultJobs();
  const batch::ParsedCommandLine parsed = batch::ParseCommandLine(arguments, defaultJobs);
  if (std::holds_alternative<batch::HelpRequested>(parsed)) {
    std::fputs(batch::ForTerminal(batch::HelpText(defaultJobs)).c_str(), stdout);
    return 0;
  }
  if (const auto* error = std::get_if<batch::UsageError>(&parsed)) {
    PrintError(error->message);
    return 2;
  }
  const batch::BatchOptions& options = std::get<batch::BatchOptions>(parsed);

  const ImagingSession imaging;
  CLSID jpeg;
  if (FindEncoderByMimeType(u"image/jpeg", jpeg) < 0) {
    PrintError(QStringLiteral("the imaging layer has no JPEG encoder"));
    return 1;
  }
  const std::vector<batch::BatchFile> files = batch::CollectFiles(options.paths, options.recursive);
  std::vector<std::size_t> taken;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].verdict == batch::Verdict::Take) {
      taken.push_back(i);
    }
  }

  batch::BatchReport report(files, options.dryRun, stdout, stderr, ::isatty(STDERR_FILENO) == 1);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t job = next++; job < taken.size(); job = next++) {
      report.Finished(taken[job], Guarded(files[taken[job]], options, jpeg));
    }
  };
  const std::size_t threads =
      std::min<std::size_t>(static_cast<std::size_t>(options.jobs), taken.size());
  std::vector<std::jthread> workers;
  for (std::size_t i = 1; i < threads; ++i) {
    workers.emplace_back(work);
  }
  work();
  workers.clear();  // joins
  return report.Summarize();
}
