// SPDX-License-Identifier: GPL-2.0-or-later
#include "operation_log.h"

#include <fstream>
#include <iterator>

namespace crash {
namespace {

// Turns a recorded log back into Operation values and gives each kind a word for test output.
// ReadOperationLog loads the whole log into memory and pulls the fields out in a fixed order
// through a cursor that checks bounds before each step. A field that would run past the end
// refuses the whole log. The cursor only views the bytes, so they must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool Number(std::uint64_t& value, int size) {
    // at_ never passes the size, so this subtraction cannot wrap; adding size to at_ instead could
    // overflow for a huge Text length.
    if (bytes_.size() - at_ < static_cast<std::size_t>(size)) {
      return false;
    }
    value = 0;
    for (int i = 0; i < size; ++i) {
      // Low byte first, whatever the host's order: 02 01 00 00 gives 258. Without the unsigned
      // char cast, a byte from 0x80 up would be sign-extended over the higher ones.
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    }
    at_ += static_cast<std::size_t>(size);
    return true;
  }
  bool Small(std::uint32_t& value) {
    std::uint64_t wide = 0;
    const bool read = Number(wide, 4);
    value = static_cast<std::uint32_t>(wide);
    return read;
  }
  bool Text(std::string& text) {
    std::uint64_t size = 0;
    if (!Number(size, 4) || bytes_.size() - at_ < size) {
      return false;
    }
    text.assign(bytes_.substr(at_, size));
    at_ += size;
    return true;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::vector<Operation>> ReadOperationLog(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  Reader reader(bytes);
  std::vector<Operation> operations;
  while (!reader.AtEnd()) {
    std::uint64_t length = 0;
    std::uint32_t kind = 0;
    Operation operation;
    // The || chain runs left to right, so its order is the record's layout and must change
    // together with Record in the recorder. An empty log never gets here and gives an empty list,
    // not nullopt.
    if (!reader.Number(length, 4) || !reader.Small(kind) || !reader.Number(operation.inode, 8) ||
        !reader.Number(operation.offset, 8) || !reader.Number(operation.size, 8) ||
        !reader.Small(operation.mode) || !reader.Small(operation.uid) ||
        !reader.Small(operation.gid) || !reader.Small(operation.flags) ||
        !reader.Text(operation.folder) || !reader.Text(operation.name) ||
        !reader.Text(operation.folder2) || !reader.Text(operation.name2) ||
        !reader.Text(operation.data) || kind < 1 ||
        kind > static_cast<std::uint32_t>(Kind::DropAttribute)) {
      return std::nullopt;
    }
    operation.kind = static_cast<Kind>(kind);
    operations.push_back(std::move(operation));
  }
  return operations;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Create:
      return "create";
    case Kind::MakeFolder:
      return "mkdir";
    case Kind::Write:
      return "write";
    case Kind::Truncate:
      return "truncate";
    case Kind::Flush:
      return "fsync";
    case Kind::FlushData:
      return "fdatasync";
    case Kind::FlushAll:
      return "sync";
    case Kind::Rename:
      return "rename";
    case Kind::Link:
      return "link";
    case Kind::Unlink:
      return "unlink";
    case Kind::Mode:
      return "chmod";
    case Kind::Owner:
      return "chown";
    case Kind::SetAttribute:
      return "setxattr";
    case Kind::DropAttribute:
      return "removexattr";
  }
  return "?";
}

}  // namespace crash
