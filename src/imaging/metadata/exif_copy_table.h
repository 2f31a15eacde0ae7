// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Internal to the copies of Exif properties (exif_copies.cpp, exif_copy_shift.cpp): where each
// property's XMP and IPTC copies live, and how a change of one is made on Exiv2's model and noted
// for the writer.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/metadata/exif_internal.h"

namespace imaging::detail {

// How a copy holds its Exif property's value.
enum class CopyForm { Text, Rational, XmpDate, IptcDate, IptcTime };

struct PropertyCopy {
  std::uint32_t exifTag;
  const char* key;  // Exiv2's key: "Xmp." or "Iptc." says where the copy lives
  CopyForm form;
  std::string_view namespaceUri;  // an XMP copy's schema
};

inline constexpr std::string_view kTiffSchema = "http://ns.adobe.com/tiff/1.0/";
inline constexpr std::string_view kExifSchema = "http://ns.adobe.com/exif/1.0/";
inline constexpr std::string_view kXmpSchema = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kPhotoshopSchema = "http://ns.adobe.com/photoshop/1.0/";

// Where photo tools (and the Metadata Working Group's guidelines) keep the same property again.
inline constexpr PropertyCopy kPropertyCopies[] = {
    {tags::kMake, "Xmp.tiff.Make", CopyForm::Text, kTiffSchema},
    {tags::kModel, "Xmp.tiff.Model", CopyForm::Text, kTiffSchema},
    {tags::kExposureTime, "Xmp.exif.ExposureTime", CopyForm::Rational, kExifSchema},
    {tags::kDateTimeOriginal, "Xmp.exif.DateTimeOriginal", CopyForm::XmpDate, kExifSchema},
    {tags::kDateTimeOriginal, "Xmp.photoshop.DateCreated", CopyForm::XmpDate, kPhotoshopSchema},
    {tags::kDateTimeOriginal, "Iptc.Application2.DateCreated", CopyForm::IptcDate, {}},
    {tags::kDateTimeOriginal, "Iptc.Application2.TimeCreated", CopyForm::IptcTime, {}},
    {tags::kDateTimeDigitized, "Xmp.exif.DateTimeDigitized", CopyForm::XmpDate, kExifSchema},
    {tags::kDateTimeDigitized, "Xmp.xmp.CreateDate", CopyForm::XmpDate, kXmpSchema},
    {tags::kDateTimeDigitized, "Iptc.Application2.DigitizationDate", CopyForm::IptcDate, {}},
    {tags::kDateTimeDigitized, "Iptc.Application2.DigitizationTime", CopyForm::IptcTime, {}},
    {tags::kDateTime, "Xmp.tiff.DateTime", CopyForm::XmpDate, kTiffSchema},
    {tags::kDateTime, "Xmp.xmp.ModifyDate", CopyForm::XmpDate, kXmpSchema},
};

// A packet as Exiv2 models it and the edits noted for its text: the main packet, or the
// extension it names. A copy in either is edited alike.
struct XmpPart {
  Exiv2::XmpData& xmp;
  std::vector<XmpCopyEdit>& edits;
  bool& changed;
};

// None when the XMP was beyond the limits: left unread, its copies stay as they are.
std::vector<XmpPart> XmpParts(ExifStoreData& data);
// A change of the copy `key` noted for the packet's text: its new value from the old, or, with no
// function, the property taken out.
void NoteXmp(const XmpPart& part, std::string_view key, std::string_view namespaceUri,
             std::function<std::optional<std::string>(std::string_view)> change);

// The IIM bytes Exiv2 holds for the datum.
std::string IptcBytes(const Exiv2::Iptcdatum& datum);
void SetIptcBytes(Exiv2::Iptcdatum& datum, const std::string& bytes);
// A change of the IPTC copy noted for the writer: its new IIM bytes, or none to take it out.
void NoteIptc(ExifStoreData& data, const Exiv2::Iptcdatum& datum, std::optional<std::string> bytes);

}  // namespace imaging::detail
