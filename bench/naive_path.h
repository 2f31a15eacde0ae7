// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The naive program the open and save are measured against: a full decode, the preview drawn from
// it, and a full re-encode at quality 75 for the working copy; the save encodes that again and
// writes it with a flush of the file and of its folder.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "pictures.h"

namespace bench {

constexpr int kPreviewWidth = 289;

inline QImage PreviewSurface(QSize pictureSize) {
  const int height = static_cast<int>(
      std::lround(double(kPreviewWidth) * pictureSize.height() / pictureSize.width()));
  QImage surface(kPreviewWidth, std::max(height, 1), QImage::Format_RGB32);
  surface.fill(Qt::white);
  return surface;
}

inline QByteArray NaiveOpen(const QByteArray& bytes) {
  const QImage full = QImage::fromData(bytes);
  QImage surface = PreviewSurface(full.size());
  QPainter(&surface).drawImage(
      surface.rect(), full.scaled(surface.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  return support::Encode(full, "jpeg", 75);
}

inline QByteArray NaiveSaveBytes(const QByteArray& workingCopy) {
  return support::Encode(QImage::fromData(workingCopy), "jpeg", 75);
}

inline QByteArray ReadAll(const QString& path) {
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}

// The bytes to a new file at `path`, flushed with its folder.
inline void WriteAndFlush(const QString& path, const QByteArray& bytes) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 ||
      ::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) != bytes.size()) {
    throw std::runtime_error("cannot write " + name.toStdString());
  }
  ::fsync(fd);
  ::close(fd);
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
  ::fsync(dir);
  ::close(dir);
}

}  // namespace bench
