// Checking what Exiv2 wrote: every item of the flat tag space must read back as the picture holds
// it, the maker note must survive, and changed XMP and IPTC must read back whole.

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/exif_internal.h"

namespace imaging::detail {
namespace {

// Structural tags: offsets that a rewrite moves, and tags that Exiv2 leaves out of a JPEG's Exif
// because they describe strips or tiles the JPEG does not have.
bool IsStructural(const Exiv2::Exifdatum& datum) {
  const std::uint16_t tag = datum.tag();
  if (datum.ifdId() == Ifd().ifd0) {
    switch (tag) {
      case 0x0106:  // PhotometricInterpretation
      case 0x0111:  // StripOffsets
      case 0x0116:  // RowsPerStrip
      case 0x0117:  // StripByteCounts
      case 0x0144:  // TileOffsets
      case 0x0145:  // TileByteCounts
      case 0x014a:  // SubIFDs
      case 0x0201:  // JPEGInterchangeFormat
      case 0x0202:  // JPEGInterchangeFormatLength
      case 0x8769:  // ExifTag
      case 0x8825:  // GPSTag
        return true;
      default:
        return false;
    }
  }
  return datum.ifdId() == Ifd().exif && tag == tags::kInteroperabilityIfd;
}

bool IsRawMakerNote(const Exiv2::Exifdatum& datum) {
  return datum.ifdId() == Ifd().exif && datum.tag() == tags::kMakerNote;
}

// Exiv2 counts its own "MakerNote" group (the note's offset and byte order) among the makers'
// groups; the offset moves with every rewrite.
bool IsDecodedMakerNote(const Exiv2::Exifdatum& datum) {
  return Exiv2::ExifTags::isMakerGroup(datum.groupName()) && datum.key() != "Exif.MakerNote.Offset";
}

using Entry = std::tuple<std::string, int, long, std::vector<std::uint8_t>>;

Entry ToEntry(const Exiv2::Exifdatum& datum) {
  return {datum.key(), static_cast<int>(datum.typeId()), datum.count(), LittleEndianBytes(datum)};
}

template <class Predicate>
std::vector<Entry> Entries(const Exiv2::ExifData& exif, Predicate&& keep) {
  std::vector<Entry> entries;
  for (const Exiv2::Exifdatum& datum : exif) {
    if (keep(datum)) {
      entries.push_back(ToEntry(datum));
    }
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Each XMP or IPTC item as its key and its value's text, in order; IPTC repeats keys.
using TextEntry = std::tuple<std::string, std::string>;
template <class Data>
std::vector<TextEntry> Texts(const Data& data) {
  std::vector<TextEntry> entries;
  for (const auto& datum : data) {
    entries.emplace_back(datum.key(), datum.toString());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The first item of `expected` that `actual` lacks or holds differently, as a reason text; keys
// may repeat, so whole entries are matched.
std::string TextDifference(const std::vector<TextEntry>& expected,
                           const std::vector<TextEntry>& actual) {
  if (expected == actual) {
    return {};
  }
  for (const TextEntry& entry : expected) {
    if (std::find(actual.begin(), actual.end(), entry) == actual.end()) {
      return std::get<0>(entry) + " is missing or reads back differently";
    }
  }
  for (const TextEntry& entry : actual) {
    if (std::find(expected.begin(), expected.end(), entry) == expected.end()) {
      return std::get<0>(entry) + " appeared";
    }
  }
  return "the number of items changed";
}

// The first entry of `expected` that `actual` lacks or holds differently, as a reason text.
std::string FirstDifference(const std::vector<Entry>& expected, const std::vector<Entry>& actual) {
  for (const Entry& entry : expected) {
    const auto match = std::find_if(actual.begin(), actual.end(), [&](const Entry& other) {
      return std::get<0>(other) == std::get<0>(entry);
    });
    if (match == actual.end()) {
      return std::get<0>(entry) + " is missing";
    }
    if (*match != entry) {
      return std::get<0>(entry) + " reads back differently";
    }
  }
  for (const Entry& entry : actual) {
    const auto match = std::find_if(expected.begin(), expected.end(), [&](const Entry& other) {
      return std::get<0>(other) == std::get<0>(entry);
    });
    if (match == expected.end()) {
      return std::get<0>(entry) + " appeared";
    }
  }
  if (expected.size() != actual.size()) {
    return "the number of items changed";
  }
  return {};
}

}  // namespace

Status CheckWritten(const ExifStore::Data& data, const QByteArray& written,
                    const OwnedPropertyItem* originalMake,
                    const std::optional<OwnedPropertyItem>& make) {
  // Exiv2 silently leaves out what does not fit the 64 KB Exif segment, and some makers' notes do
  // not survive its rewrite; what the user was shown must be what the file holds.
  return StatusFromExiv2Errors(
      StatusCode::VerifyFailed, "checking the written Exif", [&]() -> Status {
        // Exiv2 reads a JPEG's metadata no further than the first SOS marker.
        const Metadata read = ReadMetadata(written);
        const Exiv2::ExifData& back = read.exif;
        // The copies that were changed must read back as they were set, and the rest of their kind
        // as it was.
        if (data.xmpChanged) {
          if (const std::string difference = TextDifference(Texts(data.xmp), Texts(read.xmp));
              !difference.empty()) {
            return {StatusCode::VerifyFailed, "the written XMP differs: " + difference};
          }
        }
        if (data.iptcChanged) {
          if (const std::string difference = TextDifference(Texts(data.iptc), Texts(read.iptc));
              !difference.empty()) {
            return {StatusCode::VerifyFailed, "the written IPTC differs: " + difference};
          }
        }

        const bool makeUnchanged = make.has_value() == (originalMake != nullptr) &&
                                   (!make || (make->item().type == originalMake->item().type &&
                                              make->bytes() == originalMake->bytes()));
        // With another Make no reader decodes the maker note any more: it only has to be there.
        const auto compared = [&](const Exiv2::Exifdatum& datum) {
          if (!InFlatSpace(datum) || IsStructural(datum)) {
            return makeUnchanged && IsDecodedMakerNote(datum);
          }
          return makeUnchanged || !IsRawMakerNote(datum);
        };
        const std::string difference =
            FirstDifference(Entries(data.exif, compared), Entries(back, compared));
        if (!difference.empty()) {
          return {StatusCode::VerifyFailed, "the written Exif differs: " + difference};
        }
        if (!makeUnchanged) {
          const auto hasMakerNote = [](const Exiv2::ExifData& exif) {
            return std::any_of(exif.begin(), exif.end(), [](const Exiv2::Exifdatum& datum) {
              return IsRawMakerNote(datum) || IsDecodedMakerNote(datum);
            });
          };
          if (hasMakerNote(data.exif) && !hasMakerNote(back)) {
            return {StatusCode::VerifyFailed, "the written Exif lost the maker note"};
          }
        }
        return Status::Ok();
      });
}

}  // namespace imaging::detail
