// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A table test whose rows each lay one photo (the row's `file` name and `bytes`) in a folder of
// its own, to be edited by the real programs and read back with exiftool.

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include "exiftool.h"
#include "files.h"

namespace support {

template <class Row>
class LaidPhotoTest : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (!HaveExifTool()) {
      GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(scratch_.isValid());
    WriteFile(Photo(), this->GetParam().bytes);
  }
  QString Photo() const { return QDir(scratch_.path()).filePath(this->GetParam().file); }

  QTemporaryDir scratch_;
};

}  // namespace support
