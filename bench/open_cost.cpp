// SPDX-License-Identifier: GPL-2.0-or-later
// What one whole open costs: the file, the preview on a surface as wide as the window's, and the
// working copy, as the window makes them. Run it under /usr/bin/time for time and peak memory;
// bench/hostile_open_cost.sh does so for a folder of files.
//
//   photo-properties-open-cost FILE    prints the step that failed and its status, or "done: Ok"

#include <QCoreApplication>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "imaging/imaging.h"
#include "memory_stream.h"
#include "preview_geometry.h"

namespace {

constexpr int kPreviewWidth = 640;

// The problem as a number: its names are the layer's to change.
int Report(const char* step, const imaging::Status& status) {
  std::printf("%s: %s problem=%d subject=\"%s\" detail=\"%s\"\n", step,
              imaging::StatusName(status.code), static_cast<int>(status.problem),
              status.subject.c_str(), status.detail.c_str());
  return status.ok() ? 0 : 1;
}

int OpenAsTheWindowDoes(const QString& path) {
  TGPBitmap picture(path.toStdU16String());
  if (!picture.GetLastStatus().ok())
    return Report("open", picture.GetLastStatus());
  const std::optional<std::int64_t> height =
      PreviewHeight(kPreviewWidth, picture.GetWidth(), picture.GetHeight());
  if (!height) {
    std::printf("open: no preview height for %ux%u\n", picture.GetWidth(), picture.GetHeight());
    return 1;
  }
  if (*height > 0) {
    QImage surface(kPreviewWidth, static_cast<int>(std::min<std::int64_t>(*height, 1 << 15)),
                   QImage::Format_RGB32);
    surface.fill(Qt::white);
    TGPGraphics graphics(surface);
    const imaging::Status drawn =
        graphics.DrawImage(picture, 0, 0, surface.width(), surface.height());
    if (!drawn.ok())
      return Report("draw", drawn);
  }
  CLSID jpeg;
  if (FindEncoderByMimeType(u"image/jpeg", jpeg) < 0) {
    std::printf("save: no JPEG encoder\n");
    return 1;
  }
  support::MemoryStream workingCopy;
  const imaging::Status saved = picture.Save(workingCopy, jpeg);
  if (!saved.ok())
    return Report("save", saved);
  std::printf("done: Ok, %ux%u, working copy of %llu bytes\n", picture.GetWidth(),
              picture.GetHeight(), static_cast<unsigned long long>(workingCopy.Size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  QCoreApplication application(argc, argv);
  ImagingSession session;
  return OpenAsTheWindowDoes(QString::fromLocal8Bit(argv[1]));
}
