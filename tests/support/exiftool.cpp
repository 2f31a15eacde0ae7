// SPDX-License-Identifier: GPL-2.0-or-later
#include "exiftool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace support {
namespace {

// Long enough for exiftool on a loaded machine.
constexpr int kTimeoutMs = 120000;

// Also false when exiftool could not be started, since the wait then fails at once. After a
// timeout the killed process is waited for again, so that it has ended before the caller's
// QProcess is destroyed.
bool Ran(QProcess& process) {
  if (!process.waitForFinished(kTimeoutMs)) {
    process.kill();
    process.waitForFinished();
    return false;
  }
  // The exit code means something only after a normal exit, so a crash is ruled out first.
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QJsonObject ExifToolJson(const QString& path, const QStringList& options) {
  QProcess process;
  process.start(QStringLiteral("exiftool"), QStringList{"-j"} + options + QStringList{path});
  if (!process.waitForFinished(kTimeoutMs)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  // The exit code is not looked at: output that does not parse, or holds no array, gives an empty
  // array and so an empty object.
  const QJsonArray all = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
  return all.isEmpty() ? QJsonObject() : all.first().toObject();
}

}  // namespace

bool HaveExifTool() {
  // A static, so exiftool is started once per test program and later calls reuse the answer.
  static const bool have = [] {
    QProcess process;
    process.start(QStringLiteral("exiftool"), {"-ver"});
    return Ran(process);
  }();
  return have;
}

bool ExifToolWrite(const QString& path, const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("exiftool"),
                QStringList{"-q", "-q", "-overwrite_original"} + arguments + QStringList{path});
  return Ran(process);
}

QJsonObject ExifToolNumeric(const QString& path) {
  return ExifToolJson(path, {"-n"});
}

std::string Shown(const QJsonValue& value) {
  if (value.isString()) {
    return value.toString().toStdString();
  }
  // A JSON document holds an array or object at its top, hence the wrapping: 0.008 becomes
  // "[0.008]".
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject ExifToolByGroup(const QString& path) {
  return ExifToolJson(path, {"-a", "-G1"});
}

}  // namespace support
