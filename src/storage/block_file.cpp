/*
 * Puts one grid check and one cycle guard on top of the virtual ReadAt and Length, so that block
 * files share them, and implements the reads from memory.
 */
#include "storage/block_file.h"

#include <cstring>

#include "storage/format.h"

namespace hanjadb {

bool CBlockFile::WalkTooLong(std::uint32_t hops, std::uint32_t blockBytes) {
  if (hops <= format::kShortWalk) return false;  // before asking the length: most walks are short
  std::uint32_t length = 0;
  if (Length(&length) != Result::kOk) return true;  // nothing to go by: the walk stops
  return format::WalkLongerThanFile(hops, length, blockBytes);
}

const std::uint8_t* CBlockFile::Block(std::uint32_t offset, std::uint32_t bytes,
                                      std::uint8_t* scratch, Result* why) {
  if (!format::OnBlockGrid(offset)) {
    *why = Result::kDamaged;
    return nullptr;
  }
  *why = ReadAt(offset, scratch, bytes);
  return *why == Result::kOk ? scratch : nullptr;
}

Result CMemoryBlockFile::ReadAt(std::uint32_t offset, void* buffer, std::uint32_t count) {
  if (bytes_ == nullptr) return Result::kClosed;
  // The first test keeps the subtraction from wrapping below zero. With size_ 100, offset 90 and
  // count 20 is damage (10 < 20), while offset 100 with count 0 passes.
  if (offset > size_ || size_ - offset < count) return Result::kDamaged;
  std::memcpy(buffer, bytes_ + offset, count);
  return Result::kOk;
}

}  // namespace hanjadb
