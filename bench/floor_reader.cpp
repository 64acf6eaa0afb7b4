/*
 * Answers a key straight from a read-only mapping of the dictionary. Open maps the file; Lookup
 * hashes the key, FindChain scans the hash's bucket for the first record block, and Lookup then
 * follows that chain and joins the key's groups in list_. Both walks compare each block offset
 * with size_ before reading the block and cap their hops, so a chain that loops ends the search
 * instead of running on.
 */
#include "floor_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>

namespace hanjadb::bench {

namespace {

// The layout, as docs/file-format.md gives it.
constexpr std::uint32_t kTableAt = 62;
constexpr std::uint32_t kHeader = 1086;
constexpr std::uint32_t kBucketBlock = 1024;
constexpr std::uint32_t kBucketEntries = 127;
constexpr std::uint32_t kRecordBlock = 128;
constexpr std::uint32_t kUsedUnits = 60;
constexpr std::uint32_t kHashes = 19937;

// The value runs are copied as they lie: UTF-16LE units are the host's on this (x86) bench.
static_assert(std::endian::native == std::endian::little);

std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

FloorReader::~FloorReader() { Close(); }

bool FloorReader::Open(const std::string& path) {
  Close();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The lower bound keeps size_ minus a block size from wrapping below zero in the walks; the
  // upper one keeps offsets within 31 bits.
  bool ok = fstat(fd, &st) == 0 && st.st_size >= kHeader && st.st_size <= 0x7FFFFFFF;
  void* map = ok ? mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0)
                 : MAP_FAILED;
  close(fd);
  if (map == MAP_FAILED) return false;
  file_ = static_cast<const std::uint8_t*>(map);
  size_ = static_cast<std::uint32_t>(st.st_size);
  return true;
}

void FloorReader::Close() {
  if (file_ != nullptr) munmap(const_cast<std::uint8_t*>(file_), size_);
  file_ = nullptr;
  size_ = 0;
}

std::uint32_t FloorReader::FindChain(std::uint32_t bucket, std::uint32_t hash) const {
  std::uint32_t at = U32(file_ + kTableAt + 4 * bucket);
  for (std::uint32_t hops = 0; at != 0 && hops <= size_ / kBucketBlock; ++hops) {
    if (at > size_ - kBucketBlock) return 0;
    const std::uint8_t* b = file_ + at;
    std::uint32_t count = U32(b);
    if (count > kBucketEntries) count = kBucketEntries;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (U32(b + 8 + 8 * i) == hash) return U32(b + 12 + 8 * i);
    }
    at = U32(b + 4);
  }
  return 0;
}

std::size_t FloorReader::Lookup(const char16_t* key, const char16_t** list) {
  *list = nullptr;
  std::uint32_t len = 0;
  while (key[len] != 0 && len <= 15) ++len;
  if (file_ == nullptr || len == 0 || len > 15) return 0;
  std::uint32_t r = 0;
  // Example: for the units D55C AD6D, r = (54620 * 100 + 0 + 44397) % 19937 = 3785. Its low byte,
  // C9, with the bits reversed is 93 hex, bucket 147. An odd last unit is paired with 0.
  for (std::uint32_t i = 0; i < len; i += 2) {
    std::uint32_t b = i + 1 < len ? key[i + 1] : 0;
    r = (key[i] * 100u + r + b) % kHashes;
  }
  std::uint32_t bucket = 0;
  for (int bit = 0; bit < 8; ++bit) bucket |= ((r >> bit) & 1u) << (7 - bit);

  std::size_t units = 0;
  std::uint32_t at = FindChain(bucket, r);
  for (std::uint32_t hops = 0; at != 0 && hops <= size_ / kRecordBlock; ++hops) {
    if (at > size_ - kRecordBlock) break;
    const std::uint8_t* block = file_ + at;
    std::uint32_t used = U16(block + 4);
    if (used > kUsedUnits) used = kUsedUnits;
    const std::uint8_t* data = block + 6;
    bool last = false;
    for (std::uint32_t pos = 0; pos < used;) {
      std::uint16_t header = U16(data + 2 * pos);
      std::uint32_t n = (header >> 6) & 15;
      std::uint32_t count = header & 63;
      // A group is a header, n key units and count values of n units each: header 0x0083 gives n =
      // 2 and count = 3, so size = 1 + 2 + 6 = 9 units.
      std::uint32_t size = 1 + n + count * n;
      if (n == 0 || pos + size > used) break;
      if (n == len && std::memcmp(data + 2 * (pos + 1), key, 2 * n) == 0) {
        std::size_t add = count * n;
        if (list_.size() < units + add + 1) list_.resize(2 * (units + add + 1));
        std::memcpy(list_.data() + units, data + 2 * (pos + 1 + n), 2 * add);
        units += add;
        // Bit 0x0400 marks a list that goes on in a later block; without it the walk can stop
        // here.
        last = (header & 0x0400) == 0;
        break;
      }
      pos += size;
    }
    if (last) break;
    at = U32(block);
  }
  if (units == 0) return 0;
  list_[units] = 0;
  *list = list_.data();
  return units;
}

}  // namespace hanjadb::bench
