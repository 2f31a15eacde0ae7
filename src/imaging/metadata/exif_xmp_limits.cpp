// SPDX-License-Identifier: GPL-2.0-or-later
// The XMP limits' side of reading: the XMP a JPEG or PNG holds, found and measured without Exiv2
// (a PNG's text chunks walked as Exiv2 walks them), whether a picture may hold XMP at all, and the
// picture with its XMP left out for Exiv2 to read the rest.

#include <QByteArray>
#include <QByteArrayView>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/limits.h"
#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/jpeg/first_scan.h"
#include "imaging/metadata/jpeg/jpeg_metadata_segments.h"
#include "imaging/metadata/xmp_encoding.h"

namespace imaging::detail {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::size_t kPngChunkFrame = 12;  // length, type, and the CRC after the data

bool IsPng(QByteArrayView encoded) {
  return encoded.startsWith(QByteArrayView(kPngSignature.data(), 8));
}

struct PngChunk {
  std::size_t from = 0;  // where its length field starts
  std::string_view type;
  std::span<const std::uint8_t> data;
};

// The chunks as Exiv2's reader walks them: up to IEND, or up to one running past the end, where
// it stops reading.
std::vector<PngChunk> PngChunks(std::span<const std::uint8_t> png) {
  std::vector<PngChunk> chunks;
  std::size_t at = kPngSignature.size();
  while (png.size() - at >= kPngChunkFrame) {
    const std::uint32_t length = std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
                                 std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    if (length > png.size() - at - kPngChunkFrame) {
      break;
    }
    chunks.push_back({at, TextOf(png.subspan(at + 4, 4)), png.subspan(at + 8, length)});
    if (chunks.back().type == "IEND") {
      break;
    }
    at += kPngChunkFrame + length;
  }
  return chunks;
}

bool IsTextChunk(const PngChunk& chunk) {
  return chunk.type == "tEXt" || chunk.type == "zTXt" || chunk.type == "iTXt";
}

// Deflate's limit: one compressed byte inflates to no more than this many.
constexpr std::uint64_t kDeflateRatio = 1032;

// Hex digits as Exiv2 reads a raw profile: after three header lines (an empty one, the profile's
// name, its length), whatever is not a digit skipped.
std::string RawProfileBytes(std::string_view text) {
  std::size_t from = 0;
  for (int line = 0; line < 3 && from != std::string_view::npos; ++line) {
    from = text.find('\n', from);
    from = from == std::string_view::npos ? from : from + 1;
  }
  std::string bytes;
  int high = -1;
  for (const char c : from == std::string_view::npos ? text : text.substr(from)) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) {
      continue;
    }
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high << 4 | digit));
      high = -1;
    }
  }
  return bytes;
}

// The XMP of a text chunk, measured as Exiv2 would parse it: it takes XMP from the keywords
// "XML:com.adobe.xmp" and "Raw profile type xmp" (in hex), each as a prefix, in tEXt, zTXt and
// iTXt alike. None for any other chunk.
std::optional<XmpSize> PngChunkXmp(const PngChunk& chunk) {
  if (!IsTextChunk(chunk)) {
    return std::nullopt;
  }
  const std::string_view data = TextOf(chunk.data);
  const std::size_t keyEnd = data.find('\0');
  if (keyEnd == std::string_view::npos) {
    return std::nullopt;  // Exiv2 refuses a keyword without its end
  }
  const std::string_view keyword = data.substr(0, keyEnd);
  const bool rawProfile = keyword.starts_with("Raw profile type xmp");
  if (!rawProfile && !keyword.starts_with("XML:com.adobe.xmp")) {
    return std::nullopt;
  }
  std::string_view text = data.substr(keyEnd + 1);
  bool compressed = chunk.type == "zTXt";
  if (chunk.type == "iTXt") {
    compressed = !text.empty() && text.front() != '\0';
    // The compression flag and method, then the language and the translated keyword; a header
    // that does not end counts whole, which is no less than what Exiv2 makes of it.
    std::string_view rest = text.substr(std::min<std::size_t>(2, text.size()));
    for (int field = 0; field < 2 && !rest.empty(); ++field) {
      const std::size_t end = rest.find('\0');
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    text = rest.empty() ? text : rest;
  } else if (compressed) {
    text = text.substr(std::min<std::size_t>(1, text.size()));  // the compression method
  }
  if (compressed) {
    const std::uint64_t most = text.size() * kDeflateRatio;
    return XmpSize{most, most};
  }
  return rawProfile ? MeasureXmp(RawProfileBytes(text)) : MeasureXmp(text);
}

// An Exif block that our reader cannot follow may still be one that Exiv2 follows.
bool ExifMayHoldXmp(std::span<const std::uint8_t> tiff) {
  metadata::TiffIfdsPresent present;
  return !metadata::FindTiffIfds(tiff, present).ok ||
         metadata::TiffEntryBytes(tiff, metadata::TiffIfd::Ifd0, metadata::kXmlPacketTag)
             .has_value();
}

constexpr std::size_t kExtensionChunkHeader = 40;  // its GUID, the whole length, its offset

}  // namespace

// Exiv2's Exif and IPTC decoders keep no shared state, so most camera files are read on several
// threads at once.
bool MayHoldXmp(QByteArrayView encoded) {
  if (IsPng(encoded)) {
    const std::vector<PngChunk> chunks = PngChunks(ByteSpan(encoded));
    return std::any_of(chunks.begin(), chunks.end(), [](const PngChunk& chunk) {
      const std::string_view data = TextOf(chunk.data);
      return (chunk.type == "eXIf" && ExifMayHoldXmp(chunk.data)) || PngChunkXmp(chunk) ||
             (IsTextChunk(chunk) && (data.starts_with("Raw profile type exif") ||
                                     data.starts_with("Raw profile type APP1")));
    });
  }
  const std::optional<qsizetype> scan = FirstScan(encoded);
  if (!scan) {
    return true;
  }
  return encoded.first(*scan).contains(metadata::SegmentSignature(metadata::SegmentKind::Xmp));
}

XmpSize MeasureXmp(std::string_view text) {
  // A UTF-16 or UTF-32 packet is parsed as its UTF-8 text, which the limits are for.
  const std::optional<std::string> utf8 = metadata::XmpAsUtf8(text);
  if (utf8) {
    text = *utf8;
  }
  XmpSize size{text.size(), 0, 0};
  // Array items of one name are no harm: siblings of one name are duplicates, which end the
  // parse, unless each names its own namespace, whose declaration counts.
  const auto isItem = [&](std::size_t nameAt) {
    std::size_t end = nameAt;
    while (end < text.size() && text[end] != ' ' && text[end] != '>' && text[end] != '/' &&
           text[end] != '\t' && text[end] != '\n' && text[end] != '\r') {
      ++end;
    }
    const std::string_view name = text.substr(nameAt, end - nameAt);
    return name == "li" || name.ends_with(":li");
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<' && (i + 1 == text.size() || text[i + 1] != '/')) {
      ++size.properties;
      if (!isItem(i + 1)) {
        ++size.named;
      }
    } else if (text[i] == '=') {
      ++size.properties;
      ++size.named;
    }
  }
  return size;
}

bool WithinXmpLimits(const XmpSize& size) {
  return size.bytes <= kMaxXmpBytes && size.properties <= kMaxXmpProperties &&
         size.named <= kMaxXmpNamedProperties;
}

std::optional<XmpSize> XmpIn(QByteArrayView encoded) {
  const std::span<const std::uint8_t> bytes = ByteSpan(encoded);
  XmpSize size;
  if (IsPng(encoded)) {
    for (const PngChunk& chunk : PngChunks(bytes)) {
      if (const std::optional<XmpSize> xmp = PngChunkXmp(chunk)) {
        size += *xmp;
      }
    }
    return size;
  }
  std::string reason;
  const auto head = metadata::ReadJpegHead(bytes, reason);
  if (!head) {
    return std::nullopt;
  }
  for (const metadata::JpegSegment& segment : head->segments) {
    const std::span<const std::uint8_t> body = metadata::SegmentBody(bytes, segment);
    if (segment.kind == metadata::SegmentKind::Xmp) {
      size += MeasureXmp(TextOf(body));
    } else if (segment.kind == metadata::SegmentKind::ExtendedXmp) {
      // Every extension's chunks, whichever GUID the main packet names.
      size += MeasureXmp(TextOf(body.subspan(std::min(kExtensionChunkHeader, body.size()))));
    }
  }
  return size;
}

QByteArray WithoutXmp(QByteArrayView encoded) {
  const std::span<const std::uint8_t> bytes = ByteSpan(encoded);
  if (IsPng(encoded)) {
    QByteArray without;
    without.reserve(encoded.size());
    std::size_t kept = 0;
    for (const PngChunk& chunk : PngChunks(bytes)) {
      if (PngChunkXmp(chunk)) {
        without.append(encoded.sliced(static_cast<qsizetype>(kept),
                                      static_cast<qsizetype>(chunk.from - kept)));
        kept = chunk.from + kPngChunkFrame + chunk.data.size();
      }
    }
    return without.append(encoded.sliced(static_cast<qsizetype>(kept)));
  }
  std::string reason;
  const auto head = metadata::ReadJpegHead(bytes, reason);
  if (!head) {
    return encoded.toByteArray();
  }
  std::vector<metadata::SegmentReplacement> dropped;
  for (std::size_t i = 0; i < head->segments.size(); ++i) {
    const metadata::SegmentKind kind = head->segments[i].kind;
    if (kind == metadata::SegmentKind::Xmp || kind == metadata::SegmentKind::ExtendedXmp) {
      dropped.push_back({i, std::nullopt});
    }
  }
  if (dropped.empty()) {
    return encoded.toByteArray();
  }
  const std::vector<std::uint8_t> rebuilt = metadata::RebuildHead(bytes, *head, dropped, {}, 0);
  return QByteArray(reinterpret_cast<const char*>(rebuilt.data()),
                    static_cast<qsizetype>(rebuilt.size()))
      .append(encoded.sliced(static_cast<qsizetype>(head->scanFrom)));
}

}  // namespace imaging::detail
