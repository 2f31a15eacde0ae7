// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The edits of one file's job: what to set or remove, how each change shows in the report, and
// what the journal keeps of them; with the names and quoted texts the changes are shown by.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/file_job.h"
#include "batch/run_journal.h"
#include "imaging/imaging.h"
#include "photo/photo_property.h"
#include "photo/property_item.h"

namespace batch::detail {

struct TextTag {
  std::string_view name;
  std::uint32_t tag;
};

// The dates a shift moves.
inline constexpr TextTag kDateTags[] = {
    {"DateTimeOriginal", 0x9003}, {"DateTimeDigitized", 0x9004}, {"DateTime", 0x0132}};
// Their time zones (Exif 2.31), in the same order.
inline constexpr TextTag kOffsetTags[] = {
    {"OffsetTimeOriginal", 0x9011}, {"OffsetTimeDigitized", 0x9012}, {"OffsetTime", 0x9010}};

QString Name(std::string_view name);
PhotoProperty TextRow(const TextTag& tag);
OwnedPropertyItem TextItem(std::uint32_t tag, const std::string& text);
bool SameItem(const std::optional<OwnedPropertyItem>& old, const OwnedPropertyItem& item);
QString Quoted(const std::string& text);
// A GPS IFD entry by its tag's name, as the four properties are shown; XMP by its whole key.
QString LocationName(const TGPImage::LocationItem& item);
// An item as the report shows it: quoted text, or why there is none.
QString Shown(const PhotoProperty& row, const std::optional<OwnedPropertyItem>& item);

// Whether a set item's XMP and IPTC copies take its value or move on their own (a shift).
enum class Copies { FollowValue, LeaveAlone };

// The edits of one file: what to set or remove, and how each shows in a dry run.
class Edits {
 public:
  explicit Edits(TGPImage& picture) : picture_(picture) {}

  // Sets the item unless the picture holds it already, byte for byte; its XMP and IPTC copies
  // follow unless `copies` says they move on their own.
  imaging::Status Set(const PhotoProperty& row, OwnedPropertyItem item,
                      Copies copies = Copies::FollowValue);
  void Moved(const TGPImage::MovedCopy& copy, std::int64_t seconds);
  void Remove(const PhotoProperty& row, const std::optional<OwnedPropertyItem>& old);
  void Removed(const TGPImage::LocationItem& item);
  // An undo's own change, already made in the picture.
  void Restored(const PhotoProperty& row, const JournalItem& item);
  imaging::Status Apply();

  const std::vector<PropertyChange>& Changes() const { return changes_; }
  // What the journal keeps of the file, its path aside.
  const JournalFile& Journal() const { return journal_; }

 private:
  // A time zone raises the Exif version it needs: the journal keeps the old one too.
  imaging::Status JournalVersion(std::optional<OwnedPropertyItem> before);

  TGPImage& picture_;
  std::vector<std::pair<OwnedPropertyItem, Copies>> sets_;
  std::vector<PropertyChange> changes_;
  JournalFile journal_;
};

}  // namespace batch::detail
