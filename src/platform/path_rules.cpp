// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/path_rules.h"

#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

// The rules look only at separators, dots and the letters of "jpg", which are the same bytes in
// UTF-16 text and in a native path of any ASCII-based encoding.
template <class Char>
std::basic_string<Char> DirectoryPartOf(std::basic_string_view<Char> path,
                                        std::basic_string_view<Char> separators,
                                        Char folderSeparator) {
  const std::size_t last = path.find_last_of(separators);
  if (last == std::basic_string_view<Char>::npos) {
    return {};
  }
  std::basic_string_view<Char> part = path.substr(0, last + 1);
  const bool keepsSeparator =
      last == 0 || separators.find(path[last - 1]) != std::basic_string_view<Char>::npos;
  if (path[last] == folderSeparator && !keepsSeparator) {
    part.remove_suffix(1);
  }
  return std::basic_string<Char>(part);
}

template <class Char>
std::basic_string<Char> ChangeExtensionOf(std::basic_string_view<Char> path,
                                          std::basic_string_view<Char> extension,
                                          std::basic_string_view<Char> separators) {
  std::basic_string<Char> stops(separators);
  stops += Char('.');
  const std::size_t last = path.find_last_of(stops);
  std::basic_string<Char> result(path);
  if (last != std::basic_string_view<Char>::npos && path[last] == Char('.')) {
    result.resize(last);
  }
  result += extension;
  return result;
}

template <class Char>
std::basic_string<Char> JpegSaveTargetOf(std::basic_string_view<Char> path,
                                         std::basic_string_view<Char> separators) {
  static constexpr Char kJpg[] = {Char('.'), Char('j'), Char('p'), Char('g')};
  const std::basic_string<Char> target =
      ChangeExtensionOf(path, std::basic_string_view<Char>(kJpg, 4), separators);
  if (target.size() != path.size()) {
    return target;
  }
  // Only the extension can differ, and only in letter case or not at all.
  const auto lower = [](Char c) {
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c + (Char('a') - Char('A'))) : c;
  };
  for (std::size_t i = path.size() - 4; i < path.size(); ++i) {
    if (lower(path[i]) != target[i]) {
      return target;
    }
  }
  return std::basic_string<Char>(path);
}

constexpr std::string_view kNativeSeparators = "/";

}  // namespace

std::u16string DirectoryPart(std::u16string_view path, const PathSyntax& syntax) {
  return DirectoryPartOf(path, syntax.separators, syntax.folderSeparator);
}

std::u16string ChangeExtension(std::u16string_view path, std::u16string_view extension,
                               const PathSyntax& syntax) {
  return ChangeExtensionOf(path, extension, syntax.separators);
}

std::u16string JpegSaveTarget(std::u16string_view path, const PathSyntax& syntax) {
  return JpegSaveTargetOf(path, syntax.separators);
}

std::string DirectoryPart(std::string_view nativePath) {
  return DirectoryPartOf(nativePath, kNativeSeparators, '/');
}

std::string NamePart(std::string_view nativePath) {
  const std::size_t slash = nativePath.rfind('/');
  return std::string(slash == std::string_view::npos ? nativePath : nativePath.substr(slash + 1));
}

std::string JpegSaveTarget(std::string_view nativePath) {
  return JpegSaveTargetOf(nativePath, kNativeSeparators);
}

std::string AbsoluteNativePath(std::string_view nativePath) {
  if (!nativePath.empty() && nativePath.front() == '/') {
    return std::string(nativePath);
  }
  char* working = ::getcwd(nullptr, 0);
  if (working == nullptr) {
    // No working folder to put before it: opening it as it is says why it cannot be found,
    // where "/" before it would open another file.
    return std::string(nativePath);
  }
  std::string folder = working;
  std::free(working);
  if (folder.back() != '/') {
    folder += '/';
  }
  return folder + std::string(nativePath);
}

}  // namespace platform
