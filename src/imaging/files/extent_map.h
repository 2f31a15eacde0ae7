// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Which bytes of a copy the file system itself shows to be the old file's own: both files map
// them, shared, to the same place on the disk. Those need not be read back.

#include <cstdint>
#include <span>
#include <vector>

struct fiemap;

namespace imaging::detail {

// [offset, offset + length) of a file.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Of `candidates` (sorted, apart), the parts that `copy` and `old` both map to the same physical
// bytes at the same offsets, in extents marked shared and nothing that makes the mapping
// uncertain (delayed, unwritten, encoded, inline, unaligned, unknown...). Both files are flushed
// first. Empty where the file system does not tell, or tells more extents than are worth reading.
std::vector<ByteRange> SharedWithOld(int copy, int old, std::span<const ByteRange> candidates);

// The FS_IOC_FIEMAP call, for tests to stand in for a file system's answer; as ioctl returns.
// nullptr puts the real call back.
void SetExtentMapForTesting(int (*map)(int fd, struct fiemap* request));

}  // namespace imaging::detail
