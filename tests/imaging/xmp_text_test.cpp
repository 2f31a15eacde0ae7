// SPDX-License-Identifier: GPL-2.0-or-later
// The XMP packet edited as text: a value replaced where it stands or a property taken out, every
// other byte as it was, and packets that are not well-formed refused untouched.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTemporaryDir>
#include <exiv2/exiv2.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exiftool.h"
#include "files.h"
#include "imaging/metadata/xmp_text.h"

using imaging::metadata::ChangeXmpProperty;
using imaging::metadata::ReadXmpProperty;
using imaging::metadata::RemoveXmpProperty;
using imaging::metadata::RepadXmpPacket;
using imaging::metadata::XmpEdit;
using imaging::metadata::XmpName;
using namespace std::string_literals;

namespace {

// Checks an XMP editor that works on the packet's own text: a test builds a packet, runs a change,
// removal, read or repad over it, and compares the resulting string whole, so a byte moved
// elsewhere fails too. Where Exiv2 can take the packet, the result is also read back through it,
// and in one test through exiftool, so the editor is not judged by its own reader alone.
// Properties are named by namespace URI and local name, because a packet may bind a prefix of its
// own to the URI.
constexpr XmpName kMake{"http://ns.adobe.com/tiff/1.0/", "Make"};
constexpr XmpName kModel{"http://ns.adobe.com/tiff/1.0/", "Model"};
constexpr XmpName kTitle{"http://purl.org/dc/elements/1.1/", "title"};

// `body` (the rdf:Description elements) in the wrapper and padding a camera writes.
std::string Packet(std::string_view body) {
  // The escaped bytes are the UTF-8 byte order mark that the header carries in `begin`. The
  // padding is two lines of 100 spaces, and an edit does not draw on it: filling `<tiff:Make/>` to
  // `<tiff:Make>Nikon</tiff:Make>` makes the packet 16 bytes longer. Fitting a packet to a size is
  // left to RepadXmpPacket.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"s +
         std::string(body) +
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n" +
         std::string(100, ' ') + "\n" + std::string(100, ' ') + "\n<?xpacket end=\"w\"?>";
}

// What Exiv2, the program's reader, makes of a property.
std::string Exiv2Reads(const std::string& packet, const char* key) {
  // A packet that cannot be decoded and a property that is missing give two different marker
  // strings, so a failed comparison shows its cause, and the removal test can ask for "<absent>"
  // without a broken packet passing as one.
  Exiv2::XmpData data;
  if (Exiv2::XmpParser::decode(data, packet) != 0) {
    return "<not read>";
  }
  // The key uses Exiv2's own prefix for the namespace, not the packet's, so "Xmp.tiff.Make" also
  // finds a Make written with a default namespace.
  const auto found = data.findKey(Exiv2::XmpKey(key));
  return found == data.end() ? "<absent>" : found->toString();
}

// One case of the change test. An empty `seen` means that the body holds no simple occurrence of
// the property; `expected` is then the same text as `body`.
struct ChangeRow {
  const char* name;
  std::string body;
  std::string expected;           // the body after setting every simple occurrence to "Nikon"
  std::vector<std::string> seen;  // the old values the callback is handed
  // Exiv2 refuses a property named twice, and mixes up a prefix bound to two namespaces.
  bool validXmp = true;
};

class AChangedXmpProperty : public ::testing::TestWithParam<ChangeRow> {};

TEST_P(AChangedXmpProperty, getsItsNewValueWhereItStandsAndNothingElseMoves) {
  const ChangeRow& row = GetParam();
  std::string packet = Packet(row.body);
  std::vector<std::string> seen;
  // The callback is asked once for each simple occurrence, in document order, and is handed the
  // decoded old value. It answers with a new value every time here, so the count must equal the
  // number of old values seen.
  const XmpEdit edit = ChangeXmpProperty(packet, kMake, [&](std::string_view old) {
    seen.emplace_back(old);
    return std::optional<std::string>("Nikon");
  });
  ASSERT_TRUE(edit.ok) << edit.reason;
  // The expected body goes through Packet too, so the comparison covers header, wrapper and
  // padding as well as the property.
  EXPECT_EQ(packet, Packet(row.expected));
  EXPECT_EQ(seen, row.seen);
  EXPECT_EQ(edit.count, static_cast<int>(row.seen.size()));

  // Reads the body as it was before the change, so that both functions are compared on the same
  // input.
  std::vector<std::string> read;
  ASSERT_TRUE(ReadXmpProperty(Packet(row.body), kMake, read).ok);
  EXPECT_EQ(read, row.seen) << "a read sees what a change sees";
  // A row that saw no value changed none, so there is no "Nikon" for Exiv2 to find in it.
  if (row.validXmp && !row.seen.empty()) {
    EXPECT_EQ(Exiv2Reads(packet, "Xmp.tiff.Make"), "Nikon");
  }
}

// Holds the declaration without a leading space; the builders below supply it. Rows that need
// another prefix or another scope write out their own element instead.
const char kTiff[] = "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"";

// A top-level description that declares the tiff prefix, empty or with children.
std::string Bare(std::string_view attributes) {
  // `attributes` follows the declaration directly, so it must bring its own leading white space.
  // That is what lets a row put a newline and indentation before tiff:Make and have them compared.
  return "  <rdf:Description rdf:about=\"\" "s + kTiff + std::string(attributes) + "/>\n";
}

// `children` carries its own indentation and line ends, since the white space before an element is
// part of what a removal takes out. The closing tag is indented here, so `children` should end
// with a newline or the two share a line.
std::string Description(std::string_view attributes, std::string_view children) {
  return "  <rdf:Description rdf:about=\"\" "s + kTiff + std::string(attributes) + ">\n" +
         std::string(children) + "  </rdf:Description>\n";
}

// The first rows vary quotes, spacing and prefix, and only the value may differ afterwards: the
// quote character stays, and an empty element is opened into a pair that keeps the space before
// its slash, so `<tiff:Make />` becomes `<tiff:Make >Nikon</tiff:Make>`. A field nested in another
// property, an array, an rdf:resource or a parseType struct is no simple value, so the callback is
// not asked about it. The row name becomes the test name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Forms, AChangedXmpProperty,
    ::testing::Values(
        ChangeRow{"DoubleQuotedAttribute",
                  Bare(" tiff:Make=\"Canon\" tiff:Model=\"R5\""),
                  Bare(" tiff:Make=\"Nikon\" tiff:Model=\"R5\""),
                  {"Canon"}},
        ChangeRow{"SingleQuotedAttribute",
                  Bare("\n   tiff:Make='Canon'"),
                  Bare("\n   tiff:Make='Nikon'"),
                  {"Canon"}},
        ChangeRow{"SpacedAttribute",
                  Bare(" tiff:Make = \"Canon\""),
                  Bare(" tiff:Make = \"Nikon\""),
                  {"Canon"}},
        ChangeRow{"Element",
                  Description("", "   <tiff:Make>Canon</tiff:Make>\n"),
                  Description("", "   <tiff:Make>Nikon</tiff:Make>\n"),
                  {"Canon"}},
        ChangeRow{"SpacedElement",
                  Description("", "   <tiff:Make >Canon</tiff:Make\n   >\n"),
                  Description("", "   <tiff:Make >Nikon</tiff:Make\n   >\n"),
                  {"Canon"}},
        ChangeRow{"ElementWithLanguage",
                  Description("", "   <tiff:Make xml:lang='en'>Canon</tiff:Make>\n"),
                  Description("", "   <tiff:Make xml:lang='en'>Nikon</tiff:Make>\n"),
                  {"Canon"}},
        ChangeRow{"EmptyElement",
                  Description("", "   <tiff:Make/>\n"),
                  Description("", "   <tiff:Make>Nikon</tiff:Make>\n"),
                  {""}},
        ChangeRow{"EmptyElementWithSpace",
                  Description("", "   <tiff:Make />\n"),
                  Description("", "   <tiff:Make >Nikon</tiff:Make>\n"),
                  {""}},
        ChangeRow{"EmptyElementPair",
                  Description("", "   <tiff:Make></tiff:Make>\n"),
                  Description("", "   <tiff:Make>Nikon</tiff:Make>\n"),
                  {""}},
        ChangeRow{"CdataElement",
                  Description("", "   <tiff:Make><![CDATA[Canon]]></tiff:Make>\n"),
                  Description("", "   <tiff:Make>Nikon</tiff:Make>\n"),
                  {"Canon"}},
        ChangeRow{"OtherPrefix",
                  "  <rdf:Description xmlns:t='http://ns.adobe.com/tiff/1.0/' t:Make='Canon'>\n"
                  "   <t:Make>Sony</t:Make>\n  </rdf:Description>\n",
                  "  <rdf:Description xmlns:t='http://ns.adobe.com/tiff/1.0/' t:Make='Nikon'>\n"
                  "   <t:Make>Nikon</t:Make>\n  </rdf:Description>\n",
                  {"Canon", "Sony"},
                  false},
        ChangeRow{"DefaultNamespace",
                  "  <rdf:Description rdf:about=''>\n"
                  "   <Make xmlns='http://ns.adobe.com/tiff/1.0/'>Canon</Make>\n"
                  "  </rdf:Description>\n",
                  "  <rdf:Description rdf:about=''>\n"
                  "   <Make xmlns='http://ns.adobe.com/tiff/1.0/'>Nikon</Make>\n"
                  "  </rdf:Description>\n",
                  {"Canon"}},
        // The prefix is the usual one but the namespace is not.
        ChangeRow{"UsualPrefixOtherNamespace",
                  "  <rdf:Description xmlns:tiff='http://example.com/tiff/'>\n"
                  "   <tiff:Make>Canon</tiff:Make>\n  </rdf:Description>\n",
                  "  <rdf:Description xmlns:tiff='http://example.com/tiff/'>\n"
                  "   <tiff:Make>Canon</tiff:Make>\n  </rdf:Description>\n",
                  {}},
        // A declaration holds for its element only; its sibling sees the outer one again.
        ChangeRow{"RebindingEndsWithItsElement",
                  Description("",
                              "   <tiff:Make xmlns:tiff='http://example.com/'>A</tiff:Make>\n"
                              "   <tiff:Make>Canon</tiff:Make>\n"),
                  Description("",
                              "   <tiff:Make xmlns:tiff='http://example.com/'>A</tiff:Make>\n"
                              "   <tiff:Make>Nikon</tiff:Make>\n"),
                  {"Canon"},
                  false},
        ChangeRow{"TwoDescriptions",
                  Bare(" tiff:Make='Canon'") + Description("", "   <tiff:Make>Sony</tiff:Make>\n"),
                  Bare(" tiff:Make='Nikon'") + Description("", "   <tiff:Make>Nikon</tiff:Make>\n"),
                  {"Canon", "Sony"},
                  false},
        ChangeRow{"NestedFieldLeftAlone",
                  Description("",
                              "   <tiff:Lens rdf:parseType='Resource'>\n"
                              "    <tiff:Make>Zeiss</tiff:Make>\n"
                              "   </tiff:Lens>\n"
                              "   <tiff:Make>Canon</tiff:Make>\n"),
                  Description("",
                              "   <tiff:Lens rdf:parseType='Resource'>\n"
                              "    <tiff:Make>Zeiss</tiff:Make>\n"
                              "   </tiff:Lens>\n"
                              "   <tiff:Make>Nikon</tiff:Make>\n"),
                  {"Canon"}},
        ChangeRow{"NestedDescriptionLeftAlone",
                  Description("",
                              "   <tiff:Lens>\n"
                              "    <rdf:Description tiff:Make='Zeiss'>\n"
                              "     <tiff:Make>Zeiss</tiff:Make>\n"
                              "    </rdf:Description>\n"
                              "   </tiff:Lens>\n"),
                  Description("",
                              "   <tiff:Lens>\n"
                              "    <rdf:Description tiff:Make='Zeiss'>\n"
                              "     <tiff:Make>Zeiss</tiff:Make>\n"
                              "    </rdf:Description>\n"
                              "   </tiff:Lens>\n"),
                  {}},
        ChangeRow{
            "SeqLeftAlone",
            Description("",
                        "   <tiff:Make><rdf:Seq><rdf:li>Canon</rdf:li></rdf:Seq></tiff:Make>\n"),
            Description("",
                        "   <tiff:Make><rdf:Seq><rdf:li>Canon</rdf:li></rdf:Seq></tiff:Make>\n"),
            {}},
        ChangeRow{"AltLeftAlone",
                  Description("",
                              "   <tiff:Make>\n    <rdf:Alt>\n"
                              "     <rdf:li xml:lang='x-default'>Canon</rdf:li>\n"
                              "    </rdf:Alt>\n   </tiff:Make>\n"),
                  Description("",
                              "   <tiff:Make>\n    <rdf:Alt>\n"
                              "     <rdf:li xml:lang='x-default'>Canon</rdf:li>\n"
                              "    </rdf:Alt>\n   </tiff:Make>\n"),
                  {}},
        ChangeRow{"ResourceLeftAlone",
                  Description("", "   <tiff:Make rdf:resource='http://example.com/canon'/>\n"),
                  Description("", "   <tiff:Make rdf:resource='http://example.com/canon'/>\n"),
                  {}},
        ChangeRow{"EmptyStructLeftAlone",
                  Description("", "   <tiff:Make rdf:parseType='Resource'></tiff:Make>\n"),
                  Description("", "   <tiff:Make rdf:parseType='Resource'></tiff:Make>\n"),
                  {}},
        ChangeRow{
            "MarkupLookalikesLeftAlone",
            Description(" tiff:Model='&lt;tiff:Make>Canon&lt;/tiff:Make>'",
                        "   <!-- <tiff:Make>Canon</tiff:Make> -->\n"
                        "   <?note <tiff:Make>Canon</tiff:Make> ?>\n"
                        "   <tiff:Model><![CDATA[<tiff:Make>Canon</tiff:Make>]]></tiff:Model>\n"),
            Description(" tiff:Model='&lt;tiff:Make>Canon&lt;/tiff:Make>'",
                        "   <!-- <tiff:Make>Canon</tiff:Make> -->\n"
                        "   <?note <tiff:Make>Canon</tiff:Make> ?>\n"
                        "   <tiff:Model><![CDATA[<tiff:Make>Canon</tiff:Make>]]></tiff:Model>\n"),
            {}},
        // Only the Make of the tiff namespace, not a Model beside it.
        ChangeRow{"OtherLocalNameLeftAlone",
                  Bare(" tiff:Maker='Canon'"),
                  Bare(" tiff:Maker='Canon'"),
                  {}}),
    [](const auto& info) { return info.param.name; });

// Runs three edits, each on its own copy of one packet whose dc:title holds a language alternative
// without items. The results are compared with a body built from the same title string, so a
// rewrite of the title would show.
TEST(AnEmptyXmpTitle, keepsItsBytesThroughOtherEdits) {
  // Exiv2 writing the packet itself would drop the empty language alternative.
  const std::string title =
      "   <dc:title>\n"
      "    <rdf:Alt/>\n"
      "   </dc:title>\n";
  // `make` is the whole line, indentation and newline included, so body("") is exactly what a
  // removal has to leave, with no blank line where the element stood.
  const auto body = [&](std::string_view make) {
    return "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "s +
           kTiff + ">\n" + title + std::string(make) + "   <tiff:Model>R5</tiff:Model>\n" +
           "  </rdf:Description>\n";
  };
  const std::string before = Packet(body("   <tiff:Make>Canon</tiff:Make>\n"));

  std::string changed = before;
  ASSERT_TRUE(ChangeXmpProperty(changed, kMake, [](std::string_view) {
                return std::optional<std::string>("Nikon");
              }).ok);
  EXPECT_EQ(changed, Packet(body("   <tiff:Make>Nikon</tiff:Make>\n")));

  std::string removed = before;
  ASSERT_TRUE(RemoveXmpProperty(removed, kMake).ok);
  EXPECT_EQ(removed, Packet(body("")));

  // The title is no text value itself, so a change of it leaves it too.
  std::string retitled = before;
  // Tells a callback that never ran from one whose answer was ignored; the count would be 0 in
  // both cases.
  bool asked = false;
  const XmpEdit edit = ChangeXmpProperty(retitled, kTitle, [&](std::string_view) {
    asked = true;
    return std::optional<std::string>("A title");
  });
  EXPECT_TRUE(edit.ok);
  EXPECT_EQ(edit.count, 0);
  EXPECT_FALSE(asked);
  EXPECT_EQ(retitled, before);
}

// Puts the three possible answers in one packet: a new value, the old value handed back, and no
// value. Only the first is an edit, so the count is 1 although the property occurs three times.
TEST(AnXmpChange, isMadeOnlyWhereTheCallbackGivesANewValue) {
  const std::string body = Bare(" tiff:Make='Canon'") +
                           Description("", "   <tiff:Make>Canon &amp; Co</tiff:Make>\n") +
                           Description("", "   <tiff:Make>Sony</tiff:Make>\n");
  std::string packet = Packet(body);
  const XmpEdit edit = ChangeXmpProperty(packet, kMake, [](std::string_view old) {
    if (old == "Canon") {
      return std::optional<std::string>("Nikon");
    }
    // The old value arrives decoded, so it is compared with a plain `&`. Handing it back must not
    // make the editor write the value out again, which is why this occurrence is not counted.
    if (old == "Canon & Co") {
      return std::optional<std::string>("Canon & Co");  // as it is: the reference stays
    }
    return std::optional<std::string>();
  });
  ASSERT_TRUE(edit.ok) << edit.reason;
  EXPECT_EQ(edit.count, 1);
  EXPECT_EQ(packet, Packet(Bare(" tiff:Make='Nikon'") +
                           Description("", "   <tiff:Make>Canon &amp; Co</tiff:Make>\n") +
                           Description("", "   <tiff:Make>Sony</tiff:Make>\n")));
}

TEST(AnXmpPacket, endingInNulsIsEditedAndKeepsThem) {
  // Exiv2 drops NULs at the end of a packet; one elsewhere makes it no XML (a row below).
  const std::string nuls(3, '\0');
  // The NULs stand after the closing xpacket instruction, outside the XML. The editor has to
  // accept them there and keep all three, since the comparison includes them.
  std::string packet = Packet(Bare(" tiff:Make='Canon'")) + nuls;
  const XmpEdit edit = ChangeXmpProperty(
      packet, kMake, [](std::string_view) { return std::optional<std::string>("Nikon"); });
  ASSERT_TRUE(edit.ok) << edit.reason;
  EXPECT_EQ(packet, Packet(Bare(" tiff:Make='Nikon'")) + nuls);
  EXPECT_EQ(Exiv2Reads(packet, "Xmp.tiff.Make"), "Nikon");
}

// The value is written so that a reader gets back exactly what was given.
TEST(ANewXmpValue, isEscapedForWhereItStands) {
  // What must be escaped depends on where the value stands. A double quote is escaped only inside
  // double quotes and an apostrophe only inside single quotes; element text needs neither. `&`,
  // `<` and `>` are escaped in all three places; for `>` this matters in text, where a value
  // ending in `]]>` would otherwise form a sequence that XML forbids.
  const struct {
    const char* form;
    std::string before;
    std::string value;
    std::string after;
  } rows[] = {
      {"double quotes", Bare(" tiff:Make=\"x\""), "a&b<c>d\"e'f",
       Bare(" tiff:Make=\"a&amp;b&lt;c&gt;d&quot;e'f\"")},
      {"single quotes", Bare(" tiff:Make='x'"), "a&b<c>d\"e'f",
       Bare(" tiff:Make='a&amp;b&lt;c&gt;d\"e&apos;f'")},
      {"element", Description("", "   <tiff:Make>x</tiff:Make>\n"), "a&b<c>d\"e'f]]>",
       Description("", "   <tiff:Make>a&amp;b&lt;c&gt;d\"e'f]]&gt;</tiff:Make>\n")},
      {"empty element", Description("", "   <tiff:Make/>\n"), "<&>",
       Description("", "   <tiff:Make>&lt;&amp;&gt;</tiff:Make>\n")},
      // A reader turns raw white space in an attribute into spaces.
      {"attribute white space", Bare(" tiff:Make='x'"), "a\tb\nc\r\nd",
       Bare(" tiff:Make='a&#9;b&#10;c&#13;&#10;d'")},
      // ... and a raw \r in text into \n.
      {"element white space", Description("", "   <tiff:Make>x</tiff:Make>\n"), "a\tb\nc\r\nd",
       Description("", "   <tiff:Make>a\tb\nc&#13;\nd</tiff:Make>\n")},
      {"UTF-8", Bare(" tiff:Make='x'"), "K\xC3\xB6nig \xE2\x82\xAC",
       Bare(" tiff:Make='K\xC3\xB6nig \xE2\x82\xAC'")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.form);
    std::string packet = Packet(row.before);
    const XmpEdit edit = ChangeXmpProperty(
        packet, kMake, [&](std::string_view) { return std::optional<std::string>(row.value); });
    ASSERT_TRUE(edit.ok) << edit.reason;
    EXPECT_EQ(packet, Packet(row.after));
    // The expected text alone could share a misreading with the editor, so the value is read back
    // twice, by the editor's reader and by Exiv2. For "a\tb\nc\r\nd" in an attribute, both must
    // return the tab, the newlines and the \r, which works only because they were written as
    // references.
    std::vector<std::string> values;
    ASSERT_TRUE(ReadXmpProperty(packet, kMake, values).ok);
    EXPECT_EQ(values, std::vector<std::string>{row.value});
    EXPECT_EQ(Exiv2Reads(packet, "Xmp.tiff.Make"), row.value);
  }
}

TEST(AnOldXmpValue, reachesTheCallbackAsAReaderSeesIt) {
  // `value` is what XML processing makes of the body. In an attribute a raw tab or line end turns
  // into a space, and \r\n counts as one line end, so 'A\nB\tC\r\nD' gives "A B C D". In element
  // text a line end turns into \n. A character reference is exempt, so `&#10;` in an attribute
  // stays a newline. References may be decimal or hexadecimal with leading zeros: `&#x042;` is B,
  // and `&#128512;` lies beyond the 16-bit range and takes four UTF-8 bytes.
  const struct {
    const char* form;
    std::string body;
    std::string value;
  } rows[] = {
      {"predefined entities",
       Description("", "   <tiff:Make>&amp;&lt;&gt;&quot;&apos;</tiff:Make>\n"), "&<>\"'"},
      {"character references",
       Description("", "   <tiff:Make>&#65;&#x042;&#x20ac;&#128512;</tiff:Make>\n"),
       "AB\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"attribute references", Bare(" tiff:Make=\"A&amp;B&#10;C&quot;\""), "A&B\nC\""},
      {"attribute white space", Bare(" tiff:Make='A\nB\tC\r\nD'"), "A B C D"},
      {"element line ends", Description("", "   <tiff:Make>A\r\nB\rC\nD</tiff:Make>\n"),
       "A\nB\nC\nD"},
      {"CDATA", Description("", "   <tiff:Make>x<![CDATA[<a>&amp;]]>y</tiff:Make>\n"),
       "x<a>&amp;y"},
      {"comment within", Description("", "   <tiff:Make>Can<!-- no -->on</tiff:Make>\n"), "Canon"},
      {"white space only", Description("", "   <tiff:Make>\n   </tiff:Make>\n"), "\n   "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.form);
    const std::string packet = Packet(row.body);
    std::string changed = packet;
    std::vector<std::string> seen;
    // The callback notes the old value and declines to replace it, so the packet must come out
    // byte for byte the same, even where its spelling could be shorter, as with `&#x042;` for B.
    ASSERT_TRUE(ChangeXmpProperty(changed, kMake, [&](std::string_view old) {
                  seen.emplace_back(old);
                  return std::nullopt;
                }).ok);
    EXPECT_EQ(seen, std::vector<std::string>{row.value});
    EXPECT_EQ(changed, packet);
    EXPECT_EQ(Exiv2Reads(packet, "Xmp.tiff.Make"), row.value);
  }
}

TEST(ANewXmpValue, thatXmlCannotHoldLeavesThePacket) {
  const std::string packet = Packet(Bare(" tiff:Make='Canon'"));
  // Covers the ways a string can fall outside XML 1.0: U+0001 and NUL, which may not appear even
  // as references; a byte that UTF-8 never uses; an overlong form of `/`; an encoded surrogate;
  // the noncharacter U+FFFE; and a three-byte sequence cut after two. The `s` suffix is needed: as
  // a plain C string "a\0b" would end after the `a` and be a valid value.
  for (const std::string& value :
       {"a\x01"s, "a\0b"s, "\xFF"s, "\xC0\xAF"s, "\xED\xA0\x80"s, "\xEF\xBF\xBE"s, "\xE2\x82"s}) {
    SCOPED_TRACE(testing::PrintToString(value));
    std::string edited = packet;
    const XmpEdit edit = ChangeXmpProperty(
        edited, kMake, [&](std::string_view) { return std::optional<std::string>(value); });
    EXPECT_FALSE(edit.ok);
    EXPECT_FALSE(edit.reason.empty());
    // The value is known only once the callback has answered, so this refusal comes later than one
    // for a malformed packet, yet it must leave just as little behind: no count and no changed
    // byte.
    EXPECT_EQ(edit.count, 0);
    EXPECT_EQ(edited, packet);
  }
}

// One removal case. `count` is given separately because one call can take out several occurrences:
// it is 2 where an attribute and an element both hold the property. A count of 0 is still a
// success, with the packet unchanged.
struct RemoveRow {
  const char* name;
  std::string body;
  std::string expected;
  int count;
};

class ARemovedXmpProperty : public ::testing::TestWithParam<RemoveRow> {};

TEST_P(ARemovedXmpProperty, goesWithTheWhiteSpaceBeforeIt) {
  const RemoveRow& row = GetParam();
  std::string packet = Packet(row.body);
  // The white space before the property goes with it and the white space after it stays. From "\n
  // <tiff:Make>Canon</tiff:Make>\n   <tiff:Model>" the first newline, the indentation and the
  // element are taken, which leaves "\n   <tiff:Model>" and no empty line. An element that follows
  // another on the same line has nothing before it to take.
  const XmpEdit edit = RemoveXmpProperty(packet, kMake);
  ASSERT_TRUE(edit.ok) << edit.reason;
  EXPECT_EQ(packet, Packet(row.expected));
  EXPECT_EQ(edit.count, row.count);
  std::vector<std::string> values;
  EXPECT_TRUE(ReadXmpProperty(packet, kMake, values).ok) << "still well-formed";
  // The key names the top-level property, so a Make that stays inside tiff:Lens does not count as
  // present.
  if (row.count > 0) {
    EXPECT_EQ(Exiv2Reads(packet, "Xmp.tiff.Make"), "<absent>");
  }
}

// A removal takes the property whatever its shape, unlike a change: an array goes with its items,
// and so does an rdf:resource, though ChangeXmpProperty leaves both alone. Depth matters in the
// same way for the two: a Make inside tiff:Lens is a field of that struct and stays. Namespace
// declarations stay too, even when the property removed was the last to use the prefix, as with
// `xmlns:t`.
INSTANTIATE_TEST_SUITE_P(
    Forms, ARemovedXmpProperty,
    ::testing::Values(
        RemoveRow{"AttributeBetweenOthers", Bare(" tiff:Make=\"Canon\" tiff:Model='R5'"),
                  Bare(" tiff:Model='R5'"), 1},
        RemoveRow{"AttributeBeforeClose",
                  "  <rdf:Description rdf:about=''\n    "s + kTiff + "\n    tiff:Make='Canon'>\n" +
                      "   <tiff:Model>R5</tiff:Model>\n  </rdf:Description>\n",
                  "  <rdf:Description rdf:about=''\n    "s + kTiff + ">\n" +
                      "   <tiff:Model>R5</tiff:Model>\n  </rdf:Description>\n",
                  1},
        RemoveRow{"AttributeBeforeEmptyClose", Bare("\n    tiff:Make='Canon'"), Bare(""), 1},
        RemoveRow{
            "ElementOnItsLine",
            Description("", "   <tiff:Make>Canon</tiff:Make>\n   <tiff:Model>R5</tiff:Model>\n"),
            Description("", "   <tiff:Model>R5</tiff:Model>\n"), 1},
        RemoveRow{
            "LastElement",
            Description("", "   <tiff:Model>R5</tiff:Model>\n   <tiff:Make>Canon</tiff:Make>\n"),
            Description("", "   <tiff:Model>R5</tiff:Model>\n"), 1},
        RemoveRow{"ElementSharingALine",
                  Description("", "   <tiff:Model>R5</tiff:Model><tiff:Make/>\n"),
                  Description("", "   <tiff:Model>R5</tiff:Model>\n"), 1},
        RemoveRow{"ElementAfterComment",
                  Description("", "   <!-- maker -->\n   <tiff:Make>Canon</tiff:Make>\n"),
                  Description("", "   <!-- maker -->\n"), 1},
        RemoveRow{"ArrayWithItsItems",
                  Description("",
                              "   <tiff:Make>\n    <rdf:Seq>\n     <rdf:li>Canon</rdf:li>\n"
                              "    </rdf:Seq>\n   </tiff:Make>\n   <tiff:Model>R5</tiff:Model>\n"),
                  Description("", "   <tiff:Model>R5</tiff:Model>\n"), 1},
        RemoveRow{"Resource",
                  Description("", "   <tiff:Make rdf:resource='http://example.com/canon'/>\n"),
                  Description("", ""), 1},
        RemoveRow{"OtherPrefixInBothForms",
                  "  <rdf:Description xmlns:t='http://ns.adobe.com/tiff/1.0/' t:Make='Canon'>\n"
                  "   <t:Make>Sony</t:Make>\n  </rdf:Description>\n",
                  "  <rdf:Description xmlns:t='http://ns.adobe.com/tiff/1.0/'>\n"
                  "  </rdf:Description>\n",
                  2},
        RemoveRow{"NestedFieldKept",
                  Description("",
                              "   <tiff:Lens rdf:parseType='Resource'>\n"
                              "    <tiff:Make>Zeiss</tiff:Make>\n"
                              "   </tiff:Lens>\n"
                              "   <tiff:Make>Canon</tiff:Make>\n"),
                  Description("",
                              "   <tiff:Lens rdf:parseType='Resource'>\n"
                              "    <tiff:Make>Zeiss</tiff:Make>\n"
                              "   </tiff:Lens>\n"),
                  1},
        RemoveRow{"Absent", Bare(" tiff:Model='R5'"), Bare(" tiff:Model='R5'"), 0}),
    [](const auto& info) { return info.param.name; });

// exiftool reads XMP its own way; what Exiv2 accepts it must read too.
TEST(AnEditedXmpPacket, isReadByExiftool) {
  if (!support::HaveExifTool()) {
    GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)";
  }
  // Gives the edits below an attribute, an element with text and an empty element to fill, and one
  // element to remove, so that one run of exiftool meets each of these forms after editing.
  std::string packet =
      Packet(Description(" tiff:Make='Canon'", "   <tiff:Model>R5</tiff:Model>\n") +
             "  <rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/'>\n"
             "   <exif:ExposureTime>1/125</exif:ExposureTime>\n"
             "   <exif:DateTimeOriginal/>\n"
             "  </rdf:Description>\n");
  // The assertion returns from this lambda only, not from the test. After a failed edit the test
  // is marked as failed, but the later steps still run on the packet as it is.
  const auto set = [&](XmpName name, std::string value) {
    ASSERT_TRUE(ChangeXmpProperty(packet, name, [&](std::string_view) {
                  return std::optional<std::string>(value);
                }).ok);
  };
  set(kMake, "A & B <Optics>");
  set(kModel, "Model 'X' \"Y\"");
  set({"http://ns.adobe.com/exif/1.0/", "DateTimeOriginal"}, "2024-05-01T10:20:30");
  ASSERT_TRUE(RemoveXmpProperty(packet, {"http://ns.adobe.com/exif/1.0/", "ExposureTime"}).ok);

  QTemporaryDir dir;
  const QString path = dir.filePath("edited.xmp");
  support::WriteFile(path, QByteArray::fromStdString(packet));
  const QJsonObject tags = support::ExifToolNumeric(path);
  EXPECT_EQ(tags["Make"].toString(), "A & B <Optics>");
  EXPECT_EQ(tags["Model"].toString(), "Model 'X' \"Y\"");
  EXPECT_EQ(tags["DateTimeOriginal"].toString(), "2024:05:01 10:20:30");  // as exiftool shows it
  EXPECT_FALSE(tags.contains("ExposureTime"));
  // exiftool reports trouble with a file as entries beside its tags, so right values alone would
  // not show that it took the packet without complaint.
  EXPECT_FALSE(tags.contains("Warning")) << tags["Warning"].toString().toStdString();
  EXPECT_FALSE(tags.contains("Error")) << tags["Error"].toString().toStdString();
}

// The packet as its writer laid it out, around the padding given.
std::string Padded(std::string_view padding, std::string_view trailer = "<?xpacket end=\"w\"?>") {
  // Has an empty root element, so the padding and what follows it are the only parts that vary.
  // The trailer is a view with its own length, which lets a row put NULs after the closing
  // instruction.
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
         "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>"s +
         std::string(padding) + std::string(trailer);
}

TEST(TheXmpPadding, growsOrShrinksToTheSizeAsked) {
  const std::string s100(100, ' ');
  // Comes to 304 bytes: three lines of 100 spaces and four newlines. A cut of 303 therefore leaves
  // the last newline alone, and a cut of 304 would leave nothing and is refused.
  const std::string lines = "\n" + s100 + "\n" + s100 + "\n" + s100 + "\n";
  // Growth goes in around the last newline: whole hundreds become new lines of 99 spaces and a
  // newline, and the rest lengthens the line before them. For 250 more, the last line gets 50
  // spaces and two lines of 100 bytes follow it. A cut works back from that newline and crosses
  // earlier line ends: 150 less takes the last 100 spaces, one newline and 49 spaces of the line
  // before, which leaves 51. Without a newline in the padding, spaces are simply dropped.
  const struct {
    const char* what;
    std::string before;
    long delta;                        // the size asked, less the size before
    std::optional<std::string> after;  // none: refused, the packet as it was
  } rows[] = {
      {"same size", Padded(lines), 0, Padded(lines)},
      {"one more", Padded(lines), 1, Padded("\n" + s100 + "\n" + s100 + "\n" + s100 + " \n")},
      {"whole lines more", Padded(lines), 250,
       Padded("\n" + s100 + "\n" + s100 + "\n" + s100 + std::string(50, ' ') + "\n" +
              std::string(99, ' ') + "\n" + std::string(99, ' ') + "\n")},
      {"across a line end", Padded(lines), -150,
       Padded("\n" + s100 + "\n" + std::string(51, ' ') + "\n")},
      {"down to the last newline", Padded(lines), -303, Padded("\n")},
      {"past the last newline", Padded(lines), -304, std::nullopt},
      {"spaces before the trailer", Padded('\n' + std::string(10, ' ') + "\n  "), -12,
       Padded("\n ")},
      {"no newline", Padded("    "), -2, Padded("  ")},
      {"no padding, grown", Padded(""), 5, Padded("    \n")},
      {"no padding, shrunk", Padded(""), -1, std::nullopt},
      {"single-quoted trailer", Padded(lines, "<?xpacket end='r'?>"), -2,
       Padded("\n" + s100 + "\n" + s100 + "\n" + std::string(98, ' ') + "\n",
              "<?xpacket end='r'?>")},
      {"NULs after the trailer", Padded(lines, "<?xpacket end='w'?>\0\0"s), -1,
       Padded("\n" + s100 + "\n" + s100 + "\n" + std::string(99, ' ') + "\n",
              "<?xpacket end='w'?>\0\0"s)},
      {"no trailer", Padded(lines, ""), 10, std::nullopt},
      {"only a begin", Padded(lines, "<?xpacket begin=''?>"), -10, std::nullopt},
      {"trailer in a comment", Padded(lines, "<!-- <?xpacket end='w'?> -->"), -10, std::nullopt},
      {"unclosed trailer", Padded(lines, "<?xpacket end='w'"), -10, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string packet = row.before;
    // The size asked for is that of the whole packet, not of its padding, and includes NULs after
    // the trailer. The sum is done in signed arithmetic because `delta` can be negative.
    const std::size_t size = static_cast<std::size_t>(static_cast<long>(packet.size()) + row.delta);
    EXPECT_EQ(RepadXmpPacket(packet, size), row.after.has_value());
    // A refused row has no `after` and is compared with its own starting text, so a false return
    // must go with an untouched packet. That holds when the padding is too small for the cut, and
    // when no closing xpacket instruction is found, whether it is missing, unfinished or inside a
    // comment.
    EXPECT_EQ(packet, row.after.value_or(row.before));
    if (row.after) {
      EXPECT_EQ(packet.size(), size);
    }
  }
}

// Each of these a reader refuses; an edit that went ahead would write what it cannot check.
TEST(AMalformedXmpPacket, isRefusedAndLeftAsItWas) {
  const std::string rdf = "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'";
  // Puts one fragment into a packet that is otherwise correct, so a refusal can be blamed on the
  // fragment. There is no xpacket wrapper, so a row can also add text directly after the root.
  const auto wrap = [&](std::string_view inner) {
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF " + rdf +
           "><rdf:Description xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>" + std::string(inner) +
           "</rdf:Description></rdf:RDF></x:xmpmeta>";
  };
  // Some rows turn on a detail. Two prefixes bound to one URI make `tiff:a` and `t:a` the same
  // attribute. The prefix declared on `a:x` is gone by the time its sibling `a:y` starts.
  // 4294967361 is 2^32 + 65, so a reference summed up in 32 bits without a range check would come
  // out as the letter A. A document type is refused as a whole, so the entity it declares is not
  // expanded.
  const struct {
    const char* what;
    // Must be a std::string: the NUL row relies on its length, and a plain literal would be cut
    // short at the NUL before it reached `wrap`.
    std::string packet;
  } rows[] = {
      {"empty", ""},
      {"white space only", " \n "},
      {"unterminated start tag", wrap("<tiff:Make>Canon</tiff:Make><tiff:Model")},
      {"unterminated end tag", wrap("<tiff:Make>Canon</tiff:Make")},
      {"mismatched end tag", wrap("<tiff:Make>Canon</tiff:Model>")},
      {"end tag without start", wrap("<tiff:Make>Canon</tiff:Make></tiff:Make>")},
      {"unclosed root", wrap("").substr(0, wrap("").size() - std::string("</x:xmpmeta>").size())},
      {"undeclared prefix on the property", wrap("<t:Make>Canon</t:Make>")},
      {"undeclared prefix elsewhere", wrap("<tiff:Make>Canon</tiff:Make><q:x/>")},
      {"undeclared attribute prefix", wrap("<tiff:Make q:x='1'>Canon</tiff:Make>")},
      {"prefix out of scope", wrap("<a:x xmlns:a='http://a/'/><a:y/>")},
      {"prefix bound to nothing", wrap("<tiff:Make xmlns:t=''>Canon</tiff:Make>")},
      {"xmlns prefix used", wrap("<xmlns:Make>Canon</xmlns:Make>")},
      {"two colons", wrap("<tiff:Make:x>Canon</tiff:Make:x>")},
      {"unclosed attribute value", wrap("<tiff:Make a='1>Canon</tiff:Make>")},
      {"unquoted attribute value", wrap("<tiff:Make tiff:a=1>Canon</tiff:Make>")},
      {"attribute without value", wrap("<tiff:Make tiff:a>Canon</tiff:Make>")},
      {"attributes run together", wrap("<tiff:Make tiff:a='1'tiff:b='2'>Canon</tiff:Make>")},
      {"repeated attribute", wrap("<tiff:Make tiff:a='1' tiff:a='2'>Canon</tiff:Make>")},
      {"repeated attribute, two prefixes",
       wrap("<tiff:Make xmlns:t='http://ns.adobe.com/tiff/1.0/' tiff:a='1' t:a='2'/>")},
      {"'<' in an attribute", wrap("<tiff:Make tiff:a='<'>Canon</tiff:Make>")},
      {"undefined entity", wrap("<tiff:Make>Canon&nbsp;</tiff:Make>")},
      {"bare ampersand", wrap("<tiff:Make>A & B</tiff:Make>")},
      {"unterminated reference", wrap("<tiff:Make>A &amp B</tiff:Make>")},
      {"reference to NUL", wrap("<tiff:Make>&#0;</tiff:Make>")},
      {"reference to a surrogate", wrap("<tiff:Make>&#xD800;</tiff:Make>")},
      {"reference beyond Unicode", wrap("<tiff:Make>&#x110000;</tiff:Make>")},
      {"reference that wraps round", wrap("<tiff:Make>&#4294967361;</tiff:Make>")},
      {"empty reference", wrap("<tiff:Make>&#x;</tiff:Make>")},
      {"'>' after ']]' in text", wrap("<tiff:Make>a]]>b</tiff:Make>")},
      {"bad UTF-8", wrap("<tiff:Make>\xC3(</tiff:Make>")},
      {"overlong UTF-8", wrap("<tiff:Make>\xC0\xBC</tiff:Make>")},
      {"control character", wrap("<tiff:Make>\x01</tiff:Make>")},
      {"NUL", wrap("<tiff:Make>a\0b</tiff:Make>"s)},
      {"unclosed comment", wrap("<!-- <tiff:Make>Canon</tiff:Make>")},
      {"'--' in a comment", wrap("<!-- a -- b --><tiff:Make>Canon</tiff:Make>")},
      {"unclosed CDATA", wrap("<tiff:Make><![CDATA[Canon</tiff:Make>")},
      {"unclosed processing instruction", wrap("<?pi <tiff:Make>Canon</tiff:Make>")},
      {"late XML declaration", wrap("<?xml version='1.0'?>")},
      {"document type", "<!DOCTYPE x [<!ENTITY e 'Canon'>]>" + wrap("<tiff:Make>&e;</tiff:Make>")},
      {"text after the root", wrap("") + "x"},
      {"second root", wrap("") + "<x/>"},
      {"CDATA outside the root", wrap("") + "<![CDATA[ ]]>"},
      {"'<' without a name", wrap("<tiff:Make>< </tiff:Make>")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string packet = row.packet;
    // The whole packet has to be checked before the callback first runs. In the row with an
    // unterminated start tag a complete Make comes before the fault, and even that one may not be
    // reported.
    bool asked = false;
    const XmpEdit changed = ChangeXmpProperty(packet, kMake, [&](std::string_view) {
      asked = true;
      return std::optional<std::string>("Nikon");
    });
    EXPECT_FALSE(changed.ok);
    // Fixes only the opening words of the reason; what follows them may differ from fault to
    // fault.
    EXPECT_TRUE(changed.reason.starts_with("the XMP packet is not well-formed: "))
        << changed.reason;
    EXPECT_FALSE(asked) << "the callback runs only on a packet that can be edited";
    EXPECT_EQ(packet, row.packet);

    const XmpEdit removed = RemoveXmpProperty(packet, kMake);
    EXPECT_FALSE(removed.ok);
    EXPECT_EQ(removed.count, 0);
    EXPECT_EQ(packet, row.packet);

    // Starts with an old entry, so that an empty result proves the failed read cleared the vector
    // and did not just leave it alone.
    std::vector<std::string> values{"stale"};
    EXPECT_FALSE(ReadXmpProperty(packet, kMake, values).ok);
    EXPECT_TRUE(values.empty());
  }
}

// A packet cut anywhere before its root element ends is no longer whole.
TEST(ACutXmpPacket, isRefusedAtEveryCut) {
  // Puts a reference in an attribute, a CDATA section, a comment and a character reference into
  // one packet, so that some cuts fall inside each of them and others between them.
  const std::string packet =
      Packet(Description(" tiff:Make='Canon &amp; Co'",
                         "   <tiff:Model><![CDATA[R5]]></tiff:Model>\n   <!-- c -->\n"
                         "   <tiff:Make>S&#246;ny</tiff:Make>\n"));
  // 12 is the length of `</x:xmpmeta>`, so `whole` is the position just after the root element.
  // The cuts run from 0, an empty packet, to `whole - 1`, which lacks nothing but the final `>`.
  const std::size_t whole = packet.find("</x:xmpmeta>") + 12;
  for (std::size_t cut = 0; cut < whole; ++cut) {
    SCOPED_TRACE(cut);
    std::string part = packet.substr(0, cut);
    const std::string before = part;
    EXPECT_FALSE(RemoveXmpProperty(part, kMake).ok);
    EXPECT_EQ(part, before);
  }
  // The counterpart to the loop: with the root complete the same text is accepted, though padding
  // and closing instruction are still cut off. This shows that the refusals came from the
  // unfinished root. The two removed are the attribute and the element.
  std::string part = packet.substr(0, whole);
  EXPECT_EQ(RemoveXmpProperty(part, kMake).count, 2);
}

// A hostile file nests as deep as its size allows; that must cost no call stack.
TEST(ADeeplyNestedXmpProperty, isReadWithoutRecursion) {
  // At 7 bytes a level this makes 1.4 million bytes of nesting. A parser that called itself for
  // each level would be likely to run out of stack here, so the open elements have to be kept in
  // ordinary memory.
  constexpr int kDepth = 200000;
  std::string nested;
  for (int i = 0; i < kDepth; ++i) {
    nested += "<a>";
  }
  for (int i = 0; i < kDepth; ++i) {
    nested += "</a>";
  }
  // The default namespace declared here applies to the unprefixed `a` elements inside. tiff:Make
  // has its own prefix, so it is still the property that is looked for.
  const std::string body =
      Description("", "   <tiff:Make xmlns='http://example.com/'>" + nested + "</tiff:Make>\n");
  std::string packet = Packet(body);
  const XmpEdit changed = ChangeXmpProperty(
      packet, kMake, [](std::string_view) { return std::optional<std::string>("Nikon"); });
  // The property holds elements and not text, so the change succeeds without making an edit and
  // the packet stays as built. The removal below then runs on that same packet and has to find the
  // matching end tag across the full depth, taking the whole subtree out as one occurrence.
  EXPECT_TRUE(changed.ok) << changed.reason;
  EXPECT_EQ(changed.count, 0);
  const XmpEdit removed = RemoveXmpProperty(packet, kMake);
  EXPECT_EQ(removed.count, 1);
  EXPECT_EQ(packet, Packet(Description("", "")));
}

}  // namespace
