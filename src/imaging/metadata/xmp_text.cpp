// SPDX-License-Identifier: GPL-2.0-or-later
// The edits on a packet's text: each occurrence the scan found replaced, escaped for where it
// stands, or taken out, and the values and names it found handed out; every other byte stays.
#include "imaging/metadata/xmp_text.h"

#include <algorithm>
#include <utility>

#include "imaging/metadata/xmp_scan.h"

namespace imaging::metadata {
namespace {

using detail::FirstNonXmlByte;
using detail::kNone;
using detail::Occurrence;
using detail::Quoted;
using detail::Reach;
using detail::Scan;
using detail::Scanner;

// `quote` is the quote character around an attribute value, or 0 for element text. Only the quote
// in use is escaped: a"b becomes a&quot;b between double quotes and stays as it is between single
// ones or in text.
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
        // In element text this also keeps a value that contains "]]>" from making the packet
        // malformed.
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
    // s.begin - at is unsigned, so a splice that started before the end of the previous one would
    // wrap round to a huge count. This is why the splices must be in order and apart.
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
        // Appended piece by piece: GCC 12 at -O3 takes ">" + a string for an overlapping copy.
        splices.push_back({o.valueBegin, o.valueEnd,
                           std::string(1, '>')
                               .append(Escaped(*value, 0))
                               .append("</")
                               .append(o.qname)
                               .append(1, '>')});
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

// `values` is emptied before the scan, so it is empty after a refusal. Structures and arrays are
// skipped, so the count may be lower than what RemoveXmpProperty would take out.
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

}  // namespace imaging::metadata
