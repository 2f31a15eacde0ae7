// SPDX-License-Identifier: GPL-2.0-or-later
// The save figures run as whole processes: the 24 MP open and save, and the DNG batch on XFS and
// ext4 loop images.

#include "save_rows.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "process_runs.h"

namespace bench {

int OpenAndSave24Mp(const QByteArray& jpeg, int rounds) {
  constexpr double kTargetNaive = 0.15;    // at most this times the decode and encode
  constexpr double kTargetExiftool = 0.3;  // and this times exiftool's
  std::printf(
      "\nwindow open + save of the 24 MP JPEG in place (photo-properties-resave, offscreen) "
      "against the decode-and-encode path and exiftool (median of %d runs)\n",
      rounds);
  const PictureSet set{"24 MP JPEG", {jpeg}, 1, 0, rounds};
  const char* const names[] = {"photo-properties-resave", "decode-and-encode", "exiftool"};
  const Commands commands =
      [](std::size_t tool, const std::string& folder,
         const std::vector<std::string>& files) -> std::vector<std::vector<std::string>> {
    switch (tool) {
      case 0:
        return {{PP_RESAVE, files[0], files[0], "--model", "X"}};
      case 1:
        return {{PP_DECODE_AND_ENCODE, files[0], folder + "/out.jpg"}};
      default:
        return {{"exiftool", "-q", "-overwrite_original", "-Model=X", files[0]}};
    }
  };
  qputenv("QT_QPA_PLATFORM", "offscreen");
  bool failed = false;
  const auto seconds = Alternate(set, rounds, std::size(names), commands, failed);
  const double ours = Median(seconds[0]);
  PrintRow(names[0], ours, Median(seconds[1]), names[1], kTargetNaive);
  PrintRow(names[0], ours, Median(seconds[2]), names[2], kTargetExiftool);
  PrintRow(names[1], Median(seconds[1]), Median(seconds[2]), names[2]);
  PrintRow(names[2], Median(seconds[2]), Median(seconds[2]), names[2]);
  return failed ? 1 : 0;
}

void PrivateMounts() {
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0) {
    ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  }
}

namespace {

// A file system made in a sparse image file and loop-mounted; unmounted and removed when it goes.
class LoopImage {
 public:
  LoopImage(const std::vector<std::string>& mkfs, const char* package) {
    if (::geteuid() != 0) {
      reason_ = "not run as root, which loop mounts need";
      return;
    }
    if (QStandardPaths::findExecutable(QString::fromStdString(mkfs[0])).isEmpty()) {
      reason_ = mkfs[0] + " is not on PATH (Debian package " + package + ")";
      return;
    }
    // On the disk the system's temporary folder lies on, big enough for the copies and the
    // rewritten files beside them.
    const std::string image = QFile::encodeName(folder_.filePath("image")).toStdString();
    const std::string mountPoint = QFile::encodeName(folder_.filePath("mnt")).toStdString();
    QFile file(folder_.filePath("image"));
    if (!folder_.isValid() || !file.open(QIODevice::WriteOnly) || !file.resize(3LL << 30) ||
        !QDir().mkpath(folder_.filePath("mnt"))) {
      reason_ = "cannot make the image file";
      return;
    }
    file.close();
    std::vector<std::string> make = mkfs;
    make.push_back(image);
    if (const int exit = RunQuietly(make); exit != 0) {
      reason_ = mkfs[0] + " exited with " + std::to_string(exit);
      return;
    }
    if (const int exit = RunQuietly({"mount", "-o", "loop", image, mountPoint}); exit != 0) {
      reason_ = "cannot loop-mount the image (mount exited with " + std::to_string(exit) +
                "; are loop devices allowed here?)";
      return;
    }
    mountPoint_ = folder_.filePath("mnt");
    // The loop device holds the image open: unlinked now, its blocks go with the mount, and the
    // mount goes with this process's namespace however the run ends.
    QFile::remove(folder_.filePath("image"));
  }
  ~LoopImage() {
    if (!mountPoint_.isEmpty() &&
        RunQuietly({"umount", QFile::encodeName(mountPoint_).toStdString()}) != 0) {
      std::fprintf(stderr, "cannot unmount %s\n", qPrintable(mountPoint_));
    }
  }
  LoopImage(const LoopImage&) = delete;
  LoopImage& operator=(const LoopImage&) = delete;

  const QString& mountPoint() const { return mountPoint_; }
  const std::string& reason() const { return reason_; }

 private:
  QTemporaryDir folder_{QDir::tempPath() + "/bench-fs-XXXXXX"};
  QString mountPoint_;  // empty until mounted
  std::string reason_;
};

}  // namespace

int DngOnLoopImages(const QByteArray& dng, int rounds) {
  struct FileSystem {
    const char* name;
    std::vector<std::string> mkfs;
    const char* package;
    double target;  // at most this times exiftool's time
  };
  const FileSystem systems[] = {
      {"XFS image with reflink", {"mkfs.xfs", "-q", "-f", "-m", "reflink=1"}, "xfsprogs", 0.1},
      {"ext4 image", {"mkfs.ext4", "-q", "-F"}, "e2fsprogs", 0.3}};
  const PictureSet set{"30 x 29 MB DNG", {dng}, 30, 0, rounds, "dng"};
  const char* const names[] = {"photo-properties-batch", "exiftool"};
  const Commands commands =
      [](std::size_t tool, const std::string& folder,
         const std::vector<std::string>&) -> std::vector<std::vector<std::string>> {
    return {tool == 0 ? BatchCommand(folder) : ExiftoolBatchCommand(folder)};
  };
  bool failed = false;
  for (const FileSystem& system : systems) {
    std::printf(
        "\n30 x 29 MB DNG (IMG_1361.dng, padded) on a loop-mounted %s (median of %d runs)\n",
        system.name, rounds);
    const LoopImage image(system.mkfs, system.package);
    if (image.mountPoint().isEmpty()) {
      std::printf("  skipped: %s\n", image.reason().c_str());
      continue;
    }
    const auto seconds =
        Alternate(set, rounds, std::size(names), commands, failed, image.mountPoint());
    const double exiftool = Median(seconds[1]);
    PrintRow(names[0], Median(seconds[0]), exiftool, "exiftool", system.target);
    PrintRow(names[1], exiftool, exiftool, "exiftool");
  }
  return failed ? 1 : 0;
}

}  // namespace bench
