// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A test whose results exiftool reads, in a scratch folder of its own: skipped where exiftool is
// not installed. `Base` is testing::Test or a testing::TestWithParam.

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "exiftool.h"

namespace support {

template <class Base = testing::Test>
class ExifToolScratchTest : public Base {
 protected:
  void SetUp() override {
    if (!HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
  }

  QString Path(const QString& name) const { return QDir(scratch_.path()).filePath(name); }

  QTemporaryDir scratch_;
};

}  // namespace support
