// SPDX-License-Identifier: GPL-2.0-or-later
#include "programs.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace support {
namespace {

// Long enough for a run over the camera samples on a loaded machine.
constexpr int kTimeoutMs = 120000;

}  // namespace

std::string Outcome::Said() const {
  // Both streams go into one arg call, so a "%3" printed by the program stays as it is instead of
  // being replaced by stderr.
  return QStringLiteral("exit code %1\nstdout:\n%2\nstderr:\n%3")
      .arg(exitCode)
      .arg(out, err)
      .toStdString();
}

Outcome RunProgram(const QString& program, const QStringList& arguments,
                   const QProcessEnvironment& environment) {
  QProcessEnvironment combined = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
    combined.remove(name);
  }
  // Added after the removal, so a caller can still choose a locale of its own.
  for (const QString& name : environment.keys()) {
    combined.insert(name, environment.value(name));
  }
  QProcess process;
  process.setProcessEnvironment(combined);
  process.start(program, arguments);
  Outcome run;
  if (!process.waitForStarted()) {
    run.err = program + QStringLiteral(" cannot be started: ") + process.errorString();
    ADD_FAILURE() << run.err.toStdString();
    return run;
  }
  if (!process.waitForFinished(kTimeoutMs)) {
    // Waits again after the kill so that the process has ended before its QProcess is destroyed.
    // Whatever it printed is not kept; err holds only this message.
    process.kill();
    process.waitForFinished();
    run.err = program + QStringLiteral(" did not end");
    ADD_FAILURE() << run.err.toStdString();
    return run;
  }
  // After a crash exitCode() has no meaning, so -1 stands in for it; the output up to the crash is
  // still returned.
  run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

}  // namespace support
