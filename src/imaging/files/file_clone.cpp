// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/files/file_clone.h"

#include "imaging/files/read_back.h"
#include "imaging/files/system_status.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace imaging::detail {
namespace {

int RealClone(int to, int from) {
  return ::ioctl(to, FICLONE, from);
}

ssize_t RealCopyRange(int from, off64_t* fromOffset, int to, off64_t* toOffset,
                      std::size_t length) {
  return ::copy_file_range(from, fromOffset, to, toOffset, length, 0);
}

constexpr CopyCalls kRealCalls{RealClone, RealCopyRange};
std::atomic<const CopyCalls*> gCalls{&kRealCalls};

// Below this a whole write costs less than the copy and the comparison around it.
constexpr off_t kWorthFrom = off_t{1} << 20;
// The unit of comparison and of writing: few system calls, yet an edit of a few bytes rewrites
// little of a shared extent.
constexpr std::size_t kBlock = std::size_t{64} << 10;

std::size_t TotalOf(std::span<const QByteArrayView> content) {
  std::size_t total = 0;
  for (const QByteArrayView part : content) {
    total += static_cast<std::size_t>(part.size());
  }
  return total;
}

// The content's bytes [offset, offset + length): where they lie within one part, that part's own
// bytes, else gathered from the parts into `scratch`.
const char* Bytes(std::span<const QByteArrayView> content, std::size_t offset, std::size_t length,
                  char* scratch);

// The content's bytes [offset, offset + length), which may span parts.
void Gather(std::span<const QByteArrayView> content, std::size_t offset, std::size_t length,
            char* out) {
  std::size_t start = 0;
  for (const QByteArrayView part : content) {
    const std::size_t size = static_cast<std::size_t>(part.size());
    if (length == 0) {
      return;
    }
    if (offset < start + size) {
      const std::size_t from = offset - start;
      const std::size_t taken = std::min(length, size - from);
      std::memcpy(out, part.data() + from, taken);
      out += taken;
      offset += taken;
      length -= taken;
    }
    start += size;
  }
}

const char* Bytes(std::span<const QByteArrayView> content, std::size_t offset, std::size_t length,
                  char* scratch) {
  std::size_t start = 0;
  for (const QByteArrayView part : content) {
    const std::size_t size = static_cast<std::size_t>(part.size());
    if (offset >= start && offset + length <= start + size) {
      return part.data() + (offset - start);
    }
    start += size;
  }
  Gather(content, offset, length, scratch);
  return scratch;
}

// Whether most of the content lies at the old bytes' offsets: a head that changed its length
// shifts everything behind it, and then a copy would only be written over again. A few samples
// spread over the length both share tell, at the cost of reading 64 KiB of the old file.
bool MostlyInPlace(int from, off_t fromSize, std::span<const QByteArrayView> content,
                   std::size_t total) {
  constexpr int kSamples = 16;
  constexpr std::size_t kSample = 4096;
  const std::size_t common = std::min(static_cast<std::size_t>(fromSize), total);
  if (common < kSample * kSamples) {
    return false;
  }
  char old[kSample];
  char now[kSample];
  int same = 0;
  for (int i = 0; i < kSamples; ++i) {
    const std::size_t offset = (common - kSample) / (kSamples - 1) * static_cast<std::size_t>(i);
    Gather(content, offset, kSample, now);
    if (ReadFully(from, old, kSample, static_cast<off_t>(offset)) ==
            static_cast<ssize_t>(kSample) &&
        std::memcmp(old, now, kSample) == 0) {
      ++same;
    }
  }
  return same * 4 >= kSamples * 3;
}

// Errors that mean the file system offers no such copy here, rather than that copying failed.
bool CloneUnsupported(int error) {
  return error == EOPNOTSUPP || error == EXDEV || error == EINVAL || error == ENOTTY ||
         error == ENOSYS;
}
bool CopyRangeUnsupported(int error) {
  return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
}

Status CopyOld(const CopyCalls& calls, int from, off_t fromSize, int to, const std::string& shown,
               CopyPath& path) {
  path = CopyPath::Whole;
  if (calls.clone(to, from) == 0) {
    path = CopyPath::Cloned;
    return Status::Ok();
  }
  if (!CloneUnsupported(errno)) {
    return ErrnoStatus(errno, "cannot copy the old content into", shown);
  }
  off64_t fromOffset = 0;
  off64_t toOffset = 0;
  while (fromOffset < fromSize) {
    const ssize_t copied = calls.copyRange(from, &fromOffset, to, &toOffset,
                                           static_cast<std::size_t>(fromSize - fromOffset));
    if (copied < 0 && errno == EINTR) {
      continue;
    }
    // Unsupported, or the old file ended early: the content is written whole after all.
    if ((copied < 0 && CopyRangeUnsupported(errno)) || copied == 0) {
      if (::ftruncate(to, 0) != 0) {
        return ErrnoStatus(errno, "cannot write", shown);
      }
      return Status::Ok();
    }
    if (copied < 0) {
      return ErrnoStatus(errno, "cannot copy the old content into", shown);
    }
  }
  path = CopyPath::Copied;
  return Status::Ok();
}

// Writes each block of the content whose old bytes at the same offset differ, then cuts the file
// to the content's length. The old bytes are read from the old file itself, after the copy was
// taken: a block it finds equal to the content is kept as the copy has it.
Status WriteDifferences(int from, off_t fromSize, int to, std::span<const QByteArrayView> content,
                        std::size_t total, const std::string& shown, std::vector<ByteRange>& kept) {
  // The old file is read a run of blocks at a time: a raw of tens of MiB in few calls.
  constexpr std::size_t kRun = 16 * kBlock;
  const auto scratch = std::make_unique_for_overwrite<char[]>(kBlock);
  const auto old = std::make_unique_for_overwrite<char[]>(kRun);
  std::size_t oldFrom = 0;  // the old bytes in `old`: [oldFrom, oldFrom + oldGot)
  std::size_t oldGot = 0;
  for (std::size_t offset = 0; offset < total; offset += kBlock) {
    const std::size_t length = std::min(kBlock, total - offset);
    // Not copied where it lies in one part: a raw's tens of MiB cost one copy less.
    const char* now = Bytes(content, offset, length, scratch.get());
    if (static_cast<off_t>(offset) < fromSize) {
      if (offset % kRun == 0) {
        const ssize_t got = ReadFully(from, old.get(), kRun, static_cast<off_t>(offset));
        if (got < 0) {
          return ErrnoStatus(errno, "cannot read", shown);
        }
        oldFrom = offset;
        oldGot = static_cast<std::size_t>(got);
      }
      const std::size_t at = offset - oldFrom;
      if (at + length <= oldGot && std::memcmp(old.get() + at, now, length) == 0) {
        // Only whole blocks: the content's last bytes are written and read back.
        if (length == kBlock) {
          if (!kept.empty() && kept.back().offset + kept.back().length == offset) {
            kept.back().length += length;
          } else {
            kept.push_back({offset, length});
          }
        }
        continue;
      }
    }
    if (Status written = WriteFully(to, now, length, static_cast<off_t>(offset), shown);
        !written.ok()) {
      return written;
    }
  }
  if (::ftruncate(to, static_cast<off_t>(total)) != 0) {
    return ErrnoStatus(errno, "cannot write", shown);
  }
  return Status::Ok();
}

}  // namespace

Status WriteOverOldCopy(int from, off_t fromSize, int to, std::span<const QByteArrayView> content,
                        const std::string& shown, CopyPath& path, std::vector<ByteRange>& kept) {
  path = CopyPath::Whole;
  kept.clear();
  const std::size_t total = TotalOf(content);
  if (fromSize < kWorthFrom || !MostlyInPlace(from, fromSize, content, total)) {
    return Status::Ok();
  }
  if (Status copied = CopyOld(*gCalls.load(), from, fromSize, to, shown, path);
      !copied.ok() || path == CopyPath::Whole) {
    return copied;
  }
  return WriteDifferences(from, fromSize, to, content, total, shown, kept);
}

void SetCopyCallsForTesting(const CopyCalls* calls) {
  gCalls = calls != nullptr ? calls : &kRealCalls;
}

}  // namespace imaging::detail
