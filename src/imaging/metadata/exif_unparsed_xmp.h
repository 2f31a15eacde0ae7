// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A JPEG's or container's XMP packet that Exiv2 cannot read (a repeated property is enough for its
// toolkit to refuse the whole packet) while exiftool and other readers take it: its copies are
// found, edited and checked in the packet's text alone, by the namespace-aware reading of
// xmp_text.h. A copy that reading cannot tell apart (repeated) is left as it was and reported.

#include <QByteArrayView>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/metadata/left_copy.h"
#include "imaging/status.h"

namespace imaging::detail {

struct ContainerParts;
struct ExifStoreData;

struct UnparsedXmp {
  std::string packet;  // the text as the file holds it
  std::string reason;  // what Exiv2 said of it
  // The copies the edits changed, each with the value the written packet must hold.
  struct Copy {
    std::string_view namespaceUri;
    std::string key;  // Exiv2's form, "Xmp.exif.DateTimeOriginal"
    std::string value;
  };
  std::vector<Copy> edited;
  std::vector<Copy> removed;    // taken out wherever they stood at the top level; no value
  bool namesExtension = false;  // the packet names an extended XMP, which is then not read
  bool Edited() const { return !edited.empty() || !removed.empty(); }
};

// Notes the file's packet in `data` when Exiv2's model of it is empty because Exiv2 cannot decode
// it; a JPEG with more than one packet is left to the writer's own refusal.
// `located`: where the open found a container's parts; none for a JPEG, or where our parse failed.
void NoteUnparsedXmp(QByteArrayView encoded, const ContainerParts* located, ExifStoreData& data);

// The copy's value in the packet's text, as the edits so far left it; none when the packet has
// no such copy in simple form, or when the copy cannot be edited safely, which is then noted in
// data.leftCopies.
std::optional<std::string> TextCopyValue(ExifStoreData& data, std::string_view key,
                                         std::string_view namespaceUri);
// The copy's value changed from `before` to `after`, noted for the writer and the check.
void ChangeTextCopy(ExifStoreData& data, std::string_view key, std::string_view namespaceUri,
                    std::string before, std::string after);

// Every top-level occurrence of the copy taken out, repeated or not; false when the packet has
// none (or the text cannot be followed, which is noted as for a change).
bool RemoveTextCopy(ExifStoreData& data, std::string_view key, std::string_view namespaceUri);

// Whether `written`, the written file's packet, is the source's text but for the edited values,
// which it holds once each with their new text, and for the removed copies, which it lacks.
Status CheckUnparsedXmp(const UnparsedXmp& xmp, std::string_view written);

}  // namespace imaging::detail
