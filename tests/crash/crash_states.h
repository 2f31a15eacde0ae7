// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a folder may hold after a power cut at any point of a recorded run, on a journaling file
// system: a file's data and attributes last once an fsync of it returned (fdatasync: its data),
// a name once an fsync of its folder returned. Anything after that may be lost; writes of a file
// also partly applied (either half of one) or in another order (a later one kept, an earlier one
// lost); names of one folder are kept in the order they were made (the journal's), so a crash
// keeps a prefix of them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "operation_log.h"

namespace crash {

struct FileContent {
  std::string data{};
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::map<std::string, std::string> attributes{};
  bool operator==(const FileContent&) const = default;
};

// A folder tree: names (relative paths) of files, files by index, and the folders.
struct Tree {
  std::map<std::string, std::size_t> names;
  std::vector<FileContent> files;
  std::set<std::string> folders;                // relative paths; the root itself is ""
  std::map<std::uint64_t, std::size_t> inodes;  // st_ino -> file, as read from the disk
  std::map<std::string, std::uint64_t> folderInodes;

  const FileContent* At(const std::string& name) const;
  // The names that share the named file's index, itself among them.
  std::set<std::string> NamesOfFileAt(const std::string& name) const;
};

// The tree below `root` as it is on disk now.
Tree ReadTree(const std::string& root);
// Makes `tree` below the empty folder `root`: the same names, contents, hard links, modes,
// attributes, and owners where the process may give them. A file whose index `kept` names is
// that path's own file (a hard link to it, its content and attributes rewritten), as a cut keeps
// a file's inode, which a backup's footer records. False with `error` on a failure.
bool WriteTree(const Tree& tree, const std::string& root,
               const std::map<std::size_t, std::string>& kept, std::string& error);

struct CrashState {
  std::size_t crashPoint = 0;  // the operations before this index were made
  bool complete = false;       // every operation was made: the run reported its end
  Tree tree{};
  std::string how{};  // which operations were lost or torn, for a failing test
};

class CrashStates {
 public:
  // `before` is the tree the run started from, `operations` what it did.
  CrashStates(Tree before, std::vector<Operation> operations);

  // Calls `visit` for each state of each crash point (at most `perPoint` of one point, chosen
  // evenly when there are more); stops when it returns false. The number of states visited.
  std::size_t ForEach(const std::function<bool(const CrashState&)>& visit,
                      std::size_t perPoint = 400) const;

  const std::vector<Operation>& operations() const { return operations_; }

 private:
  struct Resolved {
    std::size_t file = SIZE_MAX;  // for data, attribute and file flushes
    std::string folder;           // for name ops and folder flushes
  };
  enum class Fate { Lost, Made, FirstHalf, SecondHalf };
  Tree Apply(std::size_t crashPoint, const std::vector<Fate>& fates) const;

  Tree before_;
  std::vector<Operation> operations_;
  std::vector<Resolved> resolved_;
  std::size_t fileCount_ = 0;
};

}  // namespace crash
