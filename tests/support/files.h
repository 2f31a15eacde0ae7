#pragma once
// Whole files in and out, for tests and benchmarks.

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

[[nodiscard]] inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace support
