// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/pixels/tiff_picture.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "imaging/jpeg_markers.h"
#include "imaging/pixels/tiff_ifds.h"

namespace imaging::pixels {
namespace {

constexpr std::uint16_t kNewSubfileType = 254;
constexpr std::uint16_t kSubfileType = 255;
constexpr std::uint16_t kImageWidth = 256;
constexpr std::uint16_t kImageLength = 257;
constexpr std::uint16_t kCompression = 259;
constexpr std::uint16_t kPhotometric = 262;
constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kTileOffsets = 324;
constexpr std::uint16_t kTileByteCounts = 325;
constexpr std::uint16_t kJpegTables = 347;
constexpr std::uint16_t kJpegInterchangeFormat = 513;
constexpr std::uint16_t kJpegInterchangeFormatLength = 514;
// Panasonic's own IFD0 tags in an RW2.
constexpr std::uint16_t kSensorTopBorder = 4;
constexpr std::uint16_t kSensorLeftBorder = 5;
constexpr std::uint16_t kSensorBottomBorder = 6;
constexpr std::uint16_t kSensorRightBorder = 7;
constexpr std::uint16_t kJpgFromRaw = 0x002e;
constexpr std::uint16_t kDngVersion = 50706;
constexpr std::uint16_t kCr2Slices = 50752;

constexpr std::uint32_t kOldJpeg = 6;
constexpr std::uint32_t kJpeg = 7;

constexpr std::uint32_t kPhotometricMask = 4;
constexpr std::uint32_t kPhotometricCfa = 32803;
constexpr std::uint32_t kPhotometricLinearRaw = 34892;
constexpr std::uint32_t kPhotometricSemanticMask = 52527;

// NewSubfileType bits: a transparency mask, and (DNG) a depth map.
constexpr std::uint32_t kMaskBit = 4;
constexpr std::uint32_t kDepthBit = 8;

// Compressions that only cameras write: Kodak's, Sony's, Epson's packed raw, Samsung's,
// Panasonic's, Nikon's, DNG's lossy JPEG, Pentax's.
constexpr std::uint32_t kRawCompressions[] = {262,   32767, 32769, 32770, 32867,
                                              34316, 34713, 34892, 65000, 65535};

// Real previews carry a few dozen segments before their frame; an ICC profile in chunks a few
// hundred.
constexpr int kMaxSegmentsBeforeScan = 4096;
// Writers put no bytes between segments but the odd fill byte; a head of megabytes of them is
// no preview, and passing over them for each JPEG named would cost a pass over the file.
constexpr std::size_t kMaxBytesBetweenSegments = 4096;
// A raw carries two or three JPEGs; each one looked at costs a walk over its head.
constexpr std::size_t kMaxJpegsLookedAt = 32;

bool Has(std::span<const std::uint8_t> file, std::uint64_t at, std::uint64_t size) {
  return at <= file.size() && size <= file.size() - at;
}

// What one IFD describes, as far as choosing the main image and the previews needs.
struct Image {
  const TiffIfd* ifd = nullptr;
  std::uint32_t subfileType = 0;
  std::uint32_t width = 0;  // 0 when the IFD gives none
  std::uint32_t height = 0;
  std::uint32_t compression = 1;
  std::optional<std::uint32_t> photometric;

  bool SensorData() const {
    return photometric == kPhotometricCfa || photometric == kPhotometricLinearRaw ||
           std::find(std::begin(kRawCompressions), std::end(kRawCompressions), compression) !=
               std::end(kRawCompressions) ||
           ifd->Find(kCr2Slices) != nullptr;
  }
  bool Mask() const {
    return (subfileType & (kMaskBit | kDepthBit)) != 0 || photometric == kPhotometricMask ||
           photometric == kPhotometricSemanticMask;
  }
  std::uint64_t Pixels() const { return std::uint64_t{width} * height; }
};

Image Describe(const TiffIfds& ifds, const TiffIfd& ifd) {
  Image image;
  image.ifd = &ifd;
  if (const auto type = ifds.Single(ifd.Find(kNewSubfileType))) {
    image.subfileType = *type;
  } else if (const auto old = ifds.Single(ifd.Find(kSubfileType)); old == 2) {
    image.subfileType = 1;  // the old tag's "reduced resolution"
  }
  image.width = ifds.Single(ifd.Find(kImageWidth)).value_or(0);
  image.height = ifds.Single(ifd.Find(kImageLength)).value_or(0);
  image.compression = ifds.Single(ifd.Find(kCompression)).value_or(1);
  image.photometric = ifds.Single(ifd.Find(kPhotometric));
  return image;
}

// The main image: the first full-resolution one holding sensor data, else the largest
// full-resolution one (the first of equals), else the largest of any kind.
const Image* ChooseMain(const std::vector<Image>& images) {
  const Image* sensor = nullptr;
  const Image* full = nullptr;
  const Image* any = nullptr;
  for (const Image& image : images) {
    if (image.Pixels() == 0 || image.Mask()) {
      continue;
    }
    if (image.subfileType == 0 && image.SensorData() && !sensor) {
      sensor = &image;
    }
    if (image.subfileType == 0 && (!full || image.Pixels() > full->Pixels())) {
      full = &image;
    }
    if (!any || image.Pixels() > any->Pixels()) {
      any = &image;
    }
  }
  return sensor ? sensor : full ? full : any;
}

// Why the image's strips or tiles do not all lie in the file; empty when they do.
std::string DataCut(const TiffIfds& ifds, const TiffIfd& ifd) {
  const bool tiled = ifd.Find(kTileOffsets) != nullptr;
  const TiffEntry* offsets = ifd.Find(tiled ? kTileOffsets : kStripOffsets);
  const TiffEntry* counts = ifd.Find(tiled ? kTileByteCounts : kStripByteCounts);
  const std::string what = tiled ? "tile" : "strip";
  if (!offsets) {
    return {};
  }
  if (!offsets->valueAt) {
    return ifd.name + "'s " + what + " offsets lie outside the file";
  }
  if (!counts || !counts->valueAt) {
    return ifd.name + "'s " + what + " byte counts are missing or lie outside the file";
  }
  const std::size_t size = ifds.File().size();
  for (std::uint32_t i = 0; i < offsets->count; ++i) {
    const auto offset = ifds.Number(*offsets, i);
    const auto count = ifds.Number(*counts, i);
    if (!offset || !count) {
      return ifd.name + "'s " + what + " " + std::to_string(i) + " has no offset or byte count";
    }
    if (!Has(ifds.File(), *offset, *count)) {
      return ifd.name + "'s " + what + " " + std::to_string(i) + " (offset " +
             std::to_string(*offset) + ", " + std::to_string(*count) +
             " bytes) runs past the end of the file (" + std::to_string(size) + " bytes)";
    }
  }
  return {};
}

struct Frame {
  QSize size;
};

// The frame size of the JPEG in `jpeg` (which starts with SOI), read from its segments up to the
// first scan; a reason where it is no JPEG the program's JPEG path shows whole.
std::optional<Frame> ReadFrame(std::span<const std::uint8_t> jpeg, std::string& reason) {
  std::optional<Frame> frame;
  bool tables = false;
  std::size_t at = 2;
  for (int segments = 0;; ++segments) {
    if (segments > kMaxSegmentsBeforeScan) {
      reason =
          "has more than " + std::to_string(kMaxSegmentsBeforeScan) + " segments before its scan";
      return std::nullopt;
    }
    // Stray bytes and fill bytes before a marker are passed over, as decoders pass over them.
    const std::size_t limit = std::min(jpeg.size(), at + kMaxBytesBetweenSegments + 2);
    while (at < limit && jpeg[at] != markers::kMarkerPrefix) {
      ++at;
    }
    while (at < limit && jpeg[at] == markers::kMarkerPrefix) {
      ++at;
    }
    if (at == limit && limit < jpeg.size()) {
      reason = "has more than " + std::to_string(kMaxBytesBetweenSegments) +
               " bytes between two segments";
      return std::nullopt;
    }
    if (at >= jpeg.size()) {
      reason = "ends before its scan";
      return std::nullopt;
    }
    const std::uint8_t marker = jpeg[at++];
    if (marker == markers::kStuffedZero || marker == markers::kTem || markers::IsRestart(marker)) {
      continue;  // no segment of its own
    }
    if (marker == markers::kSos) {
      break;
    }
    if (marker == markers::kSoi || marker == markers::kEoi) {
      reason = "has a misplaced SOI or EOI marker before its scan";
      return std::nullopt;
    }
    if (!Has(jpeg, at, 2)) {
      reason = "ends inside a segment's length";
      return std::nullopt;
    }
    const std::size_t length = std::size_t{jpeg[at]} << 8 | jpeg[at + 1];
    if (length < 2 || !Has(jpeg, at, length)) {
      reason = "has a segment that runs past its end";
      return std::nullopt;
    }
    if (markers::IsStartOfFrame(marker)) {
      if (frame) {
        reason = "has two frame headers";
        return std::nullopt;
      }
      if (marker != markers::kSof0 && marker != markers::kSof1 && marker != markers::kSof2) {
        reason = "codes its frame as SOF" + std::to_string(marker - markers::kSof0) +
                 ", not as baseline, extended or progressive DCT with Huffman codes";
        return std::nullopt;
      }
      if (length < 8) {
        reason = "has a frame header too short for its size";
        return std::nullopt;
      }
      const int height = jpeg[at + 3] << 8 | jpeg[at + 4];
      const int width = jpeg[at + 5] << 8 | jpeg[at + 6];
      if (width == 0 || height == 0) {
        reason = "gives its frame no width or no height";
        return std::nullopt;
      }
      frame = Frame{QSize(width, height)};
    }
    if (marker == markers::kDqt) {
      tables = true;
    }
    at += length;
  }
  if (!frame) {
    reason = "has no frame header before its scan";
    return std::nullopt;
  }
  if (!tables) {
    reason = "has no quantisation tables of its own";
    return std::nullopt;
  }
  return frame;
}

struct Candidate {
  std::string what;  // "IFD1's JPEGInterchangeFormat"
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The embedded JPEG the candidate names, or the reason it is not one.
std::optional<EmbeddedJpeg> Examine(std::span<const std::uint8_t> file, const Candidate& candidate,
                                    std::string& reason) {
  const std::string place = candidate.what + " (offset " + std::to_string(candidate.offset) + ", " +
                            std::to_string(candidate.length) + " bytes)";
  if (candidate.length == 0) {
    reason = place + " is empty";
    return std::nullopt;
  }
  if (!Has(file, candidate.offset, candidate.length)) {
    reason = place + (candidate.offset >= file.size() ? " starts" : " runs") +
             " past the end of the file (" + std::to_string(file.size()) + " bytes)";
    return std::nullopt;
  }
  const auto jpeg = file.subspan(static_cast<std::size_t>(candidate.offset),
                                 static_cast<std::size_t>(candidate.length));
  if (jpeg.size() < 2 || jpeg[0] != markers::kMarkerPrefix || jpeg[1] != markers::kSoi) {
    reason = place + " does not start with a JPEG's SOI marker";
    return std::nullopt;
  }
  std::string why;
  const auto frame = ReadFrame(jpeg, why);
  if (!frame) {
    reason = place + " " + why;
    return std::nullopt;
  }
  return EmbeddedJpeg{static_cast<std::size_t>(candidate.offset),
                      static_cast<std::size_t>(candidate.length), frame->size};
}

// A file of thousands of IFDs must not make a message of thousands of reasons.
constexpr std::size_t kMaxReasonsLength = 600;

void Append(std::string& reasons, const std::string& reason) {
  static const std::string kMore = "; and more";
  if (reasons.size() >= kMaxReasonsLength) {
    if (!reasons.ends_with(kMore)) {
      reasons += kMore;
    }
    return;
  }
  if (!reasons.empty()) {
    reasons += "; ";
  }
  reasons += reason;
}

// The JPEGs the image's IFD names: JPEGInterchangeFormat, and a JPEG-compressed single strip.
void NameJpegs(const TiffIfds& ifds, const Image& image, std::vector<Candidate>& candidates,
               std::string& refused) {
  const TiffIfd& ifd = *image.ifd;
  const auto start = ifds.Single(ifd.Find(kJpegInterchangeFormat));
  const auto length = ifds.Single(ifd.Find(kJpegInterchangeFormatLength));
  if (start && length) {
    candidates.push_back({ifd.name + "'s JPEGInterchangeFormat", *start, *length});
  } else if (start || length) {
    Append(refused, ifd.name + " gives JPEGInterchangeFormat or its length without the other");
  }
  if (image.compression != kOldJpeg && image.compression != kJpeg) {
    return;
  }
  const TiffEntry* offsets = ifd.Find(kStripOffsets);
  const TiffEntry* counts = ifd.Find(kStripByteCounts);
  if (!offsets || !counts || offsets->count != 1 || counts->count != 1) {
    return;  // tiles or several strips: no JPEG of its own
  }
  const auto offset = ifds.Number(*offsets);
  const auto count = ifds.Number(*counts);
  if (!offset || !count) {
    Append(refused, ifd.name + "'s JPEG strip has no readable offset or byte count");
    return;
  }
  if (ifd.Find(kJpegTables)) {
    Append(refused, ifd.name + "'s JPEG strip takes its tables from JPEGTables");
    return;
  }
  candidates.push_back({ifd.name + "'s JPEG strip", *offset, *count});
}

}  // namespace

std::optional<EmbeddedJpeg> ExamineEmbeddedJpeg(std::span<const std::uint8_t> file,
                                                std::string what, std::uint64_t offset,
                                                std::uint64_t length, std::string& reason) {
  return Examine(file, Candidate{std::move(what), offset, length}, reason);
}

namespace {

// A Panasonic RW2's IFD0 names its sensor's area by its borders, in the maker's own tags, and
// carries its preview whole as the value of JpgFromRaw.
Status ReadPanasonicRaw(std::span<const std::uint8_t> file, const TiffIfds& ifds,
                        TiffPicture& picture) {
  const TiffIfd& ifd0 = ifds.Ifds().front();
  picture.raw = true;
  picture.mainIfdOffset = ifd0.offset;
  if (const TiffEntry* jpeg = ifd0.Find(kJpgFromRaw); jpeg && jpeg->valueAt) {
    std::string reason;
    picture.preview = Examine(file, {"IFD0's JpgFromRaw", *jpeg->valueAt, jpeg->count}, reason);
    picture.previewRefused = reason;
  }
  const auto top = ifds.Single(ifd0.Find(kSensorTopBorder));
  const auto left = ifds.Single(ifd0.Find(kSensorLeftBorder));
  const auto bottom = ifds.Single(ifd0.Find(kSensorBottomBorder));
  const auto right = ifds.Single(ifd0.Find(kSensorRightBorder));
  constexpr std::uint32_t kMaxSide = 1u << 16;
  if (top && left && bottom && right && *bottom > *top && *right > *left &&
      *bottom - *top < kMaxSide && *right - *left < kMaxSide) {
    picture.size = QSize(static_cast<int>(*right - *left), static_cast<int>(*bottom - *top));
  } else if (picture.preview) {
    picture.size = picture.preview->size;
  } else {
    return Status{StatusCode::Damaged, "the RW2 gives neither its sensor's area nor a preview"};
  }
  return Status::Ok();
}

}  // namespace

Status ReadTiffPicture(std::span<const std::uint8_t> file, TiffPicture& picture) {
  picture = TiffPicture{};
  TiffIfds ifds;
  if (Status walked = TiffIfds::Walk(file, ifds); !walked.ok()) {
    return walked;
  }
  picture.ifdsLeftOut = ifds.Broken();
  if (ifds.Magic() == 0x55 && !ifds.Ifds().empty()) {
    return ReadPanasonicRaw(file, ifds, picture);
  }

  std::vector<Image> images;
  images.reserve(ifds.Ifds().size());
  for (const TiffIfd& ifd : ifds.Ifds()) {
    images.push_back(Describe(ifds, ifd));
  }
  const Image* main = ChooseMain(images);
  if (!main) {
    return Status{StatusCode::Damaged, "no IFD of the file gives an image's width and height"};
  }
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
  if (main->width > kMaxSide || main->height > kMaxSide) {
    const bool wide = main->width > kMaxSide;
    const std::string field = std::string(wide ? "ImageWidth " : "ImageLength ") +
                              std::to_string(wide ? main->width : main->height);
    return Failure(StatusCode::TooLarge, Problem::HeaderAbsurd, field,
                   main->ifd->name + " gives " + field + ", more than any picture has");
  }
  picture.size = QSize(static_cast<int>(main->width), static_cast<int>(main->height));
  picture.mainIfdOffset = main->ifd->offset;
  picture.mainDataCut = DataCut(ifds, *main->ifd);
  const bool dng = ifds.Ifds().front().Find(kDngVersion) != nullptr;
  const bool orf = ifds.Magic() != 42;
  const bool cr2 = file.size() >= 10 && file[8] == 'C' && file[9] == 'R';
  picture.raw = dng || orf || cr2 || main->SensorData();

  std::vector<Candidate> candidates;
  for (const Image& image : images) {
    if (!image.Mask() && !image.SensorData()) {
      NameJpegs(ifds, image, candidates, picture.previewRefused);
    }
  }
  std::set<std::pair<std::uint64_t, std::uint64_t>> looked;
  for (const Candidate& candidate : candidates) {
    if (!looked.insert({candidate.offset, candidate.length}).second) {
      continue;  // two IFDs naming the same bytes
    }
    if (looked.size() > kMaxJpegsLookedAt) {
      Append(picture.previewRefused, "the file names more than " +
                                         std::to_string(kMaxJpegsLookedAt) +
                                         " JPEGs; the rest were not looked at");
      break;
    }
    std::string reason;
    const auto jpeg = Examine(file, candidate, reason);
    if (!jpeg) {
      Append(picture.previewRefused, reason);
      continue;
    }
    const auto pixels = [](const EmbeddedJpeg& j) {
      return std::uint64_t(j.size.width()) * std::uint64_t(j.size.height());
    };
    if (!picture.preview || pixels(*jpeg) > pixels(*picture.preview) ||
        (pixels(*jpeg) == pixels(*picture.preview) && jpeg->length > picture.preview->length)) {
      picture.preview = jpeg;
    }
  }
  return Status::Ok();
}

}  // namespace imaging::pixels
