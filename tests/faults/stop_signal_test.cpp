// SPDX-License-Identifier: GPL-2.0-or-later
// SIGINT or SIGTERM at any moment of a batch stops it between files: each file is as it was or
// complete, nothing is left beside them, the summary names every file not reached, and the exit
// code tells which signal it was.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include <signal.h>

#include "fault_fixtures.h"
#include "files.h"

namespace {

using support::ReadFile;

constexpr int kFiles = 200;
constexpr int kRounds = 20;
// Taken in turn by file index: with 200 files each sample appears 50 times.
constexpr const char* kSamples[] = {"Canon_40D.jpg", "Fujifilm_FinePix_E500.jpg", "Nikon_D70.jpg",
                                    "Pentax_K10D.jpg"};

// Whether the process has `signal` blocked in its first thread: from then on the batch reads it.
bool Blocks(qint64 pid, int signal) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) {
    return false;
  }
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("SigBlk:")) {
      bool ok = false;
      const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
      // The mask is hexadecimal, with signal n at bit n - 1: SIGINT (2) shows as 0x2, SIGTERM (15)
      // as 0x4000.
      return ok && ((mask >> (signal - 1)) & 1) != 0;
    }
  }
  return false;
}

// What one run left. `normalExit` is false when a signal's default action ended the process, which
// the exit code alone would not show.
struct Ended {
  bool normalExit = false;
  int exitCode = -1;
  QString out;
  QString err;
};

// One signal to test. The exit code expected is 128 plus the signal's number, as shells report it:
// 130 for SIGINT, 143 for SIGTERM.
struct StopRow {
  const char* name;
  int signal;
  int exitCode;
};

// GoogleTest finds this by argument-dependent lookup and prints the signal's name for a parameter
// instead of its raw bytes.
void PrintTo(const StopRow& row, std::ostream* out) {
  *out << row.name;
}

class ABatchStoppedBySignal : public testing::TestWithParam<StopRow> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    for (int i = 0; i < kFiles; ++i) {
      names_.push_back(QString("IMG_%1.JPG").arg(i, 4, 10, QChar('0')));
      old_.push_back(ReadFile(QString(PP_TEST_DATA "/samples/") + kSamples[i % 4]));
      ASSERT_FALSE(old_.back().isEmpty());
    }
    Restore();
  }

  QString Path(int i) const { return folder_.filePath(names_[i]); }

  // Writes back only the files that are missing or differ, so after a round that renewed 30 files
  // just those 30 are written. It removes nothing: the test fails on the first stray, so no round
  // starts with one.
  void Restore() {
    for (int i = 0; i < kFiles; ++i) {
      if (!QFile::exists(Path(i)) || ReadFile(Path(i)) != old_[i]) {
        support::WriteFile(Path(i), old_[i]);
      }
    }
  }

  // Every file and folder in the test's folder that is not one of the photos: temporary files.
  QStringList Strays() const {
    QStringList strays;
    QDirIterator it(folder_.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      // The name alone is not enough: a file in a subfolder is a stray even if it is called
      // IMG_0001.JPG.
      if (!names_.contains(QFileInfo(path).fileName()) ||
          QFileInfo(path).path() != folder_.path()) {
        strays.push_back(path);
      }
    }
    return strays;
  }

  // The batch, in English, sent `signal` `afterUs` microseconds after it blocked it (none when
  // negative).
  Ended RunBatch(int signal, int afterUs) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These variables would choose the language of the messages, and the test compares the output
    // with English text.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
      environment.remove(name);
    }
    process.setProcessEnvironment(environment);
    process.start(PP_BATCH, {"--make", "NewMake", "--model", "NewModel", folder_.path()});
    EXPECT_TRUE(process.waitForStarted());
    if (afterUs >= 0) {
      // Before main's first line the signal would take its default action, as in any program.
      QElapsedTimer waited;
      waited.start();
      // Polls until the signal is blocked, for at most 10 seconds, and gives up early once the
      // process is no longer running.
      while (!Blocks(process.processId(), signal) && waited.elapsed() < 10000 &&
             process.state() == QProcess::Running) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // The delay starts here, after program start-up, so it falls within the batch's own work.
      std::this_thread::sleep_for(std::chrono::microseconds(afterUs));
      ::kill(static_cast<pid_t>(process.processId()), signal);
    }
    EXPECT_TRUE(process.waitForFinished(120000));
    return {process.exitStatus() == QProcess::NormalExit, process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

  QTemporaryDir folder_;
  QStringList names_;
  std::vector<QByteArray> old_;
};

TEST_P(ABatchStoppedBySignal, leavesEachFileAsItWasOrCompleteAndNamesThoseNotReached) {
  const StopRow row = GetParam();
  QElapsedTimer clock;
  clock.start();
  // An undisturbed run, with no signal sent, gives both the reference bytes for each file and the
  // time span from which the moments are drawn.
  const Ended full = RunBatch(row.signal, -1);
  const qint64 runUs = clock.nsecsElapsed() / 1000;
  ASSERT_TRUE(full.normalExit);
  ASSERT_EQ(full.exitCode, 0) << full.out.toStdString();
  std::vector<QByteArray> complete;
  for (int i = 0; i < kFiles; ++i) {
    complete.push_back(ReadFile(Path(i)));
    ASSERT_EQ(support::MakeOf(complete[i]), "NewMake") << names_[i].toStdString();
    // If old and new bytes were equal, the rounds below could not tell a renewed file from an
    // untouched one.
    ASSERT_NE(complete[i], old_[i]);
  }
  ASSERT_EQ(Strays(), QStringList());

  // A fixed seed per signal: each gets its own series of moments, the same on every run.
  std::minstd_rand random(20270105 + row.signal);
  // The range goes a tenth past the full run: 2,000,000 us measured gives moments up to 2,200,000.
  // Some signals may thus come too late to stop anything.
  std::uniform_int_distribution<int> moment(0, static_cast<int>(runUs * 11 / 10));
  const QString reason = QStringLiteral(": the batch was stopped by %1").arg(row.name);
  int stopped = 0;
  int midway = 0;
  int oldFiles = 0;
  int newFiles = 0;
  int notReached = 0;
  int strays = 0;
  for (int round = 0; round < kRounds; ++round) {
    Restore();
    const int afterUs = moment(random);
    SCOPED_TRACE(testing::Message()
                 << "round " << round << ", " << row.name << " after " << afterUs << " us");
    const Ended ended = RunBatch(row.signal, afterUs);
    ASSERT_TRUE(ended.normalExit) << "the signal ended the batch instead of stopping it";
    // Zero is accepted because the batch may finish its last file before it notices the signal.
    ASSERT_TRUE(ended.exitCode == row.exitCode || ended.exitCode == 0) << ended.exitCode;
    const QStringList lines = ended.out.split('\n', Qt::SkipEmptyParts);
    int renewed = 0;
    int named = 0;
    for (int i = 0; i < kFiles; ++i) {
      const QByteArray now = ReadFile(Path(i));
      const bool isNew = now == complete[i];
      ASSERT_TRUE(isNew || now == old_[i])
          << names_[i].toStdString() << " is neither its old bytes nor its complete new ones";
      renewed += isNew;
      // The report has to agree with the bytes on disk: new content needs a "changed" line, old
      // content a "not reached" line with the signal as its reason.
      const QString expected = isNew ? "changed: " + Path(i) : "not reached: " + Path(i) + reason;
      ASSERT_TRUE(lines.contains(expected)) << expected.toStdString();
      named += !isNew;
    }
    // The loop above proved that each expected line is there; the equal count proves there are no
    // others, such as a renewed file also named as not reached.
    const int notReachedLines =
        static_cast<int>(lines.filter(QRegularExpression("^not reached: ")).size());
    ASSERT_EQ(notReachedLines, named);
    // Exit code 0 claims a whole batch, so a run that left even one old file must not return it.
    if (ended.exitCode == 0) {
      ASSERT_EQ(renewed, kFiles);
      ASSERT_TRUE(lines.contains(
          QStringLiteral("Changed: %1, unchanged: 0, skipped: 0, failed: 0").arg(kFiles)));
    } else {
      ++stopped;
      midway += renewed > 0 && renewed < kFiles;
      ASSERT_TRUE(ended.err.contains(row.name + QStringLiteral(": finishing the files under way")))
          << ended.err.toStdString();
      // The two numbers add up to all the files: 30 renewed gives "Changed: 30" and "not reached:
      // 170".
      ASSERT_TRUE(lines.contains(
          QStringLiteral("Changed: %1, unchanged: 0, skipped: 0, failed: 0, not reached: %2")
              .arg(renewed)
              .arg(kFiles - renewed)));
    }
    const QStringList left = Strays();
    strays += static_cast<int>(left.size());
    ASSERT_EQ(left, QStringList());
    newFiles += renewed;
    oldFiles += kFiles - renewed;
    notReached += named;
  }
  // Without these two checks the test could pass with every signal arriving too late, or before
  // the first file was written.
  EXPECT_GT(stopped, 0);
  EXPECT_GT(midway, 0) << "no signal came while the files were being written";
  std::printf(
      "%s: %d rounds of %d files: %d stopped (%d midway through the files), %d finished first; "
      "%d files new, %d old, %d named not reached; %d files left behind\n",
      row.name, kRounds, kFiles, stopped, midway, kRounds - stopped, newFiles, oldFiles, notReached,
      strays);
}

INSTANTIATE_TEST_SUITE_P(Signals, ABatchStoppedBySignal,
                         testing::Values(StopRow{"SIGINT", SIGINT, 130},
                                         StopRow{"SIGTERM", SIGTERM, 143}),
                         [](const testing::TestParamInfo<StopRow>& info) {
                           // The signal's name becomes the suffix of the test's name, in place of
                           // an index.
                           return std::string(info.param.name);
                         });

}  // namespace
