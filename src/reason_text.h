// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The writer's and the check's English reasons ("the 'iloc' box is cut short", "item 3 lies past
// the end of the file") in Japanese, for the window's problem texts. The imaging layer keeps its
// English for the batch and the logs; this catalog follows its patterns, with the numbers and the
// file's own names (IFD0, 'iloc', Exif.Photo.DateTimeOriginal) taken over as they stand.

#include <span>
#include <string_view>
#include <vector>

#include <QString>

namespace messages {

// One pattern. In `english`, {n} stands for a number (shown with Japanese digit grouping), {i}
// for an id or a tag's number (shown as it stands), {s} for a name (kept, or put in Japanese where
// a pattern takes the whole of it: "the Exif IFD"; words no pattern takes are no name), {e} for a
// library's own words (kept, after its name), {r} for a reason inside the reason, itself put in
// Japanese. In `japanese`, %1 to %9 take them in the English order.
struct ReasonPattern {
  std::string_view english;
  std::u16string_view japanese;
};

// Every pattern, the more particular before the more general that would also match.
std::span<const ReasonPattern> ReasonCatalog();

// The reason in Japanese. A reason no pattern matches gets a general Japanese sentence with the
// English kept in brackets; a bare name ("XMP", "biBitCount 33") stays as it is.
QString ReasonText(std::string_view english);

// `japanese` with %1 to %9 replaced by `values`, a space beside a Japanese value dropped: Latin
// words stand apart from Japanese by a space, Japanese from Japanese by none.
QString FillJapanese(std::u16string_view japanese, const std::vector<QString>& values);

// Whether a pattern takes the whole reason, and every reason inside it.
bool ReasonKnown(std::string_view english);

// Whether the text reads as English words rather than a name: two lower-case words in a row.
bool LooksLikeEnglish(std::u16string_view text);

}  // namespace messages
