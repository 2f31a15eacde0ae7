// SPDX-License-Identifier: GPL-2.0-or-later
// XMP packets in UTF-16 and UTF-32: told apart by their first bytes, edited as UTF-8 and given
// back in their own encoding and size, and refused with a reason where they do not decode.
#include <gtest/gtest.h>

#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <exiv2/exiv2.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/metadata/xmp_encoding.h"
#include "imaging/metadata/xmp_text.h"
#include "photo/exif_date.h"

using imaging::metadata::ChangeXmpProperty;
using imaging::metadata::DetectXmpEncoding;
using imaging::metadata::EditXmpInItsEncoding;
using imaging::metadata::RemoveXmpProperty;
using imaging::metadata::XmpAsUtf8;
using imaging::metadata::XmpEdit;
using imaging::metadata::XmpEncoding;
using imaging::metadata::XmpName;
using namespace std::string_literals;

namespace {

// A property is named by its namespace URI and local name; Utf8Packet binds these two URIs to the
// prefixes tiff and xmp.
constexpr XmpName kMake{"http://ns.adobe.com/tiff/1.0/", "Make"};
constexpr XmpName kCreateDate{"http://ns.adobe.com/xap/1.0/", "CreateDate"};
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A camera's packet in UTF-8, with a title outside the BMP (a surrogate pair in UTF-16).
// With `leadingMark`, a byte-order mark before <?xpacket too, as some writers put it.
std::string Utf8Packet(bool bom, std::size_t padding, bool leadingMark = false) {
  // The two marks are independent: leadingMark puts one before the header, bom puts one between
  // the quotes of begin. Even with a padding of 0, two newlines stay before the trailer.
  return std::string(leadingMark ? kBom : "") + "<?xpacket begin=\""s +
         std::string(bom ? kBom : "") +
         "\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
         "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
         "    tiff:Make=\"Cam\" xmp:CreateDate=\"2024-05-17T14:32:10\">\n"
         "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Fuji \xF0\x9F\x97\xBB"
         "</rdf:li></rdf:Alt></dc:title>\n"
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n" +
         std::string(padding, ' ') + "\n<?xpacket end=\"w\"?>";
}

QStringConverter::Encoding QtEncoding(XmpEncoding encoding) {
  switch (encoding) {
    case XmpEncoding::Utf16Be:
      return QStringConverter::Utf16BE;
    case XmpEncoding::Utf16Le:
      return QStringConverter::Utf16LE;
    case XmpEncoding::Utf32Be:
      return QStringConverter::Utf32BE;
    case XmpEncoding::Utf32Le:
      return QStringConverter::Utf32LE;
    // Listed without a default, so that a compiler which checks switches can point out an encoding
    // added to the enum later.
    case XmpEncoding::Utf8:
      break;
  }
  return QStringConverter::Utf8;
}

// Qt's converters, so that the packets are not made and read by the code under test. A mark
// before <?xpacket is one of the packet's characters, not to be dropped.
std::string InEncoding(const std::string& utf8, XmpEncoding encoding) {
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  const QString text = decoder.decode(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
  // No flag asks for a byte-order mark, so the encoded packet has just the marks that are in the
  // text, and the rows without one really start with the "<" character.
  QStringEncoder encoder(QtEncoding(encoding), QStringConverter::Flag::Stateless);
  const QByteArray bytes = encoder.encode(text);
  return bytes.toStdString();
}

std::string FromEncoding(const std::string& bytes, XmpEncoding encoding) {
  // The initial mark is kept as a character here too; a decoder that dropped it would make the
  // rows with a leading mark differ from their expected text.
  QStringDecoder decoder(QtEncoding(encoding), QStringConverter::Flag::ConvertInitialBom);
  const QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  return text.toUtf8().toStdString();
}

// The packet without the white space before its trailer, which a repad changes.
std::string WithoutPadding(std::string text) {
  // Searched from the end, since the header starts with the same characters. The text must have a
  // trailer: the loop walks back from it. For example "</x:xmpmeta>\n   \n<?xpacket end" becomes
  // "</x:xmpmeta><?xpacket end", and what follows the trailer stays.
  const std::size_t trailer = text.rfind("<?xpacket");
  std::size_t start = trailer;
  while (start > 0 && std::string_view(" \n").find(text[start - 1]) != std::string_view::npos) {
    --start;
  }
  return text.erase(start, trailer - start);
}

std::string Exiv2Reads(const std::string& utf8, const char* key) {
  Exiv2::XmpData data;
  // A packet that does not parse and a property that is not there give different texts, so a
  // removal cannot pass because the edit broke the XML.
  if (Exiv2::XmpParser::decode(data, utf8) != 0) {
    return "<not read>";
  }
  const auto found = data.findKey(Exiv2::XmpKey(key));
  return found == data.end() ? "<absent>" : found->toString();
}

struct Edit {
  const char* name;
  // Works on UTF-8 text in place. The test runs it twice, directly on the UTF-8 packet and through
  // EditXmpInItsEncoding, and compares the results.
  std::function<XmpEdit(std::string&)> apply;
  const char* key;       // what Exiv2 reads afterwards
  const char* expected;  // its value then; empty for a property taken out
};

// One edit for each effect on the length: the shifted date is as long as before (14:32:10 plus
// 3600 seconds is 15:32:10), the new make is 48 characters in place of 3, and the removal shortens
// the packet.
const Edit kEdits[] = {
    {"Shift",
     [](std::string& text) {
       return ChangeXmpProperty(text, kCreateDate,
                                [](std::string_view old) { return ShiftXmpDate(old, 3600); });
     },
     "Xmp.xmp.CreateDate", "2024-05-17T15:32:10"},
    // Ñ is two bytes in UTF-8 and one unit in UTF-16 or UTF-32: the padding counts units.
    {"LongerMake",
     [](std::string& text) {
       return ChangeXmpProperty(text, kMake, [](std::string_view) {
         return std::optional<std::string>(
             "\xC3\x91ikon, a maker name much longer than the old one");
       });
     },
     "Xmp.tiff.Make", "\xC3\x91ikon, a maker name much longer than the old one"},
    {"Removal", [](std::string& text) { return RemoveXmpProperty(text, kMake); }, "Xmp.tiff.Make",
     ""},
};

struct EncodingRow {
  const char* name;
  XmpEncoding encoding;
  bool bom;
  bool leadingMark = false;
};

// The rows without a mark can only be told by the zero bytes around the first character.
const EncodingRow kEncodings[] = {
    {"Utf16BeBom", XmpEncoding::Utf16Be, true},
    {"Utf16LeBom", XmpEncoding::Utf16Le, true},
    {"Utf16LeNoBom", XmpEncoding::Utf16Le, false},
    {"Utf16BeNoBom", XmpEncoding::Utf16Be, false},
    {"Utf16LeLeadingMark", XmpEncoding::Utf16Le, true, true},
    {"Utf32BeBom", XmpEncoding::Utf32Be, true},
    {"Utf32Le", XmpEncoding::Utf32Le, false},
    {"Utf32LeLeadingMark", XmpEncoding::Utf32Le, false, true},
};

// Eight encodings times three edits make 24 cases, each run with and without padding.
class AnEncodedPacket : public testing::TestWithParam<std::tuple<EncodingRow, Edit>> {};

TEST_P(AnEncodedPacket, isEditedInItsOwnEncodingAndKeepsItsSize) {
  const auto& [row, edit] = GetParam();
  // With 200 spaces the 45 more units of the long make fit into the padding; with 0 they do not,
  // and the packet has to grow.
  for (const std::size_t padding : {200U, 0U}) {
    SCOPED_TRACE(padding);
    const std::string utf8 = Utf8Packet(row.bom, padding, row.leadingMark);
    const std::string original = InEncoding(utf8, row.encoding);
    ASSERT_EQ(DetectXmpEncoding(original), row.encoding);

    // The expected text comes from the same edit on plain UTF-8, where no encoding is involved.
    // Its padding is not adjusted, which is why the comparison below leaves padding out.
    std::string expected = utf8;
    ASSERT_TRUE(edit.apply(expected).ok);
    std::string packet = original;
    std::string reason;
    // The size to keep is given in bytes of the packet's own encoding, not of the UTF-8 text the
    // callback sees.
    ASSERT_TRUE(EditXmpInItsEncoding(
        packet, original.size(), [&](std::string& text) { return edit.apply(text).ok; }, reason))
        << reason;

    EXPECT_EQ(DetectXmpEncoding(packet), row.encoding);
    // In UTF-16 these 40 bytes are 20 units. The header up to the opening quote takes 17, so a
    // mark in begin is the 18th, or the 19th after a leading mark.
    EXPECT_EQ(packet.substr(0, 40), original.substr(0, 40)) << "the mark in begin=\"\" stays";
    const std::string decoded = FromEncoding(packet, row.encoding);
    EXPECT_EQ(WithoutPadding(decoded), WithoutPadding(expected));
    // Measured in the packet's encoding, as the padding is. Only the long make grows; without
    // padding it must come out exactly as long as its text needs, while the shift and the removal
    // keep the size even then.
    const bool grows = InEncoding(expected, row.encoding).size() > original.size();
    if (padding > 0 || !grows) {
      EXPECT_EQ(packet.size(), original.size());
    } else {
      EXPECT_EQ(packet, InEncoding(expected, row.encoding)) << "no padding to take up growth";
    }
    EXPECT_EQ(Exiv2Reads(decoded, edit.key), *edit.expected ? edit.expected : "<absent>");
    // The title's last character lies outside the BMP, so this fails if a surrogate pair is split
    // or lost on the way to UTF-8 and back.
    EXPECT_EQ(Exiv2Reads(decoded, "Xmp.dc.title"), "lang=\"x-default\" Fuji \xF0\x9F\x97\xBB");
    EXPECT_EQ(XmpAsUtf8(packet), decoded);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, AnEncodedPacket,
                         testing::Combine(testing::ValuesIn(kEncodings), testing::ValuesIn(kEdits)),
                         [](const auto& info) {
                           // Joined names such as Utf16BeBomShift keep to letters and digits, as
                           // GoogleTest asks of parameter names, and must be unique.
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// Some writers end a packet with NULs, here a NUL unit: an edit keeps them, and one that changes
// nothing keeps every byte.
TEST(AnEncodedPacket, endingInANulUnitKeepsItAndItsSize) {
  // The string literal suffix keeps both NULs; a plain literal would end at the first.
  const std::string packet = InEncoding(Utf8Packet(true, 10), XmpEncoding::Utf16Le) + "\0\0"s;
  // "Cam" is the value already there, so that edit changes nothing. "Nikon" is two units longer, 4
  // bytes to be taken from the padding.
  for (const char* make : {"Cam", "Nikon"}) {
    SCOPED_TRACE(make);
    std::string edited = packet;
    std::string reason;
    ASSERT_TRUE(EditXmpInItsEncoding(
        edited, packet.size(),
        [&](std::string& text) {
          return ChangeXmpProperty(text, kMake, [&](std::string_view) { return std::string(make); })
              .ok;
        },
        reason))
        << reason;
    ASSERT_EQ(edited.size(), packet.size());
    // The trailer must still stand right before the NUL unit, so the padding is adjusted in front
    // of the trailer and not at the packet's end.
    EXPECT_TRUE(
        edited.ends_with(InEncoding("<?xpacket end=\"w\"?>", XmpEncoding::Utf16Le) + "\0\0"s));
    // Built by replacing the encoded bytes of the make directly, without the property code; the
    // size was checked above, so the padding can be left out here.
    std::string expected = packet;
    const std::string cam = InEncoding("Cam", XmpEncoding::Utf16Le);
    expected.replace(expected.find(cam), cam.size(), InEncoding(make, XmpEncoding::Utf16Le));
    EXPECT_EQ(WithoutPadding(FromEncoding(edited, XmpEncoding::Utf16Le)),
              WithoutPadding(FromEncoding(expected, XmpEncoding::Utf16Le)));
  }
}

struct DetectRow {
  const char* name;
  // A std::string and not a C string, since most rows hold NULs that belong to the sample.
  std::string bytes;
  XmpEncoding expected;
};

class APacketsFirstBytes : public testing::TestWithParam<DetectRow> {};

TEST_P(APacketsFirstBytes, tellItsEncoding) {
  EXPECT_EQ(DetectXmpEncoding(GetParam().bytes), GetParam().expected);
}

// Some rows start like another encoding: FF FE 00 00 begins with the UTF-16LE mark but is the
// UTF-32LE one, and "<" with three NULs begins like "<" in UTF-16LE. The four-byte forms therefore
// have to win over the two-byte ones. White space before the first "<" does not hide the encoding.
INSTANTIATE_TEST_SUITE_P(
    Rows, APacketsFirstBytes,
    testing::Values(DetectRow{"Utf8", "<?xpacket begin=", XmpEncoding::Utf8},
                    DetectRow{"Utf8Bom", "\xEF\xBB\xBF<x:xmpmeta", XmpEncoding::Utf8},
                    DetectRow{"Utf16LeXpacket", "<\0?\0x\0"s, XmpEncoding::Utf16Le},
                    DetectRow{"Utf16BeXmpmeta", "\0<\0x\0:"s, XmpEncoding::Utf16Be},
                    DetectRow{"Utf16LeRdfAfterSpace", "\n\0<\0r\0"s, XmpEncoding::Utf16Le},
                    DetectRow{"Utf16BeBom", "\xFE\xFF\0<"s, XmpEncoding::Utf16Be},
                    DetectRow{"Utf16LeBom", "\xFF\xFE<\0"s, XmpEncoding::Utf16Le},
                    DetectRow{"Utf32BeRdf", "\0\0\0<\0\0\0r"s, XmpEncoding::Utf32Be},
                    DetectRow{"Utf32LeXpacket", "<\0\0\0?\0\0\0"s, XmpEncoding::Utf32Le},
                    DetectRow{"Utf32BeBom", "\0\0\xFE\xFF"s, XmpEncoding::Utf32Be},
                    DetectRow{"Utf32LeBom", "\xFF\xFE\0\0"s, XmpEncoding::Utf32Le},
                    // Zero bytes before any character are no encoding's: the packet stays UTF-8 and
                    // is refused as the text it is.
                    DetectRow{"Nuls", "\0\0\0\0<"s, XmpEncoding::Utf8},
                    DetectRow{"Empty", "", XmpEncoding::Utf8}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalRow {
  const char* name;
  std::string packet;
  // The whole message, compared for equality, byte offset or length included.
  std::string reason;
};

class AnUndecodablePacket : public testing::TestWithParam<RefusalRow> {};

TEST_P(AnUndecodablePacket, isRefusedWithItsReasonAndLeftAsItWas) {
  const RefusalRow& row = GetParam();
  std::string packet = row.packet;
  std::string reason;
  // Shows whether the callback ran: a packet that does not decode must be refused before an edit
  // sees any text.
  bool edited = false;
  EXPECT_FALSE(EditXmpInItsEncoding(
      packet, packet.size(),
      [&](std::string& text) {
        edited = true;
        return RemoveXmpProperty(text, kMake).ok;
      },
      reason));
  EXPECT_FALSE(edited);
  EXPECT_EQ(reason, row.reason);
  EXPECT_EQ(packet, row.packet);
  EXPECT_EQ(XmpAsUtf8(packet), std::nullopt) << "a reader is handed the bytes as they are";
}

// The packet with `units` put in place of the make's first letter, refused at that byte.
RefusalRow WithMakeUnits(const char* name, XmpEncoding encoding, const std::string& units,
                         const std::string& reason) {
  std::string packet = InEncoding(Utf8Packet(true, 20), encoding);
  const std::string cam = InEncoding("Cam", encoding);
  // A byte offset, not a count of units, and the number the message must end with. The make is the
  // first place where "Cam" occurs.
  const std::size_t at = packet.find(cam);
  // A third of the encoded "Cam" is one code unit, 2 bytes in UTF-16 and 4 in UTF-32, so replacing
  // it with a unit of the same width leaves the rest of the packet aligned.
  return {name, packet.replace(at, cam.size() / 3, units), reason + std::to_string(at)};
}

// Defined before the rows that use it, as objects in one file are initialized in order. Its size
// is also the offset of a unit appended to it.
const std::string kUtf16Le = InEncoding(Utf8Packet(true, 20), XmpEncoding::Utf16Le);

// The units put in are D800 with no low half after it, DC00 with no high half before it, D800 as a
// UTF-32 value, and 0x110000, one past the last code point. The other two rows append to a whole
// packet: a high half at the very end, and one byte that makes the length odd.
INSTANTIATE_TEST_SUITE_P(
    Rows, AnUndecodablePacket,
    testing::Values(
        WithMakeUnits("Utf16LeLoneHighSurrogate", XmpEncoding::Utf16Le, "\x00\xD8"s,
                      "the UTF-16LE XMP packet holds an unpaired surrogate at byte "),
        WithMakeUnits("Utf16BeLoneLowSurrogate", XmpEncoding::Utf16Be, "\xDC\x00"s,
                      "the UTF-16BE XMP packet holds an unpaired surrogate at byte "),
        RefusalRow{"Utf16LeHighSurrogateLast", kUtf16Le + "\x00\xD8"s,
                   "the UTF-16LE XMP packet holds an unpaired surrogate at byte " +
                       std::to_string(kUtf16Le.size())},
        RefusalRow{"Utf16LeOddLength", kUtf16Le + "\0"s,
                   "the UTF-16LE XMP packet is " + std::to_string(kUtf16Le.size() + 1) +
                       " bytes long, no whole number of 2-byte code units"},
        WithMakeUnits("Utf32BeSurrogate", XmpEncoding::Utf32Be, "\0\0\xD8\x00"s,
                      "the UTF-32BE XMP packet holds an unpaired surrogate at byte "),
        WithMakeUnits("Utf32LePastUnicode", XmpEncoding::Utf32Le, "\0\0\x11\0"s,
                      "the UTF-32LE XMP packet holds a code point past U+10FFFF at byte ")),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
