// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Whole files in and out, and the shipped samples, for tests and benchmarks.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace support {

// Throws when the file cannot be read, so that a test never compares against nothing.
inline QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("cannot read " + path.toStdString());
  }
  return file.readAll();
}

// False when the file could not be written whole.
[[nodiscard]] inline bool TryWriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Fails the test when the file cannot be written.
inline void WriteFile(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(TryWriteFile(path, bytes)) << path.toStdString();
}

// The same for a path in the file system's bytes, which Qt's QString paths cannot name when they
// are no UTF-8 (a Latin-1 name).
inline QByteArray ReadFile(const std::string& nativePath) {
  const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
  QFile file;
  if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    if (fd >= 0) {
      ::close(fd);
    }
    throw std::runtime_error("cannot read " + nativePath);
  }
  return file.readAll();
}

inline void WriteFile(const std::string& nativePath, const QByteArray& bytes) {
  const int fd = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  QFile file;
  ASSERT_TRUE(fd >= 0 && file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
      << nativePath;
  ASSERT_EQ(file.write(bytes), bytes.size()) << nativePath;
}

// A camera photo of tests/data/samples, by its file name.
QString Sample(const QString& name);

// A copy of the sample at `to` that its owner may write (the shared samples are read-only).
inline void CopySample(const QString& sample, const QString& to) {
  ASSERT_TRUE(QFile::copy(Sample(sample), to)) << to.toStdString();
  ASSERT_TRUE(QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner)) << to.toStdString();
}

}  // namespace support
