// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The files a batch works on: the paths named on the command line, a folder's own files, and with
// `recursive` those of its subfolders. What cannot be worked on is listed with the reason.

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "imaging/files/file_place.h"

namespace batch {

enum class Verdict { Take, Skip, Fail };

struct BatchFile {
  std::string path;  // in the file system's encoding, as named or found
  Verdict verdict = Verdict::Take;
  QString reason;          // why it is skipped or failed
  imaging::SeenFile seen;  // of a file taken: the job works on this file and no other
  std::vector<imaging::SeenFile> otherNames;  // the file's other names among those listed
  bool sidecar = false;                       // an XMP sidecar, whose job edits its text
};

// What the walk does with XMP sidecars, NAME.xmp or NAME.EXT.xmp beside a photo NAME.EXT (the
// rest after NAME in any letter case).
enum class SidecarWalk {
  Leave,         // listed as left alone
  BesidePhotos,  // taken beside a JPEG or a camera's picture file of the batch, also a skipped raw
                 // file's: the sidecar is text the batch can edit; one with no photo is skipped
  Named,         // every .xmp file named is taken as one (an undo's, whose journal names them)
};

// Only photos the batch edits are taken, by their names' extensions in any letter case: JPEG,
// TIFF, DNG and the raw formats built on TIFF, HEIF, AVIF and WebP. Inside a folder symbolic links
// are not followed (a link may lead out of the folder, or back into it); a path named on the
// command line is followed here, once, to the file it names. A file reached twice is taken once; a
// hard link's other names go with its first, whose job gives them the new content too. A photo
// named on its own brings the sidecars beside it.
// With `repairs`, a photo torn by a save killed while it wrote it in place is first put back from
// its backup, and a line for each such photo and each backup left alone is added there.
std::vector<BatchFile> CollectFiles(const std::vector<std::string>& paths, bool recursive,
                                    SidecarWalk sidecars = SidecarWalk::Leave,
                                    std::vector<QString>* repairs = nullptr);

bool HasEditedName(const std::string& path);

// Where the journal finds a taken file again: the folder as the walk resolved it (links
// followed, "." and ".." gone) and the name, so that a file named two ways is one path, and an
// undo from elsewhere finds it.
std::string JournalPath(const BatchFile& file);

// The files of one shot: two or more in one folder whose names differ only in the extension, each
// a JPEG's or another picture format a camera writes (IMG_0001.CR2 and IMG_0001.JPG). The report
// tells them on one line; each keeps its own verdict.
struct Shot {
  std::string stem;                // the path without the extension, "card/IMG_0001"
  std::vector<std::size_t> files;  // indices into the walk's files, in its order
};
std::vector<Shot> ShotsOf(const std::vector<BatchFile>& files);

// For each file, the photos taken in the batch whose sidecar it is (NAME.EXT for NAME.EXT.xmp, any
// NAME.* for NAME.xmp); empty for a photo, and for a sidecar whose photos are not taken (a raw
// file's). A sidecar follows its photos: it is left alone when one of them fails.
std::vector<std::vector<std::size_t>> PhotosOfSidecars(const std::vector<BatchFile>& files);

}  // namespace batch
