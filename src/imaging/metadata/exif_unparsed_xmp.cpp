// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/exif_unparsed_xmp.h"

#include <algorithm>
#include <mutex>

#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/xmp_text.h"

namespace imaging::detail {
namespace {

// "Xmp.exif.DateTimeOriginal" -> "DateTimeOriginal".
std::string_view LocalName(std::string_view key) {
  // Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole key comes back.
  return key.substr(key.rfind('.') + 1);
}

// "Xmp.exif.DateTimeOriginal" -> "exif:DateTimeOriginal", as the user knows the copy.
std::string ShownName(std::string_view key) {
  const std::size_t schema = key.find('.') + 1;
  // The schema lies between the first and the last dot: in "Xmp.exif.DateTimeOriginal" these are
  // at 3 and 8, which gives "exif" and, after the last one, "DateTimeOriginal".
  const std::size_t dot = key.rfind('.');
  return std::string(key.substr(schema, dot - schema)) + ":" + std::string(key.substr(dot + 1));
}

// Two notes count as the same by name and cause alone, so the first one's reason text is kept.
// Notes about the packet as a whole carry an empty name and thus appear once per cause, however
// many tags are edited.
void NoteLeft(ExifStoreData& data, LeftCopy left) {
  const bool known = std::any_of(
      data.leftCopies.begin(), data.leftCopies.end(),
      [&](const LeftCopy& other) { return other.name == left.name && other.why == left.why; });
  if (!known) {
    data.leftCopies.push_back(std::move(left));
  }
}

// The one packet Exiv2 read, or none.
std::optional<std::string> PacketOf(QByteArrayView encoded, const ContainerParts* located,
                                    const ExifStoreData& data) {
  const std::span<const std::uint8_t> bytes = ByteSpan(encoded);
  // A container's packet comes solely from the parts found at opening; its bytes are not searched
  // again here.
  if (data.container) {
    return located != nullptr ? located->xmp : std::nullopt;
  }
  // Past this point the bytes must open with the JPEG start marker; a PNG, for example, yields no
  // packet.
  if (!encoded.startsWith("\xff\xd8")) {
    return std::nullopt;
  }
  std::string reason;
  const auto head = metadata::ReadJpegHead(bytes, reason);
  if (!head) {
    return std::nullopt;
  }
  std::optional<std::string> packet;
  for (const metadata::JpegSegment& segment : head->segments) {
    if (segment.kind == metadata::SegmentKind::Xmp) {
      if (packet) {
        return std::nullopt;
      }
      const std::span<const std::uint8_t> body = metadata::SegmentBody(bytes, segment);
      packet.emplace(reinterpret_cast<const char*>(body.data()), body.size());
    }
  }
  return packet;
}

// The packet without the white space that runs up to its closing processing instruction.
std::string WithoutPadding(std::string text) {
  const std::size_t trailer = text.rfind("<?xpacket");
  if (trailer == std::string::npos) {
    return text;
  }
  // Only the white space directly before the last "<?xpacket" goes: "</x:xmpmeta>\n  \n<?xpacket
  // end" becomes "</x:xmpmeta><?xpacket end". White space elsewhere still counts in a comparison.
  std::size_t padding = trailer;
  while (padding > 0 && (text[padding - 1] == ' ' || text[padding - 1] == '\t' ||
                         text[padding - 1] == '\n' || text[padding - 1] == '\r')) {
    --padding;
  }
  return text.erase(padding, trailer - padding);
}

// `detail` continues the sentence begun here, so callers pass a verb phrase such as "still holds
// exif:DateTimeOriginal".
Status Differs(const std::string& subject, std::string detail) {
  return Failure(StatusCode::VerifyFailed, Problem::ValueDiffers, subject,
                 "the written XMP packet, which Exiv2 cannot read, " + std::move(detail));
}

}  // namespace

void NoteUnparsedXmp(QByteArrayView encoded, const ContainerParts* located, ExifStoreData& data) {
  // Properties in the model mean that Exiv2 did read a packet, and XMP deliberately left unread
  // must not come back through this path.
  if (!data.xmp.empty() || data.xmpNotRead) {
    return;
  }
  std::optional<std::string> packet = PacketOf(encoded, located, data);
  if (!packet || std::all_of(packet->begin(), packet->end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0';
      })) {
    return;
  }
  // Exiv2's XMP toolkit has global state, so the decode runs under the lock, and the log is
  // captured within it. Finding the packet needs no Exiv2 call and is done before.
  const std::lock_guard lock(Exiv2Lock());
  LogCapture log;
  Exiv2::XmpData decoded;
  if (Exiv2::XmpParser::decode(decoded, *packet) == 0) {
    return;  // a packet without properties
  }
  // Searched while `packet` still holds the text, since the next statement moves it away.
  const bool namesExtension = packet->find("HasExtendedXMP") != std::string::npos;
  data.unparsedXmp = UnparsedXmp{
      std::move(*packet), "Exiv2 cannot read the packet" + log.Suffix(), {}, {}, namesExtension};
}

namespace {

// An edit that reaches the packet's copies cannot reach those of the extension it names.
void NoteExtensionLeft(ExifStoreData& data) {
  if (data.unparsedXmp->namesExtension) {
    NoteLeft(data, {{},
                    LeftCopy::Why::ExtensionUnread,
                    data.unparsedXmp->reason + "; the extended XMP it names is not read"});
  }
}

}  // namespace

std::optional<std::string> TextCopyValue(ExifStoreData& data, std::string_view key,
                                         std::string_view namespaceUri) {
  if (!data.unparsedXmp) {
    return std::nullopt;
  }
  // Noted before the copy is looked up, so the extension is reported even when the packet itself
  // turns out to lack the property.
  NoteExtensionLeft(data);
  UnparsedXmp& xmp = *data.unparsedXmp;
  // `packet` stays the source's text throughout, so earlier edits show only in these two lists,
  // and they must be asked before the text. After a change from A to B the text still says A, but
  // this returns B.
  for (const UnparsedXmp::Copy& copy : xmp.edited) {
    if (copy.key == key) {
      return copy.value;
    }
  }
  for (const UnparsedXmp::Copy& copy : xmp.removed) {
    if (copy.key == key) {
      return std::nullopt;
    }
  }
  const metadata::XmpName name{namespaceUri, LocalName(key)};
  // Every top-level occurrence, whatever its form: a structure of the same name is one too.
  std::string scratch = xmp.packet;
  // The removal serves as a count: it works on a scratch string that is then dropped, and the
  // packet is untouched.
  const metadata::XmpEdit all = metadata::RemoveXmpProperty(scratch, name);
  if (!all.ok) {
    NoteLeft(data, {{}, LeftCopy::Why::PacketUnreadable, xmp.reason + "; " + all.reason});
    return std::nullopt;
  }
  if (all.count > 1) {
    NoteLeft(data, {ShownName(key), LeftCopy::Why::Repeated,
                    xmp.reason + "; it holds " + ShownName(key) + " " + std::to_string(all.count) +
                        " times"});
    return std::nullopt;
  }
  std::vector<std::string> values;
  // One occurrence that does not read as exactly one value, such as a structure, gives none and is
  // not noted as left.
  if (all.count == 0 || !metadata::ReadXmpProperty(xmp.packet, name, values).ok ||
      values.size() != 1) {
    return std::nullopt;
  }
  return std::move(values.front());
}

void ChangeTextCopy(ExifStoreData& data, std::string_view key, std::string_view namespaceUri,
                    std::string before, std::string after) {
  // Requires that `unparsedXmp` is set, which a value returned by TextCopyValue implies; there is
  // no test here.
  UnparsedXmp& xmp = *data.unparsedXmp;
  const auto known = std::find_if(xmp.edited.begin(), xmp.edited.end(),
                                  [&](const UnparsedXmp::Copy& copy) { return copy.key == key; });
  if (known != xmp.edited.end()) {
    known->value = after;
  } else {
    xmp.edited.push_back({namespaceUri, std::string(key), after});
  }
  // `edited` keeps one entry per key with the final value, while this list gains a step per call.
  // Changing A to B and then B to C leaves C in `edited` and two steps here, which work only in
  // this order, as the second one looks for B.
  data.xmpEdits.push_back(
      {namespaceUri, std::string(LocalName(key)),
       [before = std::move(before), after = std::move(after)](std::string_view previous) {
         // An occurrence with any other text than `before` gets no new value.
         return previous == before ? std::optional(after) : std::nullopt;
       }});
}

bool RemoveTextCopy(ExifStoreData& data, std::string_view key, std::string_view namespaceUri) {
  if (!data.unparsedXmp) {
    return false;
  }
  NoteExtensionLeft(data);
  UnparsedXmp& xmp = *data.unparsedXmp;
  const auto same = [&](const UnparsedXmp::Copy& copy) { return copy.key == key; };
  // The packet's text still has a copy that was already removed, so without this test a second
  // call would count it again and report another removal.
  if (std::any_of(xmp.removed.begin(), xmp.removed.end(), same)) {
    return false;
  }
  std::string scratch = xmp.packet;
  const metadata::XmpName name{namespaceUri, LocalName(key)};
  const metadata::XmpEdit all = metadata::RemoveXmpProperty(scratch, name);
  if (!all.ok) {
    NoteLeft(data, {{}, LeftCopy::Why::PacketUnreadable, xmp.reason + "; " + all.reason});
    return false;
  }
  if (all.count == 0) {
    return false;
  }
  // An earlier change of the copy must leave `edited`, or CheckUnparsedXmp would demand a value
  // for a property that has to be gone.
  std::erase_if(xmp.edited, same);
  xmp.removed.push_back({namespaceUri, std::string(key), {}});
  // A null function in place of a value change marks the removal.
  data.xmpEdits.push_back({namespaceUri, std::string(LocalName(key)), nullptr});
  return true;
}

Status CheckUnparsedXmp(const UnparsedXmp& xmp, std::string_view written) {
  std::string source = xmp.packet;
  std::string result(written);
  for (const UnparsedXmp::Copy& copy : xmp.removed) {
    const metadata::XmpName name{copy.namespaceUri, LocalName(copy.key)};
    // Tried on a scratch string, so that `result` stays as written for the final comparison.
    std::string scratch = result;
    if (const metadata::XmpEdit left = metadata::RemoveXmpProperty(scratch, name);
        !left.ok || left.count != 0) {
      return Differs("XMP " + ShownName(copy.key), "still holds " + ShownName(copy.key));
    }
    if (!metadata::RemoveXmpProperty(source, name).ok) {
      return Differs("XMP " + ShownName(copy.key), "cannot be compared with the source's");
    }
  }
  for (const UnparsedXmp::Copy& copy : xmp.edited) {
    const metadata::XmpName name{copy.namespaceUri, LocalName(copy.key)};
    const std::string shown = "XMP " + ShownName(copy.key);
    std::vector<std::string> values;
    if (const metadata::XmpEdit read = metadata::ReadXmpProperty(written, name, values); !read.ok) {
      return Differs(shown, "cannot be followed: " + read.reason);
    }
    // Comparing the whole list also fails a copy that is missing or held twice, not just one with
    // the wrong text.
    if (values != std::vector<std::string>{copy.value}) {
      return Differs(shown,
                     "does not hold " + ShownName(copy.key) + " once as \"" + copy.value + "\"");
    }
    // Both with the same stand-in for the value, so that all else compares byte for byte.
    const auto standIn = [](std::string_view) { return std::optional<std::string>("-"); };
    // With a date changed from 2020 to 2021, both texts hold "-" there afterwards, so the intended
    // change drops out and any other difference remains.
    if (!metadata::ChangeXmpProperty(source, name, standIn).ok ||
        !metadata::ChangeXmpProperty(result, name, standIn).ok) {
      return Differs(shown, "cannot be compared with the source's");
    }
  }
  // The padding took up what the values grew or shrank by, in whatever layout.
  if (WithoutPadding(source) != WithoutPadding(result)) {
    return Differs("XMP", "differs from the source's in more than the edited values");
  }
  return Status::Ok();
}

}  // namespace imaging::detail
