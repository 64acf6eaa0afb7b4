/*
 * Builds dictionary files byte by byte in one growing buffer and parses such bytes back into plain
 * structs. An appended block takes the buffer's current end as its offset, and that offset then
 * serves as a link and as the handle for the raw overrides, which patch bytes in place.
 * lastBucketBlock_ remembers where a bucket's chain ends, so Register and BucketBlock extend it
 * without walking the links. The reading functions need only bytes, not a DicImage, so they also
 * work on a file that other code has changed since it was written.
 */
#include "support/dic_image.h"

#include <iomanip>
#include <stdexcept>

#include "storage/coding.h"
#include "storage/format.h"
#include "storage/key_hash.h"

namespace hanjadb::test {

namespace {

// After 4 bytes of count and 4 of next, entries of 8 bytes fill the block: 8 + 127 * 8 = 1024.
constexpr std::uint32_t kBucketEntries = 127;
// The data area follows a 4-byte next and a 2-byte used; with 61 units of 2 bytes the block comes
// to 6 + 122 = 128.
constexpr std::uint32_t kRecordDataStart = 6;
constexpr int kRecordDataUnits = 61;

void PrintUnits(const std::u16string& s, std::ostream* os) {
  *os << '"';
  for (char16_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      *os << static_cast<char>(c);
    } else {
      *os << "\\u" << std::hex << std::setw(4) << std::setfill('0') << static_cast<int>(c)
          << std::dec << std::setfill(' ');
    }
  }
  *os << '"';
}

}  // namespace

// Group(u"a", {u"b", u"c"}, true) prints as Group("a", {"b", "c"}, continued).
void PrintTo(const GroupSpec& group, std::ostream* os) {
  *os << "Group(";
  PrintUnits(group.key, os);
  *os << ", {";
  for (std::size_t i = 0; i < group.values.size(); ++i) {
    if (i > 0) *os << ", ";
    PrintUnits(group.values[i], os);
  }
  *os << "}" << (group.continued ? ", continued" : "") << ")";
}

void PrintTo(const BucketEntry& entry, std::ostream* os) {
  *os << "{hash " << entry.hash << ", record " << entry.record << "}";
}

std::uint32_t HashOf(std::u16string_view key) {
  // HashKey gets a bare pointer with no length, and a string_view need not end in a zero, so the
  // key is copied to get a terminator.
  std::u16string k(key);
  CKeyHash hasher;
  return static_cast<std::uint32_t>(hasher.HashKey(k.c_str()));
}

// For u"a" the hash is 9700 (0x25E4), whose low byte is 11100100; read backwards that is 00100111,
// bucket 39.
std::uint32_t BucketOf(std::u16string_view key) {
  CKeyHash hasher;
  return static_cast<std::uint32_t>(hasher.ReverseBits(HashOf(key), 8));
}

// Counts above 63 and key lengths above 15 lose their high bits. Two values under a one-unit key
// with the continued flag give 2 | 0x40 | 0x400 = 0x442.
std::uint16_t GroupHeader(int count, int keyLength, bool continued) {
  return static_cast<std::uint16_t>((count & 0x3F) | ((keyLength & 0xF) << 6) |
                                    (continued ? 0x400 : 0));
}

DicImage::DicImage() : bytes_(kHeaderBytes, 0) {
  for (int i = 0; i < format::kSignatureUnits; ++i) {
    EncodeFixed16(&bytes_[2 * i], format::kSignature[i]);
  }
}

std::uint32_t DicImage::BucketBlock(std::uint32_t bucket, const std::vector<BucketEntry>& entries,
                                    std::uint32_t next) {
  // Both checks come before the resize, so a refused call leaves the image unchanged.
  if (bucket >= 256) throw std::invalid_argument("bucket out of range");
  if (entries.size() > kBucketEntries) throw std::invalid_argument("more than 127 entries");
  std::uint32_t at = End();
  bytes_.resize(at + kBucketBlockBytes, 0);
  // Taken after the resize, which may move the buffer.
  std::uint8_t* b = &bytes_[at];
  EncodeFixed32(b, static_cast<std::uint32_t>(entries.size()));
  EncodeFixed32(b + 4, next);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EncodeFixed32(b + 8 + 8 * i, entries[i].hash);
    EncodeFixed32(b + 12 + 8 * i, entries[i].record);
  }
  // The bucket's previous last block has its next overwritten, even one given explicitly when it
  // was made. Without such a block, the new one becomes the head only while the table entry is 0;
  // a head put there by SetHead stays, and nothing is linked to the new block here.
  auto last = lastBucketBlock_.find(bucket);
  if (last != lastBucketBlock_.end()) {
    SetBucketNext(last->second, at);
  } else if (HeadIn(bytes_, bucket) == 0) {
    SetHead(bucket, at);
  }
  lastBucketBlock_[bucket] = at;
  return at;
}

std::uint32_t DicImage::RecordBlock(const std::vector<GroupSpec>& groups, std::uint32_t next) {
  std::vector<std::uint16_t> units;
  for (const GroupSpec& g : groups) {
    units.push_back(GroupHeader(static_cast<int>(g.values.size()), static_cast<int>(g.key.size()),
                                g.continued));
    units.insert(units.end(), g.key.begin(), g.key.end());
    // Value lengths are not stored: a reader cuts the values by the key's length, so a value of
    // another length shifts whatever follows it.
    for (const std::u16string& v : g.values) units.insert(units.end(), v.begin(), v.end());
  }
  if (units.size() > static_cast<std::size_t>(kRecordDataUnits)) {
    throw std::invalid_argument("groups do not fit into one record block");
  }
  std::uint32_t at = End();
  bytes_.resize(at + kRecordBlockBytes, 0);
  std::uint8_t* b = &bytes_[at];
  EncodeFixed32(b, next);
  EncodeFixed16(b + 4, static_cast<std::uint16_t>(units.size()));
  for (std::size_t i = 0; i < units.size(); ++i) {
    EncodeFixed16(b + kRecordDataStart + 2 * i, units[i]);
  }
  return at;
}

std::uint32_t DicImage::Register(std::u16string_view key, std::uint32_t record) {
  std::uint32_t bucket = BucketOf(key);
  BucketEntry entry{HashOf(key), record};
  auto last = lastBucketBlock_.find(bucket);
  if (last != lastBucketBlock_.end()) {
    std::uint8_t* b = &bytes_[last->second];
    // The count comes from the image's bytes, so an earlier SetBucketCount decides where the entry
    // goes. With count 2 the hash lands at b + 24 and the record at b + 28; with 127 a new block
    // is chained on.
    std::uint32_t count = DecodeFixed32(b);
    if (count < kBucketEntries) {
      EncodeFixed32(b + 8 + 8 * count, entry.hash);
      EncodeFixed32(b + 12 + 8 * count, entry.record);
      EncodeFixed32(b, count + 1);
      return last->second;
    }
  }
  return BucketBlock(bucket, {entry});
}

void DicImage::SetHead(std::uint32_t bucket, std::uint32_t offset) {
  PutFixed32(format::kTableOffset + 4 * bucket, offset);
}

void DicImage::SetBucketCount(std::uint32_t block, std::uint32_t count) {
  PutFixed32(block, count);
}

// next is the second field of a bucket block but the first of a record block, hence the different
// offsets here and in SetRecordNext.
void DicImage::SetBucketNext(std::uint32_t block, std::uint32_t next) {
  PutFixed32(block + 4, next);
}

void DicImage::SetRecordNext(std::uint32_t block, std::uint32_t next) { PutFixed32(block, next); }

void DicImage::SetUsed(std::uint32_t block, std::uint16_t used) { PutFixed16(block + 4, used); }

// Positions 0 to 60 lie inside the block; the check in PutFixed16 is against the end of the image,
// not of the block.
void DicImage::SetUnit(std::uint32_t block, int position, std::uint16_t unit) {
  PutFixed16(block + kRecordDataStart + 2 * static_cast<std::uint32_t>(position), unit);
}

void DicImage::SetSignatureUnit(int index, std::uint16_t unit) {
  PutFixed16(static_cast<std::uint32_t>(2 * index), unit);
}

// Overrides change bytes that exist already and throw instead of growing the image.
void DicImage::PutFixed16(std::uint32_t offset, std::uint16_t value) {
  if (offset + 2 > bytes_.size()) throw std::out_of_range("PutFixed16 past the image");
  EncodeFixed16(&bytes_[offset], value);
}

void DicImage::PutFixed32(std::uint32_t offset, std::uint32_t value) {
  if (offset + 4 > bytes_.size()) throw std::out_of_range("PutFixed32 past the image");
  EncodeFixed32(&bytes_[offset], value);
}

// lastBucketBlock_ is not adjusted, so a truncation that removes a bucket's last block must come
// after the last Register or BucketBlock call for that bucket.
void DicImage::Resize(std::size_t size) { bytes_.resize(size, 0); }

void DicImage::WriteTo(const std::filesystem::path& path) const { WriteFileBytes(path, bytes_); }

// path_ is built from dir_ and apiPath_ from path_, so the members must stay declared in that
// order.
ImageFile::ImageFile(const DicImage& image, std::string_view name)
    : path_(dir_.File(name)), apiPath_(ApiPath(path_)) {
  image.WriteTo(path_);
}

std::uint32_t HeadIn(const Bytes& file, std::uint32_t bucket) {
  std::uint32_t at = format::kTableOffset + 4 * bucket;
  if (at + 4 > file.size()) throw std::out_of_range("table entry past the file");
  return DecodeFixed32(&file[at]);
}

BucketBlockView BucketBlockIn(const Bytes& file, std::uint32_t offset) {
  if (offset + kBucketBlockBytes > file.size()) {
    throw std::out_of_range("bucket block past the file");
  }
  const std::uint8_t* b = &file[offset];
  BucketBlockView view;
  view.count = DecodeFixed32(b);
  view.next = DecodeFixed32(b + 4);
  // view.count keeps the stored number even when it is damaged: a count of 200 is reported as 200,
  // with 127 entries.
  for (std::uint32_t i = 0; i < view.count && i < kBucketEntries; ++i) {
    view.entries.push_back({DecodeFixed32(b + 8 + 8 * i), DecodeFixed32(b + 12 + 8 * i)});
  }
  return view;
}

RecordBlockView RecordBlockIn(const Bytes& file, std::uint32_t offset) {
  if (offset + kRecordBlockBytes > file.size()) {
    throw std::out_of_range("record block past the file");
  }
  const std::uint8_t* b = &file[offset];
  RecordBlockView view;
  view.next = DecodeFixed32(b);
  view.used = DecodeFixed16(b + 4);
  // The units are read whatever used says, so a test can inspect the area beyond it, or a block
  // whose used is too large to parse.
  for (int i = 0; i < kRecordDataUnits; ++i) {
    view.units.push_back(DecodeFixed16(b + kRecordDataStart + 2 * i));
  }
  view.groups = GroupsIn(b);
  return view;
}

std::vector<GroupSpec> GroupsIn(const std::uint8_t* block) {
  std::vector<GroupSpec> groups;
  int used = DecodeFixed16(block + 4);
  // A larger used would send the loop past the end of the 128-byte block.
  if (used > kRecordDataUnits) return groups;
  auto unit = [block](int p) {
    return static_cast<char16_t>(DecodeFixed16(block + kRecordDataStart + 2 * p));
  };
  int p = 0;
  while (p < used) {
    std::uint16_t header = unit(p);
    int count = header & 0x3F;
    int n = (header >> 6) & 0xF;
    // A group takes 1 + n + count * n units and must end within used: one with n = 1 and count = 2
    // needs 4, so used = 3 stops here and keeps the groups before it. Zero-filled units decode as
    // n = 0, which ends the parse when used was raised over unused space.
    if (n == 0 || p + 1 + n + count * n > used) break;
    GroupSpec g;
    g.continued = (header & 0x400) != 0;
    for (int i = 0; i < n; ++i) g.key.push_back(unit(p + 1 + i));
    for (int v = 0; v < count; ++v) {
      std::u16string value;
      // Values lie back to back after the key: with p = 0 and n = 2, value 1 is in units 5 and 6.
      for (int i = 0; i < n; ++i) value.push_back(unit(p + 1 + n + v * n + i));
      g.values.push_back(value);
    }
    groups.push_back(g);
    p += 1 + n + count * n;
  }
  return groups;
}

std::vector<GroupSpec> GroupsOf(const CRecordBlock& block) {
  if (block.buffer == nullptr) return {};
  return GroupsIn(block.buffer);
}

}  // namespace hanjadb::test
