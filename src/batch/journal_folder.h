// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where the journals lie: one file a run in the journal folder, named by the run's id, which starts
// with its time; and the file system's steps the journal takes there.

#include <QDateTime>
#include <QString>

#include <string>

namespace batch::detail {

inline constexpr char kSuffix[] = ".journal";
inline constexpr char kIdShape[] = "yyyyMMdd-HHmmss-zzz";

// Flushes the folder, so that the names made in it last; errno is kept.
bool SyncFolder(const std::string& folder);

// Makes the folder and those above it that are missing, private to the user.
bool MakeFolder(const std::string& folder);

// The time a run id starts with, in UTC; invalid for a name no run was given.
QDateTime TimeOfId(const std::string& id);

}  // namespace batch::detail
