// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The temporary files of a save: how one is named beside its target, and how a leftover of an
// interrupted save (a process killed while it wrote) is known and removed later.

#include <cstdint>
#include <string>

#include "imaging/files/file_place.h"

namespace imaging::detail {

// "." + the target's name + "." + eight hex digits + ".tmp", within NAME_MAX: a long name is cut,
// never inside a UTF-8 character.
std::string TemporaryNameFor(const std::string& target, std::uint32_t random);
bool IsTemporaryName(const std::string& name);

// A save holds an exclusive lock on its temporary file for as long as it writes it, so that a
// leftover can be told from one being written by another process.
bool LockWhileWriting(int fd);

// Removes leftovers in the place's folder: our own temporary files, untouched for a minute and
// locked by nobody. Once per folder and process, so that a batch over a large folder reads it
// once. What cannot be removed is left for the next time.
void RemoveStaleTemporaries(const FilePlace& place);

}  // namespace imaging::detail
