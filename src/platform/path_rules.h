// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The directory-part and change-extension rules over paths, with the separator set as a
// parameter so that both Windows-form and Linux-form paths can be checked.

#include <string>
#include <string_view>

namespace platform {

struct PathSyntax {
  std::u16string_view separators;  // every character that ends a path component
  char16_t folderSeparator;        // the one that a directory part may drop at its end
};

inline constexpr PathSyntax kWindowsPathSyntax{u"\\:", u'\\'};
inline constexpr PathSyntax kLinuxPathSyntax{u"/", u'/'};
inline constexpr PathSyntax kNativePathSyntax = kLinuxPathSyntax;

// The text up to and including the last separator, without a trailing folder separator unless it
// is the first character or follows another separator ("C:\Photo" gives "C:\", "/a" gives "/").
std::u16string DirectoryPart(std::u16string_view path,
                             const PathSyntax& syntax = kNativePathSyntax);

// The path with its last extension replaced by `extension` (".jpg"); a dot before the last
// separator does not count.
std::u16string ChangeExtension(std::u16string_view path, std::u16string_view extension,
                               const PathSyntax& syntax = kNativePathSyntax);

// Where a save of the picture at `path` writes: the path with the extension ".jpg", except that a
// path whose extension is ".jpg" in another letter case (".JPG", ".Jpg") stays as it is. On a file
// system that tells letter case apart, that names the same file the rule means on one that does
// not.
std::u16string JpegSaveTarget(std::u16string_view path,
                              const PathSyntax& syntax = kNativePathSyntax);

// The same rules over a native path: the file system's bytes, whatever their encoding.
std::string DirectoryPart(std::string_view nativePath);
// What follows the last '/': the whole path where there is none.
std::string NamePart(std::string_view nativePath);
std::string JpegSaveTarget(std::string_view nativePath);
// A relative native path made absolute against the working folder; ".." and links stay for the
// place to resolve. Without a working folder (it was removed) the path stays relative.
std::string AbsoluteNativePath(std::string_view nativePath);

}  // namespace platform
