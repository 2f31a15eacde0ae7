// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The operating system's major and minor version, recorded once at start-up. On Linux it is the
// kernel release ("6.1.0-18-amd64" gives 6.1). Tests replace it through OverrideSystemVersion.

#include <optional>
#include <string_view>

namespace platform {

struct SystemVersion {
  int major = 0;
  int minor = 0;
  friend bool operator==(const SystemVersion&, const SystemVersion&) = default;
};

// Reads the leading "major.minor" of a kernel release; missing parts read as 0.
SystemVersion ParseKernelRelease(std::string_view release);

// The running system's version (read once, on first use), or the override when one is set.
SystemVersion RecordedSystemVersion();
void OverrideSystemVersion(std::optional<SystemVersion> version);

}  // namespace platform
