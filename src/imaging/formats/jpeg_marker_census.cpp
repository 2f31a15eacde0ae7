// SPDX-License-Identifier: GPL-2.0-or-later
// The marker count that refuses scan and marker floods before a decode; see jpeg_marker_census.h.
#include "imaging/formats/jpeg_marker_census.h"
#include "imaging/jpeg_markers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "imaging/limits.h"

namespace imaging::detail {

namespace {

struct FrameComponent {
  int id = 0;
  int h = 1;
  int v = 1;
};

struct Frame {
  bool seen = false;
  std::int64_t width = 0;
  std::int64_t height = 0;
  int blockSide = 8;  // samples per block side: 1 in a lossless frame, whose MCUs are samples
  int hMax = 1;
  int vMax = 1;
  std::vector<FrameComponent> components;
};

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
  return (a + b - 1) / b;
}

// The MCUs of a scan of `count` components, the first of them `firstId`. A scan the frame cannot
// hold is given the most any scan of it has, so that only the decoder refuses it.
std::int64_t ScanMcus(const Frame& frame, int count, int firstId) {
  if (!frame.seen) {
    return 0;
  }
  // A frame whose height comes later, in a DNL segment, may be as tall as any.
  const std::int64_t height = frame.height == 0 ? kMaxJpegSide : frame.height;
  const std::int64_t side = frame.blockSide;
  if (count == 1) {
    for (const FrameComponent& c : frame.components) {
      if (c.id == firstId) {
        const std::int64_t wide = CeilDiv(CeilDiv(frame.width * c.h, frame.hMax), side);
        const std::int64_t high = CeilDiv(CeilDiv(height * c.v, frame.vMax), side);
        return wide * high;
      }
    }
  }
  const std::int64_t interleaved =
      CeilDiv(frame.width, side * frame.hMax) * CeilDiv(height, side * frame.vMax);
  return count == 1 ? interleaved * frame.hMax * frame.vMax : interleaved;
}

void ReadFrame(const std::uint8_t* segment, std::size_t length, std::uint8_t marker, Frame& frame) {
  frame = Frame{};
  if (length < 8) {
    return;
  }
  frame.seen = true;
  frame.height = segment[3] << 8 | segment[4];
  frame.width = segment[5] << 8 | segment[6];
  // SOF3, SOF7, SOF11 and SOF15 are lossless.
  frame.blockSide = (marker & 3) == 3 ? 1 : 8;
  const std::size_t count = std::min<std::size_t>(segment[7], (length - 8) / 3);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* c = segment + 8 + 3 * i;
    // Factors of 0 are refused by every decoder; 1 keeps the arithmetic whole.
    FrameComponent component{c[0], std::max(1, c[1] >> 4), std::max(1, c[1] & 15)};
    frame.hMax = std::max(frame.hMax, component.h);
    frame.vMax = std::max(frame.vMax, component.v);
    frame.components.push_back(component);
  }
}

enum Kind { kDht, kDac, kDqt, kDri, kKinds };
constexpr std::array<const char*, kKinds> kKindNames{"DHT", "DAC", "DQT", "DRI"};
constexpr std::array<std::int64_t, kKinds> kPerScan{8, 8, 4, 1};

class Census {
 public:
  explicit Census(std::span<const std::uint8_t> jpeg) : data_(jpeg.data()), size_(jpeg.size()) {}

  Status Run() {
    if (size_ < 2 || data_[0] != markers::kMarkerPrefix || data_[1] != markers::kSoi) {
      return Status::Ok();
    }
    std::size_t pos = 2;
    for (;;) {
      // As libjpeg-turbo's marker reader does, bytes that are not 0xFF are passed over.
      const std::size_t ff = FindFf(pos);
      const std::size_t at = SkipFill(ff);
      if (at >= size_) {
        return Status::Ok();
      }
      const std::uint8_t marker = data_[at];
      pos = at + 1;
      if (marker == markers::kEoi || marker == markers::kSoi) {
        // Past EOI lies another picture or nothing; a second SOI is the decoder's to refuse.
        return Status::Ok();
      }
      if (markers::IsRestart(marker)) {
        ++restarts_;
        if (++strayRestarts_ > kRestartSlack) {
          return TooManyRestarts("restart markers outside any scan");
        }
        continue;
      }
      if (marker == markers::kStuffedZero || marker == markers::kTem) {
        continue;
      }
      if (size_ - pos < 2) {
        return Status::Ok();
      }
      const std::size_t length = static_cast<std::size_t>(data_[pos] << 8 | data_[pos + 1]);
      const std::size_t end = pos + std::min(std::max<std::size_t>(length, 2), size_ - pos);
      const std::uint8_t* segment = data_ + pos;
      const std::size_t have = end - pos;
      if (markers::IsStartOfFrame(marker)) {
        ReadFrame(segment, have, marker, frame_);
      } else if (marker == markers::kSos) {
        Status status = Scan(segment, have, end, pos);
        if (!status.ok()) {
          return status;
        }
        continue;
      } else if (marker == markers::kDht || marker == markers::kDac || marker == markers::kDqt ||
                 marker == markers::kDri) {
        const Kind kind = marker == markers::kDht   ? kDht
                          : marker == markers::kDac ? kDac
                          : marker == markers::kDqt ? kDqt
                                                    : kDri;
        if (kind == kDri && have >= 4) {
          restartInterval_ = segment[2] << 8 | segment[3];
        }
        const std::int64_t count = ++tables_[kind];
        if (count > kPerScan[kind] * (scans_ + 1) + kTableSlack) {
          return Failure(StatusCode::Damaged, Problem::TooManyMarkers, kKindNames[kind],
                         std::to_string(count),
                         std::to_string(count) + " " + kKindNames[kind] + " segments for " +
                             std::to_string(scans_) + " scans");
        }
      }
      pos = end;
    }
  }

 private:
  std::size_t FindFf(std::size_t from) const {
    if (from >= size_) {
      return size_;
    }
    const void* ff = std::memchr(data_ + from, markers::kMarkerPrefix, size_ - from);
    return ff == nullptr ? size_
                         : static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - data_);
  }

  // From a 0xFF, the byte after it and any fill bytes that follow.
  std::size_t SkipFill(std::size_t ff) const {
    std::size_t at = ff + 1;
    while (at < size_ && data_[at] == markers::kMarkerPrefix) {
      ++at;
    }
    return std::min(at, size_);
  }

  // Counts a scan's header and passes over its data, leaving `pos` at the marker that ends it.
  Status Scan(const std::uint8_t* segment, std::size_t have, std::size_t end, std::size_t& pos) {
    if (++scans_ > kMaxJpegScans) {
      return Failure(StatusCode::Damaged, Problem::TooManyScans, "", std::to_string(scans_),
                     "more than " + std::to_string(kMaxJpegScans) + " scans");
    }
    const int count = have >= 3 ? segment[2] : 0;
    const int firstId = have >= 4 ? segment[3] : -1;
    const std::int64_t mcus = ScanMcus(frame_, count, firstId);
    const std::int64_t room =
        (restartInterval_ == 0 || mcus == 0 ? 0 : CeilDiv(mcus, restartInterval_) - 1) +
        kRestartSlack;
    std::int64_t inScan = 0;
    std::size_t at = end;
    for (;;) {
      const std::size_t ff = FindFf(at);
      const std::size_t next = SkipFill(ff);
      if (next >= size_) {
        pos = size_;
        return Status::Ok();
      }
      const std::uint8_t byte = data_[next];
      if (markers::IsRestart(byte)) {
        ++restarts_;
        if (++inScan > room) {
          return TooManyRestarts("scan " + std::to_string(scans_) + " holds more than " +
                                 std::to_string(room) + " restart markers");
        }
      } else if (byte != markers::kStuffedZero) {
        pos = next - 1;  // the last 0xFF before the marker
        return Status::Ok();
      }
      at = next + 1;
    }
  }

  Status TooManyRestarts(std::string detail) const {
    return Failure(StatusCode::Damaged, Problem::TooManyMarkers, "RST", std::to_string(restarts_),
                   std::move(detail));
  }

  const std::uint8_t* data_;
  std::size_t size_;
  Frame frame_;
  int restartInterval_ = 0;
  std::int64_t scans_ = 0;
  std::int64_t restarts_ = 0;
  std::int64_t strayRestarts_ = 0;
  std::array<std::int64_t, kKinds> tables_{};
};

}  // namespace

Status CountJpegMarkers(std::span<const std::uint8_t> jpeg) {
  return Census(jpeg).Run();
}

}  // namespace imaging::detail
