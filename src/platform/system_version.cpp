// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/system_version.h"

#include <sys/utsname.h>

#include <charconv>

namespace platform {
namespace {

std::optional<SystemVersion>& Override() {
  static std::optional<SystemVersion> version;
  return version;
}

SystemVersion ReadRunningVersion() {
  utsname name{};
  if (uname(&name) != 0) {
    return {};  // uname cannot fail with a valid buffer; 0.0 keeps every feature on
  }
  return ParseKernelRelease(name.release);
}

// Reads a decimal number at the front of `text` and drops it; 0 when there is none.
int TakeNumber(std::string_view& text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{}) {
    return 0;
  }
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

SystemVersion ParseKernelRelease(std::string_view release) {
  SystemVersion version;
  version.major = TakeNumber(release);
  if (!release.empty() && release.front() == '.') {
    release.remove_prefix(1);
    version.minor = TakeNumber(release);
  }
  return version;
}

SystemVersion RecordedSystemVersion() {
  static const SystemVersion running = ReadRunningVersion();
  return Override().value_or(running);
}

void OverrideSystemVersion(std::optional<SystemVersion> version) {
  Override() = version;
}

}  // namespace platform
