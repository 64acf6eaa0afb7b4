#include "storage/dic_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/file_api.h"
#include "storage/format.h"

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
  pending.reset();
  Unmap();
  if (handle <= 0) return;
  platform::GetFileApi().Close(handle);
  handle = 0;
  writable = 0;
}

int CDicFile::GetSize() {
  if (handle <= 0) return static_cast<int>(inPlaceLength());
  if (pending != nullptr) return static_cast<int>(pending->length());
  std::int64_t size = platform::GetFileApi().Size(handle);
  if (size < 0 || size > kMaxFileLength) return 0;
  return static_cast<int>(size);
}

bool CDicFile::WalkTooLong(std::uint32_t hops, std::uint32_t blockBytes) {
  if (hops <= format::kShortWalk) return false;  // before asking the length: most walks are short
  // A read-only view knows the length without asking.
  std::uint32_t size =
      inPlaceLength() != 0 ? inPlaceLength() : static_cast<std::uint32_t>(GetSize());
  return format::WalkLongerThanFile(hops, size, blockBytes);
}

int CDicFile::MapForReading() {
  Unmap();
  if (handle <= 0 || writable != 0) return 0;
  platform::FileApi& api = platform::GetFileApi();
  std::int64_t size = api.Size(handle);
  if (size <= 0 || size > kMaxFileLength) return 0;
  if (!api.MapForReading(handle, static_cast<std::uint64_t>(size), &view_)) return 0;
  image_ = view_.data;
  known_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(view_.length, size));
  return 1;
}

void CDicFile::AttachImage(const std::uint8_t* image, std::uint32_t size) {
  Close();
  image_ = image;
  known_ = image != nullptr ? size : 0;
  writable = 0;
}

void CDicFile::Unmap() {
  platform::GetFileApi().Unmap(&view_);
  image_ = nullptr;
  known_ = 0;
}

bool CDicFile::CopyFromView(std::uint32_t offset, void* buffer, std::uint32_t count) {
  if (image_ == nullptr || std::uint64_t{offset} + count > known_) return false;
  std::memcpy(buffer, image_ + offset, count);
  return true;
}

bool CDicFile::ReadRaw(std::uint32_t offset, void* buffer, std::uint32_t count) {
  if (CopyFromView(offset, buffer, count)) return true;
  return handle > 0 &&
         platform::GetFileApi().ReadAt(handle, offset, buffer, count) ==
             static_cast<std::int64_t>(count);
}

Result CDicFile::ReadAt(std::uint32_t offset, void* buffer, std::uint32_t count) {
  if (handle <= 0 && image_ == nullptr) return Result::kClosed;
  if (offset > static_cast<std::uint32_t>(kMaxFileLength)) return Result::kIoError;
  if (pending != nullptr) {
    return pending->Read(offset, static_cast<std::uint8_t*>(buffer), count) ? Result::kOk
                                                                            : Result::kIoError;
  }
  if (!ReadRaw(offset, buffer, count)) return Result::kIoError;
  return Result::kOk;
}

bool CDicFile::CompleteWrite(std::int64_t written, std::uint32_t offset, const void* buffer,
                             std::uint32_t count) {
  if (written == static_cast<std::int64_t>(count)) return true;
  if (written <= 0 || written > static_cast<std::int64_t>(count)) return false;
  // A write that stopped part-way is tried once more for the rest, so that a passing error does
  // not leave half a block behind.
  auto done = static_cast<std::uint32_t>(written);
  std::int64_t rest = platform::GetFileApi().WriteAt(
      handle, offset + done, static_cast<const std::uint8_t*>(buffer) + done, count - done);
  return rest == static_cast<std::int64_t>(count - done);
}

int CDicFile::WriteAt(std::uint32_t offset, const void* buffer, std::uint32_t count) {
  if (handle <= 0 || writable == 0) return 0;
  if (static_cast<std::int64_t>(offset) + count > kMaxFileLength) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  if (pending != nullptr) return pending->Write(offset, bytes, count) ? 1 : 0;
  std::int64_t n = platform::GetFileApi().WriteAt(handle, offset, bytes, count);
  return CompleteWrite(n, offset, bytes, count) ? 1 : 0;
}

int CDicFile::Append(const void* buffer, std::uint32_t count) {
  if (handle <= 0 || writable == 0) return 0;
  if (pending != nullptr) {
    return static_cast<int>(
        pending->Append(static_cast<const std::uint8_t*>(buffer), count, kMaxFileLength));
  }
  platform::FileApi& api = platform::GetFileApi();
  std::int64_t end = api.Size(handle);
  if (end <= 0) return 0;
  // Blocks lie on a grid of 128 bytes behind the header. An append that failed part-way may have
  // left part of a block at the end: it is filled up with zeros first, becoming a whole block
  // that nothing references, so that this block and every later one stay on the grid.
  std::uint32_t fill = format::GridFill(end);
  if (end + fill + count > kMaxFileLength) return 0;
  if (fill != 0) {
    const std::uint8_t zeros[format::kRecordBlockBytes] = {};
    auto at = static_cast<std::uint32_t>(end);
    if (!CompleteWrite(api.WriteAt(handle, at, zeros, fill), at, zeros, fill)) return 0;
  }
  return AppendAtEnd(buffer, count);
}

int CDicFile::AppendAtEnd(const void* buffer, std::uint32_t count) {
  std::int64_t position = 0;
  std::int64_t n = platform::GetFileApi().Append(handle, buffer, count, &position);
  if (position <= 0 || position > kMaxFileLength ||
      !CompleteWrite(n, static_cast<std::uint32_t>(position), buffer, count)) {
    return 0;
  }
  return static_cast<int>(position);
}

int CDicFile::AppendAt(std::uint32_t end, const void* buffer, std::uint32_t count) {
  if (handle <= 0 || writable == 0 || pending != nullptr) return 0;
  if (static_cast<std::int64_t>(end) + count > kMaxFileLength) return 0;
  return AppendAtEnd(buffer, count) == static_cast<int>(end) ? 1 : 0;
}

int CDicFile::Lock() {
  if (handle <= 0) return 0;
  return platform::GetFileApi().Lock(handle, kLockTimeoutMs) ? 1 : 0;
}

void CDicFile::Unlock() {
  if (handle > 0) platform::GetFileApi().Unlock(handle);
}

int CDicFile::Sync() {
  if (handle <= 0) return 0;
  return platform::GetFileApi().Sync(handle) ? 1 : 0;
}

int CDicFile::Identity(platform::FileIdentity* id) const {
  if (handle <= 0) return 0;
  return platform::GetFileApi().Identity(handle, id) ? 1 : 0;
}

int CDicFile::StillAt(const ValueUnit* path) const {
  std::string narrow;
  platform::FileIdentity mine, named;
  if (handle <= 0 || path == nullptr || !platform::NarrowPath(path, &narrow) ||
      !platform::GetFileApi().Identity(handle, &mine)) {
    return 1;
  }
  if (!platform::GetFileApi().PathIdentity(narrow.c_str(), &named)) return 0;
  return mine == named ? 1 : 0;
}

int CDicFile::SizeAndLinks(std::int64_t* size, std::uint32_t* links) {
  if (handle <= 0) return 0;
  return platform::GetFileApi().SizeAndLinks(handle, size, links) ? 1 : 0;
}

int CDicFile::Stamp(platform::FileStamp* stamp) {
  if (handle <= 0) return 0;
  return platform::GetFileApi().Stamp(handle, stamp) ? 1 : 0;
}

void CDicFile::BeginTransaction(std::int64_t knownSize) {
  pending.reset();
  std::int64_t size = knownSize >= 0 && knownSize <= kMaxFileLength ? knownSize : GetSize();
  pending = std::make_unique<CPendingWrites>(
      static_cast<std::uint32_t>(size),
      [this](std::uint32_t offset, std::uint8_t* out, std::uint32_t count) {
        return ReadRaw(offset, out, count);
      });
}

std::unique_ptr<CPendingWrites> CDicFile::TakePending() { return std::move(pending); }

int CDicFile::SameFileAs(const CDicFile& other) const {
  if (handle <= 0 || other.handle <= 0) return 0;
  return platform::GetFileApi().SameFile(handle, other.handle) ? 1 : 0;
}

}  // namespace hanjadb
