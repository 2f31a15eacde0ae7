// SPDX-License-Identifier: GPL-2.0-or-later
// The sizes an item's HEVC or AV1 stream codes, read bit by bit from its configuration box and
// its own units.
#include "imaging/pixels/heif_stream_sizes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

namespace imaging::pixels::heif_detail {
namespace {

constexpr int kHevcSpsType = 33;
constexpr int kAv1SequenceHeaderType = 1;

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

}  // namespace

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

}  // namespace imaging::pixels::heif_detail
