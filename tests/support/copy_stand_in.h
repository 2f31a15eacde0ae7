// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A stand-in for the file system's copy of a file, for tests of saves over a copy: through the
// page cache, with one byte wrong where asked, as a copy gone wrong would leave it.

#include <cstddef>

#include <sys/types.h>
#include <unistd.h>

namespace support {

// Copies all of `from` into `to` from their starts; the byte at `wrongAt` (none when negative)
// flipped. False when a read or write failed.
inline bool CopyWithByteWrong(int from, int to, off64_t wrongAt) {
  char buffer[1 << 16];
  off_t offset = 0;
  ssize_t got = 0;
  for (; (got = ::pread(from, buffer, sizeof buffer, offset)) > 0; offset += got) {
    if (wrongAt >= offset && wrongAt < offset + got) {
      buffer[wrongAt - offset] ^= 1;
    }
    if (::pwrite(to, buffer, static_cast<std::size_t>(got), offset) != got) {
      return false;
    }
  }
  return got == 0;
}

}  // namespace support
