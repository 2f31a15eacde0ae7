// SPDX-License-Identifier: GPL-2.0-or-later
#include "batch/run_journal.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/batch_text.h"

namespace batch {
namespace {

constexpr char kFormat[] = "photo-properties-batch run";
constexpr char kSuffix[] = ".journal";
constexpr char kIdShape[] = "yyyyMMdd-HHmmss-zzz";

QString ErrorText(int error) {
  return QString::fromStdString(std::generic_category().message(error));
}

// Bytes as hex: paths and values are no text.
QString Hex(const std::string& bytes) {
  return QString::fromLatin1(
      QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toHex());
}
QString Hex(const std::vector<std::uint8_t>& bytes) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
          .toHex());
}
std::string Bytes(const QJsonValue& value) {
  return QByteArray::fromHex(value.toString().toLatin1()).toStdString();
}
std::vector<std::uint8_t> ByteVector(const QJsonValue& value) {
  const QByteArray bytes = QByteArray::fromHex(value.toString().toLatin1());
  return {bytes.begin(), bytes.end()};
}

// 64-bit numbers as decimal text: a JSON number is a double.
QString Big(std::uint64_t number) {
  return QString::number(number);
}
QString Big(std::int64_t number) {
  return QString::number(number);
}

// The count an Exif reader tells for the value's bytes.
std::uint32_t Count(std::uint16_t type, std::size_t bytes) {
  switch (type) {
    case 3:
    case 8:
      return static_cast<std::uint32_t>(bytes / 2);
    case 4:
    case 9:
    case 11:
      return static_cast<std::uint32_t>(bytes / 4);
    case 5:
    case 10:
    case 12:
      return static_cast<std::uint32_t>(bytes / 8);
    default:
      return static_cast<std::uint32_t>(bytes);
  }
}

// The raw Exif item: type, count and value bytes; null for an absent one.
QJsonValue ItemValue(const std::optional<OwnedPropertyItem>& item) {
  if (!item) {
    return QJsonValue::Null;
  }
  return QJsonObject{{"type", item->item().type},
                     {"count", static_cast<qint64>(Count(item->item().type, item->bytes().size()))},
                     {"value", Hex(item->bytes())}};
}

// More than any shift the command line takes (7 digits of days, some 27,000 years), and far
// from the ends of the type, so that an undo may negate it.
constexpr std::int64_t kLongestShift = std::int64_t{1} << 50;
// A line number: no run lists anywhere near so many files.
constexpr std::int64_t kMaxLine = std::int64_t{1} << 40;

// The journal's numbers, each checked against the range a run writes, so that a journal edited
// or damaged by hand is refused rather than read as 0, cut to fit, or negated past the type's end.
// The first number out of range is told in `error`.
class Numbers {
 public:
  explicit Numbers(QString& error) : error_(error) {}

  // One written as decimal text (64 bits do not fit a JSON number).
  std::optional<std::int64_t> Decimal(const QJsonValue& value, const char* key, std::int64_t low,
                                      std::int64_t high) const {
    bool ok = false;
    const qlonglong number = value.toString().toLongLong(&ok);
    if (!ok || number < low || number > high) {
      return OutOfRange(key, value);
    }
    return number;
  }
  std::optional<std::uint64_t> UnsignedDecimal(const QJsonValue& value, const char* key) const {
    bool ok = false;
    const QString text = value.toString();
    const qulonglong number = text.toULongLong(&ok);
    if (!ok || text.startsWith(u'-')) {
      OutOfRange(key, value);
      return std::nullopt;
    }
    return number;
  }
  // One written as a JSON number, 0 or more.
  std::optional<std::int64_t> Whole(const QJsonValue& value, const char* key,
                                    std::int64_t high) const {
    const qint64 number = value.toInteger(-1);  // -1 for a fraction, or beyond 64 bits
    if (number < 0 || number > high) {
      return OutOfRange(key, value);
    }
    return number;
  }

 private:
  std::nullopt_t OutOfRange(const char* key, const QJsonValue& value) const {
    error_ = BatchText::tr("the journal's %1 \"%2\" is out of range")
                 .arg(QLatin1String(key), value.toVariant().toString());
    return std::nullopt;
  }

  QString& error_;
};

// False when its type is out of range; `out` stays none for an absent item.
bool ReadItem(std::uint32_t tag, const QJsonValue& value, const Numbers& numbers,
              std::optional<OwnedPropertyItem>& out) {
  if (!value.isObject()) {
    return true;
  }
  const QJsonObject item = value.toObject();
  const std::optional<std::int64_t> type = numbers.Whole(item["type"], "type", 0xffff);
  if (!type) {
    return false;
  }
  out = OwnedPropertyItem(tag, static_cast<std::uint16_t>(*type), ByteVector(item["value"]));
  return true;
}

std::string Line(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

QJsonObject RunLine(const JournalRun& run) {
  QJsonArray arguments;
  for (const std::string& argument : run.arguments) {
    arguments.append(Hex(argument));
  }
  QJsonObject line{{"format", kFormat},
                   {"version", kJournalVersion},
                   {"run", QString::fromStdString(run.id)},
                   {"time", run.time.toUTC().toString(Qt::ISODateWithMs)},
                   {"arguments", arguments}};
  if (run.shift) {
    line["shift"] = Big(*run.shift);
  }
  if (!run.undoes.empty()) {
    line["undoes"] = QString::fromStdString(run.undoes);
  }
  return line;
}

QJsonObject FileLine(std::size_t entry, const JournalFile& file) {
  QJsonArray items;
  for (const JournalItem& item : file.items) {
    items.append(QJsonObject{{"tag", static_cast<qint64>(item.tag)},
                             {"before", ItemValue(item.before)},
                             {"after", ItemValue(item.after)},
                             {"copies", item.copiesAlone ? "alone" : "follow"}});
  }
  QJsonArray copies;
  for (const JournalCopy& copy : file.copies) {
    copies.append(QJsonObject{{"key", QString::fromStdString(copy.key)},
                              {"before", Hex(copy.before)},
                              {"after", Hex(copy.after)}});
  }
  QJsonArray location;
  for (const std::string& key : file.locationRemoved) {
    location.append(QString::fromStdString(key));
  }
  QJsonObject line{{"file", static_cast<qint64>(entry)},
                   {"path", Hex(file.path)},
                   {"items", items},
                   {"copiesShift", Big(file.copiesShift)},
                   {"copies", copies},
                   {"locationRemoved", location},
                   {"copiesRemoved", file.copiesRemoved}};
  if (file.sidecarBefore && file.sidecarAfter) {
    line["sidecarBefore"] = Hex(*file.sidecarBefore);
    line["sidecarAfter"] = Hex(*file.sidecarAfter);
  }
  return line;
}

std::optional<JournalFile> ReadFileLine(const QJsonObject& line, const Numbers& numbers) {
  JournalFile file;
  file.path = Bytes(line["path"]);
  for (const QJsonValue& value : line["items"].toArray()) {
    const QJsonObject item = value.toObject();
    const std::optional<std::int64_t> tag = numbers.Whole(item["tag"], "tag", 0xffffffff);
    if (!tag) {
      return std::nullopt;
    }
    JournalItem& read = file.items.emplace_back();
    read.tag = static_cast<std::uint32_t>(*tag);
    read.copiesAlone = item["copies"].toString() == u"alone";
    if (!ReadItem(read.tag, item["before"], numbers, read.before) ||
        !ReadItem(read.tag, item["after"], numbers, read.after)) {
      return std::nullopt;
    }
  }
  // Every run writes it; a line without it moved no copies.
  if (line.contains("copiesShift")) {
    const std::optional<std::int64_t> shift =
        numbers.Decimal(line["copiesShift"], "copiesShift", -kLongestShift, kLongestShift);
    if (!shift) {
      return std::nullopt;
    }
    file.copiesShift = *shift;
  }
  for (const QJsonValue& value : line["copies"].toArray()) {
    const QJsonObject copy = value.toObject();
    file.copies.push_back(
        {copy["key"].toString().toStdString(), Bytes(copy["before"]), Bytes(copy["after"])});
  }
  file.copiesRemoved = line["copiesRemoved"].toBool();
  for (const QJsonValue& key : line["locationRemoved"].toArray()) {
    file.locationRemoved.push_back(key.toString().toStdString());
  }
  if (line.contains("sidecarBefore") && line.contains("sidecarAfter")) {
    file.sidecarBefore = Bytes(line["sidecarBefore"]);
    file.sidecarAfter = Bytes(line["sidecarAfter"]);
  }
  return file;
}

std::optional<FileStamp> ReadStamp(const QJsonObject& line, const Numbers& numbers) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const auto device = numbers.UnsignedDecimal(line["device"], "device");
  const auto inode = device ? numbers.UnsignedDecimal(line["inode"], "inode") : std::nullopt;
  const auto size = inode ? numbers.Decimal(line["size"], "size", 0, kMax) : std::nullopt;
  const auto mtime = size ? numbers.Decimal(line["mtimeNs"], "mtimeNs", kMin, kMax) : std::nullopt;
  if (!mtime) {
    return std::nullopt;
  }
  return FileStamp{*device, *inode, *size, *mtime};
}

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

// Makes the folder and those above it that are missing, private to the user.
bool MakeFolder(const std::string& folder) {
  struct stat seen {};
  if (::stat(folder.c_str(), &seen) == 0) {
    return S_ISDIR(seen.st_mode) || (errno = ENOTDIR, false);
  }
  const std::size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolder(folder.substr(0, slash))) {
    return false;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  // The new folder's name lasts only once its parent is flushed.
  return slash == std::string::npos || SyncFolder(slash == 0 ? "/" : folder.substr(0, slash));
}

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

QDateTime TimeOfId(const std::string& id) {
  QDateTime time = QDateTime::fromString(QString::fromLatin1(id.substr(0, 19)), kIdShape);
  time.setTimeZone(QTimeZone::utc());
  return time;
}

}  // namespace

std::size_t JournalRun::Changed() const {
  return static_cast<std::size_t>(std::count_if(
      files.begin(), files.end(), [](const JournalFile& file) { return !file.notWritten; }));
}

std::string JournalFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // The base directory rules: a relative path is to be ignored.
  if (state != nullptr && state[0] == '/') {
    return std::string(state) + "/photo-properties";
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : "";
  }
  return std::string(home) + "/.local/state/photo-properties";
}

bool IsRunId(const std::string& id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

std::vector<std::string> RunIds(const std::string& folder) {
  std::vector<std::string> ids;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) {
    return ids;
  }
  const std::string_view suffix = kSuffix;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.ends_with(suffix)) {
      std::string id(name.substr(0, name.size() - suffix.size()));
      if (IsRunId(id) && TimeOfId(id).isValid()) {
        ids.push_back(std::move(id));
      }
    }
  }
  ::closedir(listing);
  // The id starts with the time, and a second run in the same millisecond gets a suffix.
  std::sort(ids.begin(), ids.end());
  return ids;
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

std::optional<JournalRun> ReadRun(const std::string& folder, const std::string& id, QString& error,
                                  const std::set<std::string>* onlyPaths) {
  const std::optional<std::string> content = ReadAll(folder + "/" + id + kSuffix);
  if (!content) {
    error = ErrorText(errno);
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

void PruneRuns(const std::string& folder, const QDateTime& now, std::size_t keep) {
  const std::vector<std::string> ids = RunIds(folder);
  const QDateTime oldest = now.addDays(-kKeptDays);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const bool beyondLast = ids.size() - i > keep;
    if (beyondLast || TimeOfId(ids[i]) < oldest) {
      ::unlink((folder + "/" + ids[i] + kSuffix).c_str());
    }
  }
}

std::unique_ptr<RunJournal> RunJournal::Start(const std::string& folder, const JournalRun& run,
                                              QString& error) {
  if (!MakeFolder(folder)) {
    error = ErrorText(errno);
    return nullptr;
  }
  const std::string base = QDateTime::currentDateTimeUtc().toString(kIdShape).toStdString();
  std::string id = base;
  int fd = -1;
  for (int attempt = 2; fd < 0; ++attempt) {
    fd = ::open((folder + "/" + id + kSuffix).c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || attempt > 1000)) {
      error = ErrorText(errno);
      return nullptr;
    }
    if (fd < 0) {
      id = base + "-" + std::to_string(attempt);
    }
  }
  std::unique_ptr<RunJournal> journal(new RunJournal(folder + "/" + id + kSuffix, id, fd));
  JournalRun named = run;
  named.id = id;
  const std::lock_guard lock(journal->mutex_);
  if (!journal->Append(Line(RunLine(named)), error) || !SyncFolder(folder)) {
    if (error.isEmpty()) {
      error = ErrorText(errno);
    }
    ::unlink(journal->path_.c_str());
    return nullptr;
  }
  return journal;
}

RunJournal::~RunJournal() {
  ::close(fd_);
}

bool RunJournal::Append(const std::string& line, QString& error) {
  const off_t start = ::lseek(fd_, 0, SEEK_END);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t wrote = ::write(fd_, line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      error = ErrorText(wrote < 0 ? errno : ENOSPC);
      // A line cut short would spoil the next one.
      if (start >= 0 && ::ftruncate(fd_, start) != 0) {
        error += QStringLiteral(" (") + ErrorText(errno) + u')';
      }
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd_) != 0) {
    error = ErrorText(errno);
    // Not counted, so not kept: the next line takes its place.
    if (start >= 0 && ::ftruncate(fd_, start) != 0) {
      error += QStringLiteral(" (") + ErrorText(errno) + u')';
    }
    return false;
  }
  return true;
}

std::optional<std::size_t> RunJournal::Planned(const JournalFile& file, QString& error) {
  const std::lock_guard lock(mutex_);
  if (!Append(Line(FileLine(entries_, file)), error)) {
    return std::nullopt;
  }
  return entries_++;
}

bool RunJournal::Written(std::size_t entry, const FileStamp& stamp, QString& error) {
  const std::lock_guard lock(mutex_);
  return Append(Line({{"entry", static_cast<qint64>(entry)},
                      {"device", Big(stamp.device)},
                      {"inode", Big(stamp.inode)},
                      {"size", Big(stamp.size)},
                      {"mtimeNs", Big(stamp.mtimeNs)}}),
                error);
}

bool RunJournal::NotWritten(std::size_t entry, QString& error) {
  const std::lock_guard lock(mutex_);
  return Append(Line({{"entry", static_cast<qint64>(entry)}}), error);
}

void RunJournal::Finish() {
  const std::lock_guard lock(mutex_);
  if (entries_ == 0) {
    ::unlink(path_.c_str());
  }
}

}  // namespace batch
