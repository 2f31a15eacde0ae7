// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The journal's lines: a run's, a file's and a file's end made into JSON, and read back with every
// number checked against the range a run writes.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "batch/run_journal.h"

namespace batch::detail {

inline constexpr char kFormat[] = "photo-properties-batch run";

// More than any shift the command line takes (7 digits of days, some 27,000 years), and far
// from the ends of the type, so that an undo may negate it.
inline constexpr std::int64_t kLongestShift = std::int64_t{1} << 50;
// A line number: no run lists anywhere near so many files.
inline constexpr std::int64_t kMaxLine = std::int64_t{1} << 40;

// Bytes as hex, as the journal keeps paths and values, read back.
std::string Bytes(const QJsonValue& value);

// The journal's numbers, each checked against the range a run writes, so that a journal edited
// or damaged by hand is refused rather than read as 0, cut to fit, or negated past the type's end.
// The first number out of range is told in `error`.
class Numbers {
 public:
  explicit Numbers(QString& error) : error_(error) {}

  // One written as decimal text (64 bits do not fit a JSON number).
  std::optional<std::int64_t> Decimal(const QJsonValue& value, const char* key, std::int64_t low,
                                      std::int64_t high) const;
  std::optional<std::uint64_t> UnsignedDecimal(const QJsonValue& value, const char* key) const;
  // One written as a JSON number, 0 or more.
  std::optional<std::int64_t> Whole(const QJsonValue& value, const char* key,
                                    std::int64_t high) const;

 private:
  std::nullopt_t OutOfRange(const char* key, const QJsonValue& value) const;

  QString& error_;
};

// One line of the file, ending in a newline.
std::string Line(const QJsonObject& object);

// The first line: the format, its version and the run.
QJsonObject RunLine(const JournalRun& run);
// A file's line, written before the file is replaced.
QJsonObject FileLine(std::size_t entry, const JournalFile& file);
// After the save: what the file now is, or that it kept its bytes.
QJsonObject WrittenLine(std::size_t entry, const FileStamp& stamp);
QJsonObject NotWrittenLine(std::size_t entry);

// A file's line read back; none, the number out of range told, when one of its numbers is.
std::optional<JournalFile> ReadFileLine(const QJsonObject& line, const Numbers& numbers);
// WrittenLine's stamp read back.
std::optional<FileStamp> ReadStamp(const QJsonObject& line, const Numbers& numbers);

}  // namespace batch::detail
