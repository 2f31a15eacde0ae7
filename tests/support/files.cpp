// SPDX-License-Identifier: GPL-2.0-or-later
#include "files.h"

namespace support {

QString Sample(const QString& name) {
  return QStringLiteral(PP_TEST_DATA "/samples/") + name;
}

}  // namespace support
