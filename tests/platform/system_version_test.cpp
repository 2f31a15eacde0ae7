// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/system_version.h"

#include <gtest/gtest.h>

namespace {

TEST(AKernelRelease, givesItsMajorAndMinorNumber) {
  // Only the first two numbers count, and what follows them is ignored: "6.1.0-18-amd64" gives 6
  // and 1. A number that is missing or unreadable counts as 0, so parsing has no failure to
  // report.
  const struct {
    const char* release;
    platform::SystemVersion version;
  } rows[] = {
      {"6.1.0-18-amd64", {6, 1}},
      {"5.10.0", {5, 10}},
      {"10.0", {10, 0}},
      {"6", {6, 0}},
      {"", {0, 0}},
      {"x.y", {0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.release);
    EXPECT_EQ(platform::ParseKernelRelease(row.release), row.version);
  }
}

TEST(TheRecordedSystemVersion, canBeReplacedAndRestored) {
  // Read before the override, so the last check can tell that an empty optional brought back the
  // real version.
  const platform::SystemVersion running = platform::RecordedSystemVersion();
  platform::OverrideSystemVersion(platform::SystemVersion{5, 1});
  EXPECT_EQ(platform::RecordedSystemVersion(), (platform::SystemVersion{5, 1}));
  platform::OverrideSystemVersion(std::nullopt);
  EXPECT_EQ(platform::RecordedSystemVersion(), running);
}

}  // namespace
