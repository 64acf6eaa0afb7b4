// The floor of a look-up: a minimal reader of the dictionary file, written from
// docs/file-format.md alone and sharing no code with the library, so that the library's own
// work on top of what the format asks for can be measured.

#ifndef HANJADB_BENCH_FLOOR_READER_H_
#define HANJADB_BENCH_FLOOR_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hanjadb::bench {

// Maps the file read-only and answers a key with what the format needs and nothing more: the
// key's hash, a scan of its bucket's blocks for the hash, the walk along the record chain, the
// values of the key's groups copied out. It never reads outside the file (every offset and
// length is checked against its size) and gives up on a chain that has more links than the file
// has blocks, but checks no other rule: on a sound file its lists are the library's.
//
// One thread at a time. Lists stay valid until the next Lookup or Close.
class FloorReader {
 public:
  FloorReader() = default;
  FloorReader(const FloorReader&) = delete;
  FloorReader& operator=(const FloorReader&) = delete;
  ~FloorReader();

  // Maps the file at path. False, with the reader closed, when it cannot be opened or mapped or
  // is shorter than its header.
  bool Open(const std::string& path);

  // Unmaps the file.
  void Close();

  // The key's value list (zero-terminated key of 1 to 15 units): the number of value units, with
  // *list set to them, zero-terminated; 0 (*list null) when the key has no values here.
  std::size_t Lookup(const char16_t* key, const char16_t** list);

 private:
  // The first record block of hash's chain in bucket, or 0.
  std::uint32_t FindChain(std::uint32_t bucket, std::uint32_t hash) const;

  const std::uint8_t* file_ = nullptr;
  std::uint32_t size_ = 0;
  std::vector<char16_t> list_;  // the last list handed out, reused
};

}  // namespace hanjadb::bench

#endif  // HANJADB_BENCH_FLOOR_READER_H_
