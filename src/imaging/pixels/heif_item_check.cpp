// SPDX-License-Identifier: GPL-2.0-or-later
// The item check: a coded image's stream, a grid's tiles and an overlay's inputs held against
// their 'ispe' sizes, through derivations of bounded depth and fan-out.
#include "imaging/pixels/heif_item_check.h"

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging/pixels/heif_reasons.h"
#include "imaging/pixels/heif_stream_sizes.h"

namespace imaging::pixels::heif_detail {
namespace {

// Grid tiles are decoded this many at a time at most, each holding its own planes.
constexpr unsigned kMaxDecodingThreads = 8;
// Writers derive one level (a grid of coded tiles); a chain deeper than this is no photo.
constexpr int kMaxDerivationDepth = 3;
// Items a derived image may reach, references counted each time: the largest grid (256 x 256
// tiles) and then some. An overlay naming another many times over would otherwise be checked in
// the product of its fan-outs before anything is decoded.
constexpr std::uint64_t kMaxItemVisits = std::uint64_t{1} << 18;

using metadata::FourCc;

// Property types first ('ispe' to 'auxC'), then item types: coded images ('hvc1', 'av01') and
// derived ones ('grid', 'iovl', 'iden').
constexpr std::uint32_t kIspe = FourCc("ispe");
constexpr std::uint32_t kHvcC = FourCc("hvcC");
constexpr std::uint32_t kAv1C = FourCc("av1C");
constexpr std::uint32_t kAuxC = FourCc("auxC");
constexpr std::uint32_t kHvc1 = FourCc("hvc1");
constexpr std::uint32_t kAv01 = FourCc("av01");
constexpr std::uint32_t kGrid = FourCc("grid");
constexpr std::uint32_t kIovl = FourCc("iovl");
constexpr std::uint32_t kIden = FourCc("iden");

using Cursor = metadata::BoxCursor;

// Tells an alpha plane from other auxiliary images, such as depth maps, by the URN in 'auxC'. The
// URN follows 4 bytes of version and flags and ends at a zero byte, or at the box's end if there
// is none.
bool IsAlpha(const Meta& meta, const Item& item) {
  const Box* auxC = PropertyOf(meta, item, kAuxC);
  if (auxC == nullptr || auxC->end - auxC->content < 4) {
    return false;
  }
  const Bytes name = meta.file.subspan(auxC->content + 4, auxC->end - auxC->content - 4);
  const std::string type(name.begin(), std::find(name.begin(), name.end(), 0));
  return type == "urn:mpeg:hevc:2015:auxid:1" || type == "urn:mpeg:avc:2015:auxid:1" ||
         type == "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha";
}

// Walks the tree of items that decoding one image touches. Check tests what holds for an item of
// any type and hands the rest to CheckCoded, CheckGrid or CheckOverlay; the last two call Check
// again for their inputs. The first failure is passed up unchanged and ends the walk. The visit
// count, the set of streams already read and the joining buffer are shared by the whole walk, so
// an object serves one top-level item.
class ItemCheck {
 public:
  explicit ItemCheck(const Meta& meta) : meta_(meta) {}

  Status Check(std::uint32_t id, int depth, Allocation& allocation) {
    // Counted before anything else, so repeated references and alpha images count too. A full grid
    // makes 65,536 visits for its tiles, well under the limit of 262,144.
    if (++visits_ > kMaxItemVisits) {
      return Absurd("the derived images name their inputs more than " +
                    std::to_string(kMaxItemVisits) + " times");
    }
    // The top item has depth 0, so depth 3 passes and 4 is refused. This also ends a cycle: an
    // item naming itself as its input gets here on the fifth call.
    if (depth > kMaxDerivationDepth) {
      return Absurd("derived images nest deeper than " + std::to_string(kMaxDerivationDepth) +
                    " levels at " + ItemName(id));
    }
    // An entry may exist without a type, because 'iref', 'ipma' and 'iloc' create items as they
    // name them.
    const auto found = meta_.items.find(id);
    if (found == meta_.items.end() || found->second.type == 0) {
      return Absurd(ItemName(id) + " has no 'infe' box");
    }
    const Item& item = found->second;
    Size size;
    Status status = IspeOf(id, item, size);
    if (!status.ok()) {
      return status;
    }
    allocation.canvasPixels = size.Pixels();
    if (item.type == kHvc1 || item.type == kAv01) {
      // A grid may name one tile many times; its stream is read once.
      if (coded_.insert(id).second) {
        status = CheckCoded(id, item, size);
      }
    } else if (item.type == kGrid) {
      status = CheckGrid(id, item, size, depth, allocation);
    } else if (item.type == kIovl) {
      status = CheckOverlay(id, item, size, depth, allocation);
    } else if (item.type == kIden) {
      if (item.inputs.size() != 1) {
        return Absurd(ItemName(id) + " derives one image from " +
                      std::to_string(item.inputs.size()));
      }
      // An identity image passes on its own `allocation`, so its input's canvas replaces the one
      // set above.
      status = Check(item.inputs.front(), depth + 1, allocation);
    } else {
      return Absurd(ItemName(id) + " is of type " + TypeName(item.type) + ", which is not decoded");
    }
    // Runs for an item of any decoded type. References that lead to no known item, or to an
    // auxiliary image other than alpha, are passed over. An alpha image goes through the same
    // checks, one level deeper.
    for (std::size_t i = 0; status.ok() && i < item.auxiliaries.size(); ++i) {
      const std::uint32_t auxiliary = item.auxiliaries[i];
      const auto aux = meta_.items.find(auxiliary);
      if (aux != meta_.items.end() && IsAlpha(meta_, aux->second)) {
        Allocation alpha;  // counted as a fourth plane of the image itself
        status = Check(auxiliary, depth + 1, alpha);
      }
    }
    return status;
  }

 private:
  Status IspeOf(std::uint32_t id, const Item& item, Size& size) const {
    const Box* ispe = PropertyOf(meta_, item, kIspe);
    if (ispe == nullptr) {
      return Absurd(ItemName(id) + " has no 'ispe' property");
    }
    Cursor cursor(meta_.file, ispe->content, ispe->end);
    // Skips version and flags. The reads are judged together by Ok() afterwards.
    cursor.Read(4);
    size.width = cursor.Read(4);
    size.height = cursor.Read(4);
    if (!cursor.Ok() || size.width == 0 || size.height == 0) {
      return Absurd("the 'ispe' property of " + ItemName(id) + " is cut short or empty");
    }
    return Status::Ok();
  }

  // Compares the sizes found in the codec configuration and the stream with 'ispe'. One that
  // differs is enough to refuse the item: a stream coding 8064 x 6048 under an 'ispe' of 4032 x
  // 3024 would take four times the planes counted for it.
  Status CheckCoded(std::uint32_t id, const Item& item, Size size) {
    const bool hevc = item.type == kHvc1;
    const Box* config = PropertyOf(meta_, item, hevc ? kHvcC : kAv1C);
    if (config == nullptr) {
      return Absurd(ItemName(id) + " has no " + TypeName(hevc ? kHvcC : kAv1C) + " property");
    }
    Bytes data;
    Status status = ItemData(meta_, id, item, joined_, data);
    if (!status.ok()) {
      return status;
    }
    std::vector<Size> sizes;
    if (!(hevc ? HevcSizes(meta_, *config, data, sizes) : Av1Sizes(meta_, *config, data, sizes))) {
      return Absurd("the stream headers of " + ItemName(id) + " cannot be read");
    }
    for (const Size& coded : sizes) {
      if (!(coded == size)) {
        return Absurd("the stream of " + ItemName(id) + " codes " +
                      SizeText(coded.width, coded.height) + ", its 'ispe' says " +
                      SizeText(size.width, size.height));
      }
    }
    return Status::Ok();
  }

  // The canvas fields are copied out of `data` before the tiles are checked: those checks reuse
  // `joined_`, which `data` may point into.
  Status CheckGrid(std::uint32_t id, const Item& item, Size size, int depth,
                   Allocation& allocation) {
    Bytes data;
    Status status = ItemData(meta_, id, item, joined_, data);
    if (!status.ok()) {
      return status;
    }
    Cursor cursor(data, 0, data.size());
    cursor.Read(1);
    // Bit 0 of the flags chooses 32-bit canvas fields over 16-bit ones.
    const std::size_t field = (cursor.Read(1) & 1) != 0 ? 4 : 2;
    // Rows and columns are stored less one: a byte of 7 means 8, and 255 means 256. Adding 1 after
    // the read keeps 256 from wrapping to 0.
    const std::uint64_t rows = cursor.Read(1) + 1;
    const std::uint64_t columns = cursor.Read(1) + 1;
    // Braces evaluate their initialisers from left to right, so the width is read before the
    // height, as stored.
    const Size canvas{cursor.Read(field), cursor.Read(field)};
    if (!cursor.Ok()) {
      return Absurd("the grid of " + ItemName(id) + " is cut short");
    }
    const std::string grid = "the grid of " + ItemName(id);
    if (!(canvas == size)) {
      return Absurd(grid + " makes " + SizeText(canvas.width, canvas.height) +
                    ", its 'ispe' says " + SizeText(size.width, size.height));
    }
    if (item.inputs.size() != rows * columns) {
      return Absurd(grid + " has " + SizeText(columns, rows) + " tiles, its references name " +
                    std::to_string(item.inputs.size()));
    }
    // A width of 0 means no tile has been seen yet; IspeOf refuses empty sizes, so no real tile
    // can look like that.
    Size tile;
    for (const std::uint32_t input : item.inputs) {
      const auto found = meta_.items.find(input);
      if (found == meta_.items.end() ||
          (found->second.type != kHvc1 && found->second.type != kAv01)) {
        return Absurd("tile " + std::to_string(input) + " of " + grid + " is no coded image");
      }
      Size inputSize;
      // Filled by Check and then dropped: the grid's input pixels are worked out below from the
      // tile size and the thread count.
      Allocation tileAllocation;
      status = IspeOf(input, found->second, inputSize);
      if (status.ok()) {
        status = Check(input, depth + 1, tileAllocation);
      }
      if (!status.ok()) {
        return status;
      }
      if (tile.width == 0) {
        tile = inputSize;
      } else if (!(inputSize == tile)) {
        return Absurd("tile " + std::to_string(input) + " of " + grid + " is " +
                      SizeText(inputSize.width, inputSize.height) + ", the first is " +
                      SizeText(tile.width, tile.height));
      }
    }
    // Every tile must reach into the canvas, and together they must cover it.
    if (columns * tile.width < canvas.width || rows * tile.height < canvas.height ||
        (columns - 1) * tile.width >= canvas.width || (rows - 1) * tile.height >= canvas.height) {
      // For a canvas of 4032 x 3024, 8 x 6 tiles of 512 x 512 pass: they span 4096 x 3072, and the
      // last column and row start at 3584 and 2560. A ninth column would start at 4096, outside
      // the canvas, and 7 columns would reach only 3584.
      return Absurd(grid + ": " + SizeText(columns, rows) + " tiles of " +
                    SizeText(tile.width, tile.height) + " cannot make " +
                    SizeText(canvas.width, canvas.height));
    }
    // With 8 threads and 48 tiles of 512 x 512, 8 x 262,144 = 2,097,152 pixels are held at once. A
    // grid with fewer tiles than threads counts its tiles instead.
    allocation.inputPixels =
        std::min<std::uint64_t>(DecodingThreads(), rows * columns) * tile.Pixels();
    return Status::Ok();
  }

  // Reads the overlay's header as far as the canvas size, then checks the inputs, which may
  // themselves be derived images. As in CheckGrid, `data` is not used once the recursion starts.
  Status CheckOverlay(std::uint32_t id, const Item& item, Size size, int depth,
                      Allocation& allocation) {
    Bytes data;
    Status status = ItemData(meta_, id, item, joined_, data);
    if (!status.ok()) {
      return status;
    }
    Cursor cursor(data, 0, data.size());
    cursor.Read(1);
    const std::size_t field = (cursor.Read(1) & 1) != 0 ? 4 : 2;
    cursor.Read(8);  // the background colour
    const Size canvas{cursor.Read(field), cursor.Read(field)};
    if (!cursor.Ok()) {
      return Absurd("the overlay of " + ItemName(id) + " is cut short");
    }
    if (!(canvas == size)) {
      return Absurd("the overlay of " + ItemName(id) + " makes " +
                    SizeText(canvas.width, canvas.height) + ", its 'ispe' says " +
                    SizeText(size.width, size.height));
    }
    // The overlaid images are decoded one after another, each whole.
    for (const std::uint32_t input : item.inputs) {
      Allocation inputAllocation;
      status = Check(input, depth + 1, inputAllocation);
      if (!status.ok()) {
        return status;
      }
      // The largest input counts, not the sum. If one needs 12 million pixels and another 8
      // million for its canvas plus 6 million for its tiles, the result is 14 million.
      allocation.inputPixels = std::max(allocation.inputPixels,
                                        inputAllocation.canvasPixels + inputAllocation.inputPixels);
    }
    return Status::Ok();
  }

  // Held by reference, so the Meta must outlive the check.
  const Meta& meta_;
  // Refilled by each ItemData call; a span into it is good only until the next one.
  std::vector<std::uint8_t> joined_;
  std::set<std::uint32_t> coded_;  // the coded items whose streams were found to agree
  std::uint64_t visits_ = 0;
};

}  // namespace

unsigned DecodingThreads() {
  // hardware_concurrency() may return 0 when the count is unknown, which becomes 1; 16 becomes 8.
  // The limit given to libheif and the grid's pixel count both come from here and must stay the
  // same number.
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxDecodingThreads);
}

Status CheckItem(const Meta& meta, std::uint32_t id, Allocation& allocation) {
  // A new ItemCheck for each call, so a thumbnail checked after the primary image starts with a
  // fresh visit count.
  return ItemCheck(meta).Check(id, 0, allocation);
}

}  // namespace imaging::pixels::heif_detail
