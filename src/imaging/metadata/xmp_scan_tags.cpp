// SPDX-License-Identifier: GPL-2.0-or-later
// The scan's reading inside a tag and between tags: the attributes and their values, qualified
// names resolved through the namespace declarations in scope, and character data with its
// entity and character references.
#include <algorithm>
#include <string>
#include <utility>

#include "imaging/metadata/xmp_scan.h"

namespace imaging::metadata::detail {

// Reads the attributes of one tag and character data straight from text_ by byte offset, and stops
// with false through Fail at the first thing that is not well-formed. ParseAttributes fills
// attributes_ and runs Characters over each value with a null `out`, as a check alone; Declare
// runs it again on a declaration to get the URI. Declare and Undeclare keep bindings_, a stack, in
// step with inScope_, which maps a prefix to its innermost entry there, and Resolve looks names up
// through both. CheckUnique compares resolved names too, so each attribute's uri and local must be
// filled in before it runs.
bool Scanner::Characters(std::size_t begin, std::size_t end, bool attribute, std::string* out) {
  std::size_t i = begin;
  while (i < end) {
    const char c = text_[i];
    if (c == '&') {
      std::size_t j = i + 1;
      if (j < end && text_[j] == '#') {
        ++j;
        const bool hex = j < end && text_[j] == 'x';
        j += hex ? 1 : 0;
        // Where the digits start: if j is still here after the loop, as for &#; or &#x;, there
        // were none.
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
        // The saturated 0x110000 is one past the last code point, so IsXmlChar refuses it. &#x41;
        // passes: 4, then 4 * 16 + 1 = 65, 'A'.
        if (j == digits || j >= end || text_[j] != ';' || !IsXmlChar(code)) {
          return Fail("a malformed character reference" + At(i));
        }
        if (out) {
          AppendUtf8(code, *out);
        }
      } else {
        j = NameEnd(j);
        // NameEnd is not told of `end`, so j may come back beyond it and is compared before
        // text_[j] is read. j == i + 1 is the nameless "&;".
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
      // \r\n counts as one line end and gives one character, not two.
      i += (i + 1 < end && text_[i + 1] == '\n') ? 2 : 1;
    } else {
      if (out) {
        // Only raw white space becomes a space here. A newline written as &#10; took the branch
        // above and stays a newline, which is why the editor escapes it that way.
        out->push_back(attribute && (c == '\n' || c == '\t') ? ' ' : c);
      }
      ++i;
    }
  }
  return true;
}

bool Scanner::CheckQName(std::string_view qname, std::size_t at) {
  const std::size_t colon = qname.find(':');
  if (colon == std::string_view::npos) {
    return true;
  }
  // One colon at most, with something on both sides: "a:b" passes, ":b", "a:" and "a:b:c" do not.
  // The size test must come before qname[colon + 1] is read.
  if (colon == 0 || colon + 1 == qname.size() || !IsNameStart(qname[colon + 1]) ||
      qname.find(':', colon + 1) != std::string_view::npos) {
    return Fail("the name " + Quoted(qname) + At(at) + " is not a qualified name");
  }
  return true;
}

// Null for a prefix that is not in scope. The string belongs to bindings_, so the pointer, and the
// view Resolve makes of it, should be used before Declare or Undeclare changes that stack.
const std::string* Scanner::Lookup(std::string_view prefix) const {
  const auto found = inScope_.find(prefix);
  return found == inScope_.end() ? nullptr : &bindings_[found->second].uri;
}

bool Scanner::Resolve(std::string_view qname, bool attribute, std::size_t at, std::string_view& uri,
                      std::string_view& local) {
  const std::size_t colon = qname.find(':');
  if (colon == std::string_view::npos) {
    local = qname;
    // The default namespace covers elements alone; an attribute without a prefix is in no
    // namespace. An element gets an empty uri as well where no default is declared or xmlns="" has
    // cancelled it.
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

bool Scanner::Declare(const Attribute& a) {
  // "xmlns" has 5 characters and gives the empty prefix, the default namespace; "xmlns:dc" loses
  // its first 6 and gives "dc".
  const std::string_view prefix = a.qname.size() > 5 ? a.qname.substr(6) : std::string_view();
  std::string uri;
  Characters(a.valueBegin, a.valueEnd, true, &uri);  // already checked
  // The last test refuses "xml" bound to another URI as well as another prefix bound to xml's URI;
  // the two may only appear together.
  if (prefix == "xmlns" || uri == kXmlnsNs || (prefix == "xml") != (uri == kXmlNs)) {
    return Fail("the declaration " + Quoted(a.qname) + At(a.begin) + " is not allowed");
  }
  // xmlns="" is allowed and cancels the default namespace; xmlns:a="" is an error.
  if (!prefix.empty() && uri.empty()) {
    return Fail("the prefix " + Quoted(prefix) + At(a.begin) + " is bound to no namespace");
  }
  const auto current = inScope_.find(prefix);
  // Remembers the outer binding of the same prefix, so that Undeclare can put it back.
  const std::size_t shadowed = current == inScope_.end() ? kNone : current->second;
  bindings_.push_back({prefix, std::move(uri), shadowed});
  inScope_[prefix] = bindings_.size() - 1;
  return true;
}

// Shrinks bindings_ to `mark` entries, newest first. With "a" bound at index 3 and again at 5,
// taking out 5 sets "a" back to 3; a prefix that shadowed nothing leaves inScope_ altogether.
void Scanner::Undeclare(std::size_t mark) {
  while (bindings_.size() > mark) {
    const Binding& b = bindings_.back();
    if (b.shadowed == kNone) {
      inScope_.erase(b.prefix);
    } else {
      inScope_[b.prefix] = b.shadowed;
    }
    // Must come last, since b refers to this entry.
    bindings_.pop_back();
  }
}

// Takes p just after the tag's name and leaves it just past '>' or "/>". `empty` is only ever set
// to true, so the caller must pass it in as false. attributes_ holds this tag's attributes until
// the next call clears it.
bool Scanner::ParseAttributes(std::size_t& p, std::string_view qname, std::size_t tagBegin,
                              bool& empty) {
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
    // Tested only after the tag's end has been ruled out, because '>' needs no space before it,
    // while a="1"b="2" is refused.
    if (p == space) {
      return Fail("the attributes of " + Quoted(qname) + At(tagBegin) +
                  " are not separated by white space");
    }
    Attribute a{};
    // Counts from the white space before the name, so a range that starts here takes that space
    // along.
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
    // Only the quote that opened the value closes it; the other kind may stand inside.
    a.valueEnd = text_.find(a.quote, a.valueBegin);
    if (a.valueEnd == std::string_view::npos) {
      return Fail("the value of " + Quoted(a.qname) + At(space) + " is not closed");
    }
    const std::string_view raw = text_.substr(a.valueBegin, a.valueEnd - a.valueBegin);
    // XML forbids a raw '<' in a value. The test is on the raw text, so &lt; passes.
    if (raw.find('<') != std::string_view::npos) {
      return Fail("the value of " + Quoted(a.qname) + At(space) + " holds '<'");
    }
    if (!Characters(a.valueBegin, a.valueEnd, true, nullptr)) {
      return false;
    }
    // The colon matters: a name such as "xmlnsx" is an ordinary attribute, and Declare cuts 6
    // characters off whatever is longer than "xmlns".
    a.declaration = a.qname == "xmlns" || a.qname.starts_with("xmlns:");
    attributes_.push_back(a);
    p = a.valueEnd + 1;
  }
}

// Sorting puts equal names side by side, so one pass over neighbours finds a repeat. The first
// round compares names as written, declarations included; the second compares URI and local name,
// and so catches a:x beside b:x when both prefixes are bound to one URI.
bool Scanner::CheckUnique(std::size_t tagBegin) {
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
    // Attributes without a namespace were fully compared in the first round.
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

}  // namespace imaging::metadata::detail
