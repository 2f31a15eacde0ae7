// SPDX-License-Identifier: GPL-2.0-or-later
// Preloaded into a program under test (LD_PRELOAD), this records every call that changes a file
// or a name below PP_RECORD_ROOT into the log PP_RECORD_LOG, after the call returned success,
// and changes nothing about the call itself. Copies made in the kernel (a reflink clone,
// copy_file_range) are recorded as the writes of the bytes they left, read back from the copy.
// Without both variables set the library only passes calls on.

// The library defines both the plain and the 64-bit entry points, as glibc does.
#undef _FILE_OFFSET_BITS

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "operation_log.h"

namespace {

using crash::Kind;
using crash::Operation;

// Stands in front of the C library's file calls: a wrapper forwards the call to the next
// definition and, when it succeeded, appends an Operation to the log. Calls by path are placed by
// Split and calls by descriptor by Watched, and both drop what lies outside the root. Record then
// writes the bytes while this lock is held. The lock is not recursive: RecordOpen and RecordNames
// take it themselves, while RecordWrite, RecordCopied, RecordInode and Record expect the caller to
// hold it.
pthread_mutex_t gLogLock = PTHREAD_MUTEX_INITIALIZER;

struct Settings {
  // -1 means recording is off: a variable is unset, the root is not absolute, or the log could not
  // be opened.
  int log = -1;
  std::string root;  // absolute, no trailing slash
};

// Read once, at the first use, and fixed from then on; a later change of the environment has no
// effect. The static's initialisation is thread-safe, so two first calls at once still open a
// single log.
const Settings& TheSettings() {
  static const Settings settings = [] {
    Settings made;
    const char* root = std::getenv("PP_RECORD_ROOT");
    const char* log = std::getenv("PP_RECORD_LOG");
    if (root != nullptr && log != nullptr && *root == '/') {
      // Kept as spelled, while realpath and /proc give resolved paths. The variable must therefore
      // hold the resolved path: a root reached through a symbolic link does not match them.
      made.root = root;
      // Relative expects the slash right after the root's last character, so "/tmp/x//" has to
      // become "/tmp/x". The size test leaves "/" itself alone.
      while (made.root.size() > 1 && made.root.back() == '/') {
        made.root.pop_back();
      }
      // A direct system call, as the openat wrapper below would come back to TheSettings while
      // this static is still being made. O_APPEND puts the records of several processes one after
      // another instead of over each other, and O_CLOEXEC keeps the descriptor out of programs
      // started by exec.
      made.log = static_cast<int>(
          ::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    }
    return made;
  }();
  return settings;
}

// RTLD_NEXT searches the libraries loaded after this one, so the wrapper finds the real function
// and not itself. Function must match the real signature exactly, as the cast checks nothing. The
// wrappers keep the result in a static, which makes the lookup a one-time cost.
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The low `bytes` bytes of the value, lowest first, as Reader::Number expects them: 258 in 4 bytes
// is 02 01 00 00.
void PutNumber(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

// The length in front lets a text hold any byte, zeros and slashes included, which written data
// and attribute values need.
void PutText(std::string& out, const std::string& text) {
  PutNumber(out, text.size(), 4);
  out += text;
}

// One record, written in one call: threads' records never interleave. The layout is the one
// ReadOperationLog reads.
void Record(const Operation& operation) {
  const Settings& settings = TheSettings();
  std::string body;
  PutNumber(body, static_cast<std::uint32_t>(operation.kind), 4);
  for (const std::uint64_t number : {operation.inode, operation.offset, operation.size}) {
    PutNumber(body, number, 8);
  }
  for (const std::uint32_t number :
       {operation.mode, operation.uid, operation.gid, operation.flags}) {
    PutNumber(body, number, 4);
  }
  for (const std::string* text : {&operation.folder, &operation.name, &operation.folder2,
                                  &operation.name2, &operation.data}) {
    PutText(body, *text);
  }
  // The body is built first because its length goes in front, not counting the 4 bytes of the
  // length itself. A FlushAll with five empty texts has a body of 4 + 3*8 + 4*4 + 5*4 = 64 bytes,
  // so its record takes 68.
  std::string record;
  PutNumber(record, body.size(), 4);
  record += body;
  std::size_t done = 0;
  while (done < record.size()) {
    // Not the write wrapper: it would wait for gLogLock, which this thread already holds. After a
    // short write the loop goes on with the rest, and the held lock keeps other threads' records
    // out of the gap.
    const long wrote =
        ::syscall(SYS_write, settings.log, record.data() + done, record.size() - done);
    if (wrote <= 0) {
      if (wrote < 0 && errno == EINTR) {
        continue;
      }
      ::abort();  // a log with a hole would describe another run
    }
    done += static_cast<std::size_t>(wrote);
  }
}

// The path a descriptor names now, or "".
std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  // readlink adds no terminator, so the length it returns is what bounds the string. A pipe or
  // socket reads as something like "pipe:[123]", which Relative refuses. An unlinked file reads as
  // its old path with " (deleted)" added, still below the root, so writes through an open
  // descriptor are recorded after the name is gone.
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

std::string FolderPath(int folder) {
  // AT_FDCWD is a marker and not an open descriptor, so there is no /proc link to read for it.
  if (folder == AT_FDCWD) {
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
  }
  return PathOf(folder);
}

// Below the root, relative to it: "" for the root itself.
bool Relative(const std::string& absolute, std::string& relative) {
  const std::string& root = TheSettings().root;
  if (absolute == root) {
    relative.clear();
    return true;
  }
  // The slash test keeps out siblings that merely begin alike: with the root /tmp/a, /tmp/a/x
  // gives "x" but /tmp/ab/x is refused.
  if (absolute.size() > root.size() && absolute.compare(0, root.size(), root) == 0 &&
      absolute[root.size()] == '/') {
    relative = absolute.substr(root.size() + 1);
    return true;
  }
  return false;
}

// The folder (relative to the root) and last component of a path given to a call.
bool Split(int folder, const char* path, std::string& inFolder, std::string& name) {
  if (TheSettings().log < 0 || path == nullptr) {
    return false;
  }
  // With the root /r and the working folder /r/a, the path "../b/c" becomes "/r/a/../b/c". The
  // name is "c", the parent resolves to "/r/b", and inFolder is "b".
  std::string full = path[0] == '/' ? std::string(path) : FolderPath(folder) + "/" + path;
  // mkdir and rmdir accept "d/", whose last component would otherwise come out empty and be
  // refused below.
  while (full.size() > 1 && full.back() == '/') {
    full.pop_back();
  }
  const std::size_t slash = full.find_last_of('/');
  if (slash == std::string::npos) {
    return false;
  }
  name = full.substr(slash + 1);
  std::string parent = slash == 0 ? "/" : full.substr(0, slash);
  // Resolve "." and ".." in the folder part through the file system.
  char resolved[PATH_MAX];
  // Only the parent is resolved. The last component may already be gone, as after an unlink or a
  // rename, and if it is a symbolic link the call may concern the link's own name, not its
  // target's. When realpath fails the parent stays as spelled.
  if (::realpath(parent.c_str(), resolved) != nullptr) {
    parent = resolved;
  }
  return !name.empty() && name != "." && name != ".." && Relative(parent, inFolder);
}

// The inode of a descriptor below the root; false for anything else (a pipe, a terminal, a file
// elsewhere).
bool Watched(int fd, struct stat& info, std::string* where = nullptr) {
  // The log is tested first, so with recording off a descriptor costs no system call here.
  if (TheSettings().log < 0 || fd < 0 || ::fstat(fd, &info) != 0) {
    return false;
  }
  std::string relative;
  if (!Relative(PathOf(fd), relative)) {
    return false;
  }
  if (where != nullptr) {
    *where = relative;
  }
  return true;
}

// Holds gLogLock for a scope, so an early return cannot leave it locked. A copy would unlock it
// twice, hence the deleted operations.
class Locked {
 public:
  Locked() { pthread_mutex_lock(&gLogLock); }
  ~Locked() { pthread_mutex_unlock(&gLogLock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

// `size` is the count the call returned, not the one asked for, so a short write is recorded as
// the part that was made. The caller holds the lock.
void RecordWrite(int fd, std::uint64_t offset, const void* data, std::size_t size) {
  struct stat info {};
  if (size == 0 || !Watched(fd, info)) {
    return;
  }
  Operation operation{.kind = Kind::Write, .inode = info.st_ino, .offset = offset};
  operation.data.assign(static_cast<const char*>(data), size);
  Record(operation);
}

// What a copy in the kernel left in [offset, offset + size) of `fd`, recorded as a write.
void RecordCopied(int fd, std::uint64_t offset, std::uint64_t size, std::uint32_t how) {
  struct stat info {};
  if (size == 0 || !Watched(fd, info)) {
    return;
  }
  Operation operation{.kind = Kind::Write, .inode = info.st_ino, .offset = offset, .flags = how};
  operation.data.resize(size);
  std::uint64_t done = 0;
  while (done < size) {
    // pread leaves the file position where the program has it, and this library does not wrap it,
    // so nothing here is recorded or locked a second time.
    const ssize_t got =
        ::pread(fd, operation.data.data() + done, size - done, static_cast<off_t>(offset + done));
    // An end of file before `size` bytes counts as a failure too: the record must hold all the
    // bytes the copy left. The descriptor has to be open for reading.
    if (got <= 0) {
      if (got < 0 && errno == EINTR) {
        continue;
      }
      ::abort();
    }
    done += static_cast<std::uint64_t>(got);
  }
  Record(operation);
}

// A folder's operations name the folder too: its flush is what makes its names last.
void RecordInode(Kind kind, int fd, Operation operation = {}) {
  struct stat info {};
  std::string where;
  if (!Watched(fd, info, &where)) {
    return;
  }
  // Callers fill in only what their kind carries, such as size or mode; the kind and the inode are
  // set here for all of them.
  operation.kind = kind;
  operation.inode = info.st_ino;
  // An fsync of a folder arrives through the same wrapper as one of a file. The flag and the path
  // tell the reader that names were flushed, not data; for the root itself the path is "".
  if (S_ISDIR(info.st_mode)) {
    operation.folder = where;
    operation.flags = 1;
  }
  Record(operation);
}

// An open that may make the file or cut it: recorded once it succeeded.
int RecordOpen(int folder, const char* path, int flags, mode_t mode,
               int (*open)(int, const char*, int, ...)) {
  std::string inFolder;
  std::string name;
  // With neither flag the open skips the path lookups, which keeps plain reading opens cheap.
  const bool watched = (flags & (O_CREAT | O_TRUNC)) != 0 && Split(folder, path, inFolder, name);
  struct stat before {};
  // Has to be asked before the open, since afterwards the file is there either way. Like open
  // itself, fstatat with flags 0 follows a symbolic link.
  const bool existed = watched && ::fstatat(folder, path, &before, 0) == 0;
  const int fd = open(folder, path, flags, mode);
  if (fd < 0 || !watched) {
    return fd;
  }
  const int error = errno;
  struct stat after {};
  if (::fstat(fd, &after) == 0) {
    const Locked locked;
    if (!existed) {
      // The mode comes from the file and not from the argument, because the umask has been applied
      // by now: 0666 under umask 022 is recorded as 0644. A new file starts empty, so O_TRUNC adds
      // no second record.
      Record({.kind = Kind::Create,
              .inode = after.st_ino,
              .mode = after.st_mode & 07777,
              .uid = after.st_uid,
              .gid = after.st_gid,
              .folder = inFolder,
              .name = name});
    } else if ((flags & O_TRUNC) != 0 && before.st_size > 0 && S_ISREG(after.st_mode)) {
      // Reached only when the file held something; cutting an empty file changes nothing a crash
      // could lose.
      Record({.kind = Kind::Truncate, .inode = after.st_ino, .size = 0});
    }
  }
  // fstat and the log's writes may have changed errno; the program gets back the value the open
  // left.
  errno = error;
  return fd;
}

// The open and creat variants end here, so a single real function serves them all: openat with
// AT_FDCWD behaves as open does.
int OpenAt(int folder, const char* path, int flags, mode_t mode) {
  static const auto open = Next<int (*)(int, const char*, int, ...)>("openat");
  return RecordOpen(folder, path, flags, mode, open);
}

// The mode is only passed when the flags call for it, and reading an argument that was not passed
// is undefined. O_TMPFILE contains the O_DIRECTORY bit, so it is compared whole; a plain & would
// take every O_DIRECTORY open for one.
mode_t ModeArgument(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

// Called after the call succeeded and without the lock. A null path2 marks a kind with a single
// name. With two names both must lie below the root, or nothing is recorded.
void RecordNames(Kind kind, int folder, const char* path, int folder2, const char* path2,
                 unsigned flags) {
  Operation operation{.kind = kind, .flags = flags};
  if (!Split(folder, path, operation.folder, operation.name)) {
    return;
  }
  if (path2 != nullptr && !Split(folder2, path2, operation.folder2, operation.name2)) {
    return;
  }
  const Locked locked;
  Record(operation);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt(AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt(AT_FDCWD, path, flags, mode);
}
int openat(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt(folder, path, flags, mode);
}
int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt(folder, path, flags, mode);
}
// glibc's fortified headers turn an open without a mode into a call of one of these _2 functions.
// Without them such opens would pass by unrecorded.
int __open_2(const char* path, int flags) {
  return OpenAt(AT_FDCWD, path, flags, 0);
}
int __open64_2(const char* path, int flags) {
  return OpenAt(AT_FDCWD, path, flags, 0);
}
int __openat_2(int folder, const char* path, int flags) {
  return OpenAt(folder, path, flags, 0);
}
int __openat64_2(int folder, const char* path, int flags) {
  return OpenAt(folder, path, flags, 0);
}
// POSIX defines creat as open with just these flags, so it shares the Create and Truncate logic of
// RecordOpen.
int creat(const char* path, mode_t mode) {
  return OpenAt(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
  return OpenAt(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  const Locked locked;  // the offset read after the write is this write's
  const ssize_t wrote = next(fd, data, size);
  if (wrote > 0) {
    const int error = errno;
    // The start is worked out from the position after the write, which also holds for O_APPEND,
    // where the position before it says nothing: 10 bytes appended to a 100-byte file end at 110,
    // so the offset is 100.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    // On a pipe or a socket lseek gives -1, so such writes are left out here.
    if (end >= wrote) {
      RecordWrite(fd, static_cast<std::uint64_t>(end - wrote), data,
                  static_cast<std::size_t>(wrote));
    }
    errno = error;
  }
  return wrote;
}

// Recorded as a single write, since the parts land in the file as one run of bytes. The lock spans
// the call and the lseek for the same reason as in write.
ssize_t writev(int fd, const struct iovec* parts, int count) {
  static const auto next = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  const Locked locked;
  const ssize_t wrote = next(fd, parts, count);
  if (wrote > 0) {
    const int error = errno;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    std::string joined;
    for (int i = 0; i < count && joined.size() < static_cast<std::size_t>(wrote); ++i) {
      joined.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
    }
    // The last part is appended whole and the surplus cut off here: parts of 4 and 6 bytes with 7
    // written are joined to 10 and cut to 7.
    joined.resize(static_cast<std::size_t>(wrote));
    if (end >= wrote) {
      RecordWrite(fd, static_cast<std::uint64_t>(end - wrote), joined.data(), joined.size());
    }
    errno = error;
  }
  return wrote;
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  const ssize_t wrote = next(fd, data, size, offset);
  if (wrote > 0) {
    const int error = errno;
    // The offset is given by the caller and the file position is not involved, so unlike in write
    // the lock need not cover the call itself.
    const Locked locked;
    RecordWrite(fd, static_cast<std::uint64_t>(offset), data, static_cast<std::size_t>(wrote));
    errno = error;
  }
  return wrote;
}
// Forwards to the wrapper above, which makes the record; recording here as well would log the
// write twice.
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  return pwrite64(fd, data, size, offset);
}

int ftruncate64(int fd, off64_t size) {
  static const auto next = Next<int (*)(int, off64_t)>("ftruncate64");
  const int result = next(fd, size);
  if (result == 0) {
    const Locked locked;
    RecordInode(Kind::Truncate, fd, {.size = static_cast<std::uint64_t>(size)});
  }
  return result;
}
int ftruncate(int fd, off_t size) {
  return ftruncate64(fd, size);
}

int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  const int result = next(fd);
  if (result == 0) {
    const int error = errno;
    const Locked locked;
    // Logged only after success, because a failed fsync promises nothing about what lasts. Its
    // place in the log matters: the changes recorded before it are the ones it can cover.
    RecordInode(Kind::Flush, fd);
    errno = error;
  }
  return result;
}

int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  const int result = next(fd);
  if (result == 0) {
    const Locked locked;
    RecordInode(Kind::FlushData, fd);
  }
  return result;
}

void sync() {
  static const auto next = Next<void (*)()>("sync");
  next();
  // A sync has no path or descriptor to place, so it goes past Split and Watched, which elsewhere
  // notice that recording is off. Without this test Record would write to descriptor -1 and abort.
  if (TheSettings().log >= 0) {
    const Locked locked;
    Record({.kind = Kind::FlushAll});
  }
}

int syncfs(int fd) {
  static const auto next = Next<int (*)(int)>("syncfs");
  const int result = next(fd);
  if (result == 0 && TheSettings().log >= 0) {
    const Locked locked;
    Record({.kind = Kind::FlushAll});
  }
  return result;
}

int renameat2(int from, const char* oldName, int to, const char* newName, unsigned flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const int result = next(from, oldName, to, newName, flags);
  if (result == 0) {
    // The flags go into the record because they change the outcome: RENAME_EXCHANGE leaves both
    // names in place with their files swapped.
    RecordNames(Kind::Rename, from, oldName, to, newName, flags);
  }
  return result;
}
// Has its own real function instead of going through renameat2, so the program's call reaches the
// C library as it was made and gives one record.
int renameat(int from, const char* oldName, int to, const char* newName) {
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  const int result = next(from, oldName, to, newName);
  if (result == 0) {
    RecordNames(Kind::Rename, from, oldName, to, newName, 0);
  }
  return result;
}
int rename(const char* oldName, const char* newName) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  const int result = next(oldName, newName);
  if (result == 0) {
    RecordNames(Kind::Rename, AT_FDCWD, oldName, AT_FDCWD, newName, 0);
  }
  return result;
}

int linkat(int from, const char* oldName, int to, const char* newName, int flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  const int result = next(from, oldName, to, newName, flags);
  if (result == 0) {
    RecordNames(Kind::Link, from, oldName, to, newName, 0);
  }
  return result;
}
int link(const char* oldName, const char* newName) {
  static const auto next = Next<int (*)(const char*, const char*)>("link");
  const int result = next(oldName, newName);
  if (result == 0) {
    RecordNames(Kind::Link, AT_FDCWD, oldName, AT_FDCWD, newName, 0);
  }
  return result;
}

// AT_REMOVEDIR is not recorded: Unlink stands for a file or an empty folder alike, and the name
// tells which once the earlier operations are known.
int unlinkat(int folder, const char* name, int flags) {
  static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
  const int result = next(folder, name, flags);
  if (result == 0) {
    RecordNames(Kind::Unlink, folder, name, AT_FDCWD, nullptr, 0);
  }
  return result;
}
int unlink(const char* name) {
  static const auto next = Next<int (*)(const char*)>("unlink");
  const int result = next(name);
  if (result == 0) {
    RecordNames(Kind::Unlink, AT_FDCWD, name, AT_FDCWD, nullptr, 0);
  }
  return result;
}
int rmdir(const char* name) {
  static const auto next = Next<int (*)(const char*)>("rmdir");
  const int result = next(name);
  if (result == 0) {
    RecordNames(Kind::Unlink, AT_FDCWD, name, AT_FDCWD, nullptr, 0);
  }
  return result;
}

// Only the folder and the name are recorded; Tree keeps no mode for folders.
int mkdirat(int folder, const char* name, mode_t mode) {
  static const auto next = Next<int (*)(int, const char*, mode_t)>("mkdirat");
  const int result = next(folder, name, mode);
  if (result == 0) {
    RecordNames(Kind::MakeFolder, folder, name, AT_FDCWD, nullptr, 0);
  }
  return result;
}
int mkdir(const char* name, mode_t mode) {
  static const auto next = Next<int (*)(const char*, mode_t)>("mkdir");
  const int result = next(name, mode);
  if (result == 0) {
    RecordNames(Kind::MakeFolder, AT_FDCWD, name, AT_FDCWD, nullptr, 0);
  }
  return result;
}

int fchmod(int fd, mode_t mode) {
  static const auto next = Next<int (*)(int, mode_t)>("fchmod");
  const int result = next(fd, mode);
  if (result == 0) {
    const Locked locked;
    // Programs often pass a whole st_mode: 0100644 is recorded as 0644, the same form Create uses.
    RecordInode(Kind::Mode, fd, {.mode = static_cast<std::uint32_t>(mode & 07777)});
  }
  return result;
}

int fchown(int fd, uid_t uid, gid_t gid) {
  static const auto next = Next<int (*)(int, uid_t, gid_t)>("fchown");
  const int result = next(fd, uid, gid);
  if (result == 0) {
    const int error = errno;
    struct stat info {};
    // -1 keeps a part: what is recorded is what the file has now.
    if (::fstat(fd, &info) == 0) {
      const Locked locked;
      // fchown(fd, -1, 50) on a file owned by 1000:1000 is recorded as 1000:50, so a reader never
      // has to deal with -1.
      RecordInode(Kind::Owner, fd, {.uid = info.st_uid, .gid = info.st_gid});
    }
    errno = error;
  }
  return result;
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  static const auto next = Next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  const int result = next(fd, name, value, size, flags);
  if (result == 0) {
    // The flags are left out: XATTR_CREATE and XATTR_REPLACE only decide whether the call
    // succeeds, and after a success the attribute has this value either way.
    Operation operation{.name = name};
    operation.data.assign(static_cast<const char*>(value), size);
    const Locked locked;
    RecordInode(Kind::SetAttribute, fd, operation);
  }
  return result;
}

int fremovexattr(int fd, const char* name) {
  static const auto next = Next<int (*)(int, const char*)>("fremovexattr");
  const int result = next(fd, name);
  if (result == 0) {
    const Locked locked;
    RecordInode(Kind::DropAttribute, fd, {.name = name});
  }
  return result;
}

int ioctl(int fd, unsigned long request, ...) {
  static const auto next = Next<int (*)(int, unsigned long, ...)>("ioctl");
  va_list arguments;
  va_start(arguments, request);
  // Taken as a pointer for any request and handed on as it is; only FICLONERANGE has it looked
  // into below.
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  const int result = next(fd, request, argument);
  if (result == 0 && (request == FICLONE || request == FICLONERANGE)) {
    const int error = errno;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
      const Locked locked;
      if (request == FICLONE) {
        // FICLONE gives the file the source's length as well as its bytes, so the size is recorded
        // first: cloning 10 bytes over a 30-byte file gives a Truncate to 10 and a Write of 10 at
        // 0. For an empty source RecordCopied records nothing and the Truncate alone tells of the
        // clone.
        RecordInode(Kind::Truncate, fd, {.size = static_cast<std::uint64_t>(info.st_size)});
        RecordCopied(fd, 0, static_cast<std::uint64_t>(info.st_size), 1);
      } else {
        const auto* range = static_cast<const file_clone_range*>(argument);
        // A src_length of 0 asks for everything up to the source's end, so the count is taken from
        // the file after the clone: with dest_offset 4096 and a size of 10000 it is 5904.
        const std::uint64_t length =
            range->src_length != 0 ? range->src_length
                                   : static_cast<std::uint64_t>(info.st_size) - range->dest_offset;
        RecordCopied(fd, range->dest_offset, length, 1);
      }
    }
    errno = error;
  }
  return result;
}

ssize_t copy_file_range(int from, off64_t* fromOffset, int to, off64_t* toOffset, size_t size,
                        unsigned flags) {
  static const auto next =
      Next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  const Locked locked;
  // Read before the call, which moves *toOffset or the file position forward. The lock is held
  // from here on so that no other recorded write moves the position in between.
  const off64_t start = toOffset != nullptr ? *toOffset : ::lseek(to, 0, SEEK_CUR);
  const ssize_t copied = next(from, fromOffset, to, toOffset, size, flags);
  // The call may copy less than asked, so `copied` is the length read back. A negative start means
  // the position could not be read, and nothing is recorded.
  if (copied > 0 && start >= 0) {
    const int error = errno;
    RecordCopied(to, static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(copied), 2);
    errno = error;
  }
  return copied;
}

}  // extern "C"
