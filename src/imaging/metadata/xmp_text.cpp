// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/xmp_text.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>

namespace imaging::metadata {
namespace {

constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNs = "http://www.w3.org/2000/xmlns/";
constexpr std::string_view kMalformed = "the XMP packet is not well-formed: ";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Names are checked in ASCII; any byte of a multi-byte UTF-8 character is taken as a name
// character, which is looser than XML but never splits a character.
bool IsNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The offset of the first byte that is not part of a UTF-8 encoded character XML allows, or
// kNone. A reader decodes the packet as UTF-8 and refuses what this refuses.
std::size_t FirstNonXmlByte(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto character = Utf8At(text, i);
    if (!character || !IsXmlChar(character->first)) {
      return i;
    }
    i += character->second;
  }
  return kNone;
}

// A name from the packet for a message: short, and cut between characters.
std::string Quoted(std::string_view name) {
  constexpr std::size_t kLongest = 40;
  if (name.size() <= kLongest) {
    return "'" + std::string(name) + "'";
  }
  std::size_t cut = kLongest;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return "'" + std::string(name.substr(0, cut)) + "...'";
}

std::string At(std::size_t offset) {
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
std::string_view WithoutTrailingNuls(std::string_view text) {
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
// proportion to the input and never the call stack.
class Scanner {
 public:
  Scanner(std::string_view text, XmpName name, Reach reach = {})
      : text_(WithoutTrailingNuls(text)), name_(name), reach_(reach) {}

  Scan Run() {
    Scan scan;
    if (const std::size_t bad = FirstNonXmlByte(text_); bad != kNone) {
      Fail("it is not UTF-8 text of characters XML allows" + At(bad));
    } else if (Document()) {
      scan.found = std::move(found_);
      return scan;
    }
    scan.ok = false;
    scan.reason = std::string(kMalformed) + error_;
    return scan;
  }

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

  bool Document() {
    bindings_.push_back({"xml", std::string(kXmlNs), kNone});
    inScope_["xml"] = 0;
    if (StartsWith(0, "\xEF\xBB\xBF")) {
      pos_ = markupEnd_ = 3;
    }
    declarationAt_ = pos_;
    while (pos_ < text_.size()) {
      bool ok = false;
      if (text_[pos_] != '<') {
        ok = Text();
      } else if (StartsWith(pos_, "<!--")) {
        ok = Comment();
      } else if (StartsWith(pos_, "<![CDATA[")) {
        ok = Cdata();
      } else if (StartsWith(pos_, "<!DOCTYPE")) {
        ok = Fail("a document type declaration" + At(pos_) + " is not allowed in XMP");
      } else if (StartsWith(pos_, "<!")) {
        ok = Fail("unknown markup" + At(pos_));
      } else if (StartsWith(pos_, "<?")) {
        ok = Instruction();
      } else if (StartsWith(pos_, "</")) {
        ok = EndTag();
      } else {
        ok = StartTag();
      }
      if (!ok) {
        return false;
      }
    }
    if (!open_.empty()) {
      return Fail("the element " + Quoted(open_.back().qname) + " is not closed");
    }
    if (!rootSeen_) {
      return Fail("it has no root element");
    }
    return true;
  }

  // Checks character data or an attribute value and, given `out`, appends what a reader
  // reports for it: references resolved, line ends as \n, and in attributes white space as
  // spaces.
  bool Characters(std::size_t begin, std::size_t end, bool attribute, std::string* out) {
    std::size_t i = begin;
    while (i < end) {
      const char c = text_[i];
      if (c == '&') {
        std::size_t j = i + 1;
        if (j < end && text_[j] == '#') {
          ++j;
          const bool hex = j < end && text_[j] == 'x';
          j += hex ? 1 : 0;
          const std::size_t digits = j;
          std::uint32_t code = 0;
          for (; j < end; ++j) {
            const char d = text_[j];
            std::uint32_t v = 0;
            if (d >= '0' && d <= '9') {
              v = static_cast<std::uint32_t>(d - '0');
            } else if (hex && d >= 'a' && d <= 'f') {
              v = static_cast<std::uint32_t>(d - 'a' + 10);
            } else if (hex && d >= 'A' && d <= 'F') {
              v = static_cast<std::uint32_t>(d - 'A' + 10);
            } else {
              break;
            }
            // Saturate: long runs of digits must not wrap round to an allowed character.
            code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + v, 0x110000);
          }
          if (j == digits || j >= end || text_[j] != ';' || !IsXmlChar(code)) {
            return Fail("a malformed character reference" + At(i));
          }
          if (out) {
            AppendUtf8(code, *out);
          }
        } else {
          j = NameEnd(j);
          if (j >= end || j == i + 1 || text_[j] != ';') {
            return Fail("a malformed entity reference" + At(i));
          }
          const std::string_view entity = text_.substr(i + 1, j - i - 1);
          char resolved = 0;
          if (entity == "amp") {
            resolved = '&';
          } else if (entity == "lt") {
            resolved = '<';
          } else if (entity == "gt") {
            resolved = '>';
          } else if (entity == "quot") {
            resolved = '"';
          } else if (entity == "apos") {
            resolved = '\'';
          } else {
            return Fail("the entity " + Quoted(entity) + At(i) + " is not defined");
          }
          if (out) {
            out->push_back(resolved);
          }
        }
        i = j + 1;
      } else if (c == '\r') {
        if (out) {
          out->push_back(attribute ? ' ' : '\n');
        }
        i += (i + 1 < end && text_[i + 1] == '\n') ? 2 : 1;
      } else {
        if (out) {
          out->push_back(attribute && (c == '\n' || c == '\t') ? ' ' : c);
        }
        ++i;
      }
    }
    return true;
  }

  // The text that the innermost open element gathers, when it is an occurrence still simple.
  std::string* Gathering() {
    if (!open_.empty() && open_.back().role == Role::kProperty && simple_) {
      return &occurrence_.value;
    }
    return nullptr;
  }

  bool Text() {
    std::size_t end = text_.find('<', pos_);
    if (end == std::string_view::npos) {
      end = text_.size();
    }
    if (open_.empty()) {
      for (std::size_t i = pos_; i < end; ++i) {
        if (!IsSpace(text_[i])) {
          return Fail("text outside the root element" + At(i));
        }
      }
    } else {
      const std::size_t cdataEnd = text_.substr(pos_, end - pos_).find("]]>");
      if (cdataEnd != std::string_view::npos) {
        return Fail("']]>' in text" + At(pos_ + cdataEnd));
      }
      if (!Characters(pos_, end, false, Gathering())) {
        return false;
      }
    }
    pos_ = end;
    return true;
  }

  bool Comment() {
    const std::size_t dashes = text_.find("--", pos_ + 4);
    if (dashes == std::string_view::npos || dashes + 2 >= text_.size()) {
      return Fail("the comment" + At(pos_) + " is not closed");
    }
    if (text_[dashes + 2] != '>') {
      return Fail("the comment" + At(pos_) + " holds '--'");
    }
    pos_ = markupEnd_ = dashes + 3;
    return true;
  }

  bool Cdata() {
    if (open_.empty()) {
      return Fail("a CDATA section outside the root element" + At(pos_));
    }
    const std::size_t begin = pos_ + 9;
    const std::size_t end = text_.find("]]>", begin);
    if (end == std::string_view::npos) {
      return Fail("the CDATA section" + At(pos_) + " is not closed");
    }
    if (std::string* out = Gathering()) {
      for (std::size_t i = begin; i < end; ++i) {
        if (text_[i] == '\r') {
          out->push_back('\n');
          i += (i + 1 < end && text_[i + 1] == '\n') ? 1 : 0;
        } else {
          out->push_back(text_[i]);
        }
      }
    }
    pos_ = markupEnd_ = end + 3;
    return true;
  }

  bool Instruction() {
    const std::size_t target = pos_ + 2;
    const std::size_t targetEnd = NameEnd(target);
    if (targetEnd == target) {
      return Fail("a processing instruction" + At(pos_) + " has no target");
    }
    std::string lower(text_.substr(target, targetEnd - target));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    if (lower == "xml" && pos_ != declarationAt_) {
      return Fail("an XML declaration" + At(pos_) + " is not at the start");
    }
    if (!StartsWith(targetEnd, "?>") && (targetEnd >= text_.size() || !IsSpace(text_[targetEnd]))) {
      return Fail("the processing instruction" + At(pos_) + " is malformed");
    }
    const std::size_t end = text_.find("?>", targetEnd);
    if (end == std::string_view::npos) {
      return Fail("the processing instruction" + At(pos_) + " is not closed");
    }
    pos_ = markupEnd_ = end + 2;
    return true;
  }

  // A qualified name: one colon at most, with a name on either side of it.
  bool CheckQName(std::string_view qname, std::size_t at) {
    const std::size_t colon = qname.find(':');
    if (colon == std::string_view::npos) {
      return true;
    }
    if (colon == 0 || colon + 1 == qname.size() || !IsNameStart(qname[colon + 1]) ||
        qname.find(':', colon + 1) != std::string_view::npos) {
      return Fail("the name " + Quoted(qname) + At(at) + " is not a qualified name");
    }
    return true;
  }

  const std::string* Lookup(std::string_view prefix) const {
    const auto found = inScope_.find(prefix);
    return found == inScope_.end() ? nullptr : &bindings_[found->second].uri;
  }

  // Attributes without a prefix are in no namespace; elements without one are in the default.
  bool Resolve(std::string_view qname, bool attribute, std::size_t at, std::string_view& uri,
               std::string_view& local) {
    const std::size_t colon = qname.find(':');
    if (colon == std::string_view::npos) {
      local = qname;
      const std::string* found = attribute ? nullptr : Lookup("");
      uri = found ? std::string_view(*found) : std::string_view();
      return true;
    }
    const std::string_view prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
    if (prefix == "xmlns") {
      return Fail("the name " + Quoted(qname) + At(at) + " uses the reserved prefix 'xmlns'");
    }
    const std::string* found = Lookup(prefix);
    if (!found) {
      return Fail("the prefix " + Quoted(prefix) + At(at) + " is not declared");
    }
    uri = *found;
    return true;
  }

  bool Declare(const Attribute& a) {
    const std::string_view prefix = a.qname.size() > 5 ? a.qname.substr(6) : std::string_view();
    std::string uri;
    Characters(a.valueBegin, a.valueEnd, true, &uri);  // already checked
    if (prefix == "xmlns" || uri == kXmlnsNs || (prefix == "xml") != (uri == kXmlNs)) {
      return Fail("the declaration " + Quoted(a.qname) + At(a.begin) + " is not allowed");
    }
    if (!prefix.empty() && uri.empty()) {
      return Fail("the prefix " + Quoted(prefix) + At(a.begin) + " is bound to no namespace");
    }
    const auto current = inScope_.find(prefix);
    const std::size_t shadowed = current == inScope_.end() ? kNone : current->second;
    bindings_.push_back({prefix, std::move(uri), shadowed});
    inScope_[prefix] = bindings_.size() - 1;
    return true;
  }

  void Undeclare(std::size_t mark) {
    while (bindings_.size() > mark) {
      const Binding& b = bindings_.back();
      if (b.shadowed == kNone) {
        inScope_.erase(b.prefix);
      } else {
        inScope_[b.prefix] = b.shadowed;
      }
      bindings_.pop_back();
    }
  }

  bool Matches(std::string_view uri, std::string_view local) const {
    return uri == name_.namespaceUri &&
           (reach_.prefix ? local.starts_with(name_.localName) : local == name_.localName);
  }

  // Back over the white space that leads up to `at`, but not into markup.
  std::size_t LeadingSpace(std::size_t at) const {
    while (at > markupEnd_ && IsSpace(text_[at - 1])) {
      --at;
    }
    return at;
  }

  bool ParseAttributes(std::size_t& p, std::string_view qname, std::size_t tagBegin, bool& empty) {
    attributes_.clear();
    for (;;) {
      const std::size_t space = p;
      p = SkipSpace(p);
      if (p >= text_.size()) {
        return Fail("the tag " + Quoted(qname) + At(tagBegin) + " is not closed");
      }
      if (text_[p] == '>') {
        ++p;
        return true;
      }
      if (StartsWith(p, "/>")) {
        p += 2;
        empty = true;
        return true;
      }
      const std::size_t nameEnd = NameEnd(p);
      if (nameEnd == p) {
        return Fail("the tag " + Quoted(qname) + At(tagBegin) + " is malformed");
      }
      if (p == space) {
        return Fail("the attributes of " + Quoted(qname) + At(tagBegin) +
                    " are not separated by white space");
      }
      Attribute a{};
      a.begin = space;
      a.qname = text_.substr(p, nameEnd - p);
      p = SkipSpace(nameEnd);
      if (p >= text_.size() || text_[p] != '=') {
        return Fail("the attribute " + Quoted(a.qname) + At(space) + " has no value");
      }
      p = SkipSpace(p + 1);
      if (p >= text_.size() || (text_[p] != '"' && text_[p] != '\'')) {
        return Fail("the value of " + Quoted(a.qname) + At(space) + " is not quoted");
      }
      a.quote = text_[p];
      a.valueBegin = p + 1;
      a.valueEnd = text_.find(a.quote, a.valueBegin);
      if (a.valueEnd == std::string_view::npos) {
        return Fail("the value of " + Quoted(a.qname) + At(space) + " is not closed");
      }
      const std::string_view raw = text_.substr(a.valueBegin, a.valueEnd - a.valueBegin);
      if (raw.find('<') != std::string_view::npos) {
        return Fail("the value of " + Quoted(a.qname) + At(space) + " holds '<'");
      }
      if (!Characters(a.valueBegin, a.valueEnd, true, nullptr)) {
        return false;
      }
      a.declaration = a.qname == "xmlns" || a.qname.starts_with("xmlns:");
      attributes_.push_back(a);
      p = a.valueEnd + 1;
    }
  }

  // Sorted rather than compared pairwise: a tag may hold thousands of attributes.
  bool CheckUnique(std::size_t tagBegin) {
    std::vector<std::pair<std::string_view, std::string_view>> names;
    names.reserve(attributes_.size());
    for (const Attribute& a : attributes_) {
      names.emplace_back(std::string_view(), a.qname);
    }
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
      return Fail("a tag" + At(tagBegin) + " repeats an attribute");
    }
    names.clear();
    for (const Attribute& a : attributes_) {
      if (!a.declaration && !a.uri.empty()) {
        names.emplace_back(a.uri, a.local);
      }
    }
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
      return Fail("a tag" + At(tagBegin) + " repeats an attribute under two prefixes");
    }
    return true;
  }

  void MatchAttributes() {
    for (const Attribute& a : attributes_) {
      if (a.declaration || a.uri.empty() || a.uri == kRdfNs || a.uri == kXmlNs ||
          !Matches(a.uri, a.local)) {
        continue;
      }
      Occurrence o;
      o.form = Occurrence::Form::kAttribute;
      o.valueBegin = a.valueBegin;
      o.valueEnd = a.valueEnd;
      o.quote = a.quote;
      o.removeBegin = a.begin;
      o.removeEnd = a.valueEnd + 1;
      o.qname = a.qname;
      Characters(a.valueBegin, a.valueEnd, true, &o.value);  // already checked
      found_.push_back(std::move(o));
    }
  }

  // A property element is text-valued when its attributes say nothing but its language or
  // datatype; rdf:resource, rdf:parseType and field attributes make it something else.
  bool PlainAttributes() const {
    for (const Attribute& a : attributes_) {
      const bool plain = a.declaration || (a.uri == kXmlNs && a.local == "lang") ||
                         (a.uri == kRdfNs && a.local == "datatype");
      if (!plain) {
        return false;
      }
    }
    return true;
  }

  bool StartTag() {
    const std::size_t tagBegin = pos_;
    std::size_t p = pos_ + 1;
    const std::size_t nameEnd = NameEnd(p);
    if (nameEnd == p) {
      return Fail("a '<'" + At(pos_) + " starts no tag");
    }
    const std::string_view qname = text_.substr(p, nameEnd - p);
    p = nameEnd;
    bool empty = false;
    if (!ParseAttributes(p, qname, tagBegin, empty) || !CheckQName(qname, tagBegin)) {
      return false;
    }
    if (open_.empty()) {
      if (rootSeen_) {
        return Fail("a second root element" + At(tagBegin));
      }
      rootSeen_ = true;
    }
    const std::size_t mark = bindings_.size();
    for (Attribute& a : attributes_) {
      if (!CheckQName(a.qname, a.begin) || (a.declaration && !Declare(a))) {
        return false;
      }
    }
    std::string_view uri;
    std::string_view local;
    if (!Resolve(qname, false, tagBegin, uri, local)) {
      return false;
    }
    for (Attribute& a : attributes_) {
      if (!a.declaration && !Resolve(a.qname, true, a.begin, a.uri, a.local)) {
        return false;
      }
    }
    if (!CheckUnique(tagBegin)) {
      return false;
    }

    Element e{qname, mark, Role::kOther, false, false};
    const Element* parent = open_.empty() ? nullptr : &open_.back();
    const bool inRdf = parent && parent->inRdf;
    const bool inOccurrence = parent && parent->inOccurrence;
    const bool rdf = uri == kRdfNs;
    if (rdf && local == "RDF" && !inRdf) {
      e.role = Role::kRdf;
    } else if (parent && parent->role == Role::kRdf && rdf && local == "Description") {
      e.role = Role::kDescription;
      MatchAttributes();
    } else if (parent && parent->role == Role::kDescription && Matches(uri, local)) {
      e.role = Role::kProperty;
    } else if (reach_.anyDepth && inRdf && !inOccurrence && !rdf && Matches(uri, local)) {
      e.role = Role::kProperty;  // a field of a structure, at whatever depth
    } else if (parent && parent->role == Role::kProperty) {
      simple_ = false;
    }
    // A nested node's attributes are fields as well (rdf:Description, parseType="Resource").
    if (reach_.anyDepth && inRdf && !inOccurrence && e.role == Role::kOther) {
      MatchAttributes();
    }
    e.inRdf = inRdf || e.role == Role::kRdf;
    e.inOccurrence = inOccurrence || e.role == Role::kProperty;

    if (e.role == Role::kProperty) {
      occurrence_ = Occurrence();
      occurrence_.qname = qname;
      occurrence_.removeBegin = LeadingSpace(tagBegin);
      simple_ = PlainAttributes();
      if (empty) {
        occurrence_.form = simple_ ? Occurrence::Form::kEmpty : Occurrence::Form::kOther;
        occurrence_.valueBegin = p - 2;
        occurrence_.valueEnd = p;
        occurrence_.removeEnd = p;
        found_.push_back(std::move(occurrence_));
      } else {
        occurrence_.valueBegin = p;
      }
    }
    if (empty) {
      Undeclare(mark);
    } else {
      open_.push_back(e);
    }
    pos_ = markupEnd_ = p;
    return true;
  }

  bool EndTag() {
    const std::size_t tagBegin = pos_;
    const std::size_t nameEnd = NameEnd(pos_ + 2);
    const std::size_t close = SkipSpace(nameEnd);
    if (nameEnd == pos_ + 2 || close >= text_.size() || text_[close] != '>') {
      return Fail("the end tag" + At(tagBegin) + " is malformed");
    }
    const std::string_view qname = text_.substr(pos_ + 2, nameEnd - pos_ - 2);
    if (open_.empty()) {
      return Fail("the end tag " + Quoted(qname) + At(tagBegin) + " closes nothing");
    }
    const Element& e = open_.back();
    if (e.qname != qname) {
      return Fail("the end tag " + Quoted(qname) + At(tagBegin) + " does not close " +
                  Quoted(e.qname));
    }
    if (e.role == Role::kProperty) {
      occurrence_.form = simple_ ? Occurrence::Form::kText : Occurrence::Form::kOther;
      if (!simple_) {
        occurrence_.value.clear();
      }
      occurrence_.valueEnd = tagBegin;
      occurrence_.removeEnd = close + 1;
      found_.push_back(std::move(occurrence_));
    }
    Undeclare(e.bindings);
    open_.pop_back();
    pos_ = markupEnd_ = close + 1;
    return true;
  }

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

std::string Escaped(std::string_view value, char quote) {
  std::string out;
  out.reserve(value.size());
  const bool attribute = quote != 0;
  for (const char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      // XML allows a raw '>' in an attribute, but exiftool's reader ends the tag there.
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quote == '"' ? "&quot;" : "\"";
        break;
      case '\'':
        out += quote == '\'' ? "&apos;" : "'";
        break;
      // A reader turns raw white space in an attribute into spaces, and a raw \r anywhere
      // into \n; references keep them as they are.
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

struct Splice {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

// Splices are in packet order and do not overlap.
void Apply(std::string& packet, const std::vector<Splice>& splices) {
  if (splices.empty()) {
    return;
  }
  std::string out;
  out.reserve(packet.size());
  std::size_t at = 0;
  for (const Splice& s : splices) {
    out.append(packet, at, s.begin - at);
    out += s.text;
    at = s.end;
  }
  out.append(packet, at, std::string::npos);
  packet = std::move(out);
}

XmpEdit Refused(std::string reason) {
  XmpEdit edit;
  edit.ok = false;
  edit.reason = std::move(reason);
  return edit;
}

}  // namespace

XmpEdit ChangeXmpProperty(std::string& packet, XmpName name, const XmpChange& change) {
  Scan scan = Scanner(packet, name).Run();
  if (!scan.ok) {
    return Refused(std::move(scan.reason));
  }
  std::vector<Splice> splices;
  for (const Occurrence& o : scan.found) {
    if (o.form == Occurrence::Form::kOther) {
      continue;
    }
    const std::optional<std::string> value = change(o.value);
    if (!value || *value == o.value) {
      continue;
    }
    if (FirstNonXmlByte(*value) != kNone) {
      return Refused("the new value of " + Quoted(o.qname) +
                     " is not UTF-8 text of characters XML allows");
    }
    switch (o.form) {
      case Occurrence::Form::kAttribute:
        splices.push_back({o.valueBegin, o.valueEnd, Escaped(*value, o.quote)});
        break;
      case Occurrence::Form::kText:
        splices.push_back({o.valueBegin, o.valueEnd, Escaped(*value, 0)});
        break;
      case Occurrence::Form::kEmpty:
        splices.push_back({o.valueBegin, o.valueEnd,
                           ">" + Escaped(*value, 0) + "</" + std::string(o.qname) + ">"});
        break;
      case Occurrence::Form::kOther:
        break;
    }
  }
  XmpEdit edit;
  edit.count = static_cast<int>(splices.size());
  Apply(packet, splices);
  return edit;
}

XmpEdit RemoveXmpProperty(std::string& packet, XmpName name, XmpDepth depth) {
  Scan scan = Scanner(packet, name, Reach{depth == XmpDepth::Any, false}).Run();
  if (!scan.ok) {
    return Refused(std::move(scan.reason));
  }
  std::vector<Splice> splices;
  for (const Occurrence& o : scan.found) {
    splices.push_back({o.removeBegin, o.removeEnd, {}});
  }
  XmpEdit edit;
  edit.count = static_cast<int>(splices.size());
  Apply(packet, splices);
  return edit;
}

XmpEdit FindXmpNames(std::string_view packet, XmpName start, std::vector<std::string>& names) {
  names.clear();
  Scan scan = Scanner(packet, start, Reach{true, true}).Run();
  if (!scan.ok) {
    return Refused(std::move(scan.reason));
  }
  for (const Occurrence& o : scan.found) {
    const std::string local(o.qname.substr(o.qname.find(':') + 1));
    if (std::find(names.begin(), names.end(), local) == names.end()) {
      names.push_back(local);
    }
  }
  XmpEdit edit;
  edit.count = static_cast<int>(scan.found.size());
  return edit;
}

XmpEdit ReadXmpProperty(std::string_view packet, XmpName name, std::vector<std::string>& values) {
  values.clear();
  Scan scan = Scanner(packet, name).Run();
  if (!scan.ok) {
    return Refused(std::move(scan.reason));
  }
  for (Occurrence& o : scan.found) {
    if (o.form != Occurrence::Form::kOther) {
      values.push_back(std::move(o.value));
    }
  }
  XmpEdit edit;
  edit.count = static_cast<int>(values.size());
  return edit;
}

bool RepadXmpPacket(std::string& packet, std::size_t size) {
  if (packet.size() == size) {
    return true;
  }
  // The trailer is the last thing in the packet, but for white space or NULs after it.
  const std::size_t trailer = packet.rfind("<?xpacket");
  if (trailer == std::string::npos) {
    return false;
  }
  std::size_t p = trailer + 9;
  if (p >= packet.size() || !IsSpace(packet[p])) {
    return false;
  }
  while (p < packet.size() && IsSpace(packet[p])) {
    ++p;
  }
  if (packet.compare(p, 3, "end") != 0) {
    return false;
  }
  const std::size_t close = packet.find("?>", p);
  if (close == std::string::npos) {
    return false;
  }
  for (std::size_t i = close + 2; i < packet.size(); ++i) {
    if (!IsSpace(packet[i]) && packet[i] != '\0') {
      return false;
    }
  }
  std::size_t padding = trailer;
  while (padding > 0 && IsSpace(packet[padding - 1])) {
    --padding;
  }
  // The padding's last newline stays, so the trailer keeps a line of its own.
  const std::size_t lastNewline = packet.find_last_of('\n', trailer);
  const bool hasNewline = lastNewline != std::string::npos && lastNewline >= padding;

  if (size > packet.size()) {
    // Lines of 100 bytes, as the padding is usually laid out; the odd bytes lengthen the last
    // line there is.
    std::size_t grow = size - packet.size();
    std::string insert;
    std::size_t at = hasNewline ? lastNewline : trailer;
    if (!hasNewline) {
      --grow;  // for the newline that ends the padding
    }
    insert.append(grow % 100, ' ');
    for (std::size_t line = 0; line < grow / 100; ++line) {
      insert += '\n';
      insert.append(99, ' ');
    }
    if (!hasNewline) {
      insert += '\n';
    }
    packet.insert(at, insert);
    return true;
  }

  std::size_t shrink = packet.size() - size;
  const std::size_t spare = (trailer - padding) - (hasNewline ? 1 : 0);
  if (shrink > spare) {
    return false;
  }
  if (!hasNewline) {
    packet.erase(trailer - shrink, shrink);
    return true;
  }
  // Off the end of the padding's lines first, then whatever stands between the last newline
  // and the trailer.
  const std::size_t before = std::min(shrink, lastNewline - padding);
  const std::size_t after = shrink - before;
  packet.erase(lastNewline + 1, after);
  packet.erase(lastNewline - before, before);
  return true;
}

std::optional<std::pair<std::uint32_t, std::size_t>> Utf8At(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    return std::pair<std::uint32_t, std::size_t>{lead, 1};
  }
  std::size_t length = 0;
  std::uint32_t c = 0;
  std::uint32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07;
    least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) {
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair{c, length};
}

void AppendUtf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace imaging::metadata
