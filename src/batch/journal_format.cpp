// SPDX-License-Identifier: GPL-2.0-or-later
// The journal's lines to JSON and back: bytes as hex, 64-bit numbers as decimal text, each Exif
// item with its type and count.
#include "batch/journal_format.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <limits>
#include <vector>

#include "batch/batch_text.h"

namespace batch::detail {
namespace {

// Bytes as hex: paths and values are no text.
QString Hex(const std::string& bytes) {
  // A path's bytes need not be valid UTF-8, which a JSON string has to be. Hex keeps them exactly
  // at twice the length: "/a" becomes "2f61".
  return QString::fromLatin1(
      QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toHex());
}
QString Hex(const std::vector<std::uint8_t>& bytes) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
          .toHex());
}
std::vector<std::uint8_t> ByteVector(const QJsonValue& value) {
  const QByteArray bytes = QByteArray::fromHex(value.toString().toLatin1());
  return {bytes.begin(), bytes.end()};
}

// 64-bit numbers as decimal text: a JSON number is a double.
QString Big(std::uint64_t number) {
  // A double is exact only up to 2^53, so an inode of 9007199254740993 would come back as
  // 9007199254740992.
  return QString::number(number);
}
// The signed overload keeps a negative shift or time as it is, "-3600", where the unsigned one
// would wrap it to a huge number.
QString Big(std::int64_t number) {
  return QString::number(number);
}

// The count an Exif reader tells for the value's bytes.
std::uint32_t Count(std::uint16_t type, std::size_t bytes) {
  // Divides the value's bytes by the width of one element of its type: 24 bytes of type 5 are 24 /
  // 8 = 3 elements. Types not listed count one byte each.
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

// False when its type is out of range; `out` stays none for an absent item.
bool ReadItem(std::uint32_t tag, const QJsonValue& value, const Numbers& numbers,
              std::optional<OwnedPropertyItem>& out) {
  // The null that ItemValue writes ends here with `out` left empty. That is a success, and differs
  // from an item that is there with no bytes.
  if (!value.isObject()) {
    return true;
  }
  const QJsonObject item = value.toObject();
  // The limit is what the 16-bit cast below can hold.
  const std::optional<std::int64_t> type = numbers.Whole(item["type"], "type", 0xffff);
  if (!type) {
    return false;
  }
  // The stored count is not read back, since Count derives it from the type and the bytes.
  out = OwnedPropertyItem(tag, static_cast<std::uint16_t>(*type), ByteVector(item["value"]));
  return true;
}

}  // namespace

std::string Bytes(const QJsonValue& value) {
  return QByteArray::fromHex(value.toString().toLatin1()).toStdString();
}

// Both bounds are included. The value must be text, as Big writes it; a plain JSON number reads as
// an empty string and is refused.
std::optional<std::int64_t> Numbers::Decimal(const QJsonValue& value, const char* key,
                                             std::int64_t low, std::int64_t high) const {
  bool ok = false;
  const qlonglong number = value.toString().toLongLong(&ok);
  if (!ok || number < low || number > high) {
    return OutOfRange(key, value);
  }
  return number;
}

std::optional<std::uint64_t> Numbers::UnsignedDecimal(const QJsonValue& value,
                                                      const char* key) const {
  bool ok = false;
  const QString text = value.toString();
  const qulonglong number = text.toULongLong(&ok);
  // The sign is tested on its own, so "-1" cannot pass as a wrapped unsigned value.
  if (!ok || text.startsWith(u'-')) {
    OutOfRange(key, value);
    return std::nullopt;
  }
  return number;
}

std::optional<std::int64_t> Numbers::Whole(const QJsonValue& value, const char* key,
                                           std::int64_t high) const {
  // The default lies below the allowed range, so a missing key, a text value or a fraction fails
  // the same test as a negative number.
  const qint64 number = value.toInteger(-1);  // -1 for a fraction, or beyond 64 bits
  if (number < 0 || number > high) {
    return OutOfRange(key, value);
  }
  return number;
}

// Leaves the message in error_, replacing an earlier one. Returning nullopt lets a caller report
// and give up in a single statement.
std::nullopt_t Numbers::OutOfRange(const char* key, const QJsonValue& value) const {
  error_ = BatchText::tr("the journal's %1 \"%2\" is out of range")
               .arg(QLatin1String(key), value.toVariant().toString());
  return std::nullopt;
}

// Compact JSON escapes line breaks inside strings, so the newline added here is the only one and a
// record stays on one line.
std::string Line(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

// "shift" and "undoes" are written only when the run has them, so a missing key means none.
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

// `entry` ties the line to a later WrittenLine or NotWrittenLine, which carry the same number
// under "entry".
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
  // The two texts go in as a pair or not at all, and ReadFileLine likewise asks for both.
  if (file.sidecarBefore && file.sidecarAfter) {
    line["sidecarBefore"] = Hex(*file.sidecarBefore);
    line["sidecarAfter"] = Hex(*file.sidecarAfter);
  }
  return line;
}

QJsonObject WrittenLine(std::size_t entry, const FileStamp& stamp) {
  return {{"entry", static_cast<qint64>(entry)},
          {"device", Big(stamp.device)},
          {"inode", Big(stamp.inode)},
          {"size", Big(stamp.size)},
          {"mtimeNs", Big(stamp.mtimeNs)}};
}

// Has the entry but no stamp fields; ReadStamp on such a line fails at "device".
QJsonObject NotWrittenLine(std::size_t entry) {
  return {{"entry", static_cast<qint64>(entry)}};
}

// Numbers out of range make it give up on the whole line. Missing arrays read as empty and a
// missing "copiesRemoved" as false.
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
    // Anything but "alone" reads as following.
    read.copiesAlone = item["copies"].toString() == u"alone";
    if (!ReadItem(read.tag, item["before"], numbers, read.before) ||
        !ReadItem(read.tag, item["after"], numbers, read.after)) {
      return std::nullopt;
    }
  }
  // Every run writes it; a line without it moved no copies.
  if (line.contains("copiesShift")) {
    // Checked against the longest shift in either direction, since the value comes from a file and
    // not from this run's own arguments.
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
  // Each field is read only if the one before it was good, so error_ keeps the message of the
  // first bad field, and testing the last one covers all four.
  const auto device = numbers.UnsignedDecimal(line["device"], "device");
  const auto inode = device ? numbers.UnsignedDecimal(line["inode"], "inode") : std::nullopt;
  const auto size = inode ? numbers.Decimal(line["size"], "size", 0, kMax) : std::nullopt;
  // Unlike the size, the time may be negative: a file can be dated before 1970.
  const auto mtime = size ? numbers.Decimal(line["mtimeNs"], "mtimeNs", kMin, kMax) : std::nullopt;
  if (!mtime) {
    return std::nullopt;
  }
  return FileStamp{*device, *inode, *size, *mtime};
}

}  // namespace batch::detail
