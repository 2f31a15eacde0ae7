// SPDX-License-Identifier: GPL-2.0-or-later
// The read-back check of a packet Exiv2 cannot read, which compares texts: the written packet must
// be the source's but for the edited values, each there once with its new text.

#include <gtest/gtest.h>

#include <QByteArray>

#include "imaging/metadata/exif_internal.h"

namespace {

using namespace imaging::detail;

// The text stops inside the rdf:Description start tag, so that Packet can add attributes before it
// writes the closing bracket.
const QByteArray kHead =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
    "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

// The packet with `attributes` on its rdf:Description, `body` in it, and `padding` spaces.
QByteArray Packet(const QByteArray& attributes, const QByteArray& body, int padding = 100) {
  return kHead + attributes + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>" +
         QByteArray(padding, ' ') + "<?xpacket end=\"w\"?>";
}

// One property twice in the same rdf:Description is well-formed XML but not valid XMP. The equal
// values also let a row change just one of the two.
const QByteArray kFormats = "<dc:format>a</dc:format><dc:format>a</dc:format>";
const QByteArray kBefore = " xmp:CreateDate=\"2008-05-30T15:56:01\"";
// Only the hour differs from kBefore, so the edit keeps the packet's length.
const QByteArray kAfter = " xmp:CreateDate=\"2008-05-30T16:56:01\"";

struct Row {
  const char* name;
  QByteArray written;
  bool ok;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class AnUnparsedPacketCheck : public testing::TestWithParam<Row> {};

TEST_P(AnUnparsedPacketCheck, takesTheSourceButForTheEditedValuesAlone) {
  const Row& row = GetParam();
  // The source packet has the old date. The third member names the edited value by namespace, key
  // and new text; the last one, for removed values, is empty here.
  UnparsedXmp xmp{Packet(kBefore, kFormats).toStdString(),
                  "",
                  {{"http://ns.adobe.com/xap/1.0/", "Xmp.xmp.CreateDate", "2008-05-30T16:56:01"}},
                  {}};
  const imaging::Status checked = CheckUnparsedXmp(xmp, row.written.toStdString());
  EXPECT_EQ(checked.ok(), row.ok) << checked.detail;
  // Every refused row must report this same problem, even the one whose XML is broken.
  if (!row.ok) {
    EXPECT_EQ(checked.problem, imaging::Problem::ValueDiffers);
  }
}

// Less padding is accepted, but a character added after the trailer is not. The new date must
// replace the old one in its own form: a second copy, or an element in place of the attribute, is
// refused although the text is right. In the last row the unclosed tag takes 11 characters and the
// padding drops from 100 to 89, so the length equals the source's and cannot give the damage away.
INSTANTIATE_TEST_SUITE_P(
    Rows, AnUnparsedPacketCheck,
    testing::Values(
        Row{"theEditMade", Packet(kAfter, kFormats), true},
        Row{"theEditMadeWithLessPadding", Packet(kAfter, kFormats, 60), true},
        Row{"theValueNotMoved", Packet(kBefore, kFormats), false},
        Row{"anotherValueChanged",
            Packet(kAfter, "<dc:format>a</dc:format><dc:format>b</dc:format>"), false},
        Row{"thePaddingChanged", Packet(kAfter, kFormats, 90) + "x", false},
        Row{"theCopyAddedAgain",
            Packet(kAfter, kFormats + "<xmp:CreateDate>2008-05-30T16:56:01</xmp:CreateDate>", 50),
            false},
        Row{"theCopyAsAnElement",
            Packet({}, "<xmp:CreateDate>2008-05-30T16:56:01</xmp:CreateDate>" + kFormats, 76),
            false},
        Row{"notWellFormed", Packet(kAfter, kFormats + "<dc:format>", 89), false}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A removed copy: the written packet must lack it, and be the source's but for it.
TEST(AnUnparsedPacketCheckOfARemoval, refusesACopyLeftAndAnyOtherChange) {
  const UnparsedXmp xmp{Packet(kBefore, kFormats).toStdString(),
                        "",
                        {},
                        {{"http://ns.adobe.com/xap/1.0/", "Xmp.xmp.CreateDate", {}}}};
  // The removed attribute is 37 characters long with its leading space, so 100 + 37 spaces keep
  // the packet at the source's length.
  EXPECT_TRUE(CheckUnparsedXmp(xmp, Packet({}, kFormats, 137).toStdString()).ok());
  // The source itself, unchanged, still holds the copy that had to go.
  EXPECT_FALSE(CheckUnparsedXmp(xmp, Packet(kBefore, kFormats).toStdString()).ok());
  // The copy is gone here, but so is one of the two dc:format elements, which nobody asked to
  // remove.
  EXPECT_FALSE(
      CheckUnparsedXmp(xmp, Packet({}, "<dc:format>a</dc:format>", 137).toStdString()).ok());
}

}  // namespace
