/*
 * Turns the platform's descriptor calls into the Result codes that the storage code works with.
 * Open and the two create methods hand a descriptor to Attach, and the operations after that test
 * handle first. Written bytes are judged by CompleteWrite, which retries a short transfer, while
 * Failed picks up the system's error number. Append and AppendAt share AppendAtEnd and differ in
 * who lays out the grid fill.
 */
#include "storage/dic_file.h"

#include <atomic>
#include <string>

#include "platform/file_api.h"
#include "storage/format.h"

namespace hanjadb {

namespace {

// How long an edit waits for another writer of the same file before it gives up.
constexpr int kLockTimeoutMs = 2000;

std::atomic<std::uint64_t> processWrites{0};

}  // namespace

std::uint64_t ProcessWriteCount() { return processWrites.load(std::memory_order_relaxed); }

void CFileBase::Attach(int h) { handle = h; }

// A path that NarrowPath refuses leaves fd at -1, so it never reaches the system. Attach
// overwrites handle without closing the old one: an object with an open file needs Close first.
int CDicFile::Open(const ValueUnit* path, int writableFlag) {
  std::string narrow;
  int fd = -1;
  if (platform::NarrowPath(path, &narrow)) {
    fd = platform::GetFileApi().Open(narrow.c_str(), writableFlag != 0);
  }
  if (fd < 0) osError_ = platform::LastErrorNumber();
  Attach(fd);
  writable = (writableFlag != 0 && fd > 0) ? 1 : 0;
  return fd > 0 ? 1 : 0;
}

int CDicFile::Create(const ValueUnit* path) {
  std::string narrow;
  int fd = -1;
  if (platform::NarrowPath(path, &narrow)) fd = platform::GetFileApi().Create(narrow.c_str());
  if (fd < 0) osError_ = platform::LastErrorNumber();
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
  if (fd < 0) osError_ = platform::LastErrorNumber();
  Attach(fd);
  writable = fd > 0 ? 1 : 0;
  return fd > 0 ? 1 : 0;
}

void CDicFile::Close() {
  if (handle <= 0) return;
  platform::GetFileApi().Close(handle);
  // Cleared so that a second Close cannot close a number the system has since given to another
  // file.
  handle = 0;
  writable = 0;
}

// Must run straight after the failing call, because a later call may overwrite the system's error
// number.
Result CDicFile::Failed() {
  osError_ = platform::LastErrorNumber();
  return Result::kIoError;
}

Result CDicFile::Length(std::uint32_t* length) {
  *length = 0;
  if (handle <= 0) return Result::kClosed;
  std::int64_t size = platform::GetFileApi().Size(handle);
  if (size < 0 || size > kMaxFileLength) return size < 0 ? Failed() : Result::kIoError;
  *length = static_cast<std::uint32_t>(size);
  return Result::kOk;
}

Result CDicFile::ReadAt(std::uint32_t offset, void* buffer, std::uint32_t count) {
  if (handle <= 0) return Result::kClosed;
  // No valid file reaches such an offset, so it counts as a damaged link and costs no read.
  if (offset > static_cast<std::uint32_t>(kMaxFileLength)) return Result::kDamaged;
  std::int64_t n = platform::GetFileApi().ReadAt(handle, offset, buffer, count);
  if (n < 0) return Failed();
  return n == static_cast<std::int64_t>(count) ? Result::kOk : Result::kDamaged;
}

// When 3 of 8 bytes at offset 0 were written, the retry offers the last 5 at offset 3 and must
// write all 5. After an append, offset has to be where the append began, since the retry is a
// positioned write.
bool CDicFile::CompleteWrite(std::int64_t written, std::uint32_t offset, const void* buffer,
                             std::uint32_t count) {
  if (written == static_cast<std::int64_t>(count)) return true;
  // A failure or an empty write is not retried. A count above the request is turned away, as count
  // - done would wrap around.
  if (written <= 0 || written > static_cast<std::int64_t>(count)) return false;
  // A write that stopped part-way is tried once more for the rest, so that a passing error does
  // not leave half a block behind.
  auto done = static_cast<std::uint32_t>(written);
  std::int64_t rest = platform::GetFileApi().WriteAt(
      handle, offset + done, static_cast<const std::uint8_t*>(buffer) + done, count - done);
  return rest == static_cast<std::int64_t>(count - done);
}

Result CDicFile::WriteAt(std::uint32_t offset, const void* buffer, std::uint32_t count) {
  if (handle <= 0 || writable == 0) return Result::kClosed;
  // Added in 64 bits, because a 32-bit sum could wrap to a small number. An end exactly on the
  // limit passes.
  if (static_cast<std::int64_t>(offset) + count > kMaxFileLength) return Result::kRefused;
  std::int64_t n = platform::GetFileApi().WriteAt(handle, offset, buffer, count);
  // Counted whatever the outcome, since a write that failed part-way can have changed the file
  // too.
  processWrites.fetch_add(1, std::memory_order_relaxed);
  return CompleteWrite(n, offset, buffer, count) ? Result::kOk : Failed();
}

Result CDicFile::Append(const void* buffer, std::uint32_t count, std::uint32_t* at) {
  *at = 0;
  if (handle <= 0 || writable == 0) return Result::kClosed;
  platform::FileApi& api = platform::GetFileApi();
  std::int64_t end = api.Size(handle);
  if (end <= 0) return end < 0 ? Failed() : Result::kIoError;
  // Blocks lie on a grid of 128 bytes behind the header. An append that failed part-way may have
  // left part of a block at the end: it is filled up with zeros first, becoming a whole block
  // that nothing references, so that this block and every later one stay on the grid.
  std::uint32_t fill = format::GridFill(end);
  // The fill counts towards the limit, and the check precedes any write, so a refused append
  // leaves the file as it was. With a 1086-byte header, a length of 1264 lies 50 bytes into a
  // block: 78 zeros take it to 1342, where the new block starts.
  if (end + fill + count > kMaxFileLength) return Result::kRefused;
  if (fill != 0) {
    const std::uint8_t zeros[format::kRecordBlockBytes] = {};
    auto from = static_cast<std::uint32_t>(end);
    if (!CompleteWrite(api.WriteAt(handle, from, zeros, fill), from, zeros, fill)) return Failed();
  }
  return AppendAtEnd(buffer, count, at);
}

Result CDicFile::AppendAtEnd(const void* buffer, std::uint32_t count, std::uint32_t* at) {
  std::int64_t position = 0;
  std::int64_t n = platform::GetFileApi().Append(handle, buffer, count, &position);
  processWrites.fetch_add(1, std::memory_order_relaxed);
  if (position <= 0 || position > kMaxFileLength ||
      !CompleteWrite(n, static_cast<std::uint32_t>(position), buffer, count)) {
    return Failed();
  }
  *at = static_cast<std::uint32_t>(position);
  return Result::kOk;
}

Result CDicFile::AppendAt(std::uint32_t end, const void* buffer, std::uint32_t count) {
  if (handle <= 0 || writable == 0) return Result::kClosed;
  if (static_cast<std::int64_t>(end) + count > kMaxFileLength) return Result::kRefused;
  std::uint32_t at = 0;
  if (Result r = AppendAtEnd(buffer, count, &at); r != Result::kOk) return r;
  // The place is known only after the append. If the file had grown from 200 to 203, the bytes
  // stay at 203 while the caller laid them out for 200, hence kIoError.
  return at == end ? Result::kOk : Result::kIoError;
}

Result CDicFile::Lock() {
  if (handle <= 0) return Result::kClosed;
  return platform::GetFileApi().Lock(handle, kLockTimeoutMs) ? Result::kOk : Result::kBusy;
}

void CDicFile::Unlock() {
  if (handle > 0) platform::GetFileApi().Unlock(handle);
}

Result CDicFile::Sync() {
  if (handle <= 0) return Result::kClosed;
  return platform::GetFileApi().Sync(handle) ? Result::kOk : Failed();
}

int CDicFile::Identity(platform::FileIdentity* id) const {
  if (handle <= 0) return 0;
  return platform::GetFileApi().Identity(handle, id) ? 1 : 0;
}

int CDicFile::StillAt(const ValueUnit* path) const {
  std::string narrow;
  platform::FileIdentity mine, named;
  // A comparison that cannot be made answers 1, because a 0 makes the dictionary close this file
  // and open the path anew.
  if (handle <= 0 || path == nullptr || !platform::NarrowPath(path, &narrow) ||
      !platform::GetFileApi().Identity(handle, &mine)) {
    return 1;
  }
  if (!platform::GetFileApi().PathIdentity(narrow.c_str(), &named)) return 0;
  return mine == named ? 1 : 0;
}

int CDicFile::OwnFileAt(const ValueUnit* path) const {
  std::string narrow;
  // Doubt answers 0 here, unlike in StillAt, because a 1 lets the dictionary write an empty header
  // into the file.
  if (handle <= 0 || path == nullptr || !platform::NarrowPath(path, &narrow)) return 0;
  return platform::GetFileApi().OwnFileAt(handle, narrow.c_str()) ? 1 : 0;
}

int CDicFile::SizeAndLinks(std::int64_t* size, std::uint32_t* links) {
  if (handle <= 0) return 0;
  return platform::GetFileApi().SizeAndLinks(handle, size, links) ? 1 : 0;
}

int CDicFile::Stamp(platform::FileStamp* stamp) {
  if (handle <= 0) return 0;
  return platform::GetFileApi().Stamp(handle, stamp) ? 1 : 0;
}

int CDicFile::SameFileAs(const CDicFile& other) const {
  if (handle <= 0 || other.handle <= 0) return 0;
  return platform::GetFileApi().SameFile(handle, other.handle) ? 1 : 0;
}

}  // namespace hanjadb
