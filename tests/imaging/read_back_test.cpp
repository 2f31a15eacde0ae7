// SPDX-License-Identifier: GPL-2.0-or-later
// The read-back of a written file against the content meant: a byte wrong, missing or left over
// past the content's end fails it, wherever the parts end; a range known by other means is not
// read, and no byte beside it is taken on trust.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryFile>

#include <vector>

#include "imaging/files/read_back.h"

namespace {

TEST(AReadBack, failsOnEveryByteThatIsNotTheContent) {
  constexpr qsizetype kSize = (1 << 20) + 300;  // past one buffer of the comparison
  QByteArray content(kSize, Qt::Uninitialized);
  for (qsizetype i = 0; i < kSize; ++i) {
    content[i] = static_cast<char>(i % 253);
  }
  struct Row {
    const char* name;
    qsizetype wrongAt;  // the file's byte flipped there; none when negative
    qsizetype extra;    // bytes the file has beyond the content, or lacks when negative
    std::vector<imaging::detail::ByteRange> proven;
    bool equal;
  };
  const Row rows[] = {
      {"the content", -1, 0, {}, true},
      {"a byte wrong in the second buffer", kSize - 1, 0, {}, false},
      {"a byte left over past the end", -1, 1, {}, false},
      {"a byte missing at the end", -1, -1, {}, false},
      {"a byte wrong where it is proven", 1000, 0, {{512, 1024}}, true},
      {"a byte wrong just past what is proven", 1536, 0, {{512, 1024}}, false},
      {"a byte left over past a proven end",
       -1,
       1,
       {{0, static_cast<std::uint64_t>(kSize)}},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QByteArray bytes = content;
    if (row.wrongAt >= 0) {
      bytes[row.wrongAt] = static_cast<char>(bytes[row.wrongAt] ^ 1);
    }
    bytes = row.extra >= 0 ? bytes + QByteArray(row.extra, 'x') : bytes.first(kSize + row.extra);
    QTemporaryFile file;
    ASSERT_TRUE(file.open() && file.write(bytes) == bytes.size() && file.flush());
    // Parts that end off a buffer's end.
    const QByteArrayView parts[] = {QByteArrayView(content).first(700),
                                    QByteArrayView(content).sliced(700)};
    const imaging::Status status =
        imaging::detail::ReadBackEquals(file.handle(), parts, "photo", row.proven);
    if (row.equal) {
      EXPECT_TRUE(status.ok()) << status.detail;
    } else {
      EXPECT_EQ(status.code, imaging::StatusCode::VerifyFailed) << status.detail;
    }
  }
}

}  // namespace
