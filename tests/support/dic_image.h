// The byte-level dictionary fixture: a few lines state a file's layout, DicImage builds its bytes
// and writes them; the view functions read blocks back out of a file's bytes for assertions.
//
//   DicImage img;                                    // signature + empty table: 1086 bytes
//   std::uint32_t r1 = img.RecordBlock({Group(u"a", {u"b", u"c"}, /*continued=*/true)},
//                                      /*next=*/img.End() + kRecordBlockBytes);
//   std::uint32_t r2 = img.RecordBlock({Group(u"a", {u"d"})});
//   img.Register(u"a", r1);                          // bucket 39 gets a block: (9700, r1)
//   img.SetUsed(r2, 61);                             // damage, if the test wants it
//   img.WriteTo(path);
//
// Blocks are appended in call order from offset 1086 on, so every offset is known when the block
// is made: End() is the offset the next block gets, End() + kRecordBlockBytes the one after a
// record block. Links that point forward are given as such offsets, or patched later with the
// Set functions (which also make cycles and other damage).

#ifndef HANJADB_TESTS_SUPPORT_DIC_IMAGE_H_
#define HANJADB_TESTS_SUPPORT_DIC_IMAGE_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "storage/record_block.h"
#include "support/test_files.h"

namespace hanjadb::test {

inline constexpr std::uint32_t kHeaderBytes = 1086;  // signature and bucket table
inline constexpr std::uint32_t kBucketBlockBytes = 1024;
inline constexpr std::uint32_t kRecordBlockBytes = 128;

// One group of a record block: the key, its values (each of the key's length) and the continued
// flag. Used both to state a layout and to read one back.
struct GroupSpec {
  std::u16string key;
  std::vector<std::u16string> values;
  bool continued = false;

  bool operator==(const GroupSpec&) const = default;
};
void PrintTo(const GroupSpec& group, std::ostream* os);

inline GroupSpec Group(std::u16string key, std::vector<std::u16string> values = {},
                       bool continued = false) {
  return GroupSpec{std::move(key), std::move(values), continued};
}

// One entry of a bucket block.
struct BucketEntry {
  std::uint32_t hash;
  std::uint32_t record;

  bool operator==(const BucketEntry&) const = default;
};
void PrintTo(const BucketEntry& entry, std::ostream* os);

// CKeyHash::HashKey of key, and the key's bucket ReverseBits(HashKey(key), 8).
std::uint32_t HashOf(std::u16string_view key);
std::uint32_t BucketOf(std::u16string_view key);

// The header unit of a group: count in bits 0-5, key length in bits 6-9, continued in bit 10.
std::uint16_t GroupHeader(int count, int keyLength, bool continued = false);

class DicImage {
 public:
  // A valid empty dictionary: the signature and an all-zero bucket table.
  DicImage();

  // The offset the next appended block gets (the image's current length).
  std::uint32_t End() const { return static_cast<std::uint32_t>(bytes_.size()); }

  // Appends a bucket block holding entries (at most 127) with the given next and returns its
  // offset. The block is linked into bucket's chain: it becomes the head when the bucket has
  // none, otherwise the bucket's last block (made by this image) gets next = this block.
  std::uint32_t BucketBlock(std::uint32_t bucket, const std::vector<BucketEntry>& entries,
                            std::uint32_t next = 0);

  // Appends a record block with the groups packed from unit 0 and used = their total size (at
  // most 61 units), and returns its offset.
  std::uint32_t RecordBlock(const std::vector<GroupSpec>& groups, std::uint32_t next = 0);

  // Registers the entry (HashOf(key), record) in the key's bucket: in the last block of the
  // bucket's chain while it has room, else in a new bucket block. Returns the bucket block's
  // offset.
  std::uint32_t Register(std::u16string_view key, std::uint32_t record);

  // Raw overrides, for damaged and unusual files. block is an offset this image returned.
  void SetHead(std::uint32_t bucket, std::uint32_t offset);
  void SetBucketCount(std::uint32_t block, std::uint32_t count);
  void SetBucketNext(std::uint32_t block, std::uint32_t next);
  void SetRecordNext(std::uint32_t block, std::uint32_t next);
  void SetUsed(std::uint32_t block, std::uint16_t used);
  void SetUnit(std::uint32_t block, int position, std::uint16_t unit);  // data-area unit
  void SetSignatureUnit(int index, std::uint16_t unit);
  void PutFixed16(std::uint32_t offset, std::uint16_t value);
  void PutFixed32(std::uint32_t offset, std::uint32_t value);
  void Resize(std::size_t size);  // truncates, or extends with zero bytes

  const Bytes& bytes() const { return bytes_; }

  // Writes the image as the whole contents of the file at path.
  void WriteTo(const std::filesystem::path& path) const;

 private:
  Bytes bytes_;
  std::map<std::uint32_t, std::uint32_t> lastBucketBlock_;  // bucket -> its last block's offset
};

// A DicImage written to a file of its own in a new temporary directory (removed with the object).
class ImageFile {
 public:
  explicit ImageFile(const DicImage& image, std::string_view name = "test.dic");
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const TempDir& dir() const { return dir_; }

  // The zero-terminated UTF-16 path the storage API takes (see test::ApiPath).
  const std::u16string& apiPath() const { return apiPath_; }

  // The file's bytes as they are now.
  Bytes Read() const { return ReadFileBytes(path_); }

  // Replaces the file's contents with image.
  void Rewrite(const DicImage& image) const { image.WriteTo(path_); }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  std::u16string apiPath_;
};

// Views of a file's bytes.

// The head of bucket in the table.
std::uint32_t HeadIn(const Bytes& file, std::uint32_t bucket);

struct BucketBlockView {
  std::uint32_t count = 0;
  std::uint32_t next = 0;
  std::vector<BucketEntry> entries;  // the first min(count, 127) entries
};
BucketBlockView BucketBlockIn(const Bytes& file, std::uint32_t offset);

struct RecordBlockView {
  std::uint32_t next = 0;
  std::uint16_t used = 0;
  std::vector<std::uint16_t> units;  // all 61 data units
  std::vector<GroupSpec> groups;     // the groups of the used area
};
RecordBlockView RecordBlockIn(const Bytes& file, std::uint32_t offset);

// The groups in the used area of a 128-byte record block (parsing stops at a group that breaks
// the layout rules).
std::vector<GroupSpec> GroupsIn(const std::uint8_t* block);

// The groups of a block in memory (none when it has no buffer).
std::vector<GroupSpec> GroupsOf(const CRecordBlock& block);

}  // namespace hanjadb::test

#endif  // HANJADB_TESTS_SUPPORT_DIC_IMAGE_H_
