// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/files/extent_map.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

namespace imaging::detail {
namespace {

int RealMap(int fd, fiemap* request) {
  return ::ioctl(fd, FS_IOC_FIEMAP, request);
}

std::atomic<int (*)(int, fiemap*)> gMap{RealMap};

// Extents asked for per call, and in all: a file cut into more pieces than that is compared
// byte for byte instead, so that a file system's answer costs bounded time and memory.
constexpr std::uint32_t kPerCall = 256;
constexpr std::size_t kMostExtents = 16384;

struct Extent {
  std::uint64_t logical;
  std::uint64_t physical;
  std::uint64_t length;
  bool trusted;  // shared, and where the file system says it is
};

std::uint64_t EndOf(const Extent& extent) {
  return extent.logical + extent.length;
}

// The extents over [0, end), in order; false where the file system does not tell them, or tells
// them out of order.
bool ExtentsOf(int fd, std::uint64_t end, std::vector<Extent>& out) {
  std::vector<std::uint64_t> storage(
      (sizeof(fiemap) + kPerCall * sizeof(fiemap_extent)) / sizeof(std::uint64_t) + 1);
  auto* map = reinterpret_cast<fiemap*>(storage.data());
  std::uint64_t next = 0;
  bool first = true;
  while (next < end) {
    std::memset(map, 0, sizeof(fiemap));
    map->fm_start = next;
    map->fm_length = end - next;
    // Written back first, so that the map is the disk's and no delayed allocation is pending.
    map->fm_flags = first ? FIEMAP_FLAG_SYNC : 0;
    map->fm_extent_count = kPerCall;
    first = false;
    if (gMap.load()(fd, map) != 0) {
      return false;
    }
    const std::uint32_t mapped = map->fm_mapped_extents;
    if (mapped == 0) {
      return true;  // a hole to the end
    }
    if (mapped > kPerCall) {
      return false;
    }
    for (std::uint32_t i = 0; i < mapped; ++i) {
      const fiemap_extent& extent = map->fm_extents[i];
      if (extent.fe_logical < next || extent.fe_length == 0 ||
          extent.fe_length > std::numeric_limits<std::uint64_t>::max() - extent.fe_logical ||
          extent.fe_length > std::numeric_limits<std::uint64_t>::max() - extent.fe_physical ||
          out.size() == kMostExtents) {
        return false;
      }
      constexpr std::uint32_t kPlain = FIEMAP_EXTENT_SHARED | FIEMAP_EXTENT_LAST;
      const bool trusted =
          (extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0 && (extent.fe_flags & ~kPlain) == 0;
      out.push_back({extent.fe_logical, extent.fe_physical, extent.fe_length, trusted});
      next = EndOf(out.back());
      if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0) {
        return true;
      }
    }
  }
  return true;
}

// Where both maps hold trusted extents on the same physical bytes at the same offsets, in order.
std::vector<ByteRange> SameBytes(const std::vector<Extent>& copy, const std::vector<Extent>& old) {
  std::vector<ByteRange> same;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < copy.size() && j < old.size()) {
    const Extent& c = copy[i];
    const Extent& o = old[j];
    const std::uint64_t from = std::max(c.logical, o.logical);
    const std::uint64_t to = std::min(EndOf(c), EndOf(o));
    if (from < to && c.trusted && o.trusted &&
        c.physical + (from - c.logical) == o.physical + (from - o.logical)) {
      if (!same.empty() && same.back().offset + same.back().length == from) {
        same.back().length += to - from;
      } else {
        same.push_back({from, to - from});
      }
    }
    if (EndOf(c) <= EndOf(o)) {
      ++i;
    } else {
      ++j;
    }
  }
  return same;
}

}  // namespace

std::vector<ByteRange> SharedWithOld(int copy, int old, std::span<const ByteRange> candidates) {
  if (candidates.empty()) {
    return {};
  }
  const std::uint64_t end = candidates.back().offset + candidates.back().length;
  std::vector<Extent> copyExtents;
  std::vector<Extent> oldExtents;
  if (!ExtentsOf(copy, end, copyExtents) || !ExtentsOf(old, end, oldExtents)) {
    return {};
  }
  const std::vector<ByteRange> same = SameBytes(copyExtents, oldExtents);
  // The candidates cut to what is the same.
  std::vector<ByteRange> proven;
  std::size_t k = 0;
  for (const ByteRange& candidate : candidates) {
    const std::uint64_t candidateEnd = candidate.offset + candidate.length;
    while (k < same.size() && same[k].offset + same[k].length <= candidate.offset) {
      ++k;
    }
    for (std::size_t m = k; m < same.size() && same[m].offset < candidateEnd; ++m) {
      const std::uint64_t from = std::max(candidate.offset, same[m].offset);
      const std::uint64_t to = std::min(candidateEnd, same[m].offset + same[m].length);
      if (from < to) {
        proven.push_back({from, to - from});
      }
    }
  }
  return proven;
}

void SetExtentMapForTesting(int (*map)(int fd, struct fiemap* request)) {
  gMap = map != nullptr ? map : RealMap;
}

}  // namespace imaging::detail
