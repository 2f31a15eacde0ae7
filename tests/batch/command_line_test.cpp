// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: the shift and offset texts, good command lines as parsed, and bad ones through
// the real program (a clear message, exit code 2, and no file touched).

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch_fixtures.h"
#include "files.h"
#include "programs.h"

namespace {

using batch::BatchOptions;

// Shifts are compared in seconds, so the rows can spell them as sums: a day and two hours is 86400
// + 7200 = 93600.
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

// Each row gives a text and the seconds it must yield, or no value where the text must be refused.
// The pairs lie on both sides of a limit: 36:00 passes while 1 24:00 does not, since hours are
// bounded only once a day count stands before them.
TEST(AShift, isReadAsDaysAndTimeOrTimeAlone) {
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } rows[] = {
      {"1:00", kHour},
      {"-1:00", -kHour},
      {"+0:30", 30 * 60},
      {"36:00", 36 * kHour},  // without days the hours may pass a day
      {"01:02:03", kHour + 2 * 60 + 3},
      {"1 02:00", kDay + 2 * kHour},
      {"-1 02:00", -(kDay + 2 * kHour)},  // the sign covers the days and the time
      {"2 00:00:30", 2 * kDay + 30},
      {"0:00", 0},
      {"1", std::nullopt},
      {"1:0", std::nullopt},
      {"1:60", std::nullopt},
      {"1:00:60", std::nullopt},
      {"1 24:00", std::nullopt},  // with days the hours stay within one
      {"1:00:00:00", std::nullopt},
      {"1 -02:00", std::nullopt},
      {"--1:00", std::nullopt},
      {" 1:00", std::nullopt},
      {"a:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // Compares the optionals themselves, so a refusal and a shift of zero stay apart: "0:00" must
    // give a value of 0, "" must give none.
    EXPECT_EQ(batch::ParseShift(QString::fromUtf8(row.text)), row.seconds);
  }
}

// The accepted form is a sign, two-digit hours, a colon and two-digit minutes, from -12:00 to
// +14:00. The limits are tested to the minute: +14:00 passes and +14:01 does not. +09:60 lies
// inside the range but fails for its minutes.
TEST(AnOffset, isASignedZoneOfTheWorld) {
  const struct {
    const char* text;
    bool good;
  } rows[] = {
      {"+09:00", true},  {"-05:30", true},  {"+14:00", true}, {"-12:00", true},
      {"+00:00", true},  {"09:00", false},  {"+9:00", false}, {"+14:01", false},
      {"-12:30", false}, {"+09:60", false}, {"+0900", false}, {"Z", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<std::string> offset = batch::ParseOffset(QString::fromUtf8(row.text));
    EXPECT_EQ(offset.has_value(), row.good);
    if (row.good) {
      // An accepted offset comes back as the text it was given, sign and colon included, not as a
      // number of minutes.
      EXPECT_EQ(*offset, row.text);
    }
  }
}

std::string Value(const std::optional<OwnedPropertyItem>& item) {
  if (!item) {
    return "<none>";
  }
  const auto& bytes = item->bytes();
  if (item->item().type == PropertyTagTypeRational) {
    const auto word = [&](int at) {
      // Puts four bytes together with the lowest first, so fa 00 00 00 is 250. A rational is two
      // such words, numerator at 0 and denominator at 4, and 1/250 reads as "1/250".
      return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24;
    };
    return std::to_string(word(0)) + "/" + std::to_string(word(4));
  }
  // Takes all the bytes, the closing NUL among them. That is why the row for --make X expects a
  // string of length 2, built with an explicit length.
  return std::string(bytes.begin(), bytes.end());
}

// Parses in this process, without starting the program. The rows mix the spellings of a value
// (--shift=V, --shift V, -j 3, -j4) and the ways a path may begin with a dash: after "--" even
// --make is a path, and a lone "-" is one without it. An exposure of 250 must come out as 1/250,
// the same as when the fraction is written out.
TEST(AGoodCommandLine, isTakenAsGiven) {
  const struct {
    std::vector<std::string> arguments;
    std::string make;
    std::string exposure;
    std::optional<std::int64_t> shift;
    std::optional<std::string> offset;
    std::string flags;  // r: recursive, n: dry run, k: keep time, x: remove
    int jobs;
    std::vector<std::string> paths;
  } rows[] = {
      {{"--make", "X", "a.jpg"}, std::string("X\0", 2), "<none>", {}, {}, "", 8, {"a.jpg"}},
      {{"--shift=-1 02:00", "-r", "-n", "--keep-time", "-j", "3", "d"},
       "<none>",
       "<none>",
       -(kDay + 2 * kHour),
       {},
       "rnk",
       3,
       {"d"}},
      {{"--shift", "-1:00", "a"}, "<none>", "<none>", -kHour, {}, "", 8, {"a"}},
      {{"-j4", "--offset", "+09:00", "--", "-odd.jpg", "--make"},
       "<none>",
       "<none>",
       {},
       "+09:00",
       "",
       4,
       {"-odd.jpg", "--make"}},
      {{"--remove", "--offset=-05:00", "--jobs=2", "a", "b"},
       "<none>",
       "<none>",
       {},
       "-05:00",
       "x",
       2,
       {"a", "b"}},
      // A blank text keeps the picture's value, as a blank field does in the window.
      {{"--make", "  ", "--exposure", "1/250", "a"}, "<none>", "1/250", {}, {}, "", 8, {"a"}},
      {{"--recursive", "--dry-run", "--exposure", "250", "-", "a"},
       "<none>",
       "1/250",
       {},
       {},
       "rn",
       8,
       {"-", "a"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    // The 8 is the number of jobs to use when the command line names none, which is why rows
    // without -j or --jobs expect 8.
    const batch::ParsedCommandLine parsed = batch::ParseCommandLine(row.arguments, 8);
    // The streamed message is evaluated only when the assertion fails, so std::get<UsageError>
    // does not throw on a good parse. A failure here ends the whole test, as the checks below need
    // the options.
    ASSERT_TRUE(std::holds_alternative<BatchOptions>(parsed))
        << std::get<batch::UsageError>(parsed).message.toStdString();
    const BatchOptions& options = std::get<BatchOptions>(parsed);
    // Slot 0 of the set holds what --make gave and slot 3 what --exposure gave.
    EXPECT_EQ(Value(options.set[0]), row.make);
    EXPECT_EQ(Value(options.set[3]), row.exposure);
    EXPECT_EQ(options.shiftSeconds, row.shift);
    EXPECT_EQ(options.offset, row.offset);
    // Each flag is checked both ways: a letter missing from the row demands that the option is
    // off, so a flag switched on by mistake fails too.
    EXPECT_EQ(options.recursive, row.flags.find('r') != std::string::npos);
    EXPECT_EQ(options.dryRun, row.flags.find('n') != std::string::npos);
    EXPECT_EQ(options.keepTime, row.flags.find('k') != std::string::npos);
    EXPECT_EQ(options.remove, row.flags.find('x') != std::string::npos);
    EXPECT_EQ(options.jobs, row.jobs);
    EXPECT_EQ(options.paths, row.paths);
  }
}

// One photo serves every row, and its bytes are read once before the first run. A row that changed
// it would therefore fail itself and the rows after it.
TEST(ABadCommandLine, isRefusedWithItsReasonBeforeAnyFileIsTouched) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString photo = folder.filePath("photo.jpg");
  ASSERT_TRUE(QFile::copy(support::Sample("Canon_40D.jpg"), photo));
  const QByteArray before = support::ReadFile(photo);
  const struct {
    QStringList arguments;  // PHOTO stands for a real photo
    const char* message;
  } rows[] = {
      {{}, "nothing to change"},
      {{"PHOTO"}, "nothing to change"},
      {{"--make", "X"}, "no file or folder given"},
      {{"--bogus", "PHOTO"}, "unknown option --bogus"},
      {{"--make", "X", "-x", "PHOTO"}, "unknown option -x"},
      {{"--make", "X", "-rn", "PHOTO"}, "unknown option -rn"},
      {{"PHOTO", "--make"}, "--make needs a value"},
      {{"--make", "X", "--make", "Y", "PHOTO"}, "--make is given twice"},
      {{"--make", "X", "--remove=yes", "PHOTO"}, "--remove takes no value"},
      {{"--shift", "1", "PHOTO"}, "--shift takes [-]D HH:MM[:SS] or [-]HH:MM[:SS], not \"1\""},
      {{"--shift", "1 25:00", "PHOTO"}, "--shift takes"},
      {{"--offset", "+15:00", "PHOTO"}, "--offset takes +HH:MM or -HH:MM"},
      {{"--make", "X", "-j", "0", "PHOTO"}, "-j takes a number of files from 1 to 1024"},
      {{"--make", "X", "-j", "+3", "PHOTO"}, "-j takes"},
      {{"--make", "X", "--jobs=two", "PHOTO"}, "-j takes"},
      // The window's exposure rule: the conversion error's own message, and nothing written even
      // though --make came first.
      {{"--make", "X", "--exposure", "1/abc", "PHOTO"},
       "--exposure: 'abc' は有効な整数値ではありません"},
      {{"--remove", "--make", "X", "PHOTO"}, "--remove cannot be combined with --make"},
      {{"--shift", "1:00", "--remove", "PHOTO"}, "--remove cannot be combined with --shift"},
      {{"--date", "2024:01:01 00:00:00", "--shift", "1:00", "PHOTO"},
       "--date and --shift cannot be combined"},
  };
  for (const auto& row : rows) {
    QStringList arguments = row.arguments;
    // Works inside each argument and leaves those without PHOTO alone, so the rows that give no
    // path run without one.
    arguments.replaceInStrings(QStringLiteral("PHOTO"), photo);
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const support::Outcome run = support::RunBatch(arguments);
    EXPECT_EQ(run.exitCode, 2);
    // Only the start of the message is compared, so a row may stop early, as "-j takes" does once
    // another row has checked the longer text. The text goes through fromUtf8 because one reason
    // is Japanese.
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("photo-properties-batch: ") +
                                   QString::fromUtf8(row.message)))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("--help"));
    // The reason belongs on standard error alone; a script reading standard output gets nothing
    // from a refused command line.
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_EQ(support::ReadFile(photo), before);
  }
}

// The rows follow the POSIX order of the locale variables: LC_ALL outranks LC_MESSAGES, which
// outranks LANG. Japanese in LC_MESSAGES thus wins over LANG=C, and English in LC_ALL wins over a
// Japanese LANG. With no variable set, or a language other than these two, the help is in English.
TEST(TheHelp, isInTheUsersLanguage) {
  const struct {
    std::vector<std::pair<QString, QString>> environment;
    const char* firstLine;
  } rows[] = {
      {{}, "Usage: photo-properties-batch [OPTIONS] PATH..."},
      {{{"LANG", "ja_JP.UTF-8"}}, "使い方: photo-properties-batch [オプション] パス..."},
      {{{"LANG", "C"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, "使い方:"},
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, "Usage:"},
      {{{"LANG", "de_DE.UTF-8"}}, "Usage:"},
  };
  for (const auto& row : rows) {
    // Begins empty rather than as a copy of the test's own environment, so it holds the row's
    // variables and no locale of the machine running the test.
    QProcessEnvironment environment;
    for (const auto& [name, value] : row.environment) {
      environment.insert(name, value);
    }
    SCOPED_TRACE(environment.toStringList().join(' ').toStdString());
    const support::Outcome run = support::RunBatch({"--help"}, environment);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.startsWith(QString::fromUtf8(row.firstLine))) << run.out.toStdString();
  }
}

}  // namespace
