// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/iptc_records.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

namespace imaging::metadata {
namespace {

// The explicit length keeps the closing zero byte in the view: 13 characters and the zero make 14.
constexpr std::string_view kHeader{"Photoshop 3.0\0", 14};
constexpr std::uint16_t kIptcResource = 0x0404;
constexpr std::uint16_t kDigestResource = 0x0425;
constexpr std::size_t kDigestSize = 16;
constexpr unsigned char kDatasetMarker = 0x1C;
// The least a resource can take, 12 bytes: an empty name still has its length byte and a pad byte.
constexpr std::size_t kResourceHeader = 4 + 2 + 2 + 4;  // signature, ID, empty name, size
constexpr std::size_t kDatasetHeader = 5;               // marker, record, dataset, length
// The top bit of the two-byte length marks the extended form, which leaves 15 bits for a plain
// length.
constexpr std::size_t kLongestStandard = 0x7FFF;

// Photoshop writes 8BIM; the others come from other applications that share the layout.
bool KnownSignature(std::string_view bytes) {
  for (const std::string_view signature : {"8BIM", "PHUT", "DCSR", "AgHg", "MeSa"}) {
    if (bytes == signature) {
      return true;
    }
  }
  return false;
}

// Going through unsigned char keeps bytes from 0x80 up from turning negative. There is no range
// check here; callers compare sizes first.
unsigned Byte(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

std::uint32_t BigEndian32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t{Byte(bytes, at)} << 24) | (std::uint32_t{Byte(bytes, at + 1)} << 16) |
         (std::uint32_t{Byte(bytes, at + 2)} << 8) | std::uint32_t{Byte(bytes, at + 3)};
}

// Writes the low `bytes` bytes of the value, highest first: 0x0123 in 2 bytes gives 01 23. Higher
// bits are dropped, so callers check the range.
void AppendBigEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

// True for an empty view too, so data that ends right after its last dataset passes.
bool AllZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

std::string Damaged(std::string_view why) {
  return "the IPTC records are damaged: " + std::string(why);
}

struct Resource {
  std::size_t start = 0;  // its signature
  std::uint16_t id = 0;
  std::size_t sizeField = 0;  // offset of the 4-byte data size
  std::size_t data = 0;
  std::size_t dataSize = 0;
  std::size_t end = 0;  // past the pad byte, or the payload's end when its last pad is missing
};

// An index and not a pointer, since `resources` may reallocate as it grows.
struct Layout {
  std::vector<Resource> resources;
  std::optional<std::size_t> iptc;  // index into `resources`
};

bool ReadResources(std::string_view payload, Layout& layout, std::string& reason) {
  if (!payload.starts_with(kHeader)) {
    reason = Damaged("the segment does not start with the Photoshop header");
    return false;
  }
  std::size_t at = kHeader.size();
  while (at < payload.size()) {
    const std::string_view rest = payload.substr(at);
    // Some writers fill the segment out with zeros after the last resource.
    if (AllZero(rest)) {
      break;
    }
    if (rest.size() < kResourceHeader) {
      reason = Damaged("a resource is cut short");
      return false;
    }
    if (!KnownSignature(rest.substr(0, 4))) {
      reason = Damaged("a resource has an unknown signature");
      return false;
    }
    Resource resource;
    resource.start = at;
    resource.id = static_cast<std::uint16_t>((Byte(rest, 4) << 8) | Byte(rest, 5));
    // The name's length byte and its characters, padded to an even count.
    std::size_t name = 1 + Byte(rest, 6);
    name += name % 2;
    if (rest.size() - 6 < name + 4) {
      reason = Damaged("a resource's name runs past the segment");
      return false;
    }
    const std::size_t sizeField = 6 + name;
    const std::uint32_t size = BigEndian32(rest, sizeField);
    const std::size_t data = sizeField + 4;
    if (size > rest.size() - data) {
      reason = Damaged("a resource runs past the segment");
      return false;
    }
    resource.sizeField = at + sizeField;
    resource.data = at + data;
    resource.dataSize = size;
    // The pad byte after odd-sized data; a last resource without it is still whole.
    resource.end = std::min(resource.data + size + size % 2, payload.size());
    at = resource.end;
    layout.resources.push_back(resource);
  }
  for (std::size_t i = 0; i < layout.resources.size(); ++i) {
    if (layout.resources[i].id == kIptcResource) {
      if (layout.iptc) {
        reason = Damaged("the segment holds more than one IPTC resource");
        return false;
      }
      layout.iptc = i;
    }
  }
  return true;
}

// The offsets here count from the start of the IPTC resource's data, unlike those in Resource.
struct Dataset {
  std::uint8_t record = 0;
  std::uint8_t number = 0;
  std::size_t start = 0;  // the marker, within the resource's data
  std::size_t value = 0;
  std::size_t valueSize = 0;
  std::size_t end() const { return value + valueSize; }
};

// `end` gets where the datasets stop; only zeros may follow them.
bool ReadDatasets(std::string_view data, std::vector<Dataset>& datasets, std::size_t& end,
                  std::string& reason) {
  std::size_t at = 0;
  while (at < data.size() && Byte(data, at) == kDatasetMarker) {
    const std::string_view rest = data.substr(at);
    if (rest.size() < kDatasetHeader) {
      reason = Damaged("a dataset is cut short");
      return false;
    }
    Dataset dataset;
    dataset.record = static_cast<std::uint8_t>(Byte(rest, 1));
    dataset.number = static_cast<std::uint8_t>(Byte(rest, 2));
    dataset.start = at;
    const unsigned length = (Byte(rest, 3) << 8) | Byte(rest, 4);
    std::size_t header = kDatasetHeader;
    std::size_t size = length;
    // For example, a length of 0x8004 followed by 00 01 00 00 means a 4-byte length, a value of
    // 65536 bytes and a header of 5 + 4 = 9 bytes.
    if (length & 0x8000) {
      // Extended: the low bits count the bytes that hold the value's length.
      const std::size_t lengthBytes = length & 0x7FFF;
      if (lengthBytes == 0) {
        reason = Damaged("a dataset's extended length has no bytes");
        return false;
      }
      if (lengthBytes > rest.size() - header) {
        reason = Damaged("a dataset's extended length runs past its resource");
        return false;
      }
      size = 0;
      for (std::size_t i = 0; i < lengthBytes; ++i) {
        size = (size << 8) | Byte(rest, header + i);
        // Past the resource already: stop before the shift can overflow.
        if (size > rest.size()) {
          reason = Damaged("a dataset runs past its resource");
          return false;
        }
      }
      header += lengthBytes;
    }
    // The header is known to fit by now, in both forms, so the subtraction cannot wrap.
    if (size > rest.size() - header) {
      reason = Damaged("a dataset runs past its resource");
      return false;
    }
    dataset.value = at + header;
    dataset.valueSize = size;
    datasets.push_back(dataset);
    at = dataset.end();
  }
  // A reader that hunts for the next marker would find datasets we cannot see here.
  if (!AllZero(data.substr(at))) {
    reason = Damaged("stray bytes follow the datasets");
    return false;
  }
  end = at;
  return true;
}

QByteArray Md5(std::string_view bytes) {
  return QCryptographicHash::hash(
      QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Md5);
}

// Searches from the back, so the last of several changes to the same dataset wins. The result
// points into `changes`; null means the dataset stays as it is.
const IptcChange* ChangeFor(std::span<const IptcChange> changes, const Dataset& dataset) {
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (it->record == dataset.record && it->dataset == dataset.number) {
      return &*it;
    }
  }
  return nullptr;
}

// Values up to 32767 bytes get the two-byte length, longer ones the extended form: 40000 is
// written as 80 04 00 00 9C 40. On failure `out` already holds the first three bytes, so the
// caller must discard it.
bool AppendDataset(std::string& out, const Dataset& dataset, std::string_view value,
                   std::string& reason) {
  out.push_back(static_cast<char>(kDatasetMarker));
  out.push_back(static_cast<char>(dataset.record));
  out.push_back(static_cast<char>(dataset.number));
  if (value.size() <= kLongestStandard) {
    AppendBigEndian(out, value.size(), 2);
  } else if (value.size() <= std::numeric_limits<std::uint32_t>::max()) {
    AppendBigEndian(out, 0x8004, 2);
    AppendBigEndian(out, value.size(), 4);
  } else {
    reason = "an IPTC value is too long";
    return false;
  }
  out.append(value);
  return true;
}

// The datasets with the changes made, the bytes after them kept; `count` 0 leaves `newData`
// unset.
IptcEdit EditDatasets(std::string_view oldData, const std::vector<Dataset>& datasets,
                      std::size_t datasetsEnd, std::span<const IptcChange> changes,
                      std::string& newData) {
  IptcEdit edit;
  newData.clear();
  newData.reserve(oldData.size());
  for (const Dataset& dataset : datasets) {
    const std::string_view bytes = oldData.substr(dataset.start, dataset.end() - dataset.start);
    const IptcChange* change = ChangeFor(changes, dataset);
    const std::string_view oldValue = oldData.substr(dataset.value, dataset.valueSize);
    if (change == nullptr || (change->value && *change->value == oldValue)) {
      newData.append(bytes);
      continue;
    }
    ++edit.count;
    if (change->value && !AppendDataset(newData, dataset, *change->value, edit.reason)) {
      return {false, edit.reason, 0};
    }
  }
  if (edit.count == 0) {
    return edit;
  }
  newData.append(oldData.substr(datasetsEnd));
  if (newData.size() > std::numeric_limits<std::uint32_t>::max()) {
    return {false, "the IPTC records are too long", 0};
  }
  return edit;
}

// The resources of a payload and, where it has them, its IPTC records: false, with the reason,
// when either cannot be followed.
struct Records {
  Records() = default;
  Records(const Records&) = delete;  // `iptc` points into `layout`
  Records& operator=(const Records&) = delete;

  Layout layout;
  const Resource* iptc = nullptr;  // none: the payload holds no IPTC resource
  std::string_view data;           // the IPTC resource's data
  std::vector<Dataset> datasets;
  std::size_t end = 0;  // where the datasets end in `data`
};

// A payload without an IPTC resource is a success, with `iptc` null and no datasets.
bool ReadRecords(std::string_view payload, Records& out, std::string& reason) {
  if (!ReadResources(payload, out.layout, reason)) {
    return false;
  }
  if (!out.layout.iptc) {
    return true;
  }
  // Taken only after ReadResources has filled the vector, as a later reallocation would leave the
  // pointer dangling.
  out.iptc = &out.layout.resources[*out.layout.iptc];
  out.data = payload.substr(out.iptc->data, out.iptc->dataSize);
  return ReadDatasets(out.data, out.datasets, out.end, reason);
}

}  // namespace

IptcEdit EditPhotoshopIptc(std::string_view payload, std::span<const IptcChange> changes,
                           std::string& out) {
  IptcEdit edit;
  Records records;
  if (!ReadRecords(payload, records, edit.reason)) {
    edit.ok = false;
    return edit;
  }
  if (!records.iptc) {
    out.assign(payload);
    return edit;
  }
  const Layout& layout = records.layout;
  const Resource& iptc = *records.iptc;
  const std::string_view oldData = records.data;
  const std::vector<Dataset>& datasets = records.datasets;
  const std::size_t datasetsEnd = records.end;

  std::string newData;
  if (edit = EditDatasets(oldData, datasets, datasetsEnd, changes, newData);
      !edit.ok || edit.count == 0) {
    if (edit.ok) {
      out.assign(payload);
    }
    return edit;
  }

  std::string result;
  result.reserve(payload.size() - oldData.size() + newData.size() + 1);
  // Records left with no dataset go with their resource: readers warn of an empty IPTC block.
  // Datasets start with their marker, so only zeros can be left of them.
  const bool noneLeft = AllZero(newData);
  if (noneLeft) {
    newData.clear();
    result.append(payload.substr(0, iptc.start));
  } else {
    result.append(payload.substr(0, iptc.sizeField));
    AppendBigEndian(result, newData.size(), 4);
    result.append(newData);
    if (newData.size() % 2 != 0) {
      result.push_back('\0');
    }
  }
  const std::size_t newEnd = result.size();
  result.append(payload.substr(iptc.end));
  edit.empty = AllZero(std::string_view(result).substr(kHeader.size()));

  // A stale digest stays stale: whoever reads it already knows the records were changed
  // behind its back.
  const QByteArray oldDigest = Md5(oldData);
  const QByteArray newDigest = Md5(newData);
  for (const Resource& resource : layout.resources) {
    if (resource.id != kDigestResource || resource.dataSize != kDigestSize) {
      continue;
    }
    const std::string_view digest = payload.substr(resource.data, kDigestSize);
    if (digest != std::string_view(oldDigest.constData(), kDigestSize)) {
      continue;
    }
    const std::size_t at =
        resource.data < iptc.data ? resource.data : resource.data - iptc.end + newEnd;
    result.replace(at, kDigestSize, newDigest.constData(), kDigestSize);
  }
  out = std::move(result);
  return edit;
}

IptcEdit EditIptcRecords(std::string_view records, std::span<const IptcChange> changes,
                         std::string& out) {
  IptcEdit edit;
  std::vector<Dataset> datasets;
  std::size_t end = 0;
  if (!ReadDatasets(records, datasets, end, edit.reason)) {
    edit.ok = false;
    return edit;
  }
  std::string newData;
  if (edit = EditDatasets(records, datasets, end, changes, newData); !edit.ok) {
    return edit;
  }
  if (edit.count == 0) {
    out.assign(records);
  } else {
    out = std::move(newData);
    edit.empty = AllZero(out);
  }
  return edit;
}

// Collects copies of the matching values in stored order, repeats included. `values` is cleared
// first, so it is empty after a failure as well as when nothing matches; `ok` and `reason` tell
// the two apart.
IptcEdit ReadPhotoshopIptc(std::string_view payload, std::uint8_t record, std::uint8_t dataset,
                           std::vector<std::string>& values) {
  values.clear();
  IptcEdit read;
  Records records;
  if (!ReadRecords(payload, records, read.reason)) {
    read.ok = false;
    return read;
  }
  for (const Dataset& found : records.datasets) {
    if (found.record == record && found.number == dataset) {
      values.emplace_back(records.data.substr(found.value, found.valueSize));
    }
  }
  read.count = static_cast<int>(values.size());
  return read;
}

}  // namespace imaging::metadata
