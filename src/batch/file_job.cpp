// SPDX-License-Identifier: GPL-2.0-or-later
#include "batch/file_job.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/batch_text.h"
#include "photo/exif_date.h"
#include "photo/photo_property.h"
#include "photo/property_codecs.h"
#include "platform/code_page.h"

namespace batch {
namespace {

using imaging::Status;
using imaging::StatusCode;

struct TextTag {
  std::string_view name;
  std::uint32_t tag;
};

// The dates a shift moves.
constexpr TextTag kDateTags[] = {
    {"DateTimeOriginal", 0x9003}, {"DateTimeDigitized", 0x9004}, {"DateTime", 0x0132}};
// Their time zones (Exif 2.31), in the same order.
constexpr TextTag kOffsetTags[] = {
    {"OffsetTimeOriginal", 0x9011}, {"OffsetTimeDigitized", 0x9012}, {"OffsetTime", 0x9010}};

QString Name(std::string_view name) {
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

PhotoProperty TextRow(const TextTag& tag) {
  return {tag.name, tag.tag, PropertyTagTypeASCII};
}

OwnedPropertyItem TextItem(std::uint32_t tag, const std::string& text) {
  std::vector<std::uint8_t> value(text.begin(), text.end());
  value.push_back(0);
  return OwnedPropertyItem(tag, PropertyTagTypeASCII, std::move(value));
}

bool SameItem(const std::optional<OwnedPropertyItem>& old, const OwnedPropertyItem& item) {
  return old && old->item().type == item.item().type && old->bytes() == item.bytes();
}

QString Quoted(const std::string& text) {
  return u'"' + QString::fromStdString(text) + u'"';
}

// A GPS IFD entry by its tag's name, as the four properties are shown; XMP by its whole key.
QString LocationName(const TGPImage::LocationItem& item) {
  constexpr std::string_view kGpsIfd = "Exif.GPSInfo.";
  const std::string_view key = item.key;
  return QString::fromStdString(
      std::string(key.starts_with(kGpsIfd) ? key.substr(kGpsIfd.size()) : key));
}

QString Shown(const PhotoProperty& row, const std::optional<OwnedPropertyItem>& item) {
  if (!item) {
    return BatchText::tr("(none)");
  }
  const std::optional<std::u16string> text =
      PropertyItemToFieldText(row, &item->item(), platform::SystemCodePage());
  if (!text) {
    return BatchText::tr("(not readable as text)");
  }
  return u'"' + QString::fromStdU16String(*text) + u'"';
}

constexpr std::uint32_t kExifVersion = 0x9000;

// Whether a set item's XMP and IPTC copies take its value or move on their own (a shift).
enum class Copies { FollowValue, LeaveAlone };

// The edits of one file: what to set or remove, and how each shows in a dry run.
class Edits {
 public:
  explicit Edits(TGPImage& picture) : picture_(picture) {}

  // Sets the item unless the picture holds it already, byte for byte; its XMP and IPTC copies
  // follow unless `copies` says they move on their own.
  Status Set(const PhotoProperty& row, OwnedPropertyItem item,
             Copies copies = Copies::FollowValue) {
    std::optional<OwnedPropertyItem> old;
    if (Status read = ReadPropertyItem(picture_, row.tag, old); !read.ok()) {
      return read;
    }
    if (SameItem(old, item)) {
      return Status::Ok();
    }
    changes_.push_back({Name(row.exifName), Shown(row, old), Shown(row, item)});
    journal_.items.push_back({row.tag, std::move(old), item, copies == Copies::LeaveAlone});
    sets_.push_back({std::move(item), copies});
    return Status::Ok();
  }

  void Moved(const TGPImage::MovedCopy& copy, std::int64_t seconds) {
    changes_.push_back({QString::fromStdString(copy.key), Quoted(copy.before), Quoted(copy.after)});
    journal_.copies.push_back({copy.key, copy.before, copy.after});
    journal_.copiesShift = seconds;
  }

  void Remove(const PhotoProperty& row, const std::optional<OwnedPropertyItem>& old) {
    changes_.push_back({Name(row.exifName), Shown(row, old), BatchText::tr("(removed)")});
    journal_.items.push_back({row.tag, old, std::nullopt, false});
    journal_.copiesRemoved = true;
  }

  void Removed(const TGPImage::LocationItem& item) {
    changes_.push_back({LocationName(item), Quoted(item.value), BatchText::tr("(removed)")});
    journal_.locationRemoved.push_back(item.key);
  }

  // An undo's own change, already made in the picture.
  void Restored(const PhotoProperty& row, const JournalItem& item) {
    changes_.push_back({Name(row.exifName), Shown(row, item.after),
                        item.before ? Shown(row, item.before) : BatchText::tr("(removed)")});
    journal_.items.push_back({item.tag, item.after, item.before, item.copiesAlone});
  }

  Status Apply() {
    std::optional<OwnedPropertyItem> version;
    if (Status read = ReadPropertyItem(picture_, kExifVersion, version); !read.ok()) {
      return read;
    }
    for (const auto& [item, copies] : sets_) {
      const Status set = copies == Copies::FollowValue ? picture_.SetPropertyItem(item.item())
                                                       : picture_.SetPropertyItemAlone(item.item());
      if (!set.ok()) {
        return set;
      }
    }
    return JournalVersion(std::move(version));
  }

  // A time zone raises the Exif version it needs: the journal keeps the old one too.
  Status JournalVersion(std::optional<OwnedPropertyItem> before) {
    std::optional<OwnedPropertyItem> after;
    if (Status read = ReadPropertyItem(picture_, kExifVersion, after); !read.ok()) {
      return read;
    }
    if (before.has_value() != after.has_value() || (after && !SameItem(before, *after))) {
      journal_.items.push_back({kExifVersion, std::move(before), std::move(after), false});
    }
    return Status::Ok();
  }

  const std::vector<PropertyChange>& Changes() const { return changes_; }
  // What the journal keeps of the file, its path aside.
  const JournalFile& Journal() const { return journal_; }

 private:
  TGPImage& picture_;
  std::vector<std::pair<OwnedPropertyItem, Copies>> sets_;
  std::vector<PropertyChange> changes_;
  JournalFile journal_;
};

FileOutcome Failed(QString reason) {
  return {Result::Failed, std::move(reason), {}};
}

FileOutcome Skipped(QString reason) {
  return {Result::Skipped, std::move(reason), {}};
}

QString SystemReason(int error) {
  return QString::fromStdString(std::generic_category().message(error));
}

QString Phrase(StatusCode code) {
  switch (code) {
    case StatusCode::Ok:
      return {};
    case StatusCode::NoPicture:
    case StatusCode::Damaged:
      return BatchText::tr("the picture is damaged");
    case StatusCode::NotAPicture:
      return BatchText::tr("the file is not a picture");
    case StatusCode::TooLarge:
      return BatchText::tr("the picture is too large");
    case StatusCode::ReadFailed:
      return BatchText::tr("the file cannot be read");
    case StatusCode::PropertyNotFound:
      return BatchText::tr("the picture lacks the property");
    case StatusCode::InvalidParameter:
      return BatchText::tr("the value cannot be stored");
    case StatusCode::EncoderNotFound:
    case StatusCode::EncodeFailed:
      return BatchText::tr("the properties cannot be written into the picture");
    case StatusCode::AccessDenied:
      return BatchText::tr("no permission to write the file");
    case StatusCode::NoSpace:
      return BatchText::tr("the disk is full");
    case StatusCode::FolderMissing:
      return BatchText::tr("the folder does not exist");
    case StatusCode::TargetIsFolder:
      return BatchText::tr("a folder has the file's name");
    case StatusCode::WriteFailed:
      return BatchText::tr("the file cannot be written");
    case StatusCode::VerifyFailed:
      return BatchText::tr("the written file does not read back as it should");
    case StatusCode::Replaced:
      return BatchText::tr("the file was replaced after it was opened");
  }
  return {};
}

// What stopped a metadata write or its check, in the user's words; the tag names stay.
QString ProblemText(const Status& status) {
  using imaging::Problem;
  const QString subject = QString::fromStdString(status.subject);
  const QString figure = QString::fromStdString(status.figure);
  switch (status.problem) {
    case Problem::None:
      return {};
    case Problem::ExifTooLarge:
      return BatchText::tr("the Exif data would not fit in one JPEG segment (64 KB)");
    case Problem::ExifSplit:
      return BatchText::tr("the Exif data is split over several JPEG segments");
    case Problem::ExifDamaged:
      return BatchText::tr("the Exif data is damaged: %1").arg(subject);
    case Problem::XmpDamaged:
      return BatchText::tr("the XMP data is damaged: %1").arg(subject);
    case Problem::IptcDamaged:
      return BatchText::tr("the IPTC data is damaged: %1").arg(subject);
    case Problem::SegmentsDamaged:
      return BatchText::tr("the JPEG segments are damaged: %1").arg(subject);
    case Problem::SegmentTooLarge:
      return BatchText::tr("the edited %1 data would not fit in one JPEG segment").arg(subject);
    case Problem::SegmentRepeated:
      return BatchText::tr("the file holds more than one %1 segment").arg(subject);
    case Problem::ValueDiffers:
      return BatchText::tr("%1 reads back with another value").arg(subject);
    case Problem::EntryMissing:
      return BatchText::tr("%1 is missing from the written file").arg(subject);
    case Problem::EntryAppeared:
      return BatchText::tr("%1 appeared in the written file").arg(subject);
    case Problem::MakerNoteChanged:
      return BatchText::tr("the maker note would change");
    case Problem::ThumbnailChanged:
      return BatchText::tr("the thumbnail would change");
    case Problem::SegmentChanged:
      return BatchText::tr("the %1 segment would change").arg(subject);
    case Problem::TrailerNotMoved:
      return BatchText::tr(
                 "the data after the picture (%1) may hold positions in the file, which the "
                 "edit would shift")
          .arg(subject);
    case Problem::TooManyScans:
      return BatchText::tr("more than %1 JPEG scans, too many to open")
          .arg(QString::number(imaging::kMaxJpegScans));
    case Problem::TooManyMarkers:
      return BatchText::tr("%2 %1 markers, more than the file's size can justify")
          .arg(subject, figure);
    case Problem::OverMemoryBudget:
      return BatchText::tr("%1 pixels need %2 MiB to decode, more than the %3 MiB allowed")
          .arg(subject, figure, QString::number(imaging::kDecodeBudgetBytes >> 20));
    case Problem::DecodeBomb:
      return BatchText::tr("%1 pixels need %2 times the file's size to decode")
          .arg(subject, figure);
    case Problem::PixelsCut:
      return BatchText::tr("the %1 pixel data ends early").arg(subject);
    case Problem::HeaderAbsurd:
      return BatchText::tr("the header holds an impossible value: %1").arg(subject);
    case Problem::SideTooLong:
      return BatchText::tr("%1 pixels, while a JPEG may be at most %2 a side")
          .arg(subject, QString::number(imaging::kMaxJpegSide));
    case Problem::OwnerNotKept:
      return BatchText::tr("the file belongs to %1, and its replacement could not keep that owner")
          .arg(subject);
    case Problem::FileReplaced:
      return BatchText::tr("%1 was replaced by another file after it was opened").arg(subject);
    case Problem::ContainerDamaged:
      return BatchText::tr("the file's structure cannot be edited: %1").arg(subject);
    case Problem::FormatNotEdited:
      return BatchText::tr("the layout of %1 files is not one the batch edits").arg(subject);
  }
  return {};
}

}  // namespace

QString StatusReason(const Status& status) {
  QString reason = Phrase(status.code);
  if (status.problem != imaging::Problem::None) {
    reason += QStringLiteral(" (") + ProblemText(status) + u')';
  } else if (!status.detail.empty()) {
    reason += QStringLiteral(" (") + QString::fromStdString(status.detail) + u')';
  }
  return reason;
}

namespace {

// The outcome that ends a file's job early, skipped or failed; none to go on.
using Stop = std::optional<FileOutcome>;

Stop CannotRead(const Status& status) {
  return Failed(BatchText::tr("its properties cannot be read: %1").arg(StatusReason(status)));
}

// A shift of 0:00 moves nothing: not even a date that cannot move stops it.
bool MovesDates(const BatchOptions& options) {
  return options.shiftSeconds && *options.shiftSeconds != 0;
}

// Reopens the file the walk took, and notes its times when --keep-time puts them back.
Stop ReopenFile(const BatchFile& file, bool keepTime, imaging::FilePlace& place,
                std::optional<struct stat>& times) {
  if (const Status reopened = imaging::FilePlace::Reopen(file.seen, place); !reopened.ok()) {
    return Failed(BatchText::tr("cannot be opened: %1").arg(StatusReason(reopened)));
  }
  if (keepTime && ::fstatat(place.FolderDescriptor(), place.Name().c_str(), &times.emplace(),
                            AT_SYMLINK_NOFOLLOW) != 0) {
    return Failed(SystemReason(errno));
  }
  return std::nullopt;
}

// Only a JPEG, TIFF-based, HEIF or WebP file whose properties read is edited, each in its own
// format.
Stop CheckPicture(const imaging::PhotoFile& picture) {
  if (const Status opened = picture.GetLastStatus(); !opened.ok()) {
    return Failed(BatchText::tr("cannot be opened: %1").arg(StatusReason(opened)));
  }
  if (!picture.IsJpeg() && !picture.KeepsOwnFormat()) {
    return Skipped(
        BatchText::tr("its content is none of JPEG, TIFF, HEIF and WebP; no file is converted"));
  }
  if (const Status properties = picture.GetPropertyStatus(); !properties.ok()) {
    return CannotRead(properties);
  }
  return std::nullopt;
}

Stop PlanNewValues(const BatchOptions& options, Edits& edits) {
  for (std::size_t index = 0; index < kPhotoProperties.size(); ++index) {
    if (const std::optional<OwnedPropertyItem>& item = options.set[index]) {
      if (Status status = edits.Set(kPhotoProperties[index], *item); !status.ok()) {
        return CannotRead(status);
      }
    }
  }
  return std::nullopt;
}

std::optional<ExifDateTime> DateOf(const OwnedPropertyItem& item) {
  if (item.item().type != PropertyTagTypeASCII) {
    return std::nullopt;
  }
  return ParseExifDate(
      std::string_view(reinterpret_cast<const char*>(item.bytes().data()), item.bytes().size()));
}

using MovedDate = std::pair<const TextTag*, ExifDateTime>;

// Every date is read before any is moved: one that is not a date skips the whole file.
Stop ReadMovedDates(TGPImage& picture, std::int64_t seconds, std::vector<MovedDate>& moved) {
  for (const TextTag& tag : kDateTags) {
    std::optional<OwnedPropertyItem> old;
    if (Status status = ReadPropertyItem(picture, tag.tag, old); !status.ok()) {
      return CannotRead(status);
    }
    if (!old) {
      continue;
    }
    const std::optional<ExifDateTime> date = DateOf(*old);
    if (!date) {
      return Skipped(
          BatchText::tr("%1 is not a date: %2").arg(Name(tag.name), Shown(TextRow(tag), old)));
    }
    const std::optional<ExifDateTime> shifted = ShiftedBy(*date, seconds);
    if (!shifted) {
      return Skipped(
          BatchText::tr("%1 moved so far would leave the years 1 to 9999").arg(Name(tag.name)));
    }
    moved.emplace_back(&tag, *shifted);
  }
  return std::nullopt;
}

// The Exif dates are set to their moved values; each XMP and IPTC copy moves by its own.
Stop PlanShiftedDates(TGPImage& picture, const BatchOptions& options, Edits& edits) {
  if (!MovesDates(options)) {
    return std::nullopt;
  }
  std::vector<MovedDate> moved;
  if (Stop stop = ReadMovedDates(picture, *options.shiftSeconds, moved)) {
    return stop;
  }
  for (const auto& [tag, date] : moved) {
    if (Status status =
            edits.Set(TextRow(*tag), TextItem(tag->tag, FormatExifDate(date)), Copies::LeaveAlone);
        !status.ok()) {
      return CannotRead(status);
    }
  }
  return std::nullopt;
}

Stop PlanOffsets(const BatchOptions& options, Edits& edits) {
  if (!options.offset) {
    return std::nullopt;
  }
  for (const TextTag& tag : kOffsetTags) {
    if (Status status = edits.Set(TextRow(tag), TextItem(tag.tag, *options.offset)); !status.ok()) {
      return CannotRead(status);
    }
  }
  return std::nullopt;
}

// What changes in the file: the values the options set, read against the picture's own.
Stop PlanEdits(TGPImage& picture, const BatchOptions& options, Edits& edits) {
  if (Stop stop = PlanNewValues(options, edits)) {
    return stop;
  }
  if (Stop stop = PlanShiftedDates(picture, options, edits)) {
    return stop;
  }
  return PlanOffsets(options, edits);
}

// Before the Exif dates move: a date-only copy takes its Exif date's time of day.
Stop MoveDateCopies(TGPImage& picture, const BatchOptions& options, Edits& edits) {
  if (!MovesDates(options)) {
    return std::nullopt;
  }
  std::vector<TGPImage::MovedCopy> movedCopies;
  if (const Status shifted = picture.ShiftDateCopies(*options.shiftSeconds, movedCopies);
      !shifted.ok()) {
    return Skipped(BatchText::tr("%1 is not a date that can be moved")
                       .arg(QString::fromStdString(shifted.subject)));
  }
  for (const TGPImage::MovedCopy& copy : movedCopies) {
    edits.Moved(copy, *options.shiftSeconds);
  }
  return std::nullopt;
}

// As the window's remove command: the four properties and their XMP and IPTC copies.
Stop RemoveProperties(TGPImage& picture, Edits& edits) {
  for (const PhotoProperty& row : kPhotoProperties) {
    std::optional<OwnedPropertyItem> old;
    if (Status status = ReadPropertyItem(picture, row.tag, old); !status.ok()) {
      return CannotRead(status);
    }
    const Status status = picture.RemovePropertyItem(row.tag);
    if (status.ok()) {
      edits.Remove(row, old);
    } else if (status.code != StatusCode::PropertyNotFound) {
      return Failed(
          BatchText::tr("%1 cannot be removed: %2").arg(Name(row.exifName), StatusReason(status)));
    }
  }
  return std::nullopt;
}

// Why the location could not be found: TooLarge is XMP that was left unread, and may hold one.
QString LocationReason(const Status& status) {
  return status.code == StatusCode::TooLarge
             ? BatchText::tr("its XMP is beyond the limits of what is read, and may hold one")
             : StatusReason(status);
}

// Every GPS IFD entry and XMP GPS property; orientation, dates, maker notes and typed place
// names stay.
Stop RemoveLocation(TGPImage& picture, Edits& edits) {
  std::vector<TGPImage::LocationItem> removed;
  if (const Status status = picture.RemoveLocation(removed); !status.ok()) {
    return Failed(BatchText::tr("its location cannot be removed: %1").arg(LocationReason(status)));
  }
  for (const TGPImage::LocationItem& item : removed) {
    edits.Removed(item);
  }
  return std::nullopt;
}

// The planned edits go into the picture in memory; nothing is written yet.
Stop ApplyEdits(TGPImage& picture, const BatchOptions& options, Edits& edits) {
  if (Stop stop = MoveDateCopies(picture, options, edits)) {
    return stop;
  }
  if (const Status applied = edits.Apply(); !applied.ok()) {
    return Failed(BatchText::tr("the new properties cannot be set: %1").arg(StatusReason(applied)));
  }
  if (options.remove) {
    if (Stop stop = RemoveProperties(picture, edits)) {
      return stop;
    }
  }
  return options.removeLocation ? RemoveLocation(picture, edits) : std::nullopt;
}

// --list-location: the names of what tells the file's location, each once; nothing changes.
FileOutcome ListLocation(TGPImage& picture) {
  std::vector<TGPImage::LocationItem> items;
  if (const Status status = picture.GetLocation(items); !status.ok()) {
    return Failed(BatchText::tr("its location cannot be told: %1").arg(LocationReason(status)));
  }
  FileOutcome outcome{items.empty() ? Result::NotLocated : Result::Located, {}, {}};
  for (const TGPImage::LocationItem& item : items) {
    const QString name = LocationName(item);
    if (std::none_of(outcome.changes.begin(), outcome.changes.end(),
                     [&](const PropertyChange& known) { return known.name == name; })) {
      outcome.changes.push_back({name, Quoted(item.value), {}});
    }
  }
  return outcome;
}

// The whole edit in memory, its check included: "would change" promises the real run.
FileOutcome CheckDryRun(imaging::PhotoFile& picture, const imaging::FilePlace& place,
                        FileOutcome outcome) {
  const Status checked = picture.CheckSaveInPlace(place);
  if (!checked.ok()) {
    return Failed(BatchText::tr("cannot be saved: %1").arg(StatusReason(checked)));
  }
  outcome.result = Result::WouldChange;
  return outcome;
}

std::vector<imaging::FilePlace> OtherNames(const BatchFile& file) {
  std::vector<imaging::FilePlace> otherNames;
  for (const imaging::SeenFile& other : file.otherNames) {
    // A name whose folder is gone is not found; the save then writes the file in place.
    if (imaging::FilePlace name; imaging::FilePlace::Reopen(other, name).ok()) {
      otherNames.push_back(std::move(name));
    }
  }
  return otherNames;
}

// What the file at the place is now, as the journal notes it; none, with errno set, when it
// cannot be looked at.
std::optional<FileStamp> StampOf(const imaging::FilePlace& place) {
  struct stat now {};
  if (::fstatat(place.FolderDescriptor(), place.Name().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return FileStamp{now.st_dev, now.st_ino, now.st_size,
                   now.st_mtim.tv_sec * 1'000'000'000LL + now.st_mtim.tv_nsec};
}

// Whether the file is as the run left it, as far as the stamp the journal noted tells.
bool StampHolds(const imaging::FilePlace& place, const JournalFile& entry) {
  return !entry.written || StampOf(place) == entry.written;
}

void AddWarning(FileOutcome& outcome, const QString& warning) {
  if (!warning.isEmpty()) {
    outcome.reason = outcome.reason.isEmpty() ? warning : outcome.reason + "; " + warning;
  }
}

// Where the undo finds the file again, and what it finds there once written.
class JournalEntry {
 public:
  JournalEntry(RunJournal* journal) : journal_(journal) {}

  // Before the file is replaced: a file the journal does not name is left alone.
  Stop Plan(const BatchFile& file, JournalFile entry) {
    if (journal_ == nullptr) {
      return std::nullopt;
    }
    entry.path = JournalPath(file);
    QString error;
    const std::optional<std::size_t> planned = journal_->Planned(entry, error);
    if (!planned) {
      return Failed(BatchText::tr("the run's journal cannot be written: %1; the file is left alone")
                        .arg(error));
    }
    entry_ = *planned;
    planned_ = true;
    return std::nullopt;
  }

  // What the journal could not note of the file, for the report; empty when it noted it. Without
  // it an undo goes by the file's properties alone.
  QString Done(const imaging::FilePlace& place, bool saved) {
    if (!planned_) {
      return {};
    }
    QString error;
    if (!saved) {
      if (journal_->NotWritten(entry_, error)) {
        return {};
      }
    } else if (const std::optional<FileStamp> stamp = StampOf(place)) {
      if (journal_->Written(entry_, *stamp, error)) {
        return {};
      }
    } else {
      error = SystemReason(errno);
    }
    return BatchText::tr("the run's journal cannot note how the file ended: %1").arg(error);
  }

 private:
  RunJournal* journal_;
  std::size_t entry_ = 0;
  bool planned_ = false;
};

// The checked write over the file (`save`), then the times --keep-time noted put back; the journal
// names the file before it is replaced.
template <class Save>
FileOutcome SaveWith(const Save& save, imaging::FilePlace& place, const BatchFile& file,
                     const std::optional<struct stat>& times, FileOutcome outcome,
                     const JournalFile& entry, RunJournal* journal) {
  JournalEntry journaled(journal);
  if (Stop stop = journaled.Plan(file, entry)) {
    return *stop;
  }
  const Status saved = save();
  if (!saved.ok()) {
    FileOutcome failed = Failed(BatchText::tr("cannot be saved: %1").arg(StatusReason(saved)));
    AddWarning(failed, journaled.Done(place, false));
    return failed;
  }
  outcome.result = Result::Changed;
  AddWarning(outcome, QString::fromStdString(saved.detail));
  if (times) {
    const timespec kept[2] = {times->st_atim, times->st_mtim};
    if (::utimensat(place.FolderDescriptor(), place.Name().c_str(), kept, AT_SYMLINK_NOFOLLOW) !=
        0) {
      const int error = errno;
      FileOutcome failed =
          Failed(BatchText::tr("saved, but its modification time cannot be kept: %1")
                     .arg(SystemReason(error)));
      AddWarning(failed, journaled.Done(place, true));
      return failed;
    }
  }
  AddWarning(outcome, journaled.Done(place, true));
  return outcome;
}

FileOutcome SaveInPlace(imaging::PhotoFile& picture, imaging::FilePlace& place,
                        const BatchFile& file, const std::optional<struct stat>& times,
                        FileOutcome outcome, const JournalFile& entry, RunJournal* journal) {
  return SaveWith([&] { return picture.SaveInPlace(place, OtherNames(file)); }, place, file, times,
                  std::move(outcome), entry, journal);
}

// --- XMP sidecars: their text edited as the photo's packet is, and kept whole in the journal ---

// A .xmp file that is not XMP is no sidecar the batch knows, and kept as any other such file is;
// a sidecar it reads but cannot take in whole (beyond the XMP limits) fails.
FileOutcome SidecarUnreadable(const Status& status) {
  if (status.code == StatusCode::Damaged) {
    return Skipped(BatchText::tr("not a photo file the batch edits, nor XMP that can be read: %1")
                       .arg(StatusReason(status)));
  }
  if (status.code == StatusCode::TooLarge) {
    return Failed(BatchText::tr("the XMP sidecar is beyond the limits of what is read (%1)")
                      .arg(QString::fromStdString(status.detail)));
  }
  return Failed(BatchText::tr("the XMP sidecar cannot be read: %1").arg(StatusReason(status)));
}

FileOutcome SidecarLocation(imaging::XmpSidecar& sidecar) {
  std::vector<imaging::LocationItem> items;
  if (const Status status = sidecar.GetLocation(items); !status.ok()) {
    return Failed(BatchText::tr("its location cannot be told: %1").arg(LocationReason(status)));
  }
  FileOutcome outcome{items.empty() ? Result::NotLocated : Result::Located, {}, {}};
  for (const imaging::LocationItem& item : items) {
    outcome.changes.push_back({LocationName(item), Quoted(item.value), {}});
  }
  return outcome;
}

// The sidecar's changes as the photo's own copies show them; the journal keeps the texts.
class SidecarEdits {
 public:
  // `wasRemoved`: an undo's copy that the run had taken out, and puts back.
  void Changed(const imaging::MovedCopy& copy, bool wasRemoved = false) {
    changes_.push_back({QString::fromStdString(copy.key),
                        wasRemoved ? BatchText::tr("(removed)") : Quoted(copy.before),
                        Quoted(copy.after)});
    journal_.copies.push_back({copy.key, copy.before, copy.after});
  }
  void Removed(const std::string& key, const std::string& before) {
    changes_.push_back({QString::fromStdString(key), Quoted(before), BatchText::tr("(removed)")});
    journal_.copies.push_back({key, before, {}});
  }
  const std::vector<PropertyChange>& Changes() const { return changes_; }
  JournalFile& Journal() { return journal_; }

 private:
  std::vector<PropertyChange> changes_;
  JournalFile journal_;
};

Stop EditSidecar(imaging::XmpSidecar& sidecar, const BatchOptions& options, SidecarEdits& edits) {
  std::vector<imaging::MovedCopy> changed;
  if (MovesDates(options)) {
    if (const Status shifted = sidecar.ShiftDateCopies(*options.shiftSeconds, changed);
        !shifted.ok()) {
      return Skipped(BatchText::tr("%1 is not a date that can be moved")
                         .arg(QString::fromStdString(shifted.subject)));
    }
    std::for_each(changed.begin(), changed.end(), [&](const auto& copy) { edits.Changed(copy); });
  }
  for (const std::optional<OwnedPropertyItem>& item : options.set) {
    if (!item) {
      continue;
    }
    if (const Status set = sidecar.SetCopies(item->item(), changed); !set.ok()) {
      return Failed(BatchText::tr("the new properties cannot be set: %1").arg(StatusReason(set)));
    }
    std::for_each(changed.begin(), changed.end(), [&](const auto& copy) { edits.Changed(copy); });
  }
  if (options.remove) {
    for (const PhotoProperty& row : kPhotoProperties) {
      if (const Status gone = sidecar.RemoveCopies(row.tag, changed); !gone.ok()) {
        return Failed(
            BatchText::tr("%1 cannot be removed: %2").arg(Name(row.exifName), StatusReason(gone)));
      }
      for (const imaging::MovedCopy& copy : changed) {
        edits.Removed(copy.key, copy.before);
      }
    }
  }
  if (options.removeLocation) {
    std::vector<imaging::LocationItem> removed;
    if (const Status status = sidecar.RemoveLocation(removed); !status.ok()) {
      return Failed(
          BatchText::tr("its location cannot be removed: %1").arg(LocationReason(status)));
    }
    for (const imaging::LocationItem& item : removed) {
      edits.Removed(item.key, item.value);
    }
  }
  return std::nullopt;
}

FileOutcome SaveSidecar(imaging::XmpSidecar& sidecar, imaging::FilePlace& place,
                        const BatchFile& file, const std::optional<struct stat>& times,
                        FileOutcome outcome, JournalFile entry, bool dryRun, RunJournal* journal) {
  std::string text;
  if (const Status checked = sidecar.CheckSave(place, text); !checked.ok()) {
    return Failed(BatchText::tr("cannot be saved: %1").arg(StatusReason(checked)));
  }
  if (dryRun) {
    outcome.result = Result::WouldChange;
    return outcome;
  }
  entry.sidecarBefore = sidecar.Original();
  entry.sidecarAfter = std::move(text);
  return SaveWith([&] { return sidecar.Save(place, OtherNames(file)); }, place, file, times,
                  std::move(outcome), entry, journal);
}

FileOutcome RunSidecarJob(const BatchFile& file, const BatchOptions& options, RunJournal* journal) {
  imaging::FilePlace place;
  std::optional<struct stat> times;
  if (Stop stop = ReopenFile(file, options.keepTime, place, times)) {
    return *stop;
  }
  imaging::XmpSidecar sidecar;
  if (const Status read = sidecar.Read(place); !read.ok()) {
    return SidecarUnreadable(read);
  }
  if (options.listLocation) {
    return SidecarLocation(sidecar);
  }
  SidecarEdits edits;
  if (Stop stop = EditSidecar(sidecar, options, edits)) {
    return *stop;
  }
  FileOutcome outcome{Result::Unchanged, {}, edits.Changes()};
  if (outcome.changes.empty()) {
    return outcome;
  }
  return SaveSidecar(sidecar, place, file, times, std::move(outcome), edits.Journal(),
                     options.dryRun, journal);
}

// Whether the sidecar is still the file the run wrote, byte for byte.
bool SidecarHolds(const imaging::FilePlace& place, const imaging::XmpSidecar& sidecar,
                  const JournalFile& entry) {
  return entry.sidecarAfter && sidecar.Original() == *entry.sidecarAfter &&
         StampHolds(place, entry);
}

FileOutcome LeftAlone(const std::string& runId) {
  return Failed(
      BatchText::tr("changed since run %1; left alone").arg(QString::fromStdString(runId)));
}

// The old text goes back whole; the undo's own journal can put the run's text back again.
FileOutcome UndoSidecar(const BatchFile& file, const JournalFile& entry, const std::string& runId,
                        RunJournal* journal) {
  imaging::FilePlace place;
  std::optional<struct stat> times;
  if (Stop stop = ReopenFile(file, false, place, times)) {
    return *stop;
  }
  imaging::XmpSidecar sidecar;
  if (const Status read = sidecar.Read(place); !read.ok()) {
    return SidecarUnreadable(read);
  }
  if (!SidecarHolds(place, sidecar, entry) || !entry.sidecarBefore) {
    return LeftAlone(runId);
  }
  if (const Status restored = sidecar.Restore(*entry.sidecarBefore); !restored.ok()) {
    return SidecarUnreadable(restored);
  }
  SidecarEdits edits;
  for (const JournalCopy& copy : entry.copies) {
    edits.Changed({copy.key, copy.after, copy.before}, copy.after.empty());
  }
  FileOutcome outcome{Result::Unchanged, {}, edits.Changes()};
  return SaveSidecar(sidecar, place, file, times, std::move(outcome), edits.Journal(), false,
                     journal);
}

// The XMP copies the edits left as they were while the file's other values change, one phrase
// each.
QString CopiesLeftAlone(const TGPImage& picture) {
  QStringList phrases;
  for (const TGPImage::LeftCopy& left : picture.CopiesLeftAlone()) {
    switch (left.why) {
      case TGPImage::LeftCopy::Why::Repeated:
        phrases << BatchText::tr(
                       "XMP %1 left as it was: Exiv2 cannot read the packet, which "
                       "holds the copy more than once")
                       .arg(QString::fromStdString(left.name));
        break;
      case TGPImage::LeftCopy::Why::PacketUnreadable:
        phrases << BatchText::tr(
            "the XMP copies left as they were: neither Exiv2 nor the batch "
            "can read the packet");
        break;
      case TGPImage::LeftCopy::Why::ExtensionUnread:
        phrases << BatchText::tr(
            "the extended XMP's copies left as they were: Exiv2 cannot read "
            "the packet that names it");
        break;
    }
  }
  return phrases.join(QStringLiteral("; "));
}

}  // namespace

FileOutcome RunFileJob(const BatchFile& file, const BatchOptions& options, RunJournal* journal) {
  if (file.sidecar) {
    return RunSidecarJob(file, options, journal);
  }
  imaging::FilePlace place;
  std::optional<struct stat> times;
  if (Stop stop = ReopenFile(file, options.keepTime, place, times)) {
    return *stop;
  }
  // The file the walk saw, read through its folder: a name that holds another file is refused.
  imaging::PhotoFile picture(place);
  if (Stop stop = CheckPicture(picture)) {
    return *stop;
  }
  if (options.listLocation) {
    return ListLocation(picture);
  }
  Edits edits(picture);
  if (Stop stop = PlanEdits(picture, options, edits)) {
    return *stop;
  }
  if (Stop stop = ApplyEdits(picture, options, edits)) {
    return *stop;
  }
  FileOutcome outcome{Result::Unchanged, CopiesLeftAlone(picture), edits.Changes()};
  if (outcome.changes.empty()) {
    return outcome;
  }
  if (options.dryRun) {
    return CheckDryRun(picture, place, std::move(outcome));
  }
  return SaveInPlace(picture, place, file, times, std::move(outcome), edits.Journal(), journal);
}

namespace {

// Both absent, or the same type and bytes.
bool SameValue(const std::optional<OwnedPropertyItem>& now,
               const std::optional<OwnedPropertyItem>& recorded) {
  return recorded ? SameItem(now, *recorded) : !now;
}

// The row that shows an item: one of the four properties, a date or a time zone.
PhotoProperty RowOf(const JournalItem& item) {
  for (const PhotoProperty& row : kPhotoProperties) {
    if (row.tag == item.tag) {
      return row;
    }
  }
  for (const std::span<const TextTag> tags : {std::span(kDateTags), std::span(kOffsetTags)}) {
    for (const TextTag& tag : tags) {
      if (tag.tag == item.tag) {
        return TextRow(tag);
      }
    }
  }
  const OwnedPropertyItem& any = item.before ? *item.before : *item.after;
  return {"", item.tag, any.item().type};
}

// Whether the file still holds what the run wrote: the same file, as written, with the run's new
// values.
bool HoldsWhatRunWrote(TGPImage& picture, const imaging::FilePlace& place,
                       const JournalFile& entry) {
  if (!StampHolds(place, entry)) {
    return false;
  }
  for (const JournalItem& item : entry.items) {
    std::optional<OwnedPropertyItem> now;
    if (!ReadPropertyItem(picture, item.tag, now).ok() || !SameValue(now, item.after)) {
      return false;
    }
  }
  return true;
}

// The date copies moved back: each must come out as it was before the run.
bool MoveCopiesBack(TGPImage& picture, const JournalFile& entry, Edits& edits) {
  if (entry.copies.empty()) {
    return true;
  }
  std::vector<TGPImage::MovedCopy> moved;
  if (!picture.ShiftDateCopies(-entry.copiesShift, moved).ok() ||
      moved.size() != entry.copies.size()) {
    return false;
  }
  for (const TGPImage::MovedCopy& copy : moved) {
    if (std::none_of(entry.copies.begin(), entry.copies.end(), [&](const JournalCopy& recorded) {
          return recorded.key == copy.key && recorded.after == copy.before &&
                 recorded.before == copy.after;
        })) {
      return false;
    }
    edits.Moved(copy, -entry.copiesShift);
  }
  return true;
}

}  // namespace

bool StillHolds(const BatchFile& file, const JournalFile& entry) {
  imaging::FilePlace place;
  std::optional<struct stat> times;
  // The stamp first: a file written since is not read at all.
  if (ReopenFile(file, false, place, times) || !StampHolds(place, entry)) {
    return false;
  }
  if (file.sidecar) {
    imaging::XmpSidecar sidecar;
    return sidecar.Read(place).ok() && SidecarHolds(place, sidecar, entry);
  }
  imaging::PhotoFile picture(place);
  return !CheckPicture(picture) && HoldsWhatRunWrote(picture, place, entry);
}

FileOutcome RunUndoJob(const BatchFile& file, const JournalFile& entry, const std::string& runId,
                       RunJournal* journal) {
  if (file.sidecar) {
    return UndoSidecar(file, entry, runId, journal);
  }
  imaging::FilePlace place;
  std::optional<struct stat> times;
  if (Stop stop = ReopenFile(file, false, place, times)) {
    return *stop;
  }
  imaging::PhotoFile picture(place);
  if (Stop stop = CheckPicture(picture)) {
    return *stop;
  }
  if (!HoldsWhatRunWrote(picture, place, entry)) {
    return LeftAlone(runId);
  }
  Edits edits(picture);
  // As the run did it: the copies first, while the Exif dates still hold the run's values.
  if (!MoveCopiesBack(picture, entry, edits)) {
    return LeftAlone(runId);
  }
  for (const JournalItem& item : entry.items) {
    const Status status = !item.before       ? picture.RemovePropertyItem(item.tag)
                          : item.copiesAlone ? picture.SetPropertyItemAlone(item.before->item())
                                             : picture.SetPropertyItem(item.before->item());
    if (!status.ok()) {
      return Failed(
          BatchText::tr("the old properties cannot be set: %1").arg(StatusReason(status)));
    }
    edits.Restored(RowOf(item), item);
  }
  FileOutcome outcome{Result::Unchanged, {}, edits.Changes()};
  // Neither is in the journal as bytes.
  QStringList notBack;
  if (!entry.locationRemoved.empty()) {
    notBack << BatchText::tr("the location run %1 removed is not put back")
                   .arg(QString::fromStdString(runId));
  }
  if (entry.copiesRemoved) {
    notBack << BatchText::tr("the XMP and IPTC copies run %1 removed are not put back")
                   .arg(QString::fromStdString(runId));
  }
  outcome.reason = notBack.join(QStringLiteral("; "));
  if (outcome.changes.empty()) {
    // Nothing that the run changed can be put back: the undo of this file did not happen.
    return notBack.isEmpty() ? outcome : Failed(outcome.reason);
  }
  return SaveInPlace(picture, place, file, times, std::move(outcome), edits.Journal(), journal);
}

}  // namespace batch
