// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Internal to the XMP text editor (xmp_text, xmp_scan, xmp_scan_tags, xmp_padding, xmp_utf8): the
// one pass over a packet that checks it is well-formed XML with namespaces and notes where a
// property's occurrences stand, and the character helpers its files share.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "imaging/metadata/xmp_text.h"

namespace imaging::metadata::detail {

inline constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNs = "http://www.w3.org/2000/xmlns/";
inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Names are checked in ASCII; any byte of a multi-byte UTF-8 character is taken as a name
// character, which is looser than XML but never splits a character.
inline bool IsNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

inline bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsXmlChar(std::uint32_t c);

// The offset of the first byte that is not part of a UTF-8 encoded character XML allows, or
// kNone. A reader decodes the packet as UTF-8 and refuses what this refuses.
std::size_t FirstNonXmlByte(std::string_view text);

// A name from the packet for a message: short, and cut between characters.
inline std::string Quoted(std::string_view name) {
  constexpr std::size_t kLongest = 40;
  std::size_t cut = name.size();
  if (name.size() > kLongest) {
    cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
      --cut;
    }
  }
  // Appended piece by piece: GCC 12 at -O3 takes "'" + a string for an overlapping copy.
  std::string quoted(1, '\'');
  quoted.append(name.substr(0, cut)).append(cut < name.size() ? "...'" : "'");
  return quoted;
}

inline std::string At(std::size_t offset) {
  return " at byte " + std::to_string(offset);
}

// Where a matched property stands and, for the simple forms, its value as a reader sees it.
struct Occurrence {
  enum class Form {
    kAttribute,  // prefix:Name="value" on a top-level rdf:Description (or, at any depth, any node)
    kText,       // <prefix:Name>value</prefix:Name>
    kEmpty,      // <prefix:Name/>
    kOther,      // a structure, an array, a resource: removable but not changed
  };
  Form form = Form::kOther;
  // kAttribute: between the quotes; kText: the content; kEmpty: the "/>".
  std::size_t valueBegin = 0;
  std::size_t valueEnd = 0;
  char quote = '"';
  std::size_t removeBegin = 0;
  std::size_t removeEnd = 0;
  std::string_view qname;
  std::string value;
};

struct Scan {
  bool ok = true;
  std::string reason;
  std::vector<Occurrence> found;
};

// Some writers end the packet with NULs, which Exiv2 drops before it parses; they are kept, but
// not read as XML.
inline std::string_view WithoutTrailingNuls(std::string_view text) {
  while (!text.empty() && text.back() == '\0') {
    text.remove_suffix(1);
  }
  return text;
}

// Where the scan looks: among the top-level properties only, or at any depth of every rdf:RDF,
// where a structure's fields and an array's items lie; `prefix` matches every local name that
// starts with the name's.
struct Reach {
  bool anyDepth = false;
  bool prefix = false;
};

// One pass over the packet that checks it is well-formed XML with namespaces and notes where
// the top-level occurrences of one property stand (with Reach::anyDepth, the outermost ones at
// any depth). Elements are kept on an explicit stack, so deep nesting costs memory in
// proportion to the input and never the call stack. The document's structure is read in
// xmp_scan.cpp; a tag's attributes, its names and character data in xmp_scan_tags.cpp.
class Scanner {
 public:
  Scanner(std::string_view text, XmpName name, Reach reach = {})
      : text_(WithoutTrailingNuls(text)), name_(name), reach_(reach) {}

  Scan Run();

 private:
 private:
  enum class Role {
    kOther,
    kRdf,          // rdf:RDF, outside any other
    kDescription,  // rdf:Description, a child of rdf:RDF
    kProperty,     // an occurrence of the property, a child of that rdf:Description
  };
  struct Element {
    std::string_view qname;
    std::size_t bindings;  // bindings_.size() before this element's declarations
    Role role;
    bool inRdf;
    bool inOccurrence;  // it is, or lies inside, an occurrence found
  };
  struct Binding {
    std::string_view prefix;
    std::string uri;
    std::size_t shadowed;  // the binding of the same prefix this one hides, or kNone
  };
  struct Attribute {
    std::size_t begin;  // of the white space before the name
    std::string_view qname;
    std::size_t valueBegin;
    std::size_t valueEnd;
    char quote;
    bool declaration;
    std::string_view uri;
    std::string_view local;
  };

  bool Fail(std::string what) {
    error_ = std::move(what);
    return false;
  }

  bool StartsWith(std::size_t at, std::string_view s) const {
    return text_.substr(at).starts_with(s);
  }

  std::size_t NameEnd(std::size_t at) const {
    if (at >= text_.size() || !IsNameStart(text_[at])) {
      return at;
    }
    ++at;
    while (at < text_.size() && IsNameChar(text_[at])) {
      ++at;
    }
    return at;
  }

  std::size_t SkipSpace(std::size_t at) const {
    while (at < text_.size() && IsSpace(text_[at])) {
      ++at;
    }
    return at;
  }

  // xmp_scan.cpp
  bool Document();
  // The text that the innermost open element gathers, when it is an occurrence still simple.
  std::string* Gathering();
  bool Text();
  bool Comment();
  bool Cdata();
  bool Instruction();
  bool Matches(std::string_view uri, std::string_view local) const;
  // Back over the white space that leads up to `at`, but not into markup.
  std::size_t LeadingSpace(std::size_t at) const;
  void MatchAttributes();
  // A property element is text-valued when its attributes say nothing but its language or
  // datatype; rdf:resource, rdf:parseType and field attributes make it something else.
  bool PlainAttributes() const;
  bool StartTag();
  bool EndTag();

  // xmp_scan_tags.cpp
  // Checks character data or an attribute value and, given `out`, appends what a reader
  // reports for it: references resolved, line ends as \n, and in attributes white space as
  // spaces.
  bool Characters(std::size_t begin, std::size_t end, bool attribute, std::string* out);
  // A qualified name: one colon at most, with a name on either side of it.
  bool CheckQName(std::string_view qname, std::size_t at);
  const std::string* Lookup(std::string_view prefix) const;
  // Attributes without a prefix are in no namespace; elements without one are in the default.
  bool Resolve(std::string_view qname, bool attribute, std::size_t at, std::string_view& uri,
               std::string_view& local);
  bool Declare(const Attribute& a);
  void Undeclare(std::size_t mark);
  bool ParseAttributes(std::size_t& p, std::string_view qname, std::size_t tagBegin, bool& empty);
  // Sorted rather than compared pairwise: a tag may hold thousands of attributes.
  bool CheckUnique(std::size_t tagBegin);

  std::string_view text_;
  XmpName name_;
  Reach reach_;
  std::size_t pos_ = 0;
  std::size_t markupEnd_ = 0;  // where the text that runs up to pos_ began
  std::size_t declarationAt_ = 0;
  bool rootSeen_ = false;
  std::vector<Element> open_;
  // A deque, so that a URI stays where it is while views of it are compared.
  std::deque<Binding> bindings_;
  std::unordered_map<std::string_view, std::size_t> inScope_;
  std::vector<Attribute> attributes_;  // of the tag being read
  // The occurrence being read; property elements never nest, so there is one at a time.
  Occurrence occurrence_;
  bool simple_ = false;
  std::vector<Occurrence> found_;
  std::string error_;
};

}  // namespace imaging::metadata::detail
