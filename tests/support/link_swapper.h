// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A hostile neighbour: a second process, of an unprivileged user (as setpriv would make it), that
// owns a photo's folder and swaps the photo's name with a symbolic link as fast as it can.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

class LinkSwapper {
 public:
  static constexpr uid_t kNobody = 65534;

  // Only root can hand the folder to another user and become that user.
  static bool Possible() { return ::geteuid() == 0; }

  // Gives `folder` to the unprivileged user, puts a link to `victim` beside `name` and starts
  // swapping the two names.
  LinkSwapper(const QString& folder, const QString& name, const QString& victim) {
    const QByteArray folderPath = QFile::encodeName(folder);
    const std::string photo = QFile::encodeName(name).toStdString();
    const std::string link = "." + photo + ".swap";
    const QByteArray victimPath = QFile::encodeName(victim);
    if (::symlink(victimPath.constData(), (folderPath + "/" + link.c_str()).constData()) != 0 ||
        ::lchown((folderPath + "/" + link.c_str()).constData(), kNobody, kNobody) != 0 ||
        ::chown(folderPath.constData(), kNobody, kNobody) != 0 ||
        ::chmod(folderPath.constData(), 0755) != 0) {
      return;
    }
    const pid_t parent = ::getpid();
    child_ = ::fork();
    if (child_ != 0) {
      return;
    }
    // The child: only system calls from here on, in the dropped privileges.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(1);
    }
    const int dir = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY);
    for (;;) {
      ::renameat2(dir, photo.c_str(), dir, link.c_str(), RENAME_EXCHANGE);
    }
  }

  ~LinkSwapper() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  bool Running() const { return child_ > 0; }

 private:
  pid_t child_ = -1;
};

}  // namespace support
