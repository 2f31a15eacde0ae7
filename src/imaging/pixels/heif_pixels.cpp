// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/pixels/heif_pixels.h"

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging/formats/decode_budget.h"
#include "imaging/metadata/bmff_boxes.h"

namespace imaging::pixels {
namespace {

using Bytes = std::span<const std::uint8_t>;

// libheif refuses an 'ispe' side this long or longer. It is libheif 1.15's own default, set here
// so that another version's default cannot loosen it; the decode budget judges the area.
constexpr int kMaxSide = 32768;
// Grid tiles are decoded this many at a time at most, each holding its own planes.
constexpr unsigned kMaxDecodingThreads = 8;
// Writers derive one level (a grid of coded tiles); a chain deeper than this is no photo.
constexpr int kMaxDerivationDepth = 3;
// Items a derived image may reach, references counted each time: the largest grid (256 x 256
// tiles) and then some. An overlay naming another many times over would otherwise be checked in
// the product of its fan-outs before anything is decoded.
constexpr std::uint64_t kMaxItemVisits = std::uint64_t{1} << 18;
// A thumbnail whose aspect ratio differs from the primary image's by more than 1 in this many is
// another crop or the other orientation, and would show another picture.
constexpr std::uint64_t kShapeTolerance = 20;

using metadata::FourCc;

constexpr std::uint32_t kMeta = FourCc("meta");
constexpr std::uint32_t kIinf = FourCc("iinf");
constexpr std::uint32_t kInfe = FourCc("infe");
constexpr std::uint32_t kIref = FourCc("iref");
constexpr std::uint32_t kIprp = FourCc("iprp");
constexpr std::uint32_t kIpco = FourCc("ipco");
constexpr std::uint32_t kIpma = FourCc("ipma");
constexpr std::uint32_t kIloc = FourCc("iloc");
constexpr std::uint32_t kIdat = FourCc("idat");
constexpr std::uint32_t kIspe = FourCc("ispe");
constexpr std::uint32_t kHvcC = FourCc("hvcC");
constexpr std::uint32_t kAv1C = FourCc("av1C");
constexpr std::uint32_t kAuxC = FourCc("auxC");
constexpr std::uint32_t kDimg = FourCc("dimg");
constexpr std::uint32_t kAuxl = FourCc("auxl");
constexpr std::uint32_t kHvc1 = FourCc("hvc1");
constexpr std::uint32_t kAv01 = FourCc("av01");
constexpr std::uint32_t kGrid = FourCc("grid");
constexpr std::uint32_t kIovl = FourCc("iovl");
constexpr std::uint32_t kIden = FourCc("iden");

constexpr int kHevcSpsType = 33;
constexpr int kAv1SequenceHeaderType = 1;

std::string TypeName(std::uint32_t type) {
  return metadata::BoxTypeName(type);
}

std::string SizeText(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::string ItemName(std::uint32_t id) {
  return "item " + std::to_string(id);
}

// What in the boxes does not hold together, for the user and the log alike.
Status Absurd(const std::string& what) {
  return Failure(StatusCode::Damaged, Problem::HeaderAbsurd, what, "HEIF: " + what);
}

// libheif's refusal, in its own words. Its security limits and allocation failures are sizes
// beyond what it decodes; all else is a file it cannot follow.
Status Refused(const heif_error& error) {
  std::string message = error.message != nullptr ? error.message : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  const StatusCode code =
      error.code == heif_error_Memory_allocation_error ? StatusCode::TooLarge : StatusCode::Damaged;
  return Status{code, "libheif: " + message};
}

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;
using Options = std::unique_ptr<heif_decoding_options, OptionsFree>;

using Cursor = metadata::BoxCursor;

// The bits of a codec's header. In an HEVC NAL unit the emulation prevention byte after two zero
// bytes is not part of the payload.
class BitReader {
 public:
  BitReader(Bytes bytes, bool emulationPrevention)
      : bytes_(bytes), emulationPrevention_(emulationPrevention) {}

  std::uint64_t Bits(int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (left_ == 0) {
        byte_ = NextByte();
        left_ = 8;
      }
      --left_;
      value = value << 1 | ((byte_ >> left_) & 1);
    }
    return value;
  }
  // ue(v), and AV1's uvlc() for the values a header can hold.
  std::uint64_t Golomb() {
    int zeros = 0;
    while (ok_ && Bits(1) == 0) {
      if (++zeros > 31) {
        ok_ = false;
      }
    }
    return ok_ ? (std::uint64_t{1} << zeros) - 1 + Bits(zeros) : 0;
  }
  bool Ok() const { return ok_; }

 private:
  std::uint8_t NextByte() {
    if (at_ < bytes_.size() && emulationPrevention_ && zeros_ >= 2 && bytes_[at_] == 3) {
      ++at_;
      zeros_ = 0;
    }
    if (at_ >= bytes_.size()) {
      ok_ = false;
      return 0;
    }
    const std::uint8_t byte = bytes_[at_++];
    zeros_ = byte == 0 ? zeros_ + 1 : 0;
    return byte;
  }

  Bytes bytes_;
  bool emulationPrevention_;
  std::size_t at_ = 0;
  int zeros_ = 0;
  std::uint8_t byte_ = 0;
  int left_ = 0;
  bool ok_ = true;
};

using Box = metadata::BmffBox;

bool ReadBoxes(Bytes file, std::size_t begin, std::size_t end, std::vector<Box>& boxes) {
  std::string reason;  // the callers say which box they could not follow
  return metadata::ReadBoxes(file, begin, end, "its parent", boxes, reason);
}

const Box* FirstOf(const std::vector<Box>& boxes, std::uint32_t type) {
  const auto found =
      std::find_if(boxes.begin(), boxes.end(), [type](const Box& box) { return box.type == type; });
  return found == boxes.end() ? nullptr : &*found;
}

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: to the end of the file or of 'idat'
};

struct Item {
  std::uint32_t type = 0;                  // 0: no 'infe' names it
  std::vector<std::uint32_t> properties;   // 1-based indexes into 'ipco', as 'ipma' lists them
  std::vector<std::uint32_t> inputs;       // its 'dimg' references, in order
  std::vector<std::uint32_t> auxiliaries;  // the items whose 'auxl' references name it
  bool located = false;
  std::uint64_t method = 0;  // 0: in the file, 1: in 'idat'
  std::vector<Extent> extents;
};

// What the 'meta' box says of the items: enough to tell what libheif will allocate for one.
struct Meta {
  Bytes file;
  std::vector<Box> properties;
  std::map<std::uint32_t, Item> items;
  std::optional<Box> idat;
};

bool ReadItemInfos(Bytes file, const Box& iinf, Meta& meta) {
  Cursor cursor(file, iinf.content, iinf.end);
  const auto version = cursor.Read(1);
  cursor.Read(3);
  cursor.Read(version == 0 ? 2 : 4);
  std::vector<Box> entries;
  if (!cursor.Ok() || !ReadBoxes(file, cursor.At(), iinf.end, entries)) {
    return false;
  }
  for (const Box& infe : entries) {
    if (infe.type != kInfe) {
      continue;
    }
    Cursor entry(file, infe.content, infe.end);
    const auto infeVersion = entry.Read(1);
    entry.Read(3);
    if (infeVersion < 2) {
      continue;  // no item type: nothing libheif decodes
    }
    const auto id = static_cast<std::uint32_t>(entry.Read(infeVersion == 2 ? 2 : 4));
    entry.Read(2);
    const auto type = static_cast<std::uint32_t>(entry.Read(4));
    if (!entry.Ok()) {
      return false;
    }
    meta.items[id].type = type;
  }
  return true;
}

bool ReadReferences(Bytes file, const Box& iref, Meta& meta, std::string& reason) {
  Cursor cursor(file, iref.content, iref.end);
  const std::size_t idSize = cursor.Read(1) == 0 ? 2 : 4;
  cursor.Read(3);
  std::vector<Box> references;
  if (!cursor.Ok() || !ReadBoxes(file, cursor.At(), iref.end, references)) {
    return false;
  }
  for (const Box& reference : references) {
    Cursor fields(file, reference.content, reference.end);
    const auto from = static_cast<std::uint32_t>(fields.Read(idSize));
    const auto count = fields.Read(2);
    std::vector<std::uint32_t> to;
    for (std::uint64_t i = 0; i < count && fields.Ok(); ++i) {
      to.push_back(static_cast<std::uint32_t>(fields.Read(idSize)));
    }
    if (!fields.Ok()) {
      return false;
    }
    if (reference.type == kDimg) {
      std::vector<std::uint32_t>& inputs = meta.items[from].inputs;
      if (!inputs.empty()) {
        reason = ItemName(from) + " has two 'dimg' references";
        return false;
      }
      inputs = std::move(to);
    } else if (reference.type == kAuxl) {
      for (const std::uint32_t master : to) {
        meta.items[master].auxiliaries.push_back(from);
      }
    }
  }
  return true;
}

bool ReadProperties(Bytes file, const Box& iprp, Meta& meta) {
  std::vector<Box> children;
  if (!ReadBoxes(file, iprp.content, iprp.end, children)) {
    return false;
  }
  const Box* ipco = FirstOf(children, kIpco);
  if (ipco != nullptr && !ReadBoxes(file, ipco->content, ipco->end, meta.properties)) {
    return false;
  }
  for (const Box& ipma : children) {
    if (ipma.type != kIpma) {
      continue;
    }
    Cursor cursor(file, ipma.content, ipma.end);
    const auto version = cursor.Read(1);
    const auto flags = cursor.Read(3);
    const auto entries = cursor.Read(4);
    for (std::uint64_t i = 0; i < entries && cursor.Ok(); ++i) {
      const auto id = static_cast<std::uint32_t>(cursor.Read(version < 1 ? 2 : 4));
      const auto count = cursor.Read(1);
      for (std::uint64_t j = 0; j < count && cursor.Ok(); ++j) {
        const bool wide = (flags & 1) != 0;
        const auto association = cursor.Read(wide ? 2 : 1);
        meta.items[id].properties.push_back(
            static_cast<std::uint32_t>(association & (wide ? 0x7fff : 0x7f)));
      }
    }
    if (!cursor.Ok()) {
      return false;
    }
  }
  return true;
}

bool ReadLocations(Bytes file, const Box& iloc, Meta& meta) {
  Cursor cursor(file, iloc.content, iloc.end);
  const auto version = cursor.Read(1);
  cursor.Read(3);
  const auto sizes = cursor.Read(1);
  const auto moreSizes = cursor.Read(1);
  const auto offsetSize = static_cast<std::size_t>(sizes >> 4);
  const auto lengthSize = static_cast<std::size_t>(sizes & 0xf);
  const auto baseSize = static_cast<std::size_t>(moreSizes >> 4);
  const std::size_t indexSize = version == 0 ? 0 : static_cast<std::size_t>(moreSizes & 0xf);
  const auto valid = [](std::size_t size) { return size == 0 || size == 4 || size == 8; };
  if (version > 2 || !valid(offsetSize) || !valid(lengthSize) || !valid(baseSize) ||
      !valid(indexSize)) {
    return false;
  }
  const auto count = cursor.Read(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && cursor.Ok(); ++i) {
    const auto id = static_cast<std::uint32_t>(cursor.Read(version < 2 ? 2 : 4));
    const auto method = version == 0 ? 0 : cursor.Read(2) & 0xf;
    cursor.Read(2);
    const auto base = cursor.Read(baseSize);
    const auto extentCount = cursor.Read(2);
    Item& item = meta.items[id];
    item.located = true;
    item.method = method;
    item.extents.clear();
    for (std::uint64_t j = 0; j < extentCount && cursor.Ok(); ++j) {
      cursor.Read(indexSize);
      const auto offset = cursor.Read(offsetSize);
      const auto length = cursor.Read(lengthSize);
      if (offset > UINT64_MAX - base) {
        return false;
      }
      item.extents.push_back({base + offset, length});
    }
  }
  return cursor.Ok();
}

// The items of the file's 'meta' box. libheif has read the same boxes already; what it accepted
// and this cannot follow is refused all the same, since what the decode would allocate is unknown.
Status ReadMeta(Bytes file, Meta& meta) {
  meta.file = file;
  std::vector<Box> top;
  if (!ReadBoxes(file, 0, file.size(), top)) {
    return Absurd("a top-level box runs past the end of the file");
  }
  const Box* metaBox = FirstOf(top, kMeta);
  std::vector<Box> children;
  if (metaBox == nullptr || metaBox->end - metaBox->content < 4 ||
      !ReadBoxes(file, metaBox->content + 4, metaBox->end, children)) {
    return Absurd("the 'meta' box cannot be followed");
  }
  std::string reason;
  const Box* iinf = FirstOf(children, kIinf);
  const Box* iref = FirstOf(children, kIref);
  const Box* iprp = FirstOf(children, kIprp);
  const Box* iloc = FirstOf(children, kIloc);
  if (iinf == nullptr || !ReadItemInfos(file, *iinf, meta)) {
    return Absurd("the 'iinf' box cannot be followed");
  }
  if (iref != nullptr && !ReadReferences(file, *iref, meta, reason)) {
    return Absurd(reason.empty() ? "the 'iref' box cannot be followed" : reason);
  }
  if (iprp == nullptr || !ReadProperties(file, *iprp, meta)) {
    return Absurd("the 'iprp' box cannot be followed");
  }
  if (iloc == nullptr || !ReadLocations(file, *iloc, meta)) {
    return Absurd("the 'iloc' box cannot be followed");
  }
  if (const Box* idat = FirstOf(children, kIdat)) {
    meta.idat = *idat;
  }
  return Status::Ok();
}

const Box* PropertyOf(const Meta& meta, const Item& item, std::uint32_t type) {
  for (const std::uint32_t index : item.properties) {
    if (index >= 1 && index <= meta.properties.size() && meta.properties[index - 1].type == type) {
      return &meta.properties[index - 1];
    }
  }
  return nullptr;
}

// The item's bytes, in the file or in 'idat'; several extents are joined in `joined`.
Status ItemData(const Meta& meta, std::uint32_t id, const Item& item,
                std::vector<std::uint8_t>& joined, Bytes& data) {
  if (!item.located || item.extents.empty()) {
    return Absurd(ItemName(id) + " has no location in 'iloc'");
  }
  Bytes source = meta.file;
  if (item.method == 1) {
    if (!meta.idat) {
      return Absurd(ItemName(id) + " lies in an 'idat' box the file does not have");
    }
    source = meta.file.subspan(meta.idat->content, meta.idat->end - meta.idat->content);
  } else if (item.method != 0) {
    return Absurd(ItemName(id) + " is made of other items' extents");
  }
  joined.clear();
  for (const Extent& extent : item.extents) {
    const std::uint64_t length = extent.length == 0 && extent.offset <= source.size()
                                     ? source.size() - extent.offset
                                     : extent.length;
    if (extent.offset > source.size() || length > source.size() - extent.offset) {
      return Absurd(ItemName(id) + " lies past the end of the file");
    }
    data =
        source.subspan(static_cast<std::size_t>(extent.offset), static_cast<std::size_t>(length));
    if (item.extents.size() > 1) {
      joined.insert(joined.end(), data.begin(), data.end());
    }
  }
  if (item.extents.size() > 1) {
    data = joined;
  }
  return Status::Ok();
}

struct Size {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const Size&) const = default;
  std::uint64_t Pixels() const { return width * height; }
};

// The picture an HEVC sequence parameter set codes, its conformance window cropped as the decoder
// crops it.
std::optional<Size> HevcSpsSize(Bytes nal) {
  if (nal.size() < 2) {
    return std::nullopt;
  }
  BitReader bits(nal.subspan(2), true);
  bits.Bits(4);
  const auto subLayers = static_cast<int>(bits.Bits(3));
  bits.Bits(1);
  bits.Bits(32);  // profile_tier_level: the general profile, 96 bits
  bits.Bits(32);
  bits.Bits(32);
  std::array<bool, 8> profile{};
  std::array<bool, 8> level{};
  for (int i = 0; i < subLayers; ++i) {
    profile[i] = bits.Bits(1) != 0;
    level[i] = bits.Bits(1) != 0;
  }
  for (int i = subLayers; subLayers > 0 && i < 8; ++i) {
    bits.Bits(2);
  }
  for (int i = 0; i < subLayers; ++i) {
    if (profile[i]) {
      bits.Bits(32);
      bits.Bits(32);
      bits.Bits(24);
    }
    if (level[i]) {
      bits.Bits(8);
    }
  }
  bits.Golomb();  // sps_seq_parameter_set_id
  const std::uint64_t chroma = bits.Golomb();
  const bool separatePlanes = chroma == 3 && bits.Bits(1) != 0;
  const std::uint64_t width = bits.Golomb();
  const std::uint64_t height = bits.Golomb();
  std::array<std::uint64_t, 4> window{};  // left, right, top, bottom
  if (bits.Bits(1) != 0) {
    for (std::uint64_t& offset : window) {
      offset = bits.Golomb();
    }
  }
  if (!bits.Ok() || chroma > 3) {
    return std::nullopt;
  }
  const std::uint64_t unitWidth = (chroma == 1 || chroma == 2) && !separatePlanes ? 2 : 1;
  const std::uint64_t unitHeight = chroma == 1 && !separatePlanes ? 2 : 1;
  const std::uint64_t cropWidth = unitWidth * (window[0] + window[1]);
  const std::uint64_t cropHeight = unitHeight * (window[2] + window[3]);
  if (cropWidth >= width || cropHeight >= height) {
    return std::nullopt;
  }
  return Size{width - cropWidth, height - cropHeight};
}

// The largest frame an AV1 sequence header allows, which the decoder allocates.
std::optional<Size> Av1SequenceSize(Bytes payload) {
  BitReader bits(payload, false);
  bits.Bits(3);  // seq_profile
  bits.Bits(1);  // still_picture
  if (bits.Bits(1) != 0) {
    bits.Bits(5);  // reduced_still_picture_header: seq_level_idx[0]
  } else {
    bool decoderModel = false;
    std::uint64_t delayLength = 0;
    if (bits.Bits(1) != 0) {  // timing_info_present_flag
      bits.Bits(32);
      bits.Bits(32);
      if (bits.Bits(1) != 0) {
        bits.Golomb();  // num_ticks_per_picture_minus_1
      }
      decoderModel = bits.Bits(1) != 0;
      if (decoderModel) {
        delayLength = bits.Bits(5) + 1;
        bits.Bits(32);
        bits.Bits(10);
      }
    }
    const bool initialDelay = bits.Bits(1) != 0;
    const std::uint64_t points = bits.Bits(5) + 1;
    for (std::uint64_t i = 0; i < points && bits.Ok(); ++i) {
      bits.Bits(12);
      if (bits.Bits(5) > 7) {
        bits.Bits(1);
      }
      if (decoderModel && bits.Bits(1) != 0) {
        bits.Bits(static_cast<int>(delayLength));
        bits.Bits(static_cast<int>(delayLength));
        bits.Bits(1);
      }
      if (initialDelay && bits.Bits(1) != 0) {
        bits.Bits(4);
      }
    }
  }
  const auto widthBits = static_cast<int>(bits.Bits(4) + 1);
  const auto heightBits = static_cast<int>(bits.Bits(4) + 1);
  const std::uint64_t width = bits.Bits(widthBits) + 1;
  const std::uint64_t height = bits.Bits(heightBits) + 1;
  if (!bits.Ok()) {
    return std::nullopt;
  }
  return Size{width, height};
}

// The sizes the sequence parameter sets of an HEVC item code: those of its 'hvcC', which libheif
// hands the decoder first, and those among the item's own NAL units.
bool HevcSizes(const Meta& meta, const Box& hvcC, Bytes data, std::vector<Size>& sizes) {
  // Only the base layer's (nuh_layer_id 0) are decoded, and other layers' differ in syntax.
  const auto add = [&sizes](Bytes nal) {
    if (nal.size() >= 2 && (nal[0] >> 1 & 0x3f) == kHevcSpsType && (nal[0] & 1) == 0 &&
        (nal[1] >> 3) == 0) {
      const std::optional<Size> size = HevcSpsSize(nal);
      if (!size) {
        return false;
      }
      sizes.push_back(*size);
    }
    return true;
  };
  Cursor config(meta.file, hvcC.content, hvcC.end);
  config.Take(21);  // the profile, level and formats
  const auto lengthSize = (config.Read(1) & 3) + 1;
  const auto arrays = config.Read(1);
  for (std::uint64_t i = 0; i < arrays && config.Ok(); ++i) {
    config.Read(1);
    const auto units = config.Read(2);
    for (std::uint64_t j = 0; j < units && config.Ok(); ++j) {
      if (!add(config.Take(static_cast<std::size_t>(config.Read(2))))) {
        return false;
      }
    }
  }
  // libheif's HEVC decoder reads 4-byte lengths whatever 'hvcC' says; a file that says otherwise
  // would be read one way here and another there.
  if (!config.Ok() || lengthSize != 4) {
    return false;
  }
  Cursor units(data, 0, data.size());
  while (units.At() < data.size()) {
    const auto length = units.Read(4);
    const Bytes nal =
        units.Take(static_cast<std::size_t>(std::min<std::uint64_t>(length, SIZE_MAX)));
    if (!units.Ok()) {
      break;  // cut short: the decoder never sees a whole unit there
    }
    if (!add(nal)) {
      return false;
    }
  }
  return true;
}

// The frame sizes the AV1 sequence headers of an item allow: those among the configuration OBUs
// of its 'av1C', which libheif hands the decoder first, and those among the item's own OBUs.
bool Av1Sizes(const Meta& meta, const Box& av1C, Bytes data, std::vector<Size>& sizes) {
  const auto walk = [&sizes](Bytes obus) {
    std::size_t at = 0;
    while (at < obus.size()) {
      const std::uint8_t header = obus[at++];
      const int type = header >> 3 & 0xf;
      if ((header >> 2 & 1) != 0) {
        ++at;  // the extension header
      }
      std::uint64_t size = 0;
      if ((header >> 1 & 1) != 0) {
        for (int i = 0;; ++i) {
          if (i == 8 || at >= obus.size()) {
            return false;
          }
          const std::uint8_t byte = obus[at++];
          size |= std::uint64_t{byte & 0x7fu} << (7 * i);
          if ((byte & 0x80) == 0) {
            break;
          }
        }
      } else {
        size = at <= obus.size() ? obus.size() - at : 0;
      }
      if (at > obus.size() || size > obus.size() - at) {
        return true;  // cut short: the decoder never sees a whole unit there
      }
      if (type == kAv1SequenceHeaderType) {
        const std::optional<Size> frame = Av1SequenceSize(obus.subspan(at, size));
        if (!frame) {
          return false;
        }
        sizes.push_back(*frame);
      }
      at += static_cast<std::size_t>(size);
    }
    return true;
  };
  if (av1C.end - av1C.content < 4) {
    return false;
  }
  return walk(meta.file.subspan(av1C.content + 4, av1C.end - av1C.content - 4)) && walk(data);
}

// What libheif allocates for an item beside the converted image: the planes of its own canvas, and
// the inputs (tiles, overlaid images) decoded before they are pasted onto it.
struct Allocation {
  std::uint64_t canvasPixels = 0;
  std::uint64_t inputPixels = 0;
};

unsigned DecodingThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxDecodingThreads);
}

bool IsAlpha(const Meta& meta, const Item& item) {
  const Box* auxC = PropertyOf(meta, item, kAuxC);
  if (auxC == nullptr || auxC->end - auxC->content < 4) {
    return false;
  }
  const Bytes name = meta.file.subspan(auxC->content + 4, auxC->end - auxC->content - 4);
  const std::string type(name.begin(), std::find(name.begin(), name.end(), 0));
  return type == "urn:mpeg:hevc:2015:auxid:1" || type == "urn:mpeg:avc:2015:auxid:1" ||
         type == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
}

// Whether what libheif will decode for an item, and allocate for it, is what its boxes say: a
// coded image's stream codes its 'ispe' size, a grid's or overlay's canvas is its 'ispe' size and
// its tiles make that canvas. libheif 1.15 trusts the stream and the grid's own fields for what it
// allocates, and the 'ispe' for what it reports.
class ItemCheck {
 public:
  explicit ItemCheck(const Meta& meta) : meta_(meta) {}

  Status Check(std::uint32_t id, int depth, Allocation& allocation) {
    if (++visits_ > kMaxItemVisits) {
      return Absurd("the derived images name their inputs more than " +
                    std::to_string(kMaxItemVisits) + " times");
    }
    if (depth > kMaxDerivationDepth) {
      return Absurd("derived images nest deeper than " + std::to_string(kMaxDerivationDepth) +
                    " levels at " + ItemName(id));
    }
    const auto found = meta_.items.find(id);
    if (found == meta_.items.end() || found->second.type == 0) {
      return Absurd(ItemName(id) + " has no 'infe' box");
    }
    const Item& item = found->second;
    Size size;
    Status status = IspeOf(id, item, size);
    if (!status.ok()) {
      return status;
    }
    allocation.canvasPixels = size.Pixels();
    if (item.type == kHvc1 || item.type == kAv01) {
      // A grid may name one tile many times; its stream is read once.
      if (coded_.insert(id).second) {
        status = CheckCoded(id, item, size);
      }
    } else if (item.type == kGrid) {
      status = CheckGrid(id, item, size, depth, allocation);
    } else if (item.type == kIovl) {
      status = CheckOverlay(id, item, size, depth, allocation);
    } else if (item.type == kIden) {
      if (item.inputs.size() != 1) {
        return Absurd(ItemName(id) + " derives one image from " +
                      std::to_string(item.inputs.size()));
      }
      status = Check(item.inputs.front(), depth + 1, allocation);
    } else {
      return Absurd(ItemName(id) + " is of type " + TypeName(item.type) + ", which is not decoded");
    }
    for (std::size_t i = 0; status.ok() && i < item.auxiliaries.size(); ++i) {
      const std::uint32_t auxiliary = item.auxiliaries[i];
      const auto aux = meta_.items.find(auxiliary);
      if (aux != meta_.items.end() && IsAlpha(meta_, aux->second)) {
        Allocation alpha;  // counted as a fourth plane of the image itself
        status = Check(auxiliary, depth + 1, alpha);
      }
    }
    return status;
  }

 private:
  Status IspeOf(std::uint32_t id, const Item& item, Size& size) const {
    const Box* ispe = PropertyOf(meta_, item, kIspe);
    if (ispe == nullptr) {
      return Absurd(ItemName(id) + " has no 'ispe' property");
    }
    Cursor cursor(meta_.file, ispe->content, ispe->end);
    cursor.Read(4);
    size.width = cursor.Read(4);
    size.height = cursor.Read(4);
    if (!cursor.Ok() || size.width == 0 || size.height == 0) {
      return Absurd("the 'ispe' property of " + ItemName(id) + " is cut short or empty");
    }
    return Status::Ok();
  }

  Status CheckCoded(std::uint32_t id, const Item& item, Size size) {
    const bool hevc = item.type == kHvc1;
    const Box* config = PropertyOf(meta_, item, hevc ? kHvcC : kAv1C);
    if (config == nullptr) {
      return Absurd(ItemName(id) + " has no " + TypeName(hevc ? kHvcC : kAv1C) + " property");
    }
    Bytes data;
    Status status = ItemData(meta_, id, item, joined_, data);
    if (!status.ok()) {
      return status;
    }
    std::vector<Size> sizes;
    if (!(hevc ? HevcSizes(meta_, *config, data, sizes) : Av1Sizes(meta_, *config, data, sizes))) {
      return Absurd("the stream headers of " + ItemName(id) + " cannot be read");
    }
    for (const Size& coded : sizes) {
      if (!(coded == size)) {
        return Absurd("the stream of " + ItemName(id) + " codes " +
                      SizeText(coded.width, coded.height) + ", its 'ispe' says " +
                      SizeText(size.width, size.height));
      }
    }
    return Status::Ok();
  }

  Status CheckGrid(std::uint32_t id, const Item& item, Size size, int depth,
                   Allocation& allocation) {
    Bytes data;
    Status status = ItemData(meta_, id, item, joined_, data);
    if (!status.ok()) {
      return status;
    }
    Cursor cursor(data, 0, data.size());
    cursor.Read(1);
    const std::size_t field = (cursor.Read(1) & 1) != 0 ? 4 : 2;
    const std::uint64_t rows = cursor.Read(1) + 1;
    const std::uint64_t columns = cursor.Read(1) + 1;
    const Size canvas{cursor.Read(field), cursor.Read(field)};
    if (!cursor.Ok()) {
      return Absurd("the grid of " + ItemName(id) + " is cut short");
    }
    const std::string grid = "the grid of " + ItemName(id);
    if (!(canvas == size)) {
      return Absurd(grid + " makes " + SizeText(canvas.width, canvas.height) +
                    ", its 'ispe' says " + SizeText(size.width, size.height));
    }
    if (item.inputs.size() != rows * columns) {
      return Absurd(grid + " has " + SizeText(columns, rows) + " tiles, its references name " +
                    std::to_string(item.inputs.size()));
    }
    Size tile;
    for (const std::uint32_t input : item.inputs) {
      const auto found = meta_.items.find(input);
      if (found == meta_.items.end() ||
          (found->second.type != kHvc1 && found->second.type != kAv01)) {
        return Absurd("tile " + std::to_string(input) + " of " + grid + " is no coded image");
      }
      Size inputSize;
      Allocation tileAllocation;
      status = IspeOf(input, found->second, inputSize);
      if (status.ok()) {
        status = Check(input, depth + 1, tileAllocation);
      }
      if (!status.ok()) {
        return status;
      }
      if (tile.width == 0) {
        tile = inputSize;
      } else if (!(inputSize == tile)) {
        return Absurd("tile " + std::to_string(input) + " of " + grid + " is " +
                      SizeText(inputSize.width, inputSize.height) + ", the first is " +
                      SizeText(tile.width, tile.height));
      }
    }
    // Every tile must reach into the canvas, and together they must cover it.
    if (columns * tile.width < canvas.width || rows * tile.height < canvas.height ||
        (columns - 1) * tile.width >= canvas.width || (rows - 1) * tile.height >= canvas.height) {
      return Absurd(grid + ": " + SizeText(columns, rows) + " tiles of " +
                    SizeText(tile.width, tile.height) + " cannot make " +
                    SizeText(canvas.width, canvas.height));
    }
    allocation.inputPixels =
        std::min<std::uint64_t>(DecodingThreads(), rows * columns) * tile.Pixels();
    return Status::Ok();
  }

  Status CheckOverlay(std::uint32_t id, const Item& item, Size size, int depth,
                      Allocation& allocation) {
    Bytes data;
    Status status = ItemData(meta_, id, item, joined_, data);
    if (!status.ok()) {
      return status;
    }
    Cursor cursor(data, 0, data.size());
    cursor.Read(1);
    const std::size_t field = (cursor.Read(1) & 1) != 0 ? 4 : 2;
    cursor.Read(8);  // the background colour
    const Size canvas{cursor.Read(field), cursor.Read(field)};
    if (!cursor.Ok()) {
      return Absurd("the overlay of " + ItemName(id) + " is cut short");
    }
    if (!(canvas == size)) {
      return Absurd("the overlay of " + ItemName(id) + " makes " +
                    SizeText(canvas.width, canvas.height) + ", its 'ispe' says " +
                    SizeText(size.width, size.height));
    }
    // The overlaid images are decoded one after another, each whole.
    for (const std::uint32_t input : item.inputs) {
      Allocation inputAllocation;
      status = Check(input, depth + 1, inputAllocation);
      if (!status.ok()) {
        return status;
      }
      allocation.inputPixels = std::max(allocation.inputPixels,
                                        inputAllocation.canvasPixels + inputAllocation.inputPixels);
    }
    return Status::Ok();
  }

  const Meta& meta_;
  std::vector<std::uint8_t> joined_;
  std::set<std::uint32_t> coded_;  // the coded items whose streams were found to agree
  std::uint64_t visits_ = 0;
};

QSize ShownSize(const heif_image_handle* handle) {
  return {heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)};
}

bool SameShape(QSize a, QSize b) {
  const auto across = std::uint64_t(a.width()) * std::uint64_t(b.height());
  const auto down = std::uint64_t(a.height()) * std::uint64_t(b.width());
  return (across > down ? across - down : down - across) * kShapeTolerance <=
         std::max(across, down);
}

Status StartLibheif() {
  static const heif_error started = heif_init(nullptr);
  return started.code == heif_error_Ok ? Status::Ok() : Refused(started);
}

// A file libheif has read, with its primary image's handle and the items of its 'meta' box; the
// primary image's boxes are checked, and what its decode allocates is in `allocation`.
struct OpenFile {
  Context context;
  Handle primary;
  Meta meta;
  Allocation allocation;
};

Status Open(Bytes file, OpenFile& open) {
  Status status = StartLibheif();
  if (!status.ok()) {
    return status;
  }
  open.context.reset(heif_context_alloc());
  if (!open.context) {
    return Status{StatusCode::TooLarge, "libheif: no memory for a context"};
  }
  heif_context_set_maximum_image_size_limit(open.context.get(), kMaxSide);
  heif_context_set_max_decoding_threads(open.context.get(), static_cast<int>(DecodingThreads()));
  // The context is freed before this call returns, while the caller still holds `file`: libheif
  // needs no copy of it.
  heif_error error = heif_context_read_from_memory_without_copy(open.context.get(), file.data(),
                                                                file.size(), nullptr);
  heif_image_handle* primary = nullptr;
  if (error.code == heif_error_Ok) {
    error = heif_context_get_primary_image_handle(open.context.get(), &primary);
  }
  open.primary.reset(primary);
  heif_item_id primaryId = 0;
  if (error.code == heif_error_Ok) {
    error = heif_context_get_primary_image_ID(open.context.get(), &primaryId);
  }
  if (error.code != heif_error_Ok) {
    return Refused(error);
  }
  status = ReadMeta(file, open.meta);
  if (!status.ok()) {
    return status;
  }
  return ItemCheck(open.meta).Check(primaryId, 0, open.allocation);
}

// The smallest thumbnail that covers `needed` in the primary image's shape, or none.
Status ChooseThumbnail(const OpenFile& open, QSize needed, Handle& chosen, heif_item_id& chosenId) {
  const QSize primary = ShownSize(open.primary.get());
  const int count = heif_image_handle_get_number_of_thumbnails(open.primary.get());
  std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
  ids.resize(static_cast<std::size_t>(std::max(
      heif_image_handle_get_list_of_thumbnail_IDs(open.primary.get(), ids.data(), count), 0)));
  for (const heif_item_id id : ids) {
    heif_image_handle* thumbnail = nullptr;
    const heif_error error = heif_image_handle_get_thumbnail(open.primary.get(), id, &thumbnail);
    Handle handle(thumbnail);
    if (error.code != heif_error_Ok) {
      return Refused(error);
    }
    const QSize shown = ShownSize(handle.get());
    const bool covers = shown.width() >= needed.width() && shown.height() >= needed.height();
    // One claiming more pixels than the primary image is no thumbnail.
    const bool smaller = shown.width() <= primary.width() && shown.height() <= primary.height();
    const bool better = !chosen || std::int64_t{shown.width()} * shown.height() <
                                       std::int64_t{ShownSize(chosen.get()).width()} *
                                           ShownSize(chosen.get()).height();
    if (shown.width() > 0 && shown.height() > 0 && covers && smaller && better &&
        SameShape(shown, primary)) {
      chosen = std::move(handle);
      chosenId = id;
    }
  }
  return Status::Ok();
}

// What the decode takes: the item's planes at up to 16 bits a sample (4:4:4 at most, with
// alpha), the inputs decoded before they are pasted, and then either a transformed copy of the
// planes or the interleaved RGBA image they are converted into, whichever is larger.
std::uint64_t DecodeNeed(const heif_image_handle* handle, const Allocation& allocation) {
  const int bits = std::max(heif_image_handle_get_luma_bits_per_pixel(handle),
                            heif_image_handle_get_chroma_bits_per_pixel(handle));
  const std::uint64_t sampleBytes = bits > 8 ? 2 : 1;
  const std::uint64_t planes = heif_image_handle_has_alpha_channel(handle) != 0 ? 4 : 3;
  const std::uint64_t planar = planes * sampleBytes;
  return allocation.canvasPixels * (planar + std::max<std::uint64_t>(planar, 4)) +
         allocation.inputPixels * planar;
}

void ReleaseImage(void* image) {
  heif_image_release(static_cast<heif_image*>(image));
}

}  // namespace

Status ReadHeifSize(std::span<const std::uint8_t> file, QSize& shown) {
  OpenFile open;
  const Status status = Open(file, open);
  if (status.ok()) {
    shown = ShownSize(open.primary.get());
  }
  return status;
}

Status DecodeHeif(std::span<const std::uint8_t> file, QSize needed, QImage& out) {
  OpenFile open;
  Status status = Open(file, open);
  Handle thumbnail;
  heif_item_id thumbnailId = 0;
  if (status.ok()) {
    status = ChooseThumbnail(open, needed, thumbnail, thumbnailId);
  }
  Allocation allocation = open.allocation;
  if (status.ok() && thumbnail) {
    status = ItemCheck(open.meta).Check(thumbnailId, 0, allocation);
  }
  if (!status.ok()) {
    return status;
  }
  const heif_image_handle* handle = thumbnail ? thumbnail.get() : open.primary.get();
  const QSize shown = ShownSize(handle);
  status = detail::JudgeDecodeNeed(shown, DecodeNeed(handle, allocation), file.size());
  if (!status.ok()) {
    return status;
  }

  const Options options(heif_decoding_options_alloc());
  if (!options) {
    return Status{StatusCode::TooLarge, "libheif: no memory for decoding options"};
  }
  options->convert_hdr_to_8bit = 1;
  // Not strict: libheif 1.15's strict decoding turns warnings such as unknown colour primaries
  // into refusals, and then leaks the decoded image. A broken tile fails the decode either way.
  heif_image* decoded = nullptr;
  const heif_error error = heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                                             heif_chroma_interleaved_RGBA, options.get());
  Image image(decoded);
  if (error.code != heif_error_Ok) {
    return Refused(error);
  }
  const QSize size(heif_image_get_width(image.get(), heif_channel_interleaved),
                   heif_image_get_height(image.get(), heif_channel_interleaved));
  int stride = 0;
  const std::uint8_t* pixels =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (size != shown) {
    return Absurd("libheif decoded " + SizeText(size.width(), size.height()) +
                  " where the boxes say " + SizeText(shown.width(), shown.height()));
  }
  if (pixels == nullptr ||
      heif_image_get_bits_per_pixel(image.get(), heif_channel_interleaved) != 32) {
    return Status{StatusCode::Damaged, "libheif: the decode gave no 8-bit RGBA image"};
  }
  QImage::Format format = QImage::Format_RGBX8888;
  if (heif_image_handle_has_alpha_channel(handle) != 0) {
    format = heif_image_is_premultiplied_alpha(image.get()) != 0
                 ? QImage::Format_RGBA8888_Premultiplied
                 : QImage::Format_RGBA8888;
  }
  // libheif's own buffer, released with the last copy of the QImage.
  QImage wrapped(pixels, size.width(), size.height(), stride, format, ReleaseImage, image.get());
  if (wrapped.isNull()) {
    return Status{StatusCode::TooLarge,
                  "Qt could not hold a " + SizeText(size.width(), size.height()) + " image"};
  }
  image.release();
  out = std::move(wrapped);
  return Status::Ok();
}

}  // namespace imaging::pixels
