// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The bytes of a save written out, and read back to be compared with what was meant.

#include <QByteArrayView>
#include <span>
#include <string>

#include <sys/types.h>

#include "imaging/files/extent_map.h"
#include "imaging/status.h"

namespace imaging::detail {

// Writes the parts one after the other from the file's offset.
Status WriteAll(int fd, std::span<const QByteArrayView> parts, const std::string& path);

// Writes the `length` bytes at `offset`, however many calls that takes.
Status WriteFully(int fd, const char* data, std::size_t length, off_t offset,
                  const std::string& shown);

// Reads up to `length` bytes at `offset`; fewer only at the end of the file. -1 on an error.
ssize_t ReadFully(int fd, char* into, std::size_t length, off_t offset);

// Compares the file with the content, and finds its end where the content ends. VerifyFailed
// when they differ. The ranges in `proven` (sorted, apart) are not read: the caller knows the
// file holds the content there by other means (see extent_map.h).
Status ReadBackEquals(int fd, std::span<const QByteArrayView> parts, const std::string& path,
                      std::span<const ByteRange> proven = {});

}  // namespace imaging::detail
