// SPDX-License-Identifier: GPL-2.0-or-later
#include "crash_states.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace crash {
namespace {

// An empty folder stands for the root, so its entries carry no leading slash: "" and "a.jpg" give
// "a.jpg", "card" and "a.jpg" give "card/a.jpg". ReadFolder and Apply both spell names this way,
// so their keys match.
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Appends to what data already holds. True means the end of the file was reached; after a read
// error the bytes got so far stay in data.
bool ReadWhole(int fd, std::string& data) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return got == 0;
    }
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

bool WriteWhole(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    // A write of zero bytes counts as a failure, since trying again could loop without end.
    if (wrote <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Empty both when the file has no attributes and when they cannot be listed; an attribute whose
// value cannot be read is left out.
std::map<std::string, std::string> AttributesOf(const std::string& path) {
  std::map<std::string, std::string> attributes;
  const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
  if (size <= 0) {
    return attributes;
  }
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t listed = ::llistxattr(path.c_str(), names.data(), names.size());
  // The list is names that each end in a zero byte: for "user.a" and "user.b", at goes 0, 7, 14.
  for (std::size_t at = 0; listed > 0 && at < static_cast<std::size_t>(listed);) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    const ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    // A failed length of -1 becomes an empty buffer here, and the test below then drops the
    // attribute. A length of 0 passes it, so an attribute with an empty value is kept.
    std::string value(static_cast<std::size_t>(std::max<ssize_t>(length, 0)), '\0');
    if (length >= 0 && ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size()) >= 0) {
      attributes[name] = value;
    }
  }
  return attributes;
}

// Adds what lies below one folder to the tree, calling itself for each subfolder. A folder that
// cannot be opened reads as empty. The listing is closed before going deeper, so nesting does not
// pile up open folders.
void ReadFolder(const std::string& root, const std::string& relative, Tree& tree) {
  const std::string path = relative.empty() ? root : root + "/" + relative;
  DIR* listing = ::opendir(path.c_str());
  if (listing == nullptr) {
    return;
  }
  std::vector<std::string> entries;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      entries.emplace_back(entry->d_name);
    }
  }
  ::closedir(listing);
  for (const std::string& entry : entries) {
    const std::string name = Join(relative, entry);
    const std::string full = root + "/" + name;
    struct stat info {};
    if (::lstat(full.c_str(), &info) != 0) {
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      tree.folders.insert(name);
      tree.folderInodes[name] = info.st_ino;
      ReadFolder(root, name, tree);
      continue;
    }
    // Symbolic links and other special files are left out of the tree: lstat does not follow a
    // link, so it is not a regular file here.
    if (!S_ISREG(info.st_mode)) {
      continue;
    }
    // A second name of an inode already read points to the same index. That is how hard links are
    // kept: two names and one FileContent.
    const auto known = tree.inodes.find(info.st_ino);
    if (known != tree.inodes.end()) {
      tree.names[name] = known->second;
      continue;
    }
    // The mask keeps the permission, set-id and sticky bits and drops the file type, so that
    // fchmod can take the mode as it is.
    FileContent file{.mode = info.st_mode & 07777, .uid = info.st_uid, .gid = info.st_gid};
    const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ReadWhole(fd, file.data);
      ::close(fd);
    }
    file.attributes = AttributesOf(full);
    // The size before the push is the index the file is about to get, so both entries must be set
    // before push_back.
    tree.inodes[info.st_ino] = tree.files.size();
    tree.names[name] = tree.files.size();
    tree.files.push_back(std::move(file));
  }
}

bool Fail(std::string& error, const std::string& what, const std::string& path) {
  error = what + " " + path + ": " + std::strerror(errno);
  return false;
}

// Gives the open file exactly the content's bytes, mode, owner and attributes.
bool Fill(int fd, const FileContent& file, const std::string& path, std::string& error) {
  // The file may be a kept inode that still holds the bytes of an earlier state, so it is emptied
  // first. The descriptor must be freshly opened, as ftruncate does not move its offset.
  if (::ftruncate(fd, 0) != 0 || !WriteWhole(fd, file.data)) {
    return Fail(error, "cannot write", path);
  }
  char names[1 << 12];
  const ssize_t listed = ::flistxattr(fd, names, sizeof names);
  for (std::size_t at = 0; listed > 0 && at < static_cast<std::size_t>(listed);) {
    const std::string name(names + at);
    at += name.size() + 1;
    // An attribute that an earlier state left on a kept inode would otherwise show up in this one.
    if (!file.attributes.contains(name)) {
      ::fremovexattr(fd, name.c_str());
    }
  }
  for (const auto& [name, value] : file.attributes) {
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
      return Fail(error, "cannot set " + name + " of", path);
    }
  }
  // Only root may give a file to another owner; for others the file stays with the user who runs
  // the program.
  if (::geteuid() == 0 && ::fchown(fd, file.uid, file.gid) != 0) {
    return Fail(error, "cannot give an owner to", path);
  }
  // The mode comes last: a change of owner can clear the set-id bits, and a mode without write
  // permission could make the attribute calls above fail.
  if (::fchmod(fd, file.mode) != 0) {
    return Fail(error, "cannot set the mode of", path);
  }
  return true;
}

}  // namespace

// Null when no file has this name, which includes the name of a folder. The pointer goes into
// files, so it lasts only until that vector is resized or destroyed.
const FileContent* Tree::At(const std::string& name) const {
  const auto found = names.find(name);
  return found == names.end() ? nullptr : &files[found->second];
}

// The result includes the name asked for, and is empty when no file has it.
std::set<std::string> Tree::NamesOfFileAt(const std::string& name) const {
  std::set<std::string> same;
  const auto found = names.find(name);
  for (const auto& [other, index] : names) {
    if (found != names.end() && index == found->second) {
      same.insert(other);
    }
  }
  return same;
}

// The root itself is the folder "", entered even if it cannot be read; WriteTree skips that entry
// because its root must already exist.
Tree ReadTree(const std::string& root) {
  Tree tree;
  tree.folders.insert("");
  struct stat info {};
  if (::stat(root.c_str(), &info) == 0) {
    tree.folderInodes[""] = info.st_ino;
  }
  ReadFolder(root, "", tree);
  return tree;
}

// Builds the tree below an existing, empty root. The map kept leads from a file's index to a path
// that holds its original inode, which must be on the root's file system since it is hard-linked.
// On failure, what was built so far stays there for the caller to remove.
bool WriteTree(const Tree& tree, const std::string& root,
               const std::map<std::size_t, std::string>& kept, std::string& error) {
  for (const std::string& folder : tree.folders) {  // in order: a parent before its children
    if (!folder.empty() && ::mkdir((root + "/" + folder).c_str(), 0700) != 0) {
      return Fail(error, "cannot make", folder);
    }
  }
  std::map<std::size_t, std::string> written;  // file -> its first name here
  for (const auto& [name, index] : tree.names) {
    const std::string path = root + "/" + name;
    // A further name of a file already written becomes a hard link, so the names share one inode
    // as they did in the tree.
    if (const auto first = written.find(index); first != written.end()) {
      if (::link(first->second.c_str(), path.c_str()) != 0) {
        return Fail(error, "cannot link", path);
      }
      continue;
    }
    // A kept file is linked in and opened without O_CREAT, so Fill overwrites the original inode
    // itself. States built from the same kept files therefore share them, and must be built and
    // looked at one at a time.
    const auto own = kept.find(index);
    if (own != kept.end() && ::link(own->second.c_str(), path.c_str()) != 0) {
      return Fail(error, "cannot link", path);
    }
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CLOEXEC | (own != kept.end() ? 0 : O_CREAT | O_EXCL), 0600);
    if (fd < 0) {
      return Fail(error, "cannot make", path);
    }
    const bool filled = Fill(fd, tree.files[index], path, error);
    ::close(fd);
    if (!filled) {
      return false;
    }
    written[index] = path;
  }
  return true;
}

// Follows the inode numbers through the log once, so that ForEach and Apply can work with stable
// file indices. Files of the start keep their index and each Create takes the next one: with two
// files at the start, the first created file is 2.
CrashStates::CrashStates(Tree before, std::vector<Operation> operations)
    : before_(std::move(before)), operations_(std::move(operations)) {
  fileCount_ = before_.files.size();
  std::map<std::uint64_t, std::size_t> current = before_.inodes;
  resolved_.resize(operations_.size());
  for (std::size_t i = 0; i < operations_.size(); ++i) {
    const Operation& operation = operations_[i];
    Resolved& resolved = resolved_[i];
    switch (operation.kind) {
      case Kind::Create:
        resolved.file = fileCount_++;
        current[operation.inode] = resolved.file;  // an inode number may come back
        resolved.folder = operation.folder;
        break;
      case Kind::MakeFolder:
      case Kind::Unlink:
        resolved.folder = operation.folder;
        break;
      case Kind::Rename:
      case Kind::Link:
        // A rename or link is filed under the folder it puts the name in, so it is a flush of that
        // folder, not of the source's, that makes it last.
        resolved.folder = operation.folder2;
        break;
      case Kind::Flush:
        // Flag 1 marks the flush of a folder, which makes names last; without it the flush is of a
        // file and is looked up by inode below.
        if (operation.flags == 1) {
          resolved.folder = operation.folder;
          break;
        }
        [[fallthrough]];
      default:
        if (const auto found = current.find(operation.inode); found != current.end()) {
          resolved.file = found->second;
        }
        break;
    }
  }
}

namespace {

// Operations of one group and one file or folder share their fate choices in ForEach; groups are
// lost independently of each other. None is for the flushes, which change nothing themselves.
enum class Group { Data, Attribute, Name, None };

Group GroupOf(Kind kind) {
  switch (kind) {
    case Kind::Write:
    case Kind::Truncate:
      return Group::Data;
    case Kind::Mode:
    case Kind::Owner:
    case Kind::SetAttribute:
    case Kind::DropAttribute:
      return Group::Attribute;
    case Kind::Create:
    case Kind::MakeFolder:
    case Kind::Rename:
    case Kind::Link:
    case Kind::Unlink:
      return Group::Name;
    default:
      return Group::None;
  }
}

}  // namespace

// Cuts the run at each point, from 0 (nothing done) to the number of operations (all done), and
// visits the states each cut may leave. Returns how many were visited; a visitor that returns
// false ends the whole walk. The same tree can come up more than once, so a visitor that wants
// distinct states must compare them.
std::size_t CrashStates::ForEach(const std::function<bool(const CrashState&)>& visit,
                                 std::size_t perPoint) const {
  std::size_t visited = 0;
  for (std::size_t point = 0; point <= operations_.size(); ++point) {
    // What last before the cut: each file's data and attributes, each folder's names.
    std::map<std::size_t, std::size_t> dataFlushed;
    std::map<std::size_t, std::size_t> attributesFlushed;
    std::map<std::string, std::size_t> namesFlushed;
    std::size_t allFlushed = 0;
    for (std::size_t i = 0; i < point; ++i) {
      const Operation& operation = operations_[i];
      const Resolved& resolved = resolved_[i];
      if (operation.kind == Kind::FlushAll) {
        // Each bound is one past the flush: a flush at 4 stores 5, so operations 0 to 4 can last.
        // A later flush overwrites it with a higher bound.
        allFlushed = i + 1;
      } else if (operation.kind == Kind::Flush && operation.flags == 1) {
        namesFlushed[resolved.folder] = i + 1;
      } else if (operation.kind == Kind::Flush) {
        // Flushing a file covers its data and attributes but not its name, which needs a flush of
        // the folder.
        dataFlushed[resolved.file] = attributesFlushed[resolved.file] = i + 1;
      } else if (operation.kind == Kind::FlushData) {
        dataFlushed[resolved.file] = i + 1;
      }
    }
    const auto lasting = [&](const auto& flushed, const auto& key, std::size_t i) {
      const auto found = flushed.find(key);
      return i < allFlushed || (found != flushed.end() && i < found->second);
    };
    // The operations that may be lost, in groups: each file's writes, each file's attribute
    // changes, each folder's names.
    std::map<std::pair<int, std::string>, std::vector<std::size_t>> open;
    // Operations that already last keep this fate. The others are set anew by each pick below, so
    // nothing carries over from one state to the next.
    std::vector<Fate> fates(point, Fate::Made);
    for (std::size_t i = 0; i < point; ++i) {
      const Resolved& resolved = resolved_[i];
      switch (GroupOf(operations_[i].kind)) {
        case Group::Data:
          if (resolved.file != SIZE_MAX && !lasting(dataFlushed, resolved.file, i)) {
            open[{0, std::to_string(resolved.file)}].push_back(i);
          }
          break;
        case Group::Attribute:
          if (resolved.file != SIZE_MAX && !lasting(attributesFlushed, resolved.file, i)) {
            open[{1, std::to_string(resolved.file)}].push_back(i);
          }
          break;
        case Group::Name:
          if (!lasting(namesFlushed, resolved.folder, i)) {
            open[{2, resolved.folder}].push_back(i);
          }
          break;
        case Group::None:
          break;
      }
    }
    // Each group's choices. Writes: each lost, made or half made when there are few of them;
    // else every prefix, a prefix with its next one torn, and all but one. Attributes and
    // names: a prefix.
    std::vector<std::vector<std::vector<std::pair<std::size_t, Fate>>>> choices;
    for (const auto& [key, members] : open) {
      std::vector<std::vector<std::pair<std::size_t, Fate>>> options;
      const auto prefix = [&](std::size_t made) {
        std::vector<std::pair<std::size_t, Fate>> option;
        for (std::size_t j = 0; j < members.size(); ++j) {
          option.emplace_back(members[j], j < made ? Fate::Made : Fate::Lost);
        }
        return option;
      };
      // Counts from all members made down to none: two members give 2, 1, 0. Option 0 is thus the
      // one with nothing lost.
      for (std::size_t made = members.size() + 1; made-- > 0;) {
        options.push_back(prefix(made));
      }
      if (key.first == 0) {
        // A write of one byte cannot tear: its halves would be nothing and the whole, the same as
        // lost and made.
        const auto tearable = [&](std::size_t j) {
          return operations_[members[j]].kind == Kind::Write &&
                 operations_[members[j]].data.size() > 1;
        };
        // The full enumeration contains the prefixes, so they are dropped first. Three writes that
        // can tear give 4 * 4 * 4 = 64 options.
        if (members.size() <= 3) {
          options.clear();
          std::size_t total = 1;
          for (std::size_t j = 0; j < members.size(); ++j) {
            total *= tearable(j) ? 4 : 2;
          }
          for (std::size_t n = 0; n < total; ++n) {
            std::vector<std::pair<std::size_t, Fate>> option;
            // The number n is read as one digit per member, in base 4 or 2. With two tearable
            // writes, n = 6 gives 6 % 4 = 2, the first half, then 6 / 4 = 1, lost; n = 0 has all
            // made.
            std::size_t rest = n;
            for (std::size_t j = 0; j < members.size(); ++j) {
              const std::size_t ways = tearable(j) ? 4 : 2;
              const Fate fate[] = {Fate::Made, Fate::Lost, Fate::FirstHalf, Fate::SecondHalf};
              option.emplace_back(members[j], fate[rest % ways]);
              rest /= ways;
            }
            options.push_back(std::move(option));
          }
        } else {
          // The options grow linearly here instead of exponentially: five tearable writes give 6
          // prefixes, 10 torn and 5 with one missing, 21 in all.
          for (std::size_t j = 0; j < members.size(); ++j) {
            for (const Fate half : {Fate::FirstHalf, Fate::SecondHalf}) {
              if (tearable(j)) {
                // The prefix of j leaves member j itself lost, and the next line turns that into a
                // half.
                std::vector<std::pair<std::size_t, Fate>> torn = prefix(j);
                torn[j].second = half;
                options.push_back(std::move(torn));
              }
            }
            // Writes may reach the disk out of order, so a later one can be there while an earlier
            // one is missing.
            std::vector<std::pair<std::size_t, Fate>> skipped = prefix(members.size());
            skipped[j].second = Fate::Lost;
            options.push_back(std::move(skipped));
          }
        }
      }
      choices.push_back(std::move(options));
    }
    // Every combination of the groups' choices, or `perPoint` of them: the first (all made),
    // the last (all lost) and a seeded draw of the others.
    double combinations = 1;
    for (const auto& options : choices) {
      combinations *= static_cast<double>(options.size());
    }
    std::vector<std::vector<std::size_t>> picks;
    // Numbers the combinations with one digit per group: for groups of 4 and 3 options, n = 7
    // picks 7 % 4 = 3 and then 7 / 4 = 1.
    const auto pickOf = [&](std::uint64_t n) {
      std::vector<std::size_t> pick;
      for (const auto& options : choices) {
        pick.push_back(n % options.size());
        n /= options.size();
      }
      return pick;
    };
    if (combinations <= static_cast<double>(perPoint)) {
      for (std::uint64_t n = 0; n < static_cast<std::uint64_t>(combinations); ++n) {
        picks.push_back(pickOf(n));
      }
    } else {
      // The seed depends on the cut alone, so a failing state comes up again when the same log is
      // replayed.
      std::mt19937_64 random(point * 7919 + 1);
      std::vector<std::size_t> first;
      std::vector<std::size_t> last;
      for (const auto& options : choices) {
        first.push_back(0);
        last.push_back(options.size() - 1);
      }
      picks.push_back(first);
      picks.push_back(last);
      while (picks.size() < perPoint) {
        std::vector<std::size_t> pick;
        for (const auto& options : choices) {
          pick.push_back(std::uniform_int_distribution<std::size_t>(0, options.size() - 1)(random));
        }
        picks.push_back(std::move(pick));
      }
    }
    for (const std::vector<std::size_t>& pick : picks) {
      std::string how;
      for (std::size_t g = 0; g < choices.size(); ++g) {
        for (const auto& [i, fate] : choices[g][pick[g]]) {
          fates[i] = fate;
          if (fate != Fate::Made) {
            how += std::string(how.empty() ? "" : ", ") +
                   (fate == Fate::Lost        ? "lost "
                    : fate == Fate::FirstHalf ? "first half of "
                                              : "second half of ") +
                   "#" + std::to_string(i) + " " + KindName(operations_[i].kind);
          }
        }
      }
      // A complete state may still have lost operations: the end of the run makes nothing last
      // that was not flushed.
      CrashState state{.crashPoint = point,
                       .complete = point == operations_.size(),
                       .tree = Apply(point, fates),
                       .how = how.empty() ? "nothing lost" : how};
      ++visited;
      if (!visit(state)) {
        return visited;
      }
    }
  }
  return visited;
}

// Replays the operations before the cut onto a copy of the start, according to their fates.
Tree CrashStates::Apply(std::size_t crashPoint, const std::vector<Fate>& fates) const {
  Tree tree = before_;
  // The inode numbers describe the folder that was recorded, not a state built from it; files are
  // told apart by index from here on.
  tree.inodes.clear();
  tree.folderInodes.clear();
  // Makes room for files created after the cut too. They have no name yet, so WriteTree does not
  // write them.
  tree.files.resize(fileCount_);
  for (std::size_t i = 0; i < crashPoint; ++i) {
    const Operation& operation = operations_[i];
    const Resolved& resolved = resolved_[i];
    if (operation.kind == Kind::Create) {
      // The file is there, empty, whether or not its name lasted.
      tree.files[resolved.file] =
          FileContent{.mode = operation.mode, .uid = operation.uid, .gid = operation.gid};
    }
    if (fates[i] == Fate::Lost) {
      continue;
    }
    FileContent* file = resolved.file != SIZE_MAX ? &tree.files[resolved.file] : nullptr;
    const std::string from = Join(operation.folder, operation.name);
    const std::string to = Join(operation.folder2, operation.name2);
    switch (operation.kind) {
      case Kind::Create:
        tree.names[from] = resolved.file;
        break;
      case Kind::MakeFolder:
        tree.folders.insert(from);
        break;
      case Kind::Write: {
        if (file == nullptr) {
          break;
        }
        std::size_t begin = 0;
        std::size_t end = operation.data.size();
        // For 5 bytes the halves are bytes 0 to 1 and 2 to 4, so together they cover an odd length
        // without gap or overlap.
        if (fates[i] == Fate::FirstHalf) {
          end /= 2;
        } else if (fates[i] == Fate::SecondHalf) {
          begin = end / 2;
        }
        const std::size_t at = operation.offset + begin;
        // A write past the end leaves zeros in between, as in a sparse file: the second half of 5
        // bytes at offset 0 of an empty file gives two zeros and three bytes.
        if (file->data.size() < at + (end - begin)) {
          file->data.resize(at + (end - begin), '\0');
        }
        std::copy(operation.data.begin() + static_cast<std::ptrdiff_t>(begin),
                  operation.data.begin() + static_cast<std::ptrdiff_t>(end),
                  file->data.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      }
      case Kind::Truncate:
        if (file != nullptr) {
          file->data.resize(operation.size, '\0');
        }
        break;
      case Kind::Rename: {
        const auto source = tree.names.find(from);
        // The source can be missing when the file was created in another folder whose names were
        // lost; the rename then has nothing to move.
        if (source == tree.names.end()) {
          break;
        }
        const std::size_t moved = source->second;
        // An exchange gives the source name the target's file, while a plain rename removes the
        // source name. The index was copied above because the erase ends the iterator's life.
        if ((operation.flags & RENAME_EXCHANGE) != 0 && tree.names.contains(to)) {
          source->second = tree.names[to];
        } else {
          tree.names.erase(source);
        }
        // A file that had this name loses it but stays in files, so its other names still lead to
        // it.
        tree.names[to] = moved;
        break;
      }
      case Kind::Link:
        if (const auto source = tree.names.find(from); source != tree.names.end()) {
          tree.names[to] = source->second;
        }
        break;
      // Also stands for the removal of a folder: the path is in one of the two sets, and erasing
      // it from the other does nothing.
      case Kind::Unlink:
        tree.names.erase(from);
        tree.folders.erase(from);
        break;
      case Kind::Mode:
        if (file != nullptr) {
          file->mode = operation.mode;
        }
        break;
      case Kind::Owner:
        if (file != nullptr) {
          file->uid = operation.uid;
          file->gid = operation.gid;
        }
        break;
      case Kind::SetAttribute:
        // Here the operation's name is that of the attribute, not of a file, and its data is the
        // value.
        if (file != nullptr) {
          file->attributes[operation.name] = operation.data;
        }
        break;
      case Kind::DropAttribute:
        if (file != nullptr) {
          file->attributes.erase(operation.name);
        }
        break;
      default:
        break;
    }
  }
  return tree;
}

}  // namespace crash
