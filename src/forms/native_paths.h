// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Paths as the file system holds them: bytes, which need not be UTF-8. Qt holds paths as text and
// cannot say every such name (its listings leave them out), so where a path comes into the window
// the bytes are taken as they come, and text is read back into bytes.

#include <QString>
#include <QUrl>
#include <optional>
#include <string>

namespace forms {

// A dropped local file's path: the bytes its URL percent-encodes. None for any other URL.
std::optional<std::string> NativePathOfUrl(const QUrl& url);

// A path typed or shown as text: its UTF-8, or, where no file has that name, the bytes that the
// escapes of a shown name stand for ("caf\xE9.jpg", see platform::ShownFileName).
std::string NativePathOfText(const QString& path);

// The text a native path is shown as.
QString ShownNativePath(const std::string& path);

bool IsRegularFile(const std::string& nativePath);

}  // namespace forms
