// SPDX-License-Identifier: GPL-2.0-or-later
// Each way a photo is saved, cut by a power failure at every point: the window's save (a whole
// write and a copy with the changed blocks), the batch with its journal, the batch's undo, and
// the write in place of a photo with a name elsewhere. The run's file-system calls are recorded,
// every state a journaling file system may leave is built in a fresh folder, the photo's folder
// is looked at as the programs do (which repairs a torn write in place), and the photo must then
// be the old one or the new one, whole, under each of its names, with its attributes; once the
// run has ended, the new one.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "../faults/fault_fixtures.h"
#include "crash_states.h"
#include "files.h"
#include "imaging/files/backup_repair.h"
#include "programs.h"
#include "reflink_folder.h"

namespace {

using crash::CrashState;
using crash::CrashStates;
using crash::Kind;
using crash::Operation;
using crash::Tree;

// Runs the program to its end with the recorder preloaded; the exit code, or -1.
int RunRecorded(const std::vector<std::string>& command, const std::string& root,
                const std::string& log, const std::vector<std::string>& environment) {
  const auto decoded = [](const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
  };
  QProcessEnvironment settings;
  const auto set = [&](const std::string& entry) {
    const std::size_t equals = entry.find('=');
    settings.insert(decoded(entry.substr(0, equals)), decoded(entry.substr(equals + 1)));
  };
  for (const std::string& entry :
       {std::string("LD_PRELOAD=" PP_SYSCALL_RECORDER), "PP_RECORD_ROOT=" + root,
        "PP_RECORD_LOG=" + log, std::string("QT_QPA_PLATFORM=offscreen")}) {
    set(entry);
  }
  for (const std::string& entry : environment) {
    set(entry);
  }
  QStringList arguments;
  for (std::size_t i = 1; i < command.size(); ++i) {
    arguments.push_back(decoded(command[i]));
  }
  return support::RunProgram(decoded(command[0]), arguments, settings).exitCode;
}

// A tree's names and contents in a few bytes, to count the states that differ.
QByteArray Fingerprint(const Tree& tree) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const auto& [name, index] : tree.names) {
    const crash::FileContent& file = tree.files[index];
    hash.addData(QByteArrayView(name.data(), static_cast<qsizetype>(name.size() + 1)));
    hash.addData(QByteArray::number(static_cast<qulonglong>(index)) + ' ' +
                 QByteArray::number(file.mode) + ' ');
    hash.addData(QByteArrayView(file.data.data(), static_cast<qsizetype>(file.data.size())));
    for (const auto& [key, value] : file.attributes) {
      hash.addData(QByteArrayView(key.data(), static_cast<qsizetype>(key.size() + 1)));
      hash.addData(QByteArrayView(value.data(), static_cast<qsizetype>(value.size())));
    }
  }
  for (const std::string& folder : tree.folders) {
    hash.addData(QByteArrayView(folder.data(), static_cast<qsizetype>(folder.size() + 1)));
  }
  return hash.result();
}

bool Hidden(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return name[slash == std::string::npos ? 0 : slash + 1] == '.';
}

void RemoveTree(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return;
  }
  if (S_ISDIR(info.st_mode)) {
    const Tree below = crash::ReadTree(path);
    for (const auto& [name, index] : below.names) {
      ::unlink((path + "/" + name).c_str());
    }
    std::vector<std::string> folders(below.folders.begin(), below.folders.end());
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
      if (!folder->empty()) {
        ::rmdir((path + "/" + *folder).c_str());
      }
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

struct Outcome {
  std::size_t operations = 0;
  std::size_t states = 0;
  std::size_t distinct = 0;
  std::vector<std::string> failures{};  // the first few
  std::size_t failed = 0;
};

struct Check {
  std::vector<std::string> photos{};  // relative to the root
  bool repair = true;                 // look at each photo's folder as the programs do first
  std::string journals{};             // the folder of the run's journal, when it keeps one
};

// One recorded run below a root, and what each of its crash states must hold.
class RecordedRun {
 public:
  // Below `base` where given (a file system of its own), else in a temporary folder.
  explicit RecordedRun(const QString& base = {})
      : where_(base.isEmpty() ? scratch_.path() : base),
        root_(QFile::encodeName(where_ + "/root").toStdString()) {
    EXPECT_EQ(::mkdir(root_.c_str(), 0755), 0);
  }
  const std::string& root() const { return root_; }
  std::string At(const std::string& relative) const { return root_ + "/" + relative; }
  std::string Outside(const std::string& name) const {
    return QFile::encodeName(where_ + "/" + QString::fromStdString(name)).toStdString();
  }

  // Records the command, then keeps a link to every file of the start that is still there, so
  // that a replayed state gives it its own inode again.
  void Record(const std::vector<std::string>& command,
              const std::vector<std::string>& environment = {}) {
    before_ = crash::ReadTree(root_);
    const std::string log = Outside("operations.log");
    ::unlink(log.c_str());
    ASSERT_EQ(RunRecorded(command, root_, log, environment), 0);
    after_ = crash::ReadTree(root_);
    auto operations = crash::ReadOperationLog(log);
    ASSERT_TRUE(operations) << "the log cannot be read";
    operations_ = std::move(*operations);
    const std::string keep = Outside("kept");
    ASSERT_EQ(::mkdir(keep.c_str(), 0700), 0);
    for (const auto& [name, index] : after_.names) {
      struct stat info {};
      ASSERT_EQ(::stat(At(name).c_str(), &info), 0);
      const auto original = before_.inodes.find(info.st_ino);
      if (original != before_.inodes.end() && !kept_.contains(original->second)) {
        kept_[original->second] = keep + "/" + std::to_string(original->second);
        ASSERT_EQ(::link(At(name).c_str(), kept_[original->second].c_str()), 0);
      }
    }
  }

  const Tree& before() const { return before_; }
  const Tree& after() const { return after_; }
  std::vector<Operation>& operations() { return operations_; }

  Outcome CheckStates(const Check& check) const {
    for (const std::string& photo : check.photos) {
      const crash::FileContent* old = before_.At(photo);
      const crash::FileContent* saved = after_.At(photo);
      EXPECT_TRUE(old && saved && old->data != saved->data) << photo << " was not changed";
      if (old == nullptr || saved == nullptr) {
        return {};
      }
    }
    Outcome outcome{.operations = operations_.size()};
    std::set<QByteArray> seen;
    const std::string replay = Outside("state");
    const CrashStates states(before_, operations_);
    outcome.states = states.ForEach([&](const CrashState& state) {
      // After the run's end the same tree must hold more: it counts apart.
      if (!seen.insert(Fingerprint(state.tree) + (state.complete ? "end" : "")).second) {
        return true;
      }
      ++outcome.distinct;
      RemoveTree(replay);
      std::string error;
      if (::mkdir(replay.c_str(), 0755) != 0 ||
          !crash::WriteTree(state.tree, replay, kept_, error)) {
        ADD_FAILURE() << "cannot build a state: " << error;
        return false;
      }
      const std::string found = CheckState(check, replay, state);
      if (!found.empty()) {
        if (++outcome.failed <= 5) {
          outcome.failures.push_back("cut after " + std::to_string(state.crashPoint) + " of " +
                                     std::to_string(operations_.size()) + " operations (" +
                                     state.how + "): " + found);
        }
      }
      return true;
    });
    RemoveTree(replay);
    return outcome;
  }

 private:
  std::string CheckState(const Check& check, const std::string& replay,
                         const CrashState& state) const {
    if (check.repair) {
      std::set<std::string> folders;
      for (const std::string& photo : check.photos) {
        const std::size_t slash = photo.find_last_of('/');
        folders.insert(slash == std::string::npos ? "" : photo.substr(0, slash));
      }
      for (const std::string& folder : folders) {
        const std::string path = folder.empty() ? replay : replay + "/" + folder;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
          return folder + " is gone";
        }
        imaging::RepairInterruptedWrites(fd, path);
        ::close(fd);
      }
    }
    const Tree now = crash::ReadTree(replay);
    for (const std::string& photo : check.photos) {
      const crash::FileContent* file = now.At(photo);
      const crash::FileContent& old = *before_.At(photo);
      const crash::FileContent& saved = *after_.At(photo);
      if (file == nullptr) {
        return photo + " is gone";
      }
      const bool isNew = file->data == saved.data;
      if (!isNew && file->data != old.data) {
        return photo + " is neither the old photo nor the new one (" +
               std::to_string(file->data.size()) + " bytes)";
      }
      if (state.complete && !isNew) {
        return photo + " is the old photo, though the run had ended";
      }
      const crash::FileContent& expected = isNew ? saved : old;
      if (file->mode != expected.mode || file->attributes != expected.attributes ||
          (::geteuid() == 0 && (file->uid != expected.uid || file->gid != expected.gid))) {
        return photo + " lost its mode, owner or attributes";
      }
      std::set<std::string> names = now.NamesOfFileAt(photo);
      std::set<std::string> wanted = (isNew ? after_ : before_).NamesOfFileAt(photo);
      std::erase_if(names, Hidden);
      std::erase_if(wanted, Hidden);
      if (names != wanted) {
        return photo + " does not have each of its names";
      }
      if (isNew && !check.journals.empty()) {
        const std::string base = photo.substr(photo.find_last_of('/') + 1);
        bool journaled = false;
        // The journal spells paths in hexadecimal, since a name need not be UTF-8.
        const std::string spelt = QByteArray::fromStdString(base).toHex().toStdString();
        for (const auto& [name, index] : now.names) {
          journaled = journaled || (name.starts_with(check.journals + "/") &&
                                    now.files[index].data.find(spelt) != std::string::npos);
        }
        if (!journaled) {
          return photo + " is new, but no journal names it: its run cannot be undone";
        }
      }
    }
    return {};
  }

  QTemporaryDir scratch_;
  QString where_;
  std::string root_;
  Tree before_;
  Tree after_;
  std::vector<Operation> operations_;
  std::map<std::size_t, std::string> kept_;
};

void Report(const char* path, const Outcome& outcome) {
  std::printf("%s: %zu operations, %zu crash states built, %zu distinct, %zu failed\n", path,
              outcome.operations, outcome.states, outcome.distinct, outcome.failed);
}

// The failures, then the run's operations, which they number.
std::string Failures(const Outcome& outcome, const std::vector<Operation>& operations) {
  std::string all;
  for (const std::string& failure : outcome.failures) {
    all.append("\n  ").append(failure);
  }
  all += "\nthe operations:";
  // Appended piece by piece: GCC 12 at -O3 takes " " + a string for an overlapping copy.
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const Operation& o = operations[i];
    all.append("\n  #").append(std::to_string(i)).append(" ").append(crash::KindName(o.kind));
    all.append(" inode ").append(std::to_string(o.inode)).append(" ");
    all.append(o.folder).append("/").append(o.name);
    if (!o.name2.empty()) {
      all.append(" -> ").append(o.folder2).append("/").append(o.name2);
    }
    if (o.kind == Kind::Write) {
      all.append(" ").append(std::to_string(o.data.size())).append(" bytes at ");
      all.append(std::to_string(o.offset));
    }
  }
  return all;
}

// Longer than the old make: the photo's head grows, and every byte after it moves, so that a
// write cut short leaves neither photo.
constexpr const char* kNewMake = "A camera maker of a much longer name";

// A photo with a mode and an attribute of its own, which every state must keep.
void PutPhoto(const std::string& path, int width, int height) {
  support::WriteFile(path, support::PhotoLikeJpeg(width, height, "OldMake"));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const char tag[] = "kept";
  ASSERT_EQ(::setxattr(path.c_str(), "user.comment", tag, sizeof tag - 1, 0), 0)
      << "the temporary folder takes no user attributes";
}

struct SaveCase {
  const char* id;
  const char* name;
  int width;
  int height;
  const char* make;
  bool onReflinks;  // on a loop-mounted XFS, where the copy is a reflink clone
};

class AWindowSaveCut : public testing::TestWithParam<SaveCase> {};

TEST_P(AWindowSaveCut, leavesTheOldPhotoOrTheNewOne) {
  QTemporaryDir scratch;
  std::optional<support::ReflinkFolder> xfs;
  if (GetParam().onReflinks && !xfs.emplace(scratch.path()).mounted()) {
    GTEST_SKIP() << xfs->why();
  }
  RecordedRun run(xfs ? xfs->path() : QString());
  ASSERT_EQ(::mkdir(run.At("card").c_str(), 0755), 0);
  PutPhoto(run.At("card/photo.jpg"), GetParam().width, GetParam().height);
  run.Record(
      {PP_RESAVE, run.At("card/photo.jpg"), run.At("card/photo.jpg"), "--make", GetParam().make});
  if (xfs) {
    EXPECT_TRUE(
        std::any_of(run.operations().begin(), run.operations().end(),
                    [](const Operation& o) { return o.kind == Kind::Write && o.flags == 1; }))
        << "no reflink clone was made";
  }
  const Outcome outcome = run.CheckStates({.photos = {"card/photo.jpg"}});
  Report(GetParam().name, outcome);
  EXPECT_EQ(outcome.failed, 0u) << Failures(outcome, run.operations());
  EXPECT_GT(outcome.distinct, 2u);
}

// A make of the old one's length keeps every byte of a large photo in place: it is copied, and
// only the changed blocks are written.
INSTANTIATE_TEST_SUITE_P(
    , AWindowSaveCut,
    testing::Values(SaveCase{"whole", "window save, whole write", 320, 240, kNewMake, false},
                    SaveCase{"copyAndChangedBlocks", "window save, copy and changed blocks", 2400,
                             1800, "NewMake", false},
                    SaveCase{"cloneAndChangedBlocks",
                             "window save on XFS, clone and changed blocks", 2400, 1800, "NewMake",
                             true}),
    [](const auto& info) { return std::string(info.param.id); });

// A card of two photos, and the batch's surroundings: its journal below the root.
std::vector<std::string> LayCard(const RecordedRun& run) {
  EXPECT_EQ(::mkdir(run.At("card").c_str(), 0755), 0);
  EXPECT_EQ(::mkdir(run.At("state").c_str(), 0700), 0);
  PutPhoto(run.At("card/a.jpg"), 320, 240);
  PutPhoto(run.At("card/b.jpg"), 240, 320);
  return {"XDG_STATE_HOME=" + run.At("state"), "HOME=" + run.Outside("home")};
}

// The batch keeps a journal, which must name each photo that is new.
TEST(ABatchRunCut, leavesEachPhotoOldOrNewAndEachNewOneJournaled) {
  RecordedRun run;
  run.Record({PP_BATCH, "--make", kNewMake, run.At("card")}, LayCard(run));
  const Outcome outcome = run.CheckStates(
      {.photos = {"card/a.jpg", "card/b.jpg"}, .journals = "state/photo-properties"});
  Report("batch with its journal", outcome);
  EXPECT_EQ(outcome.failed, 0u) << Failures(outcome, run.operations());
}

TEST(ABatchUndoCut, leavesEachPhotoEditedOrPutBack) {
  RecordedRun run;
  const std::vector<std::string> environment = LayCard(run);
  ASSERT_EQ(RunRecorded({PP_BATCH, "--make", kNewMake, run.At("card")}, run.root(),
                        run.Outside("edit.log"), environment),
            0);
  run.Record({PP_BATCH, "--undo"}, environment);
  const Outcome outcome = run.CheckStates({.photos = {"card/a.jpg", "card/b.jpg"}});
  Report("batch undo", outcome);
  EXPECT_EQ(outcome.failed, 0u) << Failures(outcome, run.operations());
}

// Two names of one photo: in the same folder both move to the new file; with the other name in a
// folder the save does not look at, the photo is written in place beside a backup.
struct LinkCase {
  const char* name;
  const char* other;
};

class APhotoOfTwoNamesSaveCut : public testing::TestWithParam<LinkCase> {};

TEST_P(APhotoOfTwoNamesSaveCut, leavesBothNamesOnTheOldPhotoOrTheNewOne) {
  RecordedRun run;
  for (const char* folder : {"card", "elsewhere"}) {
    ASSERT_EQ(::mkdir(run.At(folder).c_str(), 0755), 0);
  }
  PutPhoto(run.At("card/photo.jpg"), 320, 240);
  ASSERT_EQ(::link(run.At("card/photo.jpg").c_str(), run.At(GetParam().other).c_str()), 0);
  run.Record({PP_RESAVE, run.At("card/photo.jpg"), run.At("card/photo.jpg"), "--make", kNewMake});
  const Outcome outcome = run.CheckStates({.photos = {"card/photo.jpg", GetParam().other}});
  Report(GetParam().name, outcome);
  EXPECT_EQ(outcome.failed, 0u) << Failures(outcome, run.operations());
  // The check itself: without the repair a cut leaves a move of names half done, or a write in
  // place torn.
  const Outcome unrepaired =
      run.CheckStates({.photos = {"card/photo.jpg", GetParam().other}, .repair = false});
  Report((std::string(GetParam().name) + ", without the repair").c_str(), unrepaired);
  EXPECT_GT(unrepaired.failed, 0u) << Failures(unrepaired, run.operations());
}

INSTANTIATE_TEST_SUITE_P(
    , APhotoOfTwoNamesSaveCut,
    testing::Values(LinkCase{"two names in one folder", "card/copy.jpg"},
                    LinkCase{"in place, the other name elsewhere", "elsewhere/photo.jpg"}),
    [](const auto& info) { return info.index == 0 ? "sameFolder" : "inPlace"; });

// The check itself: a save that no longer flushes its folder after the rename may lose the new
// photo after it reported success.
TEST(TheCrashStateCheck, failsASaveWithoutItsLastFolderFlush) {
  RecordedRun run;
  ASSERT_EQ(::mkdir(run.At("card").c_str(), 0755), 0);
  PutPhoto(run.At("card/photo.jpg"), 320, 240);
  run.Record({PP_RESAVE, run.At("card/photo.jpg"), run.At("card/photo.jpg"), "--make", kNewMake});
  std::vector<Operation>& operations = run.operations();
  const auto rename = std::find_if(operations.rbegin(), operations.rend(), [](const Operation& o) {
    return o.kind == Kind::Rename && o.name2 == "photo.jpg";
  });
  ASSERT_NE(rename, operations.rend());
  const auto flush = std::find_if(
      operations.begin() + (operations.rend() - rename), operations.end(), [](const Operation& o) {
        return o.kind == Kind::Flush && o.flags == 1 && o.folder == "card";
      });
  ASSERT_NE(flush, operations.end()) << "the save does not flush the folder after its rename";
  operations.erase(flush);
  const Outcome outcome = run.CheckStates({.photos = {"card/photo.jpg"}});
  Report("window save without its last folder flush", outcome);
  EXPECT_GT(outcome.failed, 0u) << Failures(outcome, operations);
}

}  // namespace
