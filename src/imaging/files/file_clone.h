// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A replacement that mostly keeps the old bytes where they were starts as a copy of the old file
// the file system shares where it can (a reflink clone, else an in-kernel copy), and then only the
// blocks that differ are written.

#include <QByteArrayView>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>

#include "imaging/files/extent_map.h"
#include "imaging/status.h"

namespace imaging::detail {

// How the temporary file got its bytes. Whole: nothing was copied, and the file is still empty.
enum class CopyPath { Whole, Cloned, Copied };

// Fills the empty file `to` with `content`, from a copy of `from` (`fromSize` bytes) where that
// pays: an old file of at least 1 MiB whose bytes mostly sit at the same offsets in the content.
// Ok with Whole when it does not pay or the file system copies neither way: the caller writes the
// content itself. A failing copy or write (no space, say) is its status. `kept`: the whole 64 KiB
// blocks left as the copy had them, because the old file's bytes there, read after the copy was
// taken, equal the content's.
Status WriteOverOldCopy(int from, off_t fromSize, int to, std::span<const QByteArrayView> content,
                        const std::string& shown, CopyPath& path, std::vector<ByteRange>& kept);

// The two kernel calls the copy makes, for tests to stand in for (a file system that clones, or
// one that fails midway). Both return as the system calls do, with errno set on failure.
struct CopyCalls {
  int (*clone)(int to, int from);
  ssize_t (*copyRange)(int from, off64_t* fromOffset, int to, off64_t* toOffset,
                       std::size_t length);
};
// nullptr puts the real calls back.
void SetCopyCallsForTesting(const CopyCalls* calls);

}  // namespace imaging::detail
