// SPDX-License-Identifier: GPL-2.0-or-later
// An XMP sidecar file (NAME.xmp beside NAME.JPG) edited as a photo's packet is: the copy rules run
// on Exiv2's model of it, the noted edits are made again on the file's own text, and the result
// is read back and compared, so a sidecar gets exactly what the photo's XMP would.

#include <algorithm>

#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/exif_store.h"
#include "imaging/metadata/xmp_encoding.h"
#include "imaging/metadata/xmp_text.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace imaging::detail {
namespace {

std::vector<std::pair<std::string, std::string>> TextsOf(const Exiv2::XmpData& xmp) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const Exiv2::Xmpdatum& datum : xmp) {
    entries.emplace_back(datum.key(), datum.toString());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

Status Decode(const std::string& text, Exiv2::XmpData& xmp) {
  return StatusFromExiv2Errors(StatusCode::Damaged, "reading the XMP sidecar", [&]() -> Status {
    if (Exiv2::XmpParser::decode(xmp, metadata::XmpAsUtf8(text).value_or(text)) != 0) {
      return Failure(StatusCode::Damaged, Problem::XmpDamaged, "XMP",
                     "the XMP sidecar is not XMP that Exiv2 reads");
    }
    return Status::Ok();
  });
}

}  // namespace

Status ExifStore::ReadSidecar(const std::string& text, ExifStore& out) {
  // As in a photo: a packet this large would hold the run for minutes in Exiv2's parser.
  if (const XmpSize size = MeasureXmp(text); !WithinXmpLimits(size)) {
    return {StatusCode::TooLarge, std::to_string(size.bytes) + " bytes / " +
                                      std::to_string(size.properties) + " properties / " +
                                      std::to_string(size.named) + " not in arrays"};
  }
  const std::lock_guard lock(Exiv2Lock());
  Status decoded = Decode(text, out.data_->xmp);
  if (decoded.ok()) {
    // A packet Exiv2 reads only in part (a second rdf:RDF) may hold a location it left out.
    out.data_->locationUnsafe = XmpLocationDisagreement(text, out.data_->xmp);
  }
  return decoded;
}

Status ExifStore::SetSidecarCopies(const PropertyItem& item) {
  if (item.id > 0xffff) {
    return {StatusCode::InvalidParameter, "tag " + std::to_string(item.id) + " is not 16-bit"};
  }
  const std::lock_guard lock(Exiv2Lock());
  return StatusFromExiv2Errors(StatusCode::InvalidParameter, "setting a copy", [&]() -> Status {
    SetCopies(*data_, static_cast<std::uint16_t>(item.id), item);
    return Status::Ok();
  });
}

Status ExifStore::RemoveSidecarCopies(std::uint32_t tag) {
  if (tag > 0xffff) {
    return {StatusCode::PropertyNotFound, "no property " + std::to_string(tag)};
  }
  const std::lock_guard lock(Exiv2Lock());
  if (!RemoveCopies(*data_, static_cast<std::uint16_t>(tag))) {
    return {StatusCode::PropertyNotFound, "no copy of property " + std::to_string(tag)};
  }
  return Status::Ok();
}

std::vector<std::pair<std::string, std::string>> ExifStore::XmpTexts() const {
  const std::lock_guard lock(Exiv2Lock());
  return TextsOf(data_->xmp);
}

Status ExifStore::WriteSidecar(const std::string& text, std::string& out) const {
  out = text;
  if (Status edited = EditXmpText(out, data_->xmpEdits, "the XMP sidecar"); !edited.ok()) {
    return edited;
  }
  // The read-back check: the new text must read as the model holds it, no more and no less.
  const std::lock_guard lock(Exiv2Lock());
  Exiv2::XmpData written;
  if (Status read = Decode(out, written); !read.ok()) {
    read.code = StatusCode::VerifyFailed;
    return read;
  }
  const auto expected = TextsOf(data_->xmp);
  const auto actual = TextsOf(written);
  if (expected == actual) {
    return Status::Ok();
  }
  for (const auto& entry : expected) {
    if (std::find(actual.begin(), actual.end(), entry) == actual.end()) {
      const bool there = std::any_of(actual.begin(), actual.end(),
                                     [&](const auto& other) { return other.first == entry.first; });
      return Failure(StatusCode::VerifyFailed,
                     there ? Problem::ValueDiffers : Problem::EntryMissing, entry.first,
                     "the XMP sidecar's " + entry.first + " does not read back as it should");
    }
  }
  const auto appeared = std::find_if(actual.begin(), actual.end(), [&](const auto& entry) {
    return std::find(expected.begin(), expected.end(), entry) == expected.end();
  });
  const std::string key = appeared == actual.end() ? std::string() : appeared->first;
  return Failure(StatusCode::VerifyFailed, Problem::EntryAppeared, key,
                 "the XMP sidecar's " + key + " appeared");
}

}  // namespace imaging::detail

#pragma GCC diagnostic pop
