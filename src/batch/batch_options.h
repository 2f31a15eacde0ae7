// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The batch program's command line: what to change and on which paths. Everything is checked
// here, before any file is touched; a bad command line is one message and exit code 2.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "photo/exif_date.h"
#include "photo/property_item.h"

namespace batch {

// --shift-from: a photo of a clock, and the true time the clock showed when it was taken. The
// shift is worked out from the photo's DateTimeOriginal before any file is touched.
struct ShiftFrom {
  std::string photo;  // in the file system's encoding
  ExifDateTime trueTime;
};

struct BatchOptions {
  // Make, Model, DateTimeOriginal and ExposureTime in the property table's order; none where the
  // option is absent or its text blank (the picture keeps its value, as in the window).
  std::array<std::optional<OwnedPropertyItem>, 4> set;
  std::optional<std::int64_t> shiftSeconds;  // given, or worked out from shiftFrom
  std::optional<ShiftFrom> shiftFrom;
  std::optional<std::string> offset;  // "+09:00"
  bool remove = false;
  bool removeLocation = false;  // the GPS IFD and the XMP GPS properties
  bool listLocation = false;    // tells which files carry a location; changes nothing
  bool noSidecars = false;      // the XMP sidecars beside the photos are left alone
  bool keepTime = false;
  bool dryRun = false;
  bool recursive = false;
  int jobs = 1;
  std::vector<std::string> paths;  // as given, in the file system's encoding
  // --undo: the run to undo; empty for the last one.
  std::optional<std::string> undo;
  bool listRuns = false;  // --runs
  bool again = false;     // shifts files a recent run shifted by the same amount, without asking
};

struct HelpRequested {};

// A command line that cannot run: the message says why.
struct UsageError {
  QString message;
};

using ParsedCommandLine = std::variant<BatchOptions, HelpRequested, UsageError>;

// The -j values we take; more threads than this only queue on the disk.
inline constexpr int kMaxJobs = 1024;

// `arguments` without the program's name, as the system handed them over: option values are in the
// system's code page, paths in the file system's encoding. `defaultJobs` is -j's value when it is
// not given.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments, int defaultJobs);

// "[-]D HH:MM[:SS]" or "[-]HH:MM[:SS]" as seconds; a leading "+" is allowed too.
std::optional<std::int64_t> ParseShift(const QString& text);

// "+HH:MM" or "-HH:MM" within the zones of the world (-12:00 to +14:00), as Exif writes it.
std::optional<std::string> ParseOffset(const QString& text);

// --help's text; `defaultJobs` is -j's value when it is not given.
QString HelpText(int defaultJobs);

}  // namespace batch
