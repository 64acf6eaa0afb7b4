// A file layer that keeps files in memory, so that a fuzz target can open thousands of
// dictionaries a second without touching the disk. Locks always succeed (one process).

#ifndef HANJADB_FUZZ_MEMORY_FILE_API_H_
#define HANJADB_FUZZ_MEMORY_FILE_API_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file_api.h"

namespace hanjadb::fuzz {

class MemoryFileApi final : public platform::FileApi {
 public:
  MemoryFileApi() = default;

  // The contents of the file at path; creates it (empty) when missing.
  std::vector<std::uint8_t>& File(const std::string& path) { return files_[path]; }
  bool Exists(const std::string& path) const { return files_.count(path) != 0; }
  void Remove(const std::string& path);

  // Closes every descriptor (between fuzz inputs).
  void Reset() { open_.clear(); }

  int Open(const char* path, bool writable) override;
  int Create(const char* path) override;
  int CreateExclusive(const char* path) override;
  void Close(int fd) override { open_.erase(fd); }
  std::int64_t ReadAt(int fd, std::uint32_t offset, void* buffer, std::uint32_t count) override;
  std::int64_t WriteAt(int fd, std::uint32_t offset, const void* buffer,
                       std::uint32_t count) override;
  std::int64_t Size(int fd) override;
  bool SizeAndLinks(int fd, std::int64_t* size, std::uint32_t* links) override {
    *size = Size(fd);
    *links = 1;
    return *size >= 0;
  }
  // The modification time is a count of the writes made here, far in the past of the real clock,
  // so that the storage code takes every stamp as settled.
  bool Stamp(int fd, platform::FileStamp* stamp) override {
    stamp->size = Size(fd);
    stamp->links = 1;
    stamp->modified = writes_;
    return stamp->size >= 0;
  }
  std::int64_t Append(int fd, const void* buffer, std::uint32_t count,
                      std::int64_t* position) override;
  bool Lock(int fd, int) override { return open_.count(fd) != 0; }
  void Unlock(int) override {}
  bool SameFile(int fd, int other) override;
  bool Identity(int fd, platform::FileIdentity* id) override;
  bool PathIdentity(const char* path, platform::FileIdentity* id) override;
  // No links, no owners: every open file is its own name's.
  bool OwnFileAt(int fd, const char*) override { return open_.count(fd) != 0; }
  bool Sync(int fd) override { return open_.count(fd) != 0; }
  // Files live in vectors that move as they grow: no views, every read goes through ReadAt.
  bool MapForReading(int, std::uint64_t, platform::MappedView* view) override {
    *view = platform::MappedView{};
    return false;
  }
  void Unmap(platform::MappedView* view) override { *view = platform::MappedView{}; }
  bool ViewsFollowWrites() override { return false; }
  bool SyncFolderOf(const char*) override { return true; }
  // No links, owners or modes here: a companion is any other file.
  int OpenCompanion(const char* path, int ownerFd, platform::CompanionAccess access,
                    platform::CompanionProblem* problem) override;

 private:
  struct Descriptor {
    std::string path;
    bool writable;
    std::vector<std::uint8_t>* file;  // the file at path once looked up (map nodes stay put)
  };
  int Attach(const std::string& path, bool writable);
  std::vector<std::uint8_t>* FileOf(int fd, bool forWriting);

  std::map<std::string, std::vector<std::uint8_t>> files_;  // path -> contents
  std::map<int, Descriptor> open_;                          // descriptor -> file
  int nextFd_ = 3;
  std::int64_t writes_ = 0;
};

// One MemoryFileApi for the whole process, installed as the storage code's file layer at the
// first call and never removed (fuzz targets run many inputs in one process).
MemoryFileApi& InstalledMemoryFileApi();

}  // namespace hanjadb::fuzz

#endif  // HANJADB_FUZZ_MEMORY_FILE_API_H_
