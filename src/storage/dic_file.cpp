#include "storage/dic_file.h"

#include <string>

#include "platform/file_api.h"

namespace hanjadb {

namespace {

// How long an edit waits for another writer of the same file before it gives up.
constexpr int kLockTimeoutMs = 2000;

}  // namespace

void CFileBase::Attach(int h) { handle = h; }

int CDicFile::Open(const ValueUnit* path, int writableFlag) {
  std::string narrow;
  int fd = -1;
  if (platform::NarrowPath(path, &narrow)) {
    fd = platform::GetFileApi().Open(narrow.c_str(), writableFlag != 0);
  }
  Attach(fd);
  writable = (writableFlag != 0 && fd > 0) ? 1 : 0;
  return fd > 0 ? 1 : 0;
}

int CDicFile::Create(const ValueUnit* path) {
  std::string narrow;
  int fd = -1;
  if (platform::NarrowPath(path, &narrow)) fd = platform::GetFileApi().Create(narrow.c_str());
  Attach(fd);
  writable = fd > 0 ? 1 : 0;
  return fd > 0 ? 1 : 0;
}

int CDicFile::CreateExclusive(const ValueUnit* path) {
  std::string narrow;
  int fd = -1;
  if (platform::NarrowPath(path, &narrow)) {
    fd = platform::GetFileApi().CreateExclusive(narrow.c_str());
  }
  Attach(fd);
  writable = fd > 0 ? 1 : 0;
  return fd > 0 ? 1 : 0;
}

void CDicFile::Close() {
  if (handle <= 0) return;
  platform::GetFileApi().Close(handle);
  handle = 0;
  writable = 0;
}

int CDicFile::GetSize() {
  if (handle <= 0) return 0;
  std::int64_t size = platform::GetFileApi().Size(handle);
  if (size < 0 || size > kMaxFileLength) return 0;
  return static_cast<int>(size);
}

int CDicFile::ReadAt(std::uint32_t offset, void* buffer, std::uint32_t count) {
  if (handle <= 0) return 0;
  if (offset > static_cast<std::uint32_t>(kMaxFileLength)) return 0;
  std::int64_t n = platform::GetFileApi().ReadAt(handle, offset, buffer, count);
  return n == static_cast<std::int64_t>(count) ? static_cast<int>(count) : 0;
}

int CDicFile::WriteAt(std::uint32_t offset, const void* buffer, std::uint32_t count) {
  if (handle <= 0 || writable == 0) return 0;
  if (static_cast<std::int64_t>(offset) + count > kMaxFileLength) return 0;
  std::int64_t n = platform::GetFileApi().WriteAt(handle, offset, buffer, count);
  return n == static_cast<std::int64_t>(count) ? 1 : 0;
}

int CDicFile::Append(const void* buffer, std::uint32_t count) {
  if (handle <= 0 || writable == 0) return 0;
  platform::FileApi& api = platform::GetFileApi();
  std::int64_t end = api.Size(handle);
  if (end <= 0 || end + count > kMaxFileLength) return 0;
  std::int64_t position = 0;
  std::int64_t n = api.Append(handle, buffer, count, &position);
  if (n != static_cast<std::int64_t>(count) || position <= 0) return 0;
  return static_cast<int>(position);
}

int CDicFile::Lock() {
  if (handle <= 0) return 0;
  return platform::GetFileApi().Lock(handle, kLockTimeoutMs) ? 1 : 0;
}

void CDicFile::Unlock() {
  if (handle > 0) platform::GetFileApi().Unlock(handle);
}

}  // namespace hanjadb
