/*
 * Keeps files as byte vectors in a map by path, and open descriptors in a second map that refers
 * to files by path. Reads, writes and size queries go through FileOf, which checks the descriptor
 * and finds the contents on first use. Removing a file therefore has to clear the pointers that
 * descriptors remember. One write counter, shared by all files, serves as their modification time.
 */
#include "memory_file_api.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace hanjadb::fuzz {

int MemoryFileApi::Attach(const std::string& path, bool writable) {
  // Numbers are not reused, even after Reset, so a descriptor kept from before cannot reach a file
  // opened later.
  int fd = nextFd_++;
  open_[fd] = {path, writable, nullptr};
  return fd;
}

// Returns null for an unknown descriptor, for a write through a read-only one, and when no file
// exists at the path. Callers turn null into -1.
std::vector<std::uint8_t>* MemoryFileApi::FileOf(int fd, bool forWriting) {
  auto it = open_.find(fd);
  if (it == open_.end() || (forWriting && !it->second.writable)) return nullptr;
  Descriptor& d = it->second;
  if (d.file == nullptr) {
    auto file = files_.find(d.path);
    if (file != files_.end()) d.file = &file->second;
  }
  return d.file;
}

void MemoryFileApi::Remove(const std::string& path) {
  files_.erase(path);
  // Descriptors of that path find the next file made there, as they would by its name.
  for (auto& [fd, d] : open_) {
    // The erased vector is gone, so a remembered pointer would dangle; null makes FileOf look the
    // path up again.
    if (d.path == path) d.file = nullptr;
  }
}

int MemoryFileApi::Open(const char* path, bool writable) {
  if (files_.count(path) == 0) return -1;
  return Attach(path, writable);
}

int MemoryFileApi::Create(const char* path) {
  ++writes_;
  // Makes the file or empties the existing one in place. The vector stays the same object, so
  // pointers held by other descriptors of this path remain valid and see the empty file.
  files_[path].clear();
  return Attach(path, true);
}

int MemoryFileApi::CreateExclusive(const char* path) {
  if (files_.count(path) != 0) return -1;
  return Create(path);
}

std::int64_t MemoryFileApi::ReadAt(int fd, std::uint32_t offset, void* buffer,
                                   std::uint32_t count) {
  std::vector<std::uint8_t>* file = FileOf(fd, false);
  if (file == nullptr) return -1;
  // At or past the end is a read of 0 bytes, not an error. Nearer the end the read is short: 16
  // bytes asked for at offset 96 of a 100-byte file give 4.
  if (offset >= file->size()) return 0;
  std::size_t n = std::min<std::size_t>(count, file->size() - offset);
  std::memcpy(buffer, file->data() + offset, n);
  return static_cast<std::int64_t>(n);
}

std::int64_t MemoryFileApi::WriteAt(int fd, std::uint32_t offset, const void* buffer,
                                    std::uint32_t count) {
  std::vector<std::uint8_t>* file = FileOf(fd, true);
  if (file == nullptr) return -1;
  ++writes_;
  if (file->size() < static_cast<std::size_t>(offset) + count) file->resize(offset + count);
  std::memcpy(file->data() + offset, buffer, count);
  return count;
}

int MemoryFileApi::OpenCompanion(const char* path, int ownerFd, platform::CompanionAccess access,
                                 platform::CompanionProblem* problem) {
  auto owner = open_.find(ownerFd);
  *problem = platform::CompanionProblem::kNone;
  // The owner must be open, and a file cannot be its own companion.
  if (owner == open_.end() || owner->second.path == path) {
    *problem = platform::CompanionProblem::kNotOurs;
    return -1;
  }
  bool writable = access != platform::CompanionAccess::kRead;
  if (files_.count(path) == 0) {
    if (access != platform::CompanionAccess::kCreate) {
      *problem = platform::CompanionProblem::kMissing;
      return -1;
    }
    // Reached only for kCreate with no file there; an existing companion keeps its contents,
    // unlike with Create.
    files_[path];
  }
  return Attach(path, writable);
}

// With no links, equal paths mean the same file.
bool MemoryFileApi::SameFile(int fd, int other) {
  auto a = open_.find(fd), b = open_.find(other);
  return a != open_.end() && b != open_.end() && a->second.path == b->second.path;
}

bool MemoryFileApi::Identity(int fd, platform::FileIdentity* id) {
  auto it = open_.find(fd);
  if (it == open_.end()) return false;
  id->volume = 1;
  // Must match PathIdentity, which hashes the path in the same way, so that a descriptor and its
  // path compare equal. The identity follows the name: a file removed and made again keeps it.
  id->file = std::hash<std::string>{}(it->second.path);
  return true;
}

bool MemoryFileApi::PathIdentity(const char* path, platform::FileIdentity* id) {
  if (files_.count(path) == 0) return false;
  id->volume = 1;
  id->file = std::hash<std::string>{}(path);
  return true;
}

std::int64_t MemoryFileApi::Size(int fd) {
  std::vector<std::uint8_t>* file = FileOf(fd, false);
  return file == nullptr ? -1 : static_cast<std::int64_t>(file->size());
}

std::int64_t MemoryFileApi::Append(int fd, const void* buffer, std::uint32_t count,
                                   std::int64_t* position) {
  std::vector<std::uint8_t>* file = FileOf(fd, true);
  if (file == nullptr) return -1;
  ++writes_;
  *position = static_cast<std::int64_t>(file->size());
  return WriteAt(fd, static_cast<std::uint32_t>(file->size()), buffer, count);
}

MemoryFileApi& InstalledMemoryFileApi() {
  // The static initialiser runs once, so later calls return the same object without installing it
  // again. It is never deleted, so it remains usable during program exit.
  static MemoryFileApi* api = [] {
    auto* a = new MemoryFileApi;
    platform::SetFileApiForTesting(a);
    return a;
  }();
  return *api;
}

}  // namespace hanjadb::fuzz
