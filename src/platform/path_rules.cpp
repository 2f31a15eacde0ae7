/*
 * Works on paths purely as text, without touching the file system. JpegSaveTarget builds on
 * ChangeExtension, and both find the last component with the separators of the given syntax.
 */
#include "platform/path_rules.h"

namespace platform {

std::u16string DirectoryPart(std::u16string_view path, const PathSyntax& syntax) {
  const std::size_t last = path.find_last_of(syntax.separators);
  if (last == std::u16string_view::npos) {
    return {};
  }
  std::u16string_view part = path.substr(0, last + 1);
  // In "C:\a" the backslash follows the colon and stays, giving "C:\"; "C:\Photo\a" gives
  // "C:\Photo".
  const bool keepsSeparator =
      last == 0 || syntax.separators.find(path[last - 1]) != std::u16string_view::npos;
  if (path[last] == syntax.folderSeparator && !keepsSeparator) {
    part.remove_suffix(1);
  }
  return std::u16string(part);
}

std::u16string ChangeExtension(std::u16string_view path, std::u16string_view extension,
                               const PathSyntax& syntax) {
  std::u16string stops(syntax.separators);
  stops += u'.';
  const std::size_t last = path.find_last_of(stops);
  std::u16string result(path);
  if (last != std::u16string_view::npos && path[last] == u'.') {
    result.resize(last);
  }
  result += extension;
  return result;
}

std::u16string JpegSaveTarget(std::u16string_view path, const PathSyntax& syntax) {
  const std::u16string target = ChangeExtension(path, u".jpg", syntax);
  if (target.size() != path.size()) {
    return target;
  }
  // Only the extension can differ, and only in letter case or not at all.
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; };
  // Equal sizes mean a four-unit extension was replaced, so the subtraction cannot wrap. "a.JPG"
  // matches and is kept, while "a.png" differs and gives "a.jpg".
  for (std::size_t i = path.size() - 4; i < path.size(); ++i) {
    if (lower(path[i]) != target[i]) {
      return target;
    }
  }
  return std::u16string(path);
}

}  // namespace platform
