/*
 * Encodes message text as bytes in the system code page.
 */
#include "batch/batch_text.h"

#include "platform/code_page.h"

namespace batch {

std::string ForTerminal(const QString& text) {
  return platform::EncodeToCodePage(text.toStdU16String(), platform::SystemCodePage());
}

}  // namespace batch
