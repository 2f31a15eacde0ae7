// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/imaging.h"

// XmpSidecar: an XMP file beside a photo, read whole, its copies of the properties edited in the
// packet's text, and saved in one checked step.

#include <algorithm>

#include "imaging/files/file_read.h"
#include "imaging/files/file_write.h"
#include "imaging/limits.h"
#include "imaging/metadata/exif_store.h"

using imaging::Status;
using imaging::StatusCode;
using namespace imaging::detail;

namespace {

// What an edit of the model changed, key by key; a property that went has an empty `after`.
std::vector<imaging::MovedCopy> Difference(
    const std::vector<std::pair<std::string, std::string>>& before,
    const std::vector<std::pair<std::string, std::string>>& after) {
  std::vector<imaging::MovedCopy> changed;
  for (const auto& [key, value] : before) {
    const auto now = std::find_if(after.begin(), after.end(),
                                  [&key = key](const auto& entry) { return entry.first == key; });
    if (now == after.end()) {
      changed.push_back({key, value, {}});
    } else if (now->second != value) {
      changed.push_back({key, value, now->second});
    }
  }
  return changed;
}

Status NoSidecar() {
  return {StatusCode::InvalidParameter, "no XMP sidecar was read"};
}

}  // namespace

namespace imaging {

XmpSidecar::XmpSidecar() = default;
XmpSidecar::~XmpSidecar() = default;

Status XmpSidecar::Read(const FilePlace& place) {
  QByteArray bytes;
  // Refused by its size, before it is read: a sparse file of gigabytes costs no disk.
  if (Status read = ReadWholeFile(place, bytes, static_cast<std::int64_t>(kMaxXmpBytes));
      !read.ok()) {
    return read;
  }
  // Nothing of a sidecar read before survives, not even when this one cannot be read.
  store_.reset();
  restored_.reset();
  original_ = bytes.toStdString();
  auto store = std::make_unique<ExifStore>();
  if (Status parsed = ExifStore::ReadSidecar(original_, *store); !parsed.ok()) {
    return parsed;
  }
  store_ = std::move(store);
  return Status::Ok();
}

Status XmpSidecar::ShiftDateCopies(std::int64_t seconds, std::vector<MovedCopy>& moved) {
  moved.clear();
  return store_ ? store_->ShiftDateCopies(seconds, moved) : NoSidecar();
}

Status XmpSidecar::SetCopies(const PropertyItem& item, std::vector<MovedCopy>& changed) {
  changed.clear();
  if (!store_) {
    return NoSidecar();
  }
  const auto before = store_->XmpTexts();
  if (Status set = store_->SetSidecarCopies(item); !set.ok()) {
    return set;
  }
  changed = Difference(before, store_->XmpTexts());
  return Status::Ok();
}

Status XmpSidecar::RemoveCopies(std::uint32_t tag, std::vector<MovedCopy>& removed) {
  removed.clear();
  if (!store_) {
    return NoSidecar();
  }
  const auto before = store_->XmpTexts();
  if (Status gone = store_->RemoveSidecarCopies(tag);
      !gone.ok() && gone.code != StatusCode::PropertyNotFound) {
    return gone;
  }
  removed = Difference(before, store_->XmpTexts());
  return Status::Ok();
}

Status XmpSidecar::GetLocation(std::vector<LocationItem>& items) {
  items.clear();
  return store_ ? store_->Location(items) : NoSidecar();
}

Status XmpSidecar::RemoveLocation(std::vector<LocationItem>& removed) {
  removed.clear();
  return store_ ? store_->RemoveLocation(removed) : NoSidecar();
}

Status XmpSidecar::Restore(std::string text) {
  ExifStore check;
  if (Status parsed = ExifStore::ReadSidecar(text, check); !parsed.ok()) {
    return parsed;
  }
  restored_ = std::move(text);
  // The text is now what is saved: an edit after this would be lost, so it is refused instead.
  store_.reset();
  return Status::Ok();
}

Status XmpSidecar::Edited(std::string& text) const {
  if (restored_) {
    text = *restored_;
    return Status::Ok();
  }
  return store_ ? store_->WriteSidecar(original_, text) : NoSidecar();
}

Status XmpSidecar::CheckSave(const FilePlace& target, std::string& text) const {
  if (Status edited = Edited(text); !edited.ok()) {
    return edited;
  }
  return CheckReplaceable(target);
}

Status XmpSidecar::Save(FilePlace& target, std::span<const FilePlace> otherNames) {
  std::string text;
  if (Status edited = Edited(text); !edited.ok()) {
    return edited;
  }
  const QByteArrayView parts[] = {QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))};
  return ReplaceFile(target, parts, otherNames);
}

}  // namespace imaging
