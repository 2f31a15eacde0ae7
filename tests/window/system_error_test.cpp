// SPDX-License-Identifier: GPL-2.0-or-later
// The error box's detail line for a failed system call: Japanese first, then the error's name and
// the system's own text, for a search.

#include <gtest/gtest.h>

#include <QString>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "Messages.h"

namespace {

using messages::Access;

TEST(ASystemError, isToldInJapaneseWithItsNameAndTheSystemsText) {
  const struct {
    int error;
    Access access;
    const char16_t* japanese;
    const char* name;
  } rows[] = {
      {EACCES, Access::Writing, u"書き込む権限がありません", "EACCES"},
      {EACCES, Access::Reading, u"読み込む権限がありません", "EACCES"},
      {EPERM, Access::Writing, u"書き込む権限がありません", "EPERM"},
      {ENOSPC, Access::Writing, u"ディスクの空き容量が足りません", "ENOSPC"},
      {EDQUOT, Access::Writing, u"ディスクの使用量が上限 (クォータ) に達しています", "EDQUOT"},
      {EROFS, Access::Writing, u"読み取り専用のファイルシステムです", "EROFS"},
      {ENOENT, Access::Reading, u"ファイルまたはフォルダーがありません", "ENOENT"},
      {ENOTDIR, Access::Writing, u"パスの途中にフォルダーではないものがあります", "ENOTDIR"},
      {ENAMETOOLONG, Access::Writing, u"ファイル名が長すぎます", "ENAMETOOLONG"},
      {EIO, Access::Reading, u"ディスクの読み書きでエラーが発生しました", "EIO"},
      {EXDEV, Access::Writing, u"システムのエラーが発生しました", "EXDEV"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString expected =
        QStringLiteral("%1 (%2: %3)")
            .arg(QString::fromUtf16(row.japanese), QString::fromLatin1(row.name),
                 QString::fromLocal8Bit(std::generic_category().message(row.error)));
    EXPECT_EQ(messages::SystemErrorDetail(row.error, row.access).toStdString(),
              expected.toStdString());
  }
  // The example a user would search for, where the system speaks English.
  if (std::generic_category().message(EACCES) == "Permission denied") {
    EXPECT_EQ(messages::SystemErrorDetail(EACCES, Access::Writing).toStdString(),
              "書き込む権限がありません (EACCES: Permission denied)");
  }
}

}  // namespace
