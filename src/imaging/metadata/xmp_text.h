// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// An XMP packet edited as text: a property's value is replaced where it stands, or the property is
// taken out, and every other byte of the packet stays as it was. Exiv2 reads XMP; re-serialising a
// packet through it drops what it does not model (an empty language alternative), so nothing here
// parses the packet into a data model.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace imaging::metadata {

// A property by its namespace URI and local name; prefixes differ from packet to packet.
struct XmpName {
  std::string_view namespaceUri;  // "http://ns.adobe.com/xap/1.0/"
  std::string_view localName;     // "CreateDate"
};

// A packet that is not well-formed XML with namespaces (or one that a change would make so) is
// refused as a whole and left as it was: a reader would not see it the way the edit did.
struct XmpEdit {
  bool ok = true;
  std::string reason;  // English, why the packet could not be edited; empty when ok
  int count = 0;       // how many occurrences were changed or removed (for a read: values found)
};

// The new value of a simple (text-valued) property from its old value, both unescaped UTF-8;
// none leaves that occurrence as it is.
using XmpChange = std::function<std::optional<std::string>(std::string_view oldValue)>;

// Every simple occurrence of `name` among the top-level properties of the packet's
// rdf:Description elements, written as an attribute or as an element with text content, gets
// `change`'s value, escaped for where it stands. Properties with another form (structures,
// arrays, resources) and nested fields of the same name are left alone. An occurrence that
// already holds its new value keeps its bytes and is not counted; <ns:P/> becomes
// <ns:P>value</ns:P>. The callback runs only once the whole packet has been found well-formed.
XmpEdit ChangeXmpProperty(std::string& packet, XmpName name, const XmpChange& change);

// Where a property is looked for: among the top-level properties of the packet's rdf:Description
// elements, or also as a field at any depth (a structure's, an array item's), as readers that
// list every node find it.
enum class XmpDepth { TopLevel, Any };

// Takes every occurrence of `name` out of the packet, whatever its form, with the white space
// that led up to it; at any depth, the outermost one of a nest.
XmpEdit RemoveXmpProperty(std::string& packet, XmpName name, XmpDepth depth = XmpDepth::TopLevel);

// The local names, each once and in packet order, of every property or field at any depth whose
// namespace is `start`'s and whose local name starts with its (start.localName "GPS" finds
// GPSLatitude); a nest counts its outermost name alone.
XmpEdit FindXmpNames(std::string_view packet, XmpName start, std::vector<std::string>& names);

// The values that ChangeXmpProperty would hand to its callback, in packet order; `values` is
// emptied first.
XmpEdit ReadXmpProperty(std::string_view packet, XmpName name, std::vector<std::string>& values);

// Grows or shrinks the white-space padding before the closing <?xpacket end=...?> so that the
// packet is `size` bytes again; false (and the packet as it was) when it has no such padding or
// too little of it. A packet already `size` bytes long is left as it is, and true.
bool RepadXmpPacket(std::string& packet, std::size_t size);

// The code point that starts at `at` and its length in bytes, or none for bytes that are not
// UTF-8 (overlong forms and surrogates included).
std::optional<std::pair<std::uint32_t, std::size_t>> Utf8At(std::string_view text, std::size_t at);
// `c`, a code point, appended in UTF-8.
void AppendUtf8(std::uint32_t c, std::string& out);

}  // namespace imaging::metadata
