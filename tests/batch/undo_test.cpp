// SPDX-License-Identifier: GPL-2.0-or-later
// Undoing a batch run through the real program, read back with exiftool: the journal every
// changing run keeps, the undo that puts the old bytes back only where the run's values still
// are, a journal that cannot be flushed stopping the run before any file, the question before
// a shift applied twice, the list of runs and their pruning.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

#include "batch_fixtures.h"
#include "exiftool.h"
#include "exiftool_tags.h"
#include "files.h"
#include "programs.h"

namespace {

using support::ExifToolByGroup;
using support::ReadFile;

// Every tag but the file system's own (name, size, times, permissions).
QJsonObject Properties(const QString& path) {
  return support::Without(ExifToolByGroup(path),
                          support::kSourceFileTag | support::kSystemTags | support::kFileTags);
}

// The tags that read otherwise, one line each, for a failure to show.
std::string Differences(const std::map<QString, QJsonObject>& now,
                        const std::map<QString, QJsonObject>& expected) {
  // Goes by the expected names. A photo missing from `now` counts as one without tags, so each of
  // its expected tags is reported; an empty result means that nothing differs.
  std::string lines;
  for (const auto& [name, tags] : expected) {
    const QJsonObject read = now.count(name) ? now.at(name) : QJsonObject();
    // The keys of both sides are joined so that a tag the undo should have taken out is found as
    // well as one it failed to put back.
    QStringList keys = tags.keys() + read.keys();
    keys.removeDuplicates();
    for (const QString& key : keys) {
      // An absent key gives an undefined value, which differs from an empty string or a null, so a
      // tag that is missing is not taken for one that is empty.
      if (read.value(key) != tags.value(key)) {
        lines += (name + " " + key + ": " + read.value(key).toVariant().toString() +
                  " instead of " + tags.value(key).toVariant().toString() + "\n")
                     .toStdString();
      }
    }
  }
  return lines;
}

// Photos and state live side by side in one scratch folder. The tables run many rows in one test,
// so a row calls Lay, or clears the journals itself, to keep the runs before it from counting.
class AnUndo : public testing::Test {
 public:
  void SetUp() override {
    if (!support::HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
    ASSERT_TRUE(QDir().mkpath(Photos()));
    // Made once and kept as bytes, so that every Lay writes the same photo.
    dated_ = support::DatedJpeg(scratch_.path());
  }

  QString Photos() const { return QDir(scratch_.path()).filePath("photos"); }
  QString Photo(const QString& name) const { return QDir(Photos()).filePath(name); }
  QString State() const { return QDir(scratch_.path()).filePath("state"); }
  QString Journals() const { return State() + "/photo-properties"; }

  // Fresh copies of the photos, and no journal.
  void Lay(const std::vector<QString>& names) {
    QDir(Photos()).removeRecursively();
    QDir(State()).removeRecursively();
    // A failure here leaves Lay only, not the test that called it.
    ASSERT_TRUE(QDir().mkpath(Photos()));
    for (const QString& name : names) {
      if (name == "dated.jpg") {
        support::WriteFile(Photo(name), dated_);
      } else {
        support::CopySample(name, Photo(name));
      }
    }
  }

  support::Outcome Run(QStringList arguments) const {
    QProcessEnvironment environment;
    // Keeps the journals in the scratch folder, where Runs looks for them and Lay clears them.
    environment.insert("XDG_STATE_HOME", State());
    return support::RunBatch(arguments, environment);
  }

  std::map<QString, QJsonObject> Read(const std::vector<QString>& names) const {
    std::map<QString, QJsonObject> read;
    for (const QString& name : names) {
      read[name] = Properties(Photo(name));
    }
    return read;
  }

  QStringList Runs() const {
    // The file names begin with the run's date and time, so sorting by name puts the oldest run
    // first. A folder that does not exist gives an empty list.
    return QDir(Journals()).entryList({"*.journal"}, QDir::Files, QDir::Name);
  }

  // The id of the last run, as --runs lists it.
  QString LastRun() const {
    const QStringList runs = Runs();
    return runs.isEmpty() ? QString() : runs.last().chopped(QString(".journal").size());
  }

  QTemporaryDir scratch_;
  QByteArray dated_;
};

TEST_F(AnUndo, putsBackTheBytesARunChangedAndCanItselfBeUndone) {
  const struct {
    const char* name;
    QStringList change;
    std::vector<QString> photos;
  } rows[] = {
      // The dated photo's XMP and IPTC copies move with the Exif dates, each in its own form.
      {"shift", {"--shift", "1 02:00"}, {"dated.jpg", "Canon_40D.jpg", "Nikon_D70.jpg"}},
      {"shiftBackwards", {"--shift", "-7:30:15"}, {"dated.jpg", "Pentax_K10D.jpg"}},
      {"makeAndModel",
       {"--make", "Another Maker", "--model", "A model name longer than the camera's own"},
       {"dated.jpg", "Canon_40D.jpg", "Fujifilm_FinePix_E500.jpg"}},
      // Items the photos lack: the undo takes them out again.
      {"offset", {"--offset", "+09:00"}, {"Canon_40D.jpg", "Nikon_D70.jpg"}},
      // Photos without XMP or IPTC: the journal keeps no copies of those that --remove takes.
      {"remove", {"--remove"}, {"Canon_40D.jpg", "Fujifilm_FinePix_E500.jpg"}},
      {"everythingAtOnce",
       {"--make", "M", "--exposure", "1/4000", "--shift", "2:00", "--offset", "-05:00"},
       {"dated.jpg", "Canon_40D.jpg"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Lay(row.photos);
    // The comparisons go by the tags exiftool reads, so a failure can name the tag that differs.
    const std::map<QString, QJsonObject> before = Read(row.photos);
    const support::Outcome run = Run(row.change + QStringList{Photos()});
    ASSERT_EQ(run.exitCode, 0) << run.Said();
    const std::map<QString, QJsonObject> changed = Read(row.photos);
    for (const QString& name : row.photos) {
      // Each photo must really have changed; otherwise an undo that did nothing would pass the
      // check below.
      EXPECT_NE(changed.at(name), before.at(name)) << name.toStdString();
    }

    // Without an id, --undo takes the last run.
    const support::Outcome undo = Run({"--undo"});
    ASSERT_EQ(undo.exitCode, 0) << undo.Said();
    EXPECT_EQ(Differences(Read(row.photos), before), "") << undo.Said();

    // The undo was a run of its own: undoing it makes the change again.
    const support::Outcome redo = Run({"--undo"});
    ASSERT_EQ(redo.exitCode, 0) << redo.Said();
    EXPECT_EQ(Differences(Read(row.photos), changed), "") << redo.Said();
    // The change, its undo and the undo of that undo each leave a journal of their own.
    EXPECT_EQ(Runs().size(), 3);
  }
}

TEST_F(AnUndo, leavesAFileChangedSinceAloneAndSaysSo) {
  const struct {
    const char* name;
    std::function<void(AnUndo&, const QString& path)> edit;
  } rows[] = {
      {"anotherTagByExiftool",
       [](AnUndo&, const QString& path) {
         ASSERT_TRUE(support::ExifToolWrite(path, {"-Artist=Someone", "-overwrite_original"}));
       }},
      {"theSamePropertyByTheBatch",
       [](AnUndo& test, const QString& path) {
         // This edit is a batch run itself and leaves a newer journal, which is why the undo below
         // names its run instead of taking the last.
         ASSERT_EQ(test.Run({"--make", "Third", path}).exitCode, 0);
       }},
      // Same size, same file, only its time moved: no longer what the run wrote.
      {"onlyItsTime",
       [](AnUndo&, const QString& path) {
         QFile file(path);
         // The time can only be set through an open file; nothing is written to it.
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                      QFileDevice::FileModificationTime));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Lay({"Canon_40D.jpg", "Nikon_D70.jpg"});
    const std::map<QString, QJsonObject> before = Read({"Nikon_D70.jpg"});
    ASSERT_EQ(Run({"--make", "Second", Photos()}).exitCode, 0);
    // Taken before the edit, which may add a run.
    const QString run = LastRun();
    row.edit(*this, Photo("Canon_40D.jpg"));
    // Read after the edit: the undo must leave these bytes, not the ones the run wrote.
    const QByteArray edited = ReadFile(Photo("Canon_40D.jpg"));

    const support::Outcome undo = Run({"--undo", run});
    // One file left alone is enough for exit code 1, though the other file is still undone, as the
    // last check of the row shows.
    EXPECT_EQ(undo.exitCode, 1) << undo.Said();
    EXPECT_TRUE(undo.out.contains("failed: " + Photo("Canon_40D.jpg") + ": changed since run " +
                                  run + "; left alone"))
        << undo.Said();
    EXPECT_EQ(ReadFile(Photo("Canon_40D.jpg")), edited);
    EXPECT_EQ(Differences(Read({"Nikon_D70.jpg"}), before), "");
  }
}

// A location the run removed cannot be put back (the journal keeps no GPS IFD): the undo of that
// file fails and says so, instead of passing for one that had nothing to do.
TEST_F(AnUndo, ofARemovedLocationFailsAndSaysSo) {
  const QString gps = "Nikon_COOLPIX_P6000_GPS.jpg";
  Lay({gps});
  ASSERT_EQ(Run({"--remove-location", Photos()}).exitCode, 0);
  const QByteArray removed = support::ReadFile(Photo(gps));
  const support::Outcome undo = Run({"--undo"});
  EXPECT_EQ(undo.exitCode, 1) << undo.Said();
  EXPECT_TRUE(undo.out.contains(QStringLiteral("failed: %1: the location run ").arg(Photo(gps))))
      << undo.Said();
  // A failed undo must not leave the file half restored: it stays byte for byte as
  // --remove-location left it.
  EXPECT_EQ(support::ReadFile(Photo(gps)), removed);
}

TEST_F(AnUndo, isToldInJapanese) {
  Lay({"Canon_40D.jpg"});
  ASSERT_EQ(Run({"--make", "Second", Photos()}).exitCode, 0);
  // Changes the value the run wrote, so that the undo has a refusal to tell.
  ASSERT_TRUE(
      support::ExifToolWrite(Photo("Canon_40D.jpg"), {"-Make=Third", "-overwrite_original"}));
  QProcessEnvironment environment;
  environment.insert("XDG_STATE_HOME", State());
  // Run sets only the state folder, so the language needs an environment of its own.
  environment.insert("LANG", "ja_JP.UTF-8");
  const support::Outcome undo = support::RunBatch({"--undo"}, environment);
  EXPECT_EQ(undo.exitCode, 1);
  // LastRun is asked after the undo and must still give the undone run's id, so this also fails if
  // an undo that changed no file leaves a journal.
  EXPECT_TRUE(undo.out.contains("実行 " + LastRun() + " の後に変更されたため、そのままにしました"))
      << undo.Said();
}

// A run killed after it replaced files but before it noted what they became, or in the middle of
// a line: the undo goes by the values the journal holds.
TEST_F(AnUndo, ofARunCutShortGoesByTheValuesItWrote) {
  Lay({"dated.jpg", "Canon_40D.jpg"});
  const std::map<QString, QJsonObject> before = Read({"dated.jpg", "Canon_40D.jpg"});
  ASSERT_EQ(Run({"--shift", "3:00", "--make", "Cut", Photos()}).exitCode, 0);
  const QString journal = Journals() + "/" + Runs().last();
  QByteArray kept;
  for (const QByteArray& line : ReadFile(journal).split('\n')) {
    if (line.contains(R"("file":0,)")) {
      // A line whose flush failed, written again under its number: the later one counts.
      QString stale = QString::fromUtf8(line);
      // The journal holds paths as hexadecimal digits, so the false path is written that way too.
      // If the earlier of the two lines counted, the undo would look for a photo that does not
      // exist.
      stale.replace(QRegularExpression(R"("path":"[0-9a-f]*")"),
                    QStringLiteral(R"("path":"%1")")
                        .arg(QString::fromLatin1(QByteArray("/no/such/photo.jpg").toHex())));
      // Fails if the pattern no longer matches the journal's form, as the stale line would then be
      // a plain copy and prove nothing.
      ASSERT_NE(stale.toUtf8(), line);
      kept += stale.toUtf8() + "\n";
    }
    // Leaves out the lines that begin with "device", the notes of what the files became, as if the
    // run had been killed before writing them.
    if (!line.isEmpty() && !line.startsWith(R"({"device")")) {
      kept += line + "\n";
    }
  }
  ASSERT_NE(kept, ReadFile(journal));
  // Ends in the middle of a line with no line break, as a write cut short would. The undo has to
  // pass over this piece and still use the whole lines before it.
  support::WriteFile(journal, kept + R"({"copies":[],"file":2,"pa)");
  const support::Outcome undo = Run({"--undo"});
  ASSERT_EQ(undo.exitCode, 0) << undo.Said();
  EXPECT_EQ(Differences(Read({"dated.jpg", "Canon_40D.jpg"}), before), "") << undo.Said();
}

// The state folder on a small file system of its own, unmounted at the end.
class AJournalThatCannotBeWritten : public AnUndo {
 public:
  // Matters when an assertion leaves the test before the row's own unmount. It has to come before
  // the scratch folder is deleted, since a mount point cannot be removed; detaching works even
  // while something holds the folder open.
  void TearDown() override {
    if (mounted_) {
      umount2(QFile::encodeName(State()).constData(), MNT_DETACH);
    }
  }

  // Gives the reason it could not be done, or an empty string once the disk is mounted and full.
  std::string MountFullDisk() {
    if (geteuid() != 0) {
      return "needs root to mount a small tmpfs";
    }
    EXPECT_TRUE(QDir().mkpath(State()));
    if (mount("tmpfs", QFile::encodeName(State()).constData(), "tmpfs", 0, "size=64k") != 0) {
      return std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
    }
    // Set as soon as the mount succeeds, so that TearDown releases it whatever happens next.
    mounted_ = true;
    // Made while there is still room, so that what fails later is writing the journal and not
    // creating its folder.
    EXPECT_TRUE(QDir().mkpath(Journals()));
    QFile filler(State() + "/filler");
    EXPECT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(512, 'x');
    // The flush hands each block to the file system, so the loop ends when the disk is full and
    // not merely when the buffer takes no more. Blocks of 512 bytes leave little room at the end.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    return {};
  }

  bool mounted_ = false;
};

TEST_F(AJournalThatCannotBeWritten, stopsTheRunBeforeAnyFileIsReplaced) {
  const struct {
    const char* name;
    std::function<std::string(AJournalThatCannotBeWritten&)> prepare;  // why not, or empty
    const char* reason;
  } rows[] = {
      {"onAFullDisk", [](AJournalThatCannotBeWritten& test) { return test.MountFullDisk(); },
       "No space left on device"},
      {"whereAFileHoldsTheFolder'sName",
       [](AJournalThatCannotBeWritten& test) {
         support::WriteFile(test.State(), "not a folder");
         return std::string();
       },
       "Not a directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Lay({"Canon_40D.jpg", "dated.jpg"});
    if (const std::string why = row.prepare(*this); !why.empty()) {
      std::cout << row.name << " skipped: " << why << "\n";
      // Only this row is passed over; GTEST_SKIP would end the test and lose the row that needs no
      // root.
      continue;
    }
    const QByteArray canon = ReadFile(Photo("Canon_40D.jpg"));
    const QByteArray dated = ReadFile(Photo("dated.jpg"));
    const support::Outcome run = Run({"--shift", "1:00", Photos()});
    EXPECT_EQ(run.exitCode, 1) << run.Said();
    EXPECT_TRUE(run.err.contains("the run's journal cannot be written in ")) << run.Said();
    EXPECT_TRUE(run.err.contains(row.reason)) << run.Said();
    EXPECT_TRUE(run.err.contains("no file was changed")) << run.Said();
    EXPECT_FALSE(run.out.contains("changed: ")) << run.Said();
    EXPECT_EQ(ReadFile(Photo("Canon_40D.jpg")), canon);
    EXPECT_EQ(ReadFile(Photo("dated.jpg")), dated);
    // Hidden files are counted too, so a temporary file left beside the photos would show.
    EXPECT_EQ(QDir(Photos()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    if (mounted_) {
      // The next row's Lay deletes the state folder, which it could not do while this is mounted.
      umount2(QFile::encodeName(State()).constData(), MNT_DETACH);
      mounted_ = false;
    }
    // Takes away the plain file that stands in the folder's place in the second row. After the
    // first row the path is a folder, which this call does not remove; Lay does.
    QFile::remove(State());
  }
}

TEST_F(AnUndo, askedOfAShiftAppliedTwiceIsRefusedWithoutATerminal) {
  const struct {
    const char* name;
    std::vector<QStringList> before;  // the runs before, "%PHOTOS" for the folder
    QStringList again;
    bool refused;
    // How the runs before name the folder: after its name, or "link" for a link to it.
    const char* firstSpelling = "";
  } rows[] = {
      {"sameShiftOfTheFolderSpelledOtherwise",
       {{"--shift", "1 02:00"}},
       {"--shift", "1 02:00"},
       true,
       "/./"},
      {"sameShiftThroughAFolderAndBack",
       {{"--shift", "1 02:00"}},
       {"--shift", "1 02:00"},
       true,
       "/sub/.."},
      {"sameShiftThroughALink", {{"--shift", "1 02:00"}}, {"--shift", "1 02:00"}, true, "link"},
      // The last move decides: the dates are back where they were.
      {"sameShiftAfterTheOppositeOne",
       {{"--shift", "1 02:00"}, {"--shift", "-1 02:00"}},
       {"--shift", "1 02:00"},
       false},
      {"sameShift", {{"--shift", "1 02:00"}}, {"--shift", "1 02:00"}, true},
      {"sameShiftWrittenOtherwise", {{"--shift", "1 02:00"}}, {"--shift", "26:00"}, true},
      {"sameShiftAfterAnotherRun",
       {{"--shift", "1 02:00"}, {"--make", "Other"}},
       {"--shift", "+1 02:00:00"},
       true},
      {"withAgain", {{"--shift", "1 02:00"}}, {"--again", "--shift", "1 02:00"}, false},
      {"anotherShift", {{"--shift", "1 02:00"}}, {"--shift", "1 03:00"}, false},
      {"theOppositeShift", {{"--shift", "1 02:00"}}, {"--shift", "-1 02:00"}, false},
      {"afterTheShiftWasUndone",
       {{"--shift", "1 02:00"}, {"--undo"}},
       {"--shift", "1 02:00"},
       false},
      // The undo of the undo shifted them again.
      {"afterTheUndoWasUndone",
       {{"--shift", "1 02:00"}, {"--undo"}, {"--undo"}},
       {"--shift", "1 02:00"},
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Lay({"Canon_40D.jpg", "Nikon_D70.jpg"});
    // The spelling "/sub/.." leads back to the photos only if this folder exists.
    ASSERT_TRUE(QDir().mkpath(Photo("sub")));
    const QString link = QDir(scratch_.path()).filePath("link");
    // Lay does not clear the link, which lies beside the photos, and QFile::link does not replace
    // an existing one. Removing it leaves the folder it points to alone.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(Photos(), link));
    for (QStringList arguments : row.before) {
      // --undo is given no folder; the other runs get it in the row's spelling.
      if (arguments != QStringList{"--undo"}) {
        // The string_view makes this a comparison of text; two char pointers would be compared by
        // address.
        arguments << (row.firstSpelling == std::string_view("link") ? link
                                                                    : Photos() + row.firstSpelling);
      }
      ASSERT_EQ(Run(arguments).exitCode, 0);
    }
    const QByteArray canon = ReadFile(Photo("Canon_40D.jpg"));
    // The repeated run names the folder plainly, so a row with another first spelling is refused
    // only if both names are seen to lead to the same files.
    const support::Outcome run = Run(row.again + QStringList{Photos()});
    if (row.refused) {
      // Refusing the whole command gives 2, where a run in which a file failed gives 1.
      EXPECT_EQ(run.exitCode, 2) << run.Said();
      // The message tells the shift in one form however it was typed: 26:00 is 24 hours and 2
      // hours, so it too reads as +1 day 02:00:00.
      EXPECT_TRUE(run.err.contains(" was already shifted by +1 day 02:00:00 in run "))
          << run.Said();
      // Two photos were laid: the message names one and counts the other.
      EXPECT_TRUE(run.err.contains(" (and 1 other files); give --again to shift again"))
          << run.Said();
      EXPECT_EQ(ReadFile(Photo("Canon_40D.jpg")), canon);
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.Said();
      EXPECT_NE(ReadFile(Photo("Canon_40D.jpg")), canon);
    }
  }
}

TEST_F(AnUndo, askedOfAShiftAppliedTwiceTakesTheAnswerOnATerminal) {
  // script runs the batch on a terminal of its own, without which the question would not be asked.
  if (QStandardPaths::findExecutable("script").isEmpty()) {
    GTEST_SKIP() << "util-linux's script is not installed";
  }
  const struct {
    const char* name;
    const char* answer;
    bool shifted;
  } rows[] = {{"yes", "y\n", true}, {"no", "n\n", false}, {"nothing", "\n", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Lay({"Canon_40D.jpg"});
    ASSERT_EQ(Run({"--shift", "1 02:00", Photos()}).exitCode, 0);
    const QByteArray once = ReadFile(Photo("Canon_40D.jpg"));
    QProcess terminal;
    // Starts from the whole environment, since script and its shell need such things as PATH. The
    // language variables are taken out because the question is checked in English.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_STATE_HOME", State());
    environment.remove("LANG");
    environment.remove("LC_ALL");
    environment.remove("LANGUAGE");
    terminal.setProcessEnvironment(environment);
    // script hands this to a shell, so the quotes keep the shift, which holds a space, as one
    // argument and do the same for the paths.
    const QString command = QString("'%1' --shift '1 02:00' '%2'").arg(PP_BATCH, Photos());
    // Quiet, with the command's exit code passed on, and the transcript thrown away; what the
    // batch says is read from script's standard output.
    terminal.start("script", {"-qec", command, "/dev/null"});
    ASSERT_TRUE(terminal.waitForStarted());
    // Sent without waiting for the question: the terminal holds the line until the batch reads it.
    terminal.write(row.answer);
    ASSERT_TRUE(terminal.waitForFinished(60000));
    const QString said = QString::fromUtf8(terminal.readAllStandardOutput());
    EXPECT_TRUE(said.contains("Canon_40D.jpg was already shifted by +1 day 02:00:00 in run "))
        << said.toStdString();
    EXPECT_TRUE(said.contains("; shift again? [y/N]")) << said.toStdString();
    // Only "y" shifts again. An empty line counts as no, as the capital N in the question
    // promises.
    EXPECT_EQ(ReadFile(Photo("Canon_40D.jpg")) != once, row.shifted) << said.toStdString();
  }
}

TEST_F(AnUndo, runsAreListedWithTheirCommandLineAndFiles) {
  Lay({"Canon_40D.jpg", "Nikon_D70.jpg"});
  const support::Outcome none = Run({"--runs"});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "no runs recorded\n");
  ASSERT_EQ(Run({"--shift", "1 02:00", Photos()}).exitCode, 0);
  // Names one photo, so its line must count 1 file where the run before counts 2.
  ASSERT_EQ(Run({"--make", "Other", Photo("Nikon_D70.jpg")}).exitCode, 0);
  // Nothing changed, nothing to undo: no journal.
  ASSERT_EQ(Run({"--make", "Other", Photo("Nikon_D70.jpg")}).exitCode, 0);
  ASSERT_EQ(Run({"-n", "--make", "Third", Photos()}).exitCode, 0);
  const QStringList runs = Runs();
  // Four runs, two journals: the repeated make and the run with -n leave none.
  ASSERT_EQ(runs.size(), 2);
  const support::Outcome listed = Run({"--runs"});
  EXPECT_EQ(listed.exitCode, 0);
  const QStringList lines = listed.out.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << listed.Said();
  // The oldest run comes first. Chopping 8 characters takes ".journal" off the file name and
  // leaves the id.
  EXPECT_TRUE(lines[0].startsWith(runs[0].chopped(8) + "  ")) << listed.Said();
  // The argument that holds a space is shown in quotes, so that the line reads as the command that
  // was typed.
  EXPECT_TRUE(lines[0].endsWith("  files: 2  photo-properties-batch --shift '1 02:00' " + Photos()))
      << listed.Said();
  EXPECT_TRUE(lines[1].endsWith("  files: 1  photo-properties-batch --make Other " +
                                Photo("Nikon_D70.jpg")))
      << listed.Said();
}

TEST_F(AnUndo, keepsTheLastHundredRunsOfNinetyDays) {
  Lay({"Canon_40D.jpg"});
  ASSERT_TRUE(QDir().mkpath(Journals()));
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // Writes a journal of nothing but its first line, under an id made from the given time; listing
  // and pruning need no file entries.
  const auto fake = [&](const QDateTime& time) {
    const QString id = time.toString("yyyyMMdd-HHmmss-zzz");
    support::WriteFile(Journals() + "/" + id + ".journal",
                       R"({"format":"photo-properties-batch run","version":1,"run":")" +
                           id.toLatin1() + R"(","arguments":[]})" + "\n");
    return id + ".journal";
  };
  const struct {
    const char* name;
    std::vector<qint64> minutesAgo;
    // The real run counts among the hundred, so of 120 fakes only 99 stay. Of the four older ones,
    // those of 60 minutes and 89 days stay and those of 91 and 400 days go.
    std::size_t kept;  // of the fakes, the newest
  } rows[] = {
      {"fewAndRecent", {1, 2, 3}, 3},
      {"aHundredAndTwenty", std::vector<qint64>(120, 0), 99},
      {"olderThanNinetyDays", {60, 89 * 24 * 60, 91 * 24 * 60, 400 * 24 * 60}, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QDir(Journals()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Journals()));
    QStringList fakes;
    for (std::size_t i = 0; i < row.minutesAgo.size(); ++i) {
      // Apart by a second each, the newest first.
      fakes.prepend(fake(now.addSecs(-60 * row.minutesAgo[i] - static_cast<qint64>(i) - 10)));
    }
    fakes.sort();
    // The row's name serves as the make because the photo is laid only once. A make it already
    // held would change nothing, and a run without a change leaves no journal.
    ASSERT_EQ(Run({"--make", row.name, Photos()}).exitCode, 0);
    // With 120 fakes and 99 kept this starts at index 21, so the 21 oldest are the ones expected
    // to go.
    QStringList expected = fakes.mid(fakes.size() - static_cast<qsizetype>(row.kept));
    const QStringList runs = Runs();
    ASSERT_EQ(runs.size(), static_cast<qsizetype>(row.kept) + 1);
    // The last entry is the run just made, left out because its id cannot be known beforehand.
    EXPECT_EQ(runs.mid(0, runs.size() - 1), expected);
  }
}

}  // namespace
