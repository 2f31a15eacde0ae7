// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The project's programs run as processes, as a user or a script runs them.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>

namespace support {

struct Outcome {
  int exitCode = -1;  // -1 when the program crashed, was killed or did not start
  QString out;
  QString err;
  std::string Said() const;  // both streams, for failure messages
};

// Runs the program to its end in English (the locale variables removed), with `environment` added
// to the test's own. A program that does not start or end within two minutes fails the test, not
// the whole suite.
Outcome RunProgram(const QString& program, const QStringList& arguments,
                   const QProcessEnvironment& environment = QProcessEnvironment());

#ifdef PP_BATCH
inline Outcome RunBatch(const QStringList& arguments,
                        const QProcessEnvironment& environment = QProcessEnvironment()) {
  return RunProgram(QStringLiteral(PP_BATCH), arguments, environment);
}
#endif

}  // namespace support
