// SPDX-License-Identifier: GPL-2.0-or-later
// The scan's reading of the document's structure: the markup in order (text, comments, CDATA,
// processing instructions, tags), the elements kept open, and which of them are occurrences of
// the property looked for, at the top level of an rdf:Description or at any depth.
#include <algorithm>
#include <string>
#include <utility>

#include "imaging/metadata/xmp_scan.h"

namespace imaging::metadata::detail {
namespace {

// Reads an XMP packet once from front to back, refusing it at the first breach of well-formedness
// and recording the byte ranges of the property looked for. Document picks a reader by the markup
// at `pos_`, and each reader moves `pos_` past what it took. Start tags push onto `open_` and end
// tags pop, and the role given to each element decides whether its children or attributes can
// match. Text and CDATA feed the one occurrence being read, which is recorded when its element
// closes. Offsets count from the start of the packet, a byte-order mark included.
constexpr std::string_view kMalformed = "the XMP packet is not well-formed: ";

}  // namespace

// Characters are checked before any markup is read. On failure the occurrences found so far are
// not handed out, so a caller never gets ranges from a packet that was refused. A Scanner is good
// for one Run: nothing resets its position or bindings.
Scan Scanner::Run() {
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

bool Scanner::Document() {
  bindings_.push_back({"xml", std::string(kXmlNs), kNone});
  inScope_["xml"] = 0;
  // `markupEnd_` moves along with `pos_`, so that LeadingSpace cannot run back into the mark, and
  // the XML declaration is then expected right after it, at byte 3.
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

// Null while a child of the property is the innermost element, and also after that child has
// closed, because StartTag has cleared `simple_` by then.
std::string* Scanner::Gathering() {
  if (!open_.empty() && open_.back().role == Role::kProperty && simple_) {
    return &occurrence_.value;
  }
  return nullptr;
}

bool Scanner::Text() {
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
    // Called even when nothing is gathered, since it also checks the text and its references.
    if (!Characters(pos_, end, false, Gathering())) {
      return false;
    }
  }
  // `markupEnd_` stays where it was, at the start of this text: LeadingSpace uses it as the limit
  // when a following tag takes in the white space before it.
  pos_ = end;
  return true;
}

bool Scanner::Comment() {
  // The first "--" after the opening has to be the closing one: in <!--a--b--> the dashes after
  // 'a' are found, no '>' follows, and the comment is refused. The search starts past the
  // opening's own dashes, so <!--> does not close itself.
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

bool Scanner::Cdata() {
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
      // References are not resolved in CDATA, but line ends are still normalized: \r\n and a lone
      // \r both become one \n.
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

bool Scanner::Instruction() {
  const std::size_t target = pos_ + 2;
  const std::size_t targetEnd = NameEnd(target);
  if (targetEnd == target) {
    return Fail("a processing instruction" + At(pos_) + " has no target");
  }
  std::string lower(text_.substr(target, targetEnd - target));
  // Lower-cased so that a target such as XML or Xml is held to the same place as the declaration.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (lower == "xml" && pos_ != declarationAt_) {
    return Fail("an XML declaration" + At(pos_) + " is not at the start");
  }
  // The target must be followed by white space or the closing "?>", so <?a+b?> is refused.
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

bool Scanner::Matches(std::string_view uri, std::string_view local) const {
  return uri == name_.namespaceUri &&
         (reach_.prefix ? local.starts_with(name_.localName) : local == name_.localName);
}

std::size_t Scanner::LeadingSpace(std::size_t at) const {
  while (at > markupEnd_ && IsSpace(text_[at - 1])) {
    --at;
  }
  return at;
}

void Scanner::MatchAttributes() {
  for (const Attribute& a : attributes_) {
    // Attributes without a prefix are in no namespace, and those of rdf: and xml: are syntax
    // rather than properties, so none of them can be an occurrence.
    if (a.declaration || a.uri.empty() || a.uri == kRdfNs || a.uri == kXmlNs ||
        !Matches(a.uri, a.local)) {
      continue;
    }
    Occurrence o;
    o.form = Occurrence::Form::kAttribute;
    o.valueBegin = a.valueBegin;
    o.valueEnd = a.valueEnd;
    o.quote = a.quote;
    // The range takes in the white space before the name and the closing quote, so cutting it out
    // leaves the tag's other attributes properly separated.
    o.removeBegin = a.begin;
    o.removeEnd = a.valueEnd + 1;
    o.qname = a.qname;
    Characters(a.valueBegin, a.valueEnd, true, &o.value);  // already checked
    found_.push_back(std::move(o));
  }
}

bool Scanner::PlainAttributes() const {
  for (const Attribute& a : attributes_) {
    const bool plain = a.declaration || (a.uri == kXmlNs && a.local == "lang") ||
                       (a.uri == kRdfNs && a.local == "datatype");
    if (!plain) {
      return false;
    }
  }
  return true;
}

bool Scanner::StartTag() {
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
  // Taken before this tag's declarations are added, so undoing back to it ends just their scope.
  const std::size_t mark = bindings_.size();
  // Declarations are bound before any name is resolved, because a tag may use a prefix that it
  // declares itself, as in <a:b xmlns:a="...">.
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
  // Has to wait for the resolved names: two attributes with different prefixes clash if both
  // prefixes stand for the same URI.
  if (!CheckUnique(tagBegin)) {
    return false;
  }

  Element e{qname, mark, Role::kOther, false, false};
  // Points into `open_`, so it must not be used after the push_back below, which may move the
  // elements.
  const Element* parent = open_.empty() ? nullptr : &open_.back();
  const bool inRdf = parent && parent->inRdf;
  const bool inOccurrence = parent && parent->inOccurrence;
  const bool rdf = uri == kRdfNs;
  // An rdf:RDF inside another gets no role, so a Description below it does not count as top-level.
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
    // A child element makes the property a structure or array. Deeper descendants need no test, as
    // their ancestor has already cleared the flag.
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
    // No end tag will come, so the occurrence is completed here. The value range is the "/>"
    // itself: for <p:N/> at byte 10, `p` is 16 and the range is 14 to 16.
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
  // An empty element never goes on the stack, so its declarations are undone now.
  if (empty) {
    Undeclare(mark);
  } else {
    open_.push_back(e);
  }
  pos_ = markupEnd_ = p;
  return true;
}

bool Scanner::EndTag() {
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
  // A reference into `open_`: the pop must stay after its last use.
  const Element& e = open_.back();
  if (e.qname != qname) {
    return Fail("the end tag " + Quoted(qname) + At(tagBegin) + " does not close " +
                Quoted(e.qname));
  }
  if (e.role == Role::kProperty) {
    occurrence_.form = simple_ ? Occurrence::Form::kText : Occurrence::Form::kOther;
    // Text gathered before the first child is dropped: <p:N>ab<x/></p:N> had collected "ab".
    if (!simple_) {
      occurrence_.value.clear();
    }
    occurrence_.valueEnd = tagBegin;
    occurrence_.removeEnd = close + 1;
    // Occurrences do not nest, so recording elements when they end still leaves `found_` in
    // document order.
    found_.push_back(std::move(occurrence_));
  }
  Undeclare(e.bindings);
  open_.pop_back();
  pos_ = markupEnd_ = close + 1;
  return true;
}

}  // namespace imaging::metadata::detail
