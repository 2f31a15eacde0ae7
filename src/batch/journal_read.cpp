// SPDX-License-Identifier: GPL-2.0-or-later
// A run's journal read back: line by line, a last line cut short passed over, and with only a few
// files asked for, the others' lines read no further than their paths.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "batch/batch_text.h"
#include "batch/journal_folder.h"
#include "batch/journal_format.h"
#include "batch/run_journal.h"
#include "batch/status_reason.h"

namespace batch {
namespace {

using namespace detail;

std::optional<std::string> ReadAll(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return got == 0 ? std::optional(content) : std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

// The hex path of a file line, as the journal writes it (compact, keys sorted, none nested named
// "path"); empty when the line has none.
std::string_view HexPathOf(std::string_view line) {
  constexpr std::string_view kKey = "\"path\":\"";
  const std::size_t at = line.find(kKey);
  if (at == std::string_view::npos) {
    return {};
  }
  const std::size_t from = at + kKey.size();
  const std::size_t end = line.find('"', from);
  return end == std::string_view::npos ? std::string_view() : line.substr(from, end - from);
}

}  // namespace

std::size_t JournalRun::Changed() const {
  return static_cast<std::size_t>(std::count_if(
      files.begin(), files.end(), [](const JournalFile& file) { return !file.notWritten; }));
}

std::optional<JournalRun> ReadRun(const std::string& folder, const std::string& id, QString& error,
                                  const std::set<std::string>* onlyPaths) {
  const std::optional<std::string> content = ReadAll(folder + "/" + id + kSuffix);
  if (!content) {
    error = SystemReason(errno);
    return std::nullopt;
  }
  JournalRun run;
  const Numbers numbers(error);
  bool headed = false;
  std::size_t start = 0;
  while (start < content->size()) {
    const std::size_t end = content->find('\n', start);
    if (end == std::string::npos) {
      break;  // cut short while it was written: its file was not replaced yet
    }
    const std::string_view text(content->data() + start, end - start);
    start = end + 1;
    if (headed && onlyPaths != nullptr && text.starts_with("{\"copies\"")) {
      // A file line (its first key): only its number and path, unless it is one of the files.
      const std::string_view hex = HexPathOf(text);
      const std::string path =
          QByteArray::fromHex(QByteArray(hex.data(), static_cast<qsizetype>(hex.size())))
              .toStdString();
      if (!onlyPaths->contains(path)) {
        const std::size_t number = text.find("\"file\":");
        const auto at =
            number == std::string_view::npos
                ? run.files.size() + 1
                : static_cast<std::size_t>(std::strtoull(text.data() + number + 7, nullptr, 10));
        JournalFile skipped;
        skipped.path = path;
        if (at < run.files.size()) {
          run.files[at] = std::move(skipped);
        } else if (at == run.files.size()) {
          run.files.push_back(std::move(skipped));
        }
        continue;
      }
    }
    const QJsonObject line =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())))
            .object();
    if (!headed) {
      if (line["format"].toString() != QLatin1String(kFormat) ||
          line["version"].toInt() != kJournalVersion) {
        error = BatchText::tr("not a journal of this program's version %1").arg(kJournalVersion);
        return std::nullopt;
      }
      run.id = id;
      run.time = QDateTime::fromString(line["time"].toString(), Qt::ISODateWithMs);
      for (const QJsonValue& argument : line["arguments"].toArray()) {
        run.arguments.push_back(Bytes(argument));
      }
      if (line.contains("shift")) {
        run.shift = numbers.Decimal(line["shift"], "shift", -kLongestShift, kLongestShift);
        if (!run.shift) {
          return std::nullopt;
        }
      }
      run.undoes = line["undoes"].toString().toStdString();
      headed = true;
    } else if (line.contains("file")) {
      // By its number, which a line written again after a failed flush shares with the first.
      const std::optional<std::int64_t> at = numbers.Whole(line["file"], "file", kMaxLine);
      std::optional<JournalFile> file = at ? ReadFileLine(line, numbers) : std::nullopt;
      if (!file) {
        return std::nullopt;
      }
      if (static_cast<std::size_t>(*at) < run.files.size()) {
        run.files[static_cast<std::size_t>(*at)] = std::move(*file);
      } else if (static_cast<std::size_t>(*at) == run.files.size()) {
        run.files.push_back(std::move(*file));
      }
    } else if (line.contains("entry")) {
      const std::optional<std::int64_t> entry = numbers.Whole(line["entry"], "entry", kMaxLine);
      if (!entry) {
        return std::nullopt;
      }
      if (static_cast<std::size_t>(*entry) >= run.files.size()) {
        continue;
      }
      JournalFile& file = run.files[static_cast<std::size_t>(*entry)];
      if (line.contains("inode")) {
        file.written = ReadStamp(line, numbers);
        if (!file.written) {
          return std::nullopt;
        }
      } else {
        file.notWritten = true;
      }
    }
  }
  if (!headed) {
    error = BatchText::tr("the journal is empty");
    return std::nullopt;
  }
  return run;
}

}  // namespace batch
