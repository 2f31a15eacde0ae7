// SPDX-License-Identifier: GPL-2.0-or-later
#include "reliability_support.h"

#include <sys/resource.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace support {

std::string Describe(const imaging::Status& status) {
  std::string text = imaging::StatusName(status.code);
  // The detail goes in parentheses only when there is one, so a status without it reads as its
  // bare name.
  if (!status.detail.empty())
    text += " (" + status.detail + ")";
  return text;
}

testing::AssertionResult IsOk(const imaging::Status& status) {
  if (status.ok())
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << Describe(status);
}

// SetEditedProperties writes this list and IsCompleteJpegWithEdits compares against it, so a
// change here moves both sides together.
std::vector<OwnedPropertyItem> EditedProperties() {
  std::vector<OwnedPropertyItem> items;
  items.push_back(AsciiItem(271, "EditedMake"));
  items.push_back(AsciiItem(272, "Edited Model 2"));
  items.push_back(AsciiItem(36867, "2001:02:03 04:05:06"));
  // 1/125 s as one little-endian RATIONAL
  items.push_back({33434, PropertyTagTypeRational, {1, 0, 0, 0, 125, 0, 0, 0}});
  return items;
}

imaging::Status SetEditedProperties(TGPImage& picture) {
  // The returned vector is a temporary that the loop keeps alive to its end, so each item stays
  // valid through its SetPropertyItem call. The first failure leaves the later items unset.
  for (const OwnedPropertyItem& item : EditedProperties()) {
    imaging::Status status = picture.SetPropertyItem(item.item());
    if (!status.ok())
      return status;
  }
  return imaging::Status::Ok();
}

// The map is added to, not cleared first; after a failure it still holds the items read before the
// failing tag.
testing::AssertionResult ReadItems(TGPImage& picture, std::uint64_t inputSize, Items& out) {
  for (std::uint32_t tag : picture.GetPropertyIdList()) {
    const std::uint32_t size = picture.GetPropertyItemSize(tag);
    // The lower bound comes first: it keeps the unsigned subtraction from wrapping and makes the
    // buffer large enough for the record whose fields are read below.
    if (size < sizeof(PropertyItem) || size - sizeof(PropertyItem) > inputSize)
      return testing::AssertionFailure() << "tag " << tag << " announces " << size
                                         << " bytes from a " << inputSize << "-byte file";
    // Exactly the announced size, so that a write past it is a sanitizer report.
    std::unique_ptr<void, decltype(&std::free)> buffer(std::malloc(size), &std::free);
    auto* item = static_cast<PropertyItem*>(buffer.get());
    const imaging::Status status = picture.GetPropertyItem(tag, size, item);
    if (!status.ok())
      return testing::AssertionFailure()
             << "tag " << tag << " listed but GetPropertyItem says " << Describe(status);
    // Once the length equals the announced size less the record, the copy of the value further
    // down cannot run past the buffer.
    if (item->id != tag || item->length != size - sizeof(PropertyItem))
      return testing::AssertionFailure() << "tag " << tag << ": record says id " << item->id
                                         << ", length " << item->length << " for size " << size;
    const auto* value = static_cast<const std::uint8_t*>(item->value);
    // The value must start at the first byte after the record, in the same buffer. An item of
    // length 0 has no bytes to point to, so its pointer is not checked.
    if (item->length > 0 && value != reinterpret_cast<const std::uint8_t*>(item + 1))
      return testing::AssertionFailure() << "tag " << tag << ": value is not behind the record";
    // The bytes are copied because the buffer is freed at the end of this pass. A tag listed twice
    // keeps its last reading.
    out[tag] = {item->type, std::vector<std::uint8_t>(value, value + item->length)};
  }
  return testing::AssertionSuccess();
}

Items WithoutStructuralTags(Items items) {
  // IFD pointers, strip and thumbnail offsets: a rewrite moves them.
  static const std::set<std::uint32_t> kStructural = {273, 279, 513, 514, 34665, 34853, 40965};
  // The map came in by value, so the caller's items keep their structural tags.
  std::erase_if(items, [](const auto& entry) { return kStructural.contains(entry.first); });
  return items;
}

// The first pass finds missing and changed tags, the second extra ones. Differences are gathered
// rather than returned at once: expecting 271 and 272 but getting only 306 reports " missing 271;
// missing 272; extra 306;".
testing::AssertionResult SameItems(const Items& expected, const Items& actual) {
  std::string differences;
  for (const auto& [tag, value] : expected) {
    const auto found = actual.find(tag);
    if (found == actual.end())
      differences += " missing " + std::to_string(tag) + ";";
    else if (found->second != value)
      differences += " changed " + std::to_string(tag) + " (type " + std::to_string(value.type) +
                     ", " + std::to_string(value.bytes.size()) + " bytes -> type " +
                     std::to_string(found->second.type) + ", " +
                     std::to_string(found->second.bytes.size()) + " bytes);";
  }
  for (const auto& [tag, value] : actual) {
    if (!expected.contains(tag))
      differences += " extra " + std::to_string(tag) + ";";
  }
  if (differences.empty())
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "items differ:" << differences;
}

testing::AssertionResult IsCompleteJpegWithEdits(const QByteArray& jpeg, std::uint32_t width,
                                                 std::uint32_t height) {
  // QBuffer wants a pointer to a non-const array, which the const parameter cannot give.
  QByteArray copy = jpeg;
  QBuffer buffer(&copy);
  QImageReader reader(&buffer, "jpeg");
  // The size is asked for before the pixels are decoded, so a wrong or unreadable header fails
  // early with its own message.
  const QSize size = reader.size();
  if (size != QSize(static_cast<int>(width), static_cast<int>(height)))
    return testing::AssertionFailure() << "the JPEG header says " << size.width() << " x "
                                       << size.height() << ", not " << width << " x " << height;
  // Large pictures decode at 1/8, which still runs through every scan of the file.
  if (std::uint64_t{width} * height > 16'000'000)
    reader.setScaledSize(size / 8);
  // 20000 x 10000 is 200,000,000 pixels, so it is read at 2500 x 1250; 4000 x 4000 is exactly
  // 16,000,000 and is still read in full.
  const QImage pixels = reader.read();
  if (pixels.isNull())
    return testing::AssertionFailure()
           << "the JPEG does not decode: " << reader.errorString().toStdString();

  // The stream is declared before the picture that reads from it, so it is destroyed after it.
  MemoryStream stream(jpeg);
  TGPBitmap saved(stream);
  if (!saved.GetLastStatus().ok())
    return testing::AssertionFailure()
           << "our layer cannot reopen it: " << Describe(saved.GetLastStatus());
  Items items;
  // The JPEG's own length bounds what an item may announce; a failure is passed on as it is, since
  // it already names the tag.
  if (auto read = ReadItems(saved, static_cast<std::uint64_t>(jpeg.size()), items); !read)
    return read;
  for (const OwnedPropertyItem& edit : EditedProperties()) {
    const auto found = items.find(edit.item().id);
    if (found == items.end())
      return testing::AssertionFailure() << "tag " << edit.item().id << " is missing";
    // Type and bytes must both match, so the right bytes under another type fail too. Tags outside
    // the edits are ignored.
    if (found->second != ItemValue{edit.item().type, edit.bytes()})
      return testing::AssertionFailure()
             << "tag " << edit.item().id << " reads back as type " << found->second.type << " with "
             << found->second.bytes.size() << " bytes";
  }
  return testing::AssertionSuccess();
}

// The thread starts during construction and uses the mutex, the condition and the flag at once.
// Members are initialised in declaration order, so thread_ must stay the last one in the class.
Watchdog::Watchdog(std::string what, std::chrono::seconds limit)
    : thread_([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        // The predicate covers a spurious wake-up and a flag set before the wait began; the result
        // is false only if the flag is still unset when the limit runs out.
        if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
          std::fprintf(stderr, "HANG: %s did not finish within %lld s\n", what.c_str(),
                       static_cast<long long>(limit.count()));
          // Flushed first because abort need not write out buffered output.
          std::fflush(stderr);
          std::abort();
        }
      }) {}

Watchdog::~Watchdog() {
  {
    // Setting the flag under the mutex keeps it from falling between the thread's check and its
    // sleep. The notification would then be lost and the join below would last until the limit.
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  done_.notify_one();
  // Destroying a thread that is still joinable would terminate the process, and the thread uses
  // the members that go away after this body.
  thread_.join();
}

// A guard against a hostile file that makes an operation hang or spin, not a speed target (the
// benchmarks hold those): a save to a file ends with a disk flush, which the other tests' flushes
// can stretch past a second on a shared disk.
std::chrono::milliseconds OperationBound() {
#if defined(__SANITIZE_ADDRESS__)
  return std::chrono::milliseconds(30000);
#else
  return std::chrono::milliseconds(10000);
#endif
}

// This is a high-water mark that does not fall when memory is freed, so a caller that wants one
// operation's effect must also read it beforehand. Linux gives ru_maxrss in KiB, hence no
// conversion.
long PeakResidentKiB() {
  // Zeroed so that a failed getrusage yields 0 rather than an indeterminate value.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace support

namespace imaging {
// Goes through Describe, so a status in a failed comparison reads the same as one reported by
// IsOk.
void PrintTo(const Status& status, std::ostream* out) {
  *out << support::Describe(status);
}

void PrintTo(StatusCode code, std::ostream* out) {
  *out << StatusName(code);
}
}  // namespace imaging
