#pragma once
// Replacing a file in one step: the new content goes to a temporary file beside the target, is
// flushed to disk and read back, and only then renamed over the target.

#include <QByteArrayView>
#include <span>
#include <string>

#include "imaging/status.h"

namespace imaging::detail {

// `path` in the file system's encoding; the content is `parts` one after the other. A symbolic
// link is followed: its target is replaced. A target the user may not write, or one with no write
// bit at all, is AccessDenied and left alone. On failure the old file is untouched and no temporary
// file is left behind. Once the target is replaced the status is Ok, with a detail when the
// folder could not be flushed after the rename.
Status ReplaceFile(const std::string& path, std::span<const QByteArrayView> parts);

// Whether ReplaceFile would get as far as writing: the target and its folder as it checks them,
// and the folder's write permission. Writes nothing; for dry runs.
Status CheckReplaceable(const std::string& path);

}  // namespace imaging::detail
