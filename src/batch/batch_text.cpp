// SPDX-License-Identifier: GPL-2.0-or-later
#include "batch/batch_text.h"

#include "platform/code_page.h"

namespace batch {

// The text is handed on as UTF-16, so the conversion to the system code page happens in one step,
// here.
std::string ForTerminal(const QString& text) {
  return platform::EncodeToCodePage(text.toStdU16String(), platform::SystemCodePage());
}

QString ShownPath(const std::string& path) {
  return QString::fromStdU16String(platform::ShownFileName(path));
}

}  // namespace batch
