// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the file system holds about a photo besides its bytes, one table of cases for every way a
// photo is saved (the window's save command and the batch): each row says which of them it holds
// for, and each suite runs the table through a small adapter that saves the photo its own way.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include <sys/types.h>

#include "file_facts.h"

namespace support {

enum Saver : unsigned { kWindowSave = 1u << 0, kBatchSave = 1u << 1, kBothSaves = 3u };

// How a suite saves: where its photos go, what they hold, and the save of `photo` with Make set
// to kKeepingMake (`alsoGiven`, when not empty, names a second name of it given along).
struct SaveUnderTest {
  Saver saver;
  std::function<QString(const QString& name)> folder;  // made when missing
  std::function<QByteArray()> photo;
  std::function<void(const QString& photo, const QString& alsoGiven)> save;
};

inline constexpr const char* kKeepingMake = "KeepingTest";
// Someone who is neither root nor the photo's owner.
inline constexpr const char* kStranger = "12345";

enum class KeepingGroup {
  kAttributes,    // extended attributes, ACLs and modes of the user's own photo
  kAnotherOwner,  // another user's photo, saved by root: skipped for anyone else
};

// Each photo of the group's rows for `save.saver`, in its own folder, chmod'ed and prepared, keeps
// what it had once saved, and its folder gains nothing.
void ExpectEachKept(const SaveUnderTest& save, KeepingGroup group);

// Two names of one photo: whichever is given, both end with the new content and stay one file.
void ExpectEveryNameGetsTheContent(const SaveUnderTest& save);

// Another user's photo in a folder others may write, for a save that cannot keep its owner.
struct StrangersPhoto {
  QString folder;
  QString photo;
  QByteArray bytes;
  FileFacts facts;
  ino_t inode = 0;
};
struct SharedFolder {
  const char* name;
  mode_t mode;
};
inline constexpr SharedFolder kSharedFolders[] = {{"sticky shared folder", 01777},
                                                  {"folder all may write", 0777}};
// The photo, mode 0666, given to nobody, with an attribute, in `folder` made with `shared`'s mode.
StrangersPhoto LayStrangersPhoto(const QString& folder, const SharedFolder& shared,
                                 const QByteArray& bytes);
// Nothing of it changed, and nothing beside it appeared.
void ExpectUntouched(const StrangersPhoto& photo);

// The arguments of setpriv that run a command as kStranger.
QStringList AsStranger();

}  // namespace support
