// SPDX-License-Identifier: GPL-2.0-or-later
#include "batch/file_walk.h"

#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "batch/batch_text.h"
#include "batch/repair_lines.h"
#include "batch/status_reason.h"
#include "imaging/files/backup_repair.h"
#include "platform/path_rules.h"

namespace batch {
namespace {

// Turns the paths given to a batch into a list of entries with verdicts, and groups those entries
// by name. Walk takes the paths in turn: a folder is listed in name order, a single photo may
// bring its sidecars, and what is neither a link nor a folder reaches File for its verdict. Repair
// has to run on a folder before File sees its names, since File consults the torn names Repair
// leaves. MatchSidecars comes last, when the photos are known. ShotsOf and PhotosOfSidecars answer
// with indices into the finished list, so its order must hold while they are in use.
imaging::FileId IdOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The root folder already ends in a slash: "/" and "a" give "/a", while "card" and "a" give
// "card/a".
std::string Joined(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// Declared ahead because the member bodies of Walk call these, and their definitions follow the
// class.
std::optional<std::size_t> ExtensionAt(const std::string& path);
QString LowerExtension(const std::string& path, std::size_t dot);
bool HasXmpName(const std::string& path);
bool IsPhotoPath(const std::string& path);
bool IsSidecarOf(const std::string& sidecar, const std::string& photo);

class Walk {
 public:
  // `repairs` is kept as a plain pointer, so the caller's vector has to outlive the walk; null
  // turns the repairs off.
  Walk(bool recursive, SidecarWalk sidecars, std::vector<QString>* repairs)
      : recursive_(recursive), sidecars_(sidecars), repairs_(repairs) {}

  void Named(const std::string& path) {
    struct stat info {};
    // stat follows links, so a named link to a folder is walked as a folder; the links met inside
    // a folder are treated otherwise.
    if (::stat(path.c_str(), &info) != 0) {
      Add(path, Verdict::Fail, SystemReason(errno));
    } else if (S_ISDIR(info.st_mode)) {
      Folder(path);
    } else {
      // The named file's own folder and name, links followed.
      std::string real = path;
      if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        real = resolved;
        std::free(resolved);
      } else {
        Add(path, Verdict::Fail, SystemReason(errno));
        return;
      }
      // realpath gives an absolute path, so there is a slash to find. For "/a.jpg" it is at 0, and
      // cutting there would leave an empty folder name instead of "/".
      const std::size_t slash = real.rfind('/');
      const std::string folder = slash == 0 ? "/" : real.substr(0, slash);
      struct stat folderInfo {};
      if (::stat(folder.c_str(), &folderInfo) != 0) {
        Add(path, Verdict::Fail, SystemReason(errno));
        return;
      }
      // The descriptor serves the repair alone. A folder that cannot be opened for reading goes
      // without one, and the file is still listed below.
      if (const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          folderFd >= 0) {
        Repair(folderFd, folderInfo, platform::DirectoryPart(path));
        ::close(folderFd);
      }
      // The entry keeps the path as it was named, for showing; the resolved folder and name, with
      // the ids of both, go into its SeenFile.
      File(path, info, {folder, IdOf(folderInfo), real.substr(slash + 1), IdOf(info)});
      if (sidecars_ == SidecarWalk::BesidePhotos && IsPhotoPath(path)) {
        Beside(path, folder, IdOf(folderInfo));
      }
    }
  }

  // Sidecars with no photo of the batch beside them are no sidecars of its.
  void MatchSidecars() {
    if (sidecars_ == SidecarWalk::Named) {
      return;
    }
    // By stem, and by stem and extension: a card holds thousands of each.
    std::set<std::string> stems;
    std::set<std::pair<std::string, QString>> photos;
    // Entries of any verdict count here, so a photo the batch skips, such as a .crw, still vouches
    // for its sidecar.
    for (const BatchFile& file : files_) {
      if (IsPhotoPath(file.path)) {
        // Read without a test because IsPhotoPath has just found an extension in the same path.
        const std::size_t dot = *ExtensionAt(file.path);
        stems.insert(file.path.substr(0, dot));
        photos.emplace(file.path.substr(0, dot), LowerExtension(file.path, dot));
      }
    }
    for (BatchFile& file : files_) {
      if (!file.sidecar) {
        continue;
      }
      // File sets the flag only on names HasXmpName accepts, so four characters are there to cut.
      // "card/A.CR2.xmp" becomes "card/A.CR2", which matches the pair ("card/A", "cr2");
      // "card/A.xmp" becomes "card/A", which matches the stem.
      const std::string named = file.path.substr(0, file.path.size() - 4);  // without ".xmp"
      const std::optional<std::size_t> dot = ExtensionAt(named);
      const bool hasPhoto =
          stems.contains(named) ||
          (dot && photos.contains({named.substr(0, *dot), LowerExtension(named, *dot)}));
      if (hasPhoto && sidecars_ == SidecarWalk::BesidePhotos) {
        continue;
      }
      // The flag goes with the verdict: PhotosOfSidecars looks up photos for whatever still
      // carries it.
      file.verdict = Verdict::Skip;
      file.sidecar = false;
      file.reason = !hasPhoto ? BatchText::tr("an XMP file with no photo of its name beside it")
                              : BatchText::tr("an XMP sidecar, left alone (--no-sidecars)");
    }
  }

  std::vector<BatchFile> Files() && { return std::move(files_); }

 private:
  void Add(const std::string& path, Verdict verdict, QString reason = {},
           imaging::SeenFile seen = {}) {
    files_.push_back({path, verdict, std::move(reason), std::move(seen), {}});
  }

  // Gives one file its verdict; the first test that applies decides. The identity test has to come
  // last: it records the file in seen_, and a file turned away earlier must not hold a place
  // there, or a later good name of it would be taken for a repeat.
  void File(const std::string& path, const struct stat& info, imaging::SeenFile seen) {
    if (torn_.contains({seen.folderId, seen.name})) {
      Add(path, Verdict::Fail,
          BatchText::tr("torn by an interrupted save, and its backup could not put it back"));
    } else if (!S_ISREG(info.st_mode)) {
      Add(path, Verdict::Skip, BatchText::tr("not a regular file"));
    } else if (!HasEditedName(path) && !HasXmpName(path)) {
      Add(path, Verdict::Skip,
          BatchText::tr("not a JPEG, TIFF, raw, HEIF or WebP file; no file is converted"));
    } else if (const auto [first, isNew] =
                   seen_.try_emplace({info.st_dev, info.st_ino}, files_.size());
               !isNew) {
      // An index rather than a pointer is stored in seen_, because files_ may move its entries as
      // it grows. For the same reason this reference must not be used after the Add below.
      BatchFile& taken = files_[first->second];
      // The same folder and name mean the file was reached twice, say by its own path and then
      // through its folder. The same inode under a different folder or name is a hard link.
      if (taken.seen.folderId == seen.folderId && taken.seen.name == seen.name) {
        Add(path, Verdict::Skip, BatchText::tr("the same file as %1").arg(ShownPath(taken.path)));
      } else {
        // Another name of a file taken: its job gives every name the new content.
        taken.otherNames.push_back(std::move(seen));
        Add(path, Verdict::Skip,
            BatchText::tr("another name of %1, which gets the same change")
                .arg(ShownPath(taken.path)));
      }
    } else {
      // Fills the very slot whose index try_emplace recorded above; an Add between the two would
      // make seen_ point at the wrong entry.
      Add(path, Verdict::Take, {}, std::move(seen));
      files_.back().sidecar = HasXmpName(path);
    }
  }

  // The sidecars beside a photo named on its own, in name order.
  void Beside(const std::string& path, const std::string& folder, imaging::FileId folderId) {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
      return;  // the photo's own job tells what is wrong with its folder
    }
    // Listed once however many of its photos are named.
    const auto [listed, isNew] = xmpNames_.try_emplace(folder);
    // The listing is read to its end on the first call for a folder. Later calls open the folder
    // again just for the descriptor that fstatat needs.
    if (isNew) {
      while (const dirent* entry = ::readdir(directory)) {
        if (HasXmpName(entry->d_name)) {
          listed->second.push_back(entry->d_name);
        }
      }
      std::sort(listed->second.begin(), listed->second.end());
    }
    const std::size_t slash = path.rfind('/');
    // Sidecars are shown under the folder as the photo's path spells it: "card/a.jpg" gives
    // "card/", and a bare "a.jpg" gives nothing to put in front.
    const std::string shownFolder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::vector<std::string> names;
    for (const std::string& name : listed->second) {
      if (IsSidecarOf(shownFolder + name, path)) {
        names.push_back(name);
      }
    }
    // Told as the folder's walk tells them, once however many of its photos are named.
    for (const std::string& name : names) {
      const std::string shown = shownFolder + name;
      struct stat info {};
      if (::fstatat(::dirfd(directory), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Saved first, since the insert allocates and may change errno.
        const int error = errno;
        if (toldBeside_.insert(shown).second) {
          Add(shown, Verdict::Fail, SystemReason(error));
        }
      } else if (S_ISLNK(info.st_mode)) {
        if (toldBeside_.insert(shown).second) {
          Add(shown, Verdict::Skip,
              BatchText::tr("a symbolic link inside a folder is not followed"));
        }
      } else {
        File(shown, info, {folder, folderId, name, IdOf(info)});
      }
    }
    ::closedir(directory);
  }

  void Folder(const std::string& folder) {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
      Add(folder, Verdict::Fail,
          BatchText::tr("cannot read the folder: %1").arg(SystemReason(errno)));
      return;
    }
    // What the listing finds is looked at through the folder it lists, and the jobs work in that
    // folder only.
    struct stat folderInfo {};
    if (::fstat(::dirfd(directory), &folderInfo) != 0) {
      Add(folder, Verdict::Fail,
          BatchText::tr("cannot read the folder: %1").arg(SystemReason(errno)));
      ::closedir(directory);
      return;
    }
    // Comes before the listing and the fstatat calls, so that names, sizes and ids are those left
    // after the repair.
    Repair(::dirfd(directory), folderInfo, folder);
    std::string real = folder;
    // When the folder cannot be resolved its path stays as given, possibly relative; JournalPath
    // makes such a path absolute.
    if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
      real = resolved;
      std::free(resolved);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and errno alone tells them apart. It
    // is cleared again after each entry because storing the name may set it.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
      errno = 0;
    }
    const int readError = errno;
    // A listing that broke off is not used in part: the folder gets one failed entry and none of
    // the names already read.
    if (readError != 0) {
      ::closedir(directory);
      Add(folder, Verdict::Fail,
          BatchText::tr("cannot read the folder: %1").arg(SystemReason(readError)));
      return;
    }
    // readdir promises no order; sorting makes the list, and which of several hard links is taken
    // first, the same from run to run.
    std::sort(names.begin(), names.end());
    std::vector<std::string> subfolders;
    for (const std::string& name : names) {
      const std::string path = Joined(folder, name);
      struct stat info {};
      if (::fstatat(::dirfd(directory), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        Add(path, Verdict::Fail, SystemReason(errno));
      } else if (S_ISLNK(info.st_mode)) {
        Add(path, Verdict::Skip, BatchText::tr("a symbolic link inside a folder is not followed"));
      } else if (S_ISDIR(info.st_mode)) {
        subfolders.push_back(path);
      } else {
        File(path, info, {real, IdOf(folderInfo), name, IdOf(info)});
      }
    }
    ::closedir(directory);
    // Subfolders wait until the folder's own files are listed and its stream is closed, so a deep
    // tree does not hold one open descriptor per level.
    if (recursive_) {
      for (const std::string& subfolder : subfolders) {
        Folder(subfolder);
      }
    }
  }

  // Photos torn by a save killed while it wrote them in place get their old bytes back before the
  // walk looks at them; once per folder.
  void Repair(int folder, const struct stat& info, const std::string& shown) {
    // The null test comes first, so nothing is recorded when repairs are off. Device and inode
    // identify the folder, so one reached by two paths is repaired once.
    if (repairs_ == nullptr || !repaired_.emplace(info.st_dev, info.st_ino).second) {
      return;
    }
    for (const imaging::BackupRepair& repair : imaging::RepairInterruptedWrites(folder, shown)) {
      // The photo is still damaged and no backup replaced it, so File must fail it. The folder's
      // id and the bare name form the key, which matches however the path was spelled.
      if (repair.kind == imaging::BackupRepair::Kind::LeftAlone && repair.photoTorn) {
        torn_.emplace(IdOf(info), platform::NamePart(repair.photo));
      }
      if (std::optional<QString> line = RepairLine(repair)) {
        repairs_->push_back(std::move(*line));
      }
    }
  }

  bool recursive_;
  SidecarWalk sidecars_;
  std::vector<QString>* repairs_;
  std::set<std::pair<dev_t, ino_t>> repaired_;              // folders
  std::set<std::pair<imaging::FileId, std::string>> torn_;  // folder and name
  std::vector<BatchFile> files_;
  std::map<std::pair<dev_t, ino_t>, std::size_t> seen_;       // the file's first entry
  std::map<std::string, std::vector<std::string>> xmpNames_;  // by folder, for Beside
  std::set<std::string> toldBeside_;  // sidecars Beside skipped or failed, as shown
};

// Where a path's extension starts (its dot); none for a name without one, or a name that is all
// extension (".JPG").
std::optional<std::size_t> ExtensionAt(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // In "a/.JPG" the name and the dot both start at 2, so there is no extension; in "a.b/c" the
  // last dot is at 1, inside the folder's name. "a/b.JPG" gives 3.
  if (dot == std::string::npos || dot <= nameAt) {
    return std::nullopt;
  }
  return dot;
}

// `dot` must come from ExtensionAt for the same path. For "IMG.JPG" it is 3, and the 7 - 3 - 1 = 3
// bytes after it become "jpg".
QString LowerExtension(const std::string& path, std::size_t dot) {
  return QString::fromLatin1(path.data() + dot + 1, static_cast<qsizetype>(path.size() - dot - 1))
      .toLower();
}

// A JPEG, and the raw and other picture formats cameras and phones write beside one; `edited`
// where the batch takes the file.
struct ShotExtension {
  const char* extension;
  bool edited;
};
// Entries must be in lower case, because lookups compare them with the result of LowerExtension.
// An entry marked false still counts for shots and for sidecars, though File skips the file
// itself.
constexpr ShotExtension kShotExtensions[] = {
    {"jpg", true},  {"jpeg", true}, {"tif", true},  {"tiff", true}, {"dng", true},  {"cr2", true},
    {"nef", true},  {"nrw", true},  {"arw", true},  {"sr2", true},  {"pef", true},  {"orf", true},
    {"rw2", true},  {"srw", true},  {"erf", true},  {"3fr", true},  {"dcr", true},  {"k25", true},
    {"kdc", true},  {"mos", true},  {"mef", true},  {"iiq", true},  {"cr3", true},  {"heic", true},
    {"heif", true}, {"hif", true},  {"avif", true}, {"webp", true}, {"crw", false}, {"mrw", false},
    {"raf", true},  {"rwl", true},  {"srf", false}, {"x3f", false}};

// Expects an extension already in lower case and without its dot. The result points into the
// constant table, so it stays valid; null means the extension is not listed.
const ShotExtension* ShotExtensionOf(const QString& extension) {
  const auto found = std::find_if(std::begin(kShotExtensions), std::end(kShotExtensions),
                                  [&](const ShotExtension& e) { return extension == e.extension; });
  return found == std::end(kShotExtensions) ? nullptr : found;
}

bool IsShotExtension(const QString& extension) {
  return ShotExtensionOf(extension) != nullptr;
}

bool HasXmpName(const std::string& path) {
  const std::optional<std::size_t> dot = ExtensionAt(path);
  return dot && LowerExtension(path, *dot) == u"xmp";
}

bool IsPhotoPath(const std::string& path) {
  const std::optional<std::size_t> dot = ExtensionAt(path);
  return dot && IsShotExtension(LowerExtension(path, *dot));
}

// NAME.xmp or NAME.EXT.xmp for the photo NAME.EXT: NAME as it is, the rest in any letter case.
bool IsSidecarOf(const std::string& sidecar, const std::string& photo) {
  const std::optional<std::size_t> dot = ExtensionAt(photo);
  // A shared beginning is not enough: for "IMG_1.CR2" the sidecar "IMG_12.xmp" passes here, but
  // its rest "2.xmp" matches neither form below. "IMG_1.cr2.XMP" leaves ".cr2.xmp", which does.
  if (!dot || !sidecar.starts_with(std::string_view(photo).substr(0, *dot))) {
    return false;
  }
  const QString rest =
      QString::fromLatin1(sidecar.data() + *dot, static_cast<qsizetype>(sidecar.size() - *dot))
          .toLower();
  return rest == u".xmp" || rest == u'.' + LowerExtension(photo, *dot) + QStringLiteral(".xmp");
}

}  // namespace

std::string JournalPath(const BatchFile& file) {
  const std::string& folder = file.seen.folder;
  // The folder is relative only where the walk could not resolve it.
  const std::string absolute =
      folder.starts_with('/') ? folder : platform::AbsoluteNativePath(folder);
  return absolute.ends_with('/') ? absolute + file.seen.name : absolute + "/" + file.seen.name;
}

// Being listed in the table is not enough: "a.CRW" is known there but gives false, as does a name
// without an extension.
bool HasEditedName(const std::string& path) {
  const std::optional<std::size_t> dot = ExtensionAt(path);
  const ShotExtension* known = dot ? ShotExtensionOf(LowerExtension(path, *dot)) : nullptr;
  return known != nullptr && known->edited;
}

// Groups by stem in order of first appearance, whatever the verdicts. Files a/1.JPG, b/1.JPG and
// a/1.CR2 give one shot "a/1" with indices 0 and 2; b/1 stands alone and is dropped.
std::vector<Shot> ShotsOf(const std::vector<BatchFile>& files) {
  std::vector<Shot> shots;
  std::map<std::string, std::size_t> byStem;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i].path;
    const std::optional<std::size_t> dot = ExtensionAt(path);
    if (!dot || !IsShotExtension(LowerExtension(path, *dot))) {
      continue;
    }
    const auto [at, isNew] = byStem.try_emplace(path.substr(0, *dot), shots.size());
    if (isNew) {
      shots.push_back({at->first, {}});
    }
    Shot& shot = shots[at->second];
    // A path named twice is one file, and no shot of its own.
    if (std::none_of(shot.files.begin(), shot.files.end(),
                     [&](std::size_t other) { return files[other].path == path; })) {
      shot.files.push_back(i);
    }
  }
  // Has to wait until the loop is over, since byStem holds positions in `shots` that erasing would
  // shift.
  std::erase_if(shots, [](const Shot& shot) { return shot.files.size() < 2; });
  return shots;
}

std::vector<BatchFile> CollectFiles(const std::vector<std::string>& paths, bool recursive,
                                    SidecarWalk sidecars, std::vector<QString>* repairs) {
  // One Walk serves all the paths, so a file, a folder's repair or a sidecar listing met under one
  // path is remembered for the next.
  Walk walk(recursive, sidecars, repairs);
  for (const std::string& path : paths) {
    walk.Named(path);
  }
  // Run after the last path, because a photo may be named later than its sidecar.
  walk.MatchSidecars();
  // Files moves the list out, so it can be called only on a walk given up this way.
  return std::move(walk).Files();
}

std::vector<std::vector<std::size_t>> PhotosOfSidecars(const std::vector<BatchFile>& files) {
  // NAME as it stands, the extension in any letter case, as the walk matches them.
  const auto split = [](const std::string& path) -> std::pair<std::string, std::string> {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder's name, so the whole path is the stem.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
      return {path, {}};
    }
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return {path.substr(0, dot), extension};
  };
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> byName;
  std::map<std::string, std::vector<std::size_t>> byStem;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].sidecar && files[i].verdict == Verdict::Take) {
      const auto name = split(files[i].path);
      byName[name].push_back(i);
      byStem[name.first].push_back(i);
    }
  }
  std::vector<std::vector<std::size_t>> photos(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].sidecar) {
      continue;
    }
    const std::string base = split(files[i].path).first;  // without ".xmp"
    // The fuller name wins. With A.CR2 and A.JPG taken, "A.CR2.xmp" has the base "A.CR2" and
    // belongs to the raw file alone, while "A.xmp" has the base "A", finds no exact name and gets
    // both by stem.
    if (const auto named = byName.find(split(base)); named != byName.end()) {
      photos[i] = named->second;  // NAME.EXT.xmp
    } else if (const auto stem = byStem.find(base); stem != byStem.end()) {
      photos[i] = stem->second;  // NAME.xmp
    }
  }
  return photos;
}

}  // namespace batch
