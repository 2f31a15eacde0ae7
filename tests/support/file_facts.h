// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What the file system holds about a file beyond its bytes (extended attributes, ACL, mode,
// owner), as the system's own tools list them, for tests that a save keeps it all.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <ios>

#include <sys/stat.h>

namespace support {

// stdout of a tool; fails the test when the tool does.
inline QString ToolOutput(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
  EXPECT_EQ(process.exitCode(), 0)
      << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
      << process.readAllStandardError().toStdString();
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// A tool's listing of one file without its "# file:" line, which names the file.
inline QString WithoutFileLine(const QString& listing) {
  QStringList lines = listing.split(u'\n');
  lines.removeIf([](const QString& line) { return line.startsWith("# file:"); });
  return lines.join(u'\n');
}

inline struct stat StatOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
  return info;
}

// Every entry of a folder, hidden ones too, by name.
inline QStringList Entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

struct FileFacts {
  QString attributes;  // getfattr -d -m - -e hex
  QString acl;         // getfacl -p
  mode_t mode;
  uid_t uid;
  gid_t gid;

  static FileFacts Of(const QString& path) {
    const struct stat info = StatOf(path);
    return {WithoutFileLine(
                ToolOutput("getfattr", {"-d", "-m", "-", "--absolute-names", "-e", "hex", path})),
            WithoutFileLine(ToolOutput("getfacl", {"-p", path})), info.st_mode & 07777, info.st_uid,
            info.st_gid};
  }
};

inline void ExpectSameAttributesAndOwner(const FileFacts& before, const FileFacts& after) {
  EXPECT_EQ(after.attributes.toStdString(), before.attributes.toStdString());
  EXPECT_EQ(after.acl.toStdString(), before.acl.toStdString());
  EXPECT_EQ(after.uid, before.uid);
  EXPECT_EQ(after.gid, before.gid);
}

inline void ExpectKept(const FileFacts& before, const FileFacts& after) {
  ExpectSameAttributesAndOwner(before, after);
  EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode << " for " << before.mode;
}

}  // namespace support
