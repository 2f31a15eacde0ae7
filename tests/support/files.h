// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Whole files in and out, and the shipped samples, for tests and benchmarks.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <stdexcept>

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

// A camera photo of tests/data/samples, by its file name.
QString Sample(const QString& name);

}  // namespace support
