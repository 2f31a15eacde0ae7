// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The batch program's texts: English in the code, Japanese from the translation that main loads.
// Every text goes through BatchText::tr, so that lupdate finds it in one context.

#include <QCoreApplication>
#include <QString>

#include <string>

struct BatchText {
  Q_DECLARE_TR_FUNCTIONS(BatchText)
};

namespace batch {

// Text for the terminal, in the locale's character set.
std::string ForTerminal(const QString& text);

// A path (the file system's bytes) as a report shows it: escaped where it is no UTF-8 or holds a
// newline or another control character, so that each file stays on its one line.
QString ShownPath(const std::string& path);

}  // namespace batch
