// SPDX-License-Identifier: GPL-2.0-or-later
// XMP beyond the limits is never handed to Exiv2's parser, whose time grows with the square of a
// packet's properties: the picture opens with its Exif, edits change the Exif alone, and a JPEG's
// XMP segments are written back byte for byte. Within the limits the copies follow as before.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <QCryptographicHash>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "exiv2_exif.h"
#include "hostile_files.h"
#include "imaging/limits.h"
#include "imaging/metadata/exif_internal.h"
#include "imaging/metadata/exif_store.h"
#include "in_memory.h"
#include "jpeg_walk.h"
#include "pictures.h"
#include "property_items.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {
std::atomic<int> gXmpParses{0};
}  // namespace

// Every XMP parse in this program, Exiv2's own calls from inside its readers included (the
// library calls it through its symbol table), is counted on its way to Exiv2's.
int Exiv2::XmpParser::decode(XmpData& xmpData, const std::string& xmpPacket) {
  using Decode = int (*)(XmpData&, const std::string&);
  static const auto real = reinterpret_cast<Decode>(
      dlsym(RTLD_NEXT,
            "_ZN5Exiv29XmpParser6decodeERNS_7XmpDataERKNSt7__cxx1112basic_stringIcSt11"
            "char_traitsIcESaIcEEE"));
  ++gXmpParses;
  return real(xmpData, xmpPacket);
}

#pragma GCC diagnostic pop

namespace {

using imaging::kMaxXmpBytes;
using imaging::kMaxXmpNamedProperties;
using imaging::kMaxXmpProperties;
using support::AsciiItem;

const QByteArray kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArray kExtensionSignature("http://ns.adobe.com/xmp/extension/\0", 35);

// A packet with the copies of Make and of DateTimeDigitized, `attributes` more properties and
// filler text, `bytes` long (when that is more than the rest needs).
QByteArray Packet(std::uint64_t attributes, std::uint64_t bytes, const QByteArray& extra = {},
                  std::uint64_t items = 0) {
  QByteArray head =
      "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
      "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:pp='http://example.com/ns/pp/' "
      "tiff:Make='Maker' xmp:CreateDate='2020-05-06T07:08:09'" +
      extra;
  for (std::uint64_t i = 0; i < attributes; ++i) {
    head += " pp:a" + QByteArray::number(static_cast<qulonglong>(i)) + "=''";
  }
  head += ">";
  if (items > 0) {
    head += "<pp:list><rdf:Bag>";
    for (std::uint64_t i = 0; i < items; ++i) {
      head += "<rdf:li/>";
    }
    head += "</rdf:Bag></pp:list>";
  }
  head += "<pp:filler>";
  const QByteArray tail = "</pp:filler></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  const auto used = static_cast<std::uint64_t>(head.size() + tail.size());
  return head + QByteArray(static_cast<qsizetype>(bytes > used ? bytes - used : 0), 'x') + tail;
}

// A packet that the limits' scan measures at exactly this many properties not in arrays.
QByteArray PacketOfProperties(std::uint64_t named) {
  const std::uint64_t base = imaging::detail::MeasureXmp(Packet(0, 0).toStdString()).named;
  return Packet(named - base, 0);
}

// One that it measures at exactly this many properties, nearly all of them array items.
QByteArray PacketOfItems(std::uint64_t properties) {
  const imaging::detail::XmpSize base =
      imaging::detail::MeasureXmp(Packet(0, 0, {}, 1).toStdString());
  return Packet(0, 0, {}, properties - base.properties + 1);
}

QByteArray TiffOf(const QByteArray& jpeg) {
  const qsizetype at = jpeg.indexOf(QByteArray("Exif\0\0", 6));
  const qsizetype length =
      (static_cast<unsigned char>(jpeg[at - 2]) << 8) | static_cast<unsigned char>(jpeg[at - 1]);
  return jpeg.mid(at + 6, length - 2 - 6);
}

QByteArray CameraJpeg() {
  return support::WithExif(support::Encode(support::Pattern(47, 33), "jpeg", 90),
                           {{"Exif.Image.Make", 2, "Maker"},
                            {"Exif.Photo.DateTimeDigitized", 2, "2020:05:06 07:08:09"}});
}

QByteArray PngWith(const QByteArray& packet) {
  const QByteArray png = support::WithChunkBeforeIdat(
      support::Encode(support::Pattern(47, 33), "png"), "eXIf", TiffOf(CameraJpeg()));
  return support::WithChunkBeforeIdat(png, "iTXt",
                                      QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + packet);
}

QByteArray Segment(const QByteArray& payload) {
  QByteArray segment("\xff\xe1");
  segment.append(static_cast<char>((payload.size() + 2) >> 8));
  segment.append(static_cast<char>((payload.size() + 2) & 0xff));
  return segment + payload;
}

// The camera JPEG with a main packet naming an extension of `bytes`, cut into chunks.
QByteArray JpegWithExtension(qsizetype bytes) {
  const QByteArray extension =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
      "xmlns:pp='http://example.com/ns/pp/'><pp:big>" +
      QByteArray(bytes, 'y') + "</pp:big></rdf:Description></rdf:RDF></x:xmpmeta>";
  const QByteArray guid =
      QCryptographicHash::hash(extension, QCryptographicHash::Md5).toHex().toUpper();
  QByteArray segments =
      Segment(kXmpSignature +
              Packet(0, 0,
                     " xmlns:xmpNote='http://ns.adobe.com/xmp/note/' xmpNote:HasExtendedXMP='" +
                         guid + "'"));
  constexpr qsizetype kChunk = 65000;
  for (qsizetype at = 0; at < extension.size(); at += kChunk) {
    QByteArray payload = kExtensionSignature + guid;
    support::AppendBigEndian(payload, static_cast<std::uint32_t>(extension.size()));
    support::AppendBigEndian(payload, static_cast<std::uint32_t>(at));
    segments += Segment(payload + extension.mid(at, kChunk));
  }
  const QByteArray jpeg = CameraJpeg();
  return jpeg.left(2) + segments + jpeg.mid(2);
}

QByteArray JpegWith(const QByteArray& packet) {
  const QByteArray jpeg = CameraJpeg();
  return jpeg.left(2) + Segment(kXmpSignature + packet) + jpeg.mid(2);
}

// The head's XMP segments, main packet and extension, each whole and in order.
QByteArray XmpSegments(const QByteArray& jpeg) {
  QByteArray found;
  const qsizetype scan = support::StartOfScan(jpeg);
  for (qsizetype at = 2; at < scan;) {
    const qsizetype size = 2 + ((static_cast<unsigned char>(jpeg[at + 2]) << 8) |
                                static_cast<unsigned char>(jpeg[at + 3]));
    const QByteArray segment = jpeg.mid(at, size);
    if (segment.startsWith("\xff\xe1") && (segment.mid(4).startsWith(kXmpSignature) ||
                                           segment.mid(4).startsWith(kExtensionSignature))) {
      found += segment;
    }
    at += size;
  }
  return found;
}

std::string Text(const std::optional<OwnedPropertyItem>& item) {
  if (!item) {
    return "(none)";
  }
  const auto& bytes = item->bytes();
  return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
}

struct Row {
  const char* name;
  QByteArray file;
  bool read;  // whether the XMP is within the limits
};

std::vector<Row> Rows() {
  const QByteArray underBytes = Packet(0, kMaxXmpBytes);
  const QByteArray overBytes = Packet(0, kMaxXmpBytes + 1);
  EXPECT_EQ(static_cast<std::uint64_t>(underBytes.size()), kMaxXmpBytes);
  return {
      {"a JPEG with a small packet", JpegWith(Packet(10, 0)), true},
      {"a PNG whose packet is just within the byte bound", PngWith(underBytes), true},
      {"a PNG whose packet is one byte over it", PngWith(overBytes), false},
      {"a PNG whose packet is just within the bound of properties not in arrays",
       PngWith(PacketOfProperties(kMaxXmpNamedProperties)), true},
      {"a PNG whose packet has one such property more",
       PngWith(PacketOfProperties(kMaxXmpNamedProperties + 1)), false},
      {"a PNG whose packet is just within the property bound, in array items",
       PngWith(PacketOfItems(kMaxXmpProperties)), true},
      {"a PNG whose packet has one array item more", PngWith(PacketOfItems(kMaxXmpProperties + 1)),
       false},
      {"a JPEG whose extension is over the byte bound",
       JpegWithExtension(static_cast<qsizetype>(kMaxXmpBytes)), false},
  };
}

TEST(XmpBeyondTheLimits, isNeverParsedAndKeptAsItIsWhileWithinThemTheCopiesFollow) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    const bool jpeg = row.file.startsWith("\xff\xd8");
    const int parsesBefore = gXmpParses;
    const auto picture = support::Open(row.file);
    ASSERT_TRUE(picture->GetLastStatus().ok()) << picture->GetLastStatus().detail;
    const imaging::Status properties = picture->GetPropertyStatus();
    EXPECT_TRUE(properties.ok()) << properties.detail;
    EXPECT_EQ(properties.detail.starts_with("XMP not read"), !row.read) << properties.detail;
    EXPECT_EQ(Text(support::ItemOf(*picture, tags::kMake)), "Maker");

    ASSERT_TRUE(picture->SetPropertyItem(AsciiItem(tags::kMake, "New maker").item()).ok());
    QByteArray saved;
    ASSERT_TRUE(support::SaveToBytes(*picture, saved).ok()) << picture->GetLastStatus().detail;
    std::vector<TGPImage::MovedCopy> moved;
    ASSERT_TRUE(picture->ShiftDateCopies(60, moved).ok());
    // The open, the edits and the save's read-back check.
    EXPECT_EQ(gXmpParses > parsesBefore, row.read);

    ASSERT_EQ(support::ExifEntryOf(saved, "Exif.Image.Make").value().text, "New maker");
    // A date copy moves only where the XMP was read.
    EXPECT_EQ(std::any_of(moved.begin(), moved.end(),
                          [](const auto& copy) { return copy.key.starts_with("Xmp."); }),
              row.read);
    if (!jpeg) {
      EXPECT_TRUE(XmpSegments(saved).isEmpty()) << "a PNG's new encoding carries no XMP";
    } else if (row.read) {
      EXPECT_TRUE(XmpSegments(saved).contains("tiff:Make='New maker'"));
    } else {
      EXPECT_EQ(XmpSegments(saved), XmpSegments(row.file));
    }
  }
}

TEST(TheXmpScan, countsEveryElementStartAndEveryAttributeAndThoseThatAreNoArrayItem) {
  const struct {
    const char* text;
    std::uint64_t properties;
    std::uint64_t named;
  } rows[] = {
      {"", 0, 0},
      {"<a/>", 1, 1},
      {"<a></a>", 1, 1},
      {"<a b='1' c=\"2\">x</a>", 3, 3},
      {"<rdf:Bag><rdf:li/><rdf:li>v</rdf:li></rdf:Bag>", 3, 1},
      {"<rdf:Seq><rdf:li rdf:parseType='Resource'><a:b/></rdf:li></rdf:Seq>", 4, 3},
      {"<linked/><x:list/>", 2, 2},  // only a name of li is an item
      {"text = more text", 1, 1},    // an over-count is no harm
      {"<", 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const imaging::detail::XmpSize size = imaging::detail::MeasureXmp(row.text);
    EXPECT_EQ(size.properties, row.properties);
    EXPECT_EQ(size.named, row.named);
    EXPECT_EQ(size.bytes, std::string_view(row.text).size());
  }
}

// A UTF-16 or UTF-32 packet is parsed as its UTF-8 text, which the limits are set for: one of
// 1.2 MB in UTF-16 is 600 KB to the parser.
TEST(TheXmpScan, measuresAPacketInUtf16OrUtf32ByItsUtf8Text) {
  const std::string utf8 = "<a b='1'>x</a><rdf:Bag><rdf:li/></rdf:Bag>" + std::string(600000, ' ');
  const imaging::detail::XmpSize expected = imaging::detail::MeasureXmp(utf8);
  for (const std::size_t unit : {2, 4}) {
    for (const bool bigEndian : {false, true}) {
      std::string encoded;
      for (const char c : utf8) {
        std::string code(unit, '\0');
        code[bigEndian ? unit - 1 : 0] = c;
        encoded += code;
      }
      SCOPED_TRACE(std::to_string(unit) + (bigEndian ? " BE" : " LE"));
      const imaging::detail::XmpSize size = imaging::detail::MeasureXmp(encoded);
      EXPECT_EQ(size.bytes, expected.bytes);
      EXPECT_EQ(size.properties, expected.properties);
      EXPECT_EQ(size.named, expected.named);
      EXPECT_TRUE(imaging::detail::WithinXmpLimits(size));
    }
  }
}

// A PNG whose XMP was left unread needs no turn at Exiv2's XMP: it is read while another thread
// holds it. (The wait only runs out if the read is made to wait.)
TEST(XmpBeyondTheLimits, isReadWhileAnotherThreadHoldsTheXmpTurn) {
  const QByteArray png = PngWith(Packet(0, kMaxXmpBytes + 1));
  std::unique_lock held(imaging::detail::Exiv2Lock());
  auto read = std::async(std::launch::async, [&] {
    imaging::detail::ExifStore store;
    return imaging::detail::ExifStore::Read(png, store).ok() && store.Find(tags::kMake);
  });
  const bool readMeanwhile = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  held.unlock();
  EXPECT_TRUE(readMeanwhile);
  EXPECT_TRUE(read.get());
}

}  // namespace
