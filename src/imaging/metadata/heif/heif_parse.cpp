// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/metadata/heif/heif_parse.h"

#include <utility>

namespace imaging::metadata {
namespace {

// Turns a file's bytes into one HeifParse in stages: top-level boxes, the children of 'meta', the
// 'iinf' and 'iloc' entries, then the items drawn from them. A broken box tree fails the whole
// parse, while trouble further in is stored as a reason beside its part and the parse still
// succeeds, so callers must check the reasons that concern them. This per-thread pointer names the
// innermost live watch.
thread_local HeifParseWatch* watch = nullptr;

}  // namespace

// Watches nest like a stack and only the innermost records, so they must be destroyed in reverse
// order on the thread that made them.
HeifParseWatch::HeifParseWatch() : outer_(watch) {
  watch = this;
}

HeifParseWatch::~HeifParseWatch() {
  watch = outer_;
}

bool ParseHeif(std::span<const std::uint8_t> file, HeifParse& out, std::string& reason) {
  if (watch != nullptr) {
    // Noted before any check, so a failed parse counts too. The span copies nothing and is
    // readable only while the file's bytes live.
    watch->parsed.push_back(file);
  }
  HeifParse parse;
  HeifMetaBoxes& found = parse.boxes;
  if (!ReadBoxes(file, 0, file.size(), "the end of the file", found.top, reason)) {
    return false;
  }
  if (found.top.empty() || found.top.front().type != FourCc("ftyp")) {
    reason = "the file does not start with an 'ftyp' box";
    return false;
  }
  std::optional<std::size_t> meta;
  for (std::size_t i = 0; i < found.top.size(); ++i) {
    if (found.top[i].type != FourCc("meta")) {
      continue;
    }
    if (meta) {
      reason = "the file has two 'meta' boxes";
      return false;
    }
    meta = i;
  }
  if (!meta) {
    reason = "the file has no 'meta' box";
    return false;
  }
  found.meta = *meta;
  const BmffBox& box = found.top[*meta];
  // Four bytes of version and flags precede the children: with content at 100, they start at 104.
  if (box.end - box.content < 4) {
    reason = "the 'meta' box is cut short";
    return false;
  }
  if (!ReadBoxes(file, box.content + 4, box.end, "its 'meta' box", found.children, reason)) {
    return false;
  }
  // The first of each kind is kept; the writer that edits it refuses a second.
  for (const BmffBox& child : found.children) {
    std::optional<BmffBox>* slot = child.type == FourCc("pitm")   ? &found.pitm
                                   : child.type == FourCc("iinf") ? &found.iinf
                                   : child.type == FourCc("iloc") ? &found.iloc
                                   : child.type == FourCc("iref") ? &found.iref
                                                                  : nullptr;
    if (slot == nullptr) {
      continue;
    }
    if (slot->has_value()) {
      if (parse.boxesRefused.empty()) {
        parse.boxesRefused = "the 'meta' box has two " + BoxTypeName(child.type) + " boxes";
      }
      continue;
    }
    *slot = child;
  }
  if (found.iinf) {
    BoxCursor cursor(file, found.iinf->content, found.iinf->end);
    const auto version = cursor.Read(1);
    cursor.Read(3);
    // Version 0 counts in 16 bits, later ones in 32, so the entries begin 6 or 8 bytes into the
    // content.
    parse.infoCountSize = version == 0 ? 2 : 4;
    parse.infoCount = cursor.Read(parse.infoCountSize);
    if (!cursor.Ok()) {
      parse.infosRefused = "the 'iinf' box is cut short";
    } else if (!ReadBoxes(file, cursor.At(), found.iinf->end, "its 'iinf' box", parse.infos,
                          parse.infosRefused)) {
      // Drops entries read before the failure, so a refused list is never half filled.
      parse.infos.clear();
    }
  }
  // Without 'iloc' there are no entries; those who need them refuse the file before.
  if (found.iloc) {
    ReadHeifLocationEntries(file, *found.iloc, parse.locations, parse.locationsRead,
                            parse.locationsRefused);
  }
  // Must come last: it reads the boxes, infos and locations filled above.
  ReadHeifItems(file, parse);
  out = std::move(parse);
  return true;
}

bool ReadHeifMetaBoxes(std::span<const std::uint8_t> file, HeifMetaBoxes& out,
                       std::string& reason) {
  HeifParse parse;
  if (!ParseHeif(file, parse, reason)) {
    return false;
  }
  // Duplicates that ParseHeif tolerates are fatal here, and `out` stays untouched.
  if (!parse.boxesRefused.empty()) {
    reason = parse.boxesRefused;
    return false;
  }
  out = std::move(parse.boxes);
  return true;
}

}  // namespace imaging::metadata
