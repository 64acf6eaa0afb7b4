// Where one operation reads and writes a dictionary file's bytes: the file itself (CDicFile) or
// an open transaction's view of it (CTransaction). The classes that read and edit blocks
// (CBucketIndex, CRecordChain, CRecordBlock) are handed one and never know which.

#ifndef HANJADB_STORAGE_BLOCK_FILE_H_
#define HANJADB_STORAGE_BLOCK_FILE_H_

#include <cstdint>

#include "storage/result.h"

namespace hanjadb {

// Largest file length a dictionary may reach: offsets are stored as u32 but the C runtime's
// positions are signed 32-bit, so appends stop at 2^31 - 1.
inline constexpr std::int64_t kMaxFileLength = 0x7FFFFFFF;

class CBlockFile {
 public:
  CBlockFile() = default;
  CBlockFile(const CBlockFile&) = delete;
  CBlockFile& operator=(const CBlockFile&) = delete;
  virtual ~CBlockFile() = default;

  // Reads count bytes at offset into buffer: kOk; kDamaged when fewer bytes lie behind offset
  // (what a link past the file's end reads); kIoError when the read failed; kClosed without a
  // file.
  virtual Result ReadAt(std::uint32_t offset, void* buffer, std::uint32_t count) = 0;

  // Writes count bytes at offset: kOk; kClosed without a file or for a read-only one; kIoError
  // when the write failed.
  virtual Result WriteAt(std::uint32_t offset, const void* buffer, std::uint32_t count) = 0;

  // Appends count bytes behind the file's end and stores in *at where they start. Part of a
  // block that an earlier failed append left at the end is first filled up with zeros, so that
  // blocks stay on the 128-byte grid behind the header (format::GridFill). kOk; kClosed as
  // WriteAt; kRefused when the file would grow past kMaxFileLength; kIoError when a write failed.
  virtual Result Append(const void* buffer, std::uint32_t count, std::uint32_t* at) = 0;

  // The file's length in *length: kOk, kClosed, or kIoError.
  virtual Result Length(std::uint32_t* length) = 0;

  // Whether a walk along linked blocks of blockBytes each that has followed hops links has gone
  // further than the file has blocks: the links make a cycle. Walks of up to format::kShortWalk
  // links never ask the file's length.
  bool WalkTooLong(std::uint32_t hops, std::uint32_t blockBytes);

  // As a source of the chain walks: nothing (each block is read when the walk reaches it).
  void Ahead(std::uint32_t /*offset*/, std::uint32_t /*bytes*/) {}

  // As a source of the chain walks (chain_walk.h): the bytes bytes at offset, read into scratch;
  // null with *why kDamaged off the block grid or past the end, else the read's failure.
  const std::uint8_t* Block(std::uint32_t offset, std::uint32_t bytes, std::uint8_t* scratch,
                            Result* why);
};

// A read-only block file over size bytes of a whole dictionary file in memory (an image, or a
// view), which the caller keeps alive and unchanged while this object is used.
class CMemoryBlockFile : public CBlockFile {
 public:
  CMemoryBlockFile() = default;
  CMemoryBlockFile(const std::uint8_t* bytes, std::uint32_t size) : bytes_(bytes), size_(size) {}

  void Reset(const std::uint8_t* bytes, std::uint32_t size) {
    bytes_ = bytes;
    size_ = bytes != nullptr ? size : 0;
  }
  bool empty() const { return bytes_ == nullptr; }

  Result ReadAt(std::uint32_t offset, void* buffer, std::uint32_t count) override;
  Result WriteAt(std::uint32_t, const void*, std::uint32_t) override { return Result::kClosed; }
  Result Append(const void*, std::uint32_t, std::uint32_t* at) override {
    *at = 0;
    return Result::kClosed;
  }
  Result Length(std::uint32_t* length) override {
    *length = size_;
    return bytes_ != nullptr ? Result::kOk : Result::kClosed;
  }

 private:
  const std::uint8_t* bytes_ = nullptr;
  std::uint32_t size_ = 0;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_BLOCK_FILE_H_
