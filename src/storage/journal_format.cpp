/*
 * Turns journal headers and records into bytes and back, working on memory buffers only and
 * leaving reads, writes and syncs to the caller. A header carries two checksums, so the fields
 * both formats share can be trusted without those that format 2 added. The nonce links the halves:
 * its hash seeds each record's checksum, so a record left from a transaction with another nonce
 * fails to check even where its bytes are intact.
 */
#include "storage/journal_format.h"

#include <cstring>

#include "storage/coding.h"

namespace hanjadb::journal_format {

namespace {

constexpr char kMagic[8] = {'H', 'J', 'D', 'B', '-', 'J', 'N', 'L'};
// Each checksum's offset is also the number of bytes it covers, so a field moved past its checksum
// would no longer be protected.
constexpr std::uint32_t kStateAt = 8, kNonceAt = 12, kVolumeAt = 16, kFileAt = 24,
                        kLengthAt = 32, kCountAt = 36, kBytesAt = 40, kCheck1At = 44,
                        kFormatAt = 48, kRecordsCheckAt = 52, kCounterAt = 56, kCheck2At = 60;

}  // namespace

std::uint32_t Checksum(std::uint32_t h, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= 16777619u;
  }
  return h;
}

std::uint32_t NonceSeed(std::uint32_t nonce) {
  std::uint8_t seed[4];
  EncodeFixed32(seed, nonce);
  return Checksum(kSeed, seed, 4);
}

Header DecodeHeader(const std::uint8_t* h) {
  Header d;
  d.valid = std::memcmp(h, kMagic, sizeof kMagic) == 0 &&
            DecodeFixed32(h + kCheck1At) == Checksum(kSeed, h, kCheck1At);
  if (!d.valid) return d;
  // A failure here doesn't invalidate the header: format stays 1, and ParseRecords then expects
  // one image per record instead of two.
  if (DecodeFixed32(h + kFormatAt) == kFormat &&
      DecodeFixed32(h + kCheck2At) == Checksum(kSeed, h, kCheck2At)) {
    d.format = 2;
    d.recordsCheck = DecodeFixed32(h + kRecordsCheckAt);
    d.counter = DecodeFixed32(h + kCounterAt);
  }
  d.state = DecodeFixed32(h + kStateAt);
  d.nonce = DecodeFixed32(h + kNonceAt);
  d.named.volume = DecodeFixed64(h + kVolumeAt);
  d.named.file = DecodeFixed64(h + kFileAt);
  d.originalLength = DecodeFixed32(h + kLengthAt);
  d.count = DecodeFixed32(h + kCountAt);
  d.bytes = DecodeFixed32(h + kBytesAt);
  return d;
}

void EncodeHeader(const Header& header, std::uint8_t* h) {
  std::memset(h, 0, kHeaderBytes);
  std::memcpy(h, kMagic, sizeof kMagic);
  EncodeFixed32(h + kStateAt, header.state);
  EncodeFixed32(h + kNonceAt, header.nonce);
  EncodeFixed64(h + kVolumeAt, header.named.volume);
  EncodeFixed64(h + kFileAt, header.named.file);
  EncodeFixed32(h + kLengthAt, header.originalLength);
  EncodeFixed32(h + kCountAt, header.count);
  EncodeFixed32(h + kBytesAt, header.bytes);
  // This must be stored before the second checksum is computed, since bytes 44-47 lie within the
  // 60 that one covers.
  EncodeFixed32(h + kCheck1At, Checksum(kSeed, h, kCheck1At));
  EncodeFixed32(h + kFormatAt, kFormat);
  EncodeFixed32(h + kRecordsCheckAt, header.recordsCheck);
  EncodeFixed32(h + kCounterAt, header.counter);
  EncodeFixed32(h + kCheck2At, Checksum(kSeed, h, kCheck2At));
}

// The length comes from before alone, so after must hold at least as many bytes. Two 128-byte
// images add 12 + 256 = 268 bytes.
void EncodeRecord(std::uint32_t seed, std::uint32_t offset, const std::vector<std::uint8_t>& before,
                  const std::vector<std::uint8_t>& after, std::vector<std::uint8_t>* out) {
  std::size_t at = out->size();
  auto length = static_cast<std::uint32_t>(before.size());
  out->resize(at + kRecordOverhead + 2 * std::size_t{length});
  std::uint8_t* p = out->data() + at;
  EncodeFixed32(p, offset);
  EncodeFixed32(p + 4, length);
  std::memcpy(p + 8, before.data(), length);
  std::memcpy(p + 8 + length, after.data(), length);
  EncodeFixed32(p + 8 + 2 * length, Checksum(seed, p, 8 + 2 * std::size_t{length}));
}

// One bad record discards those already parsed too, so a caller gets every declared record or an
// empty vector.
std::vector<Record> ParseRecords(const std::vector<std::uint8_t>& body, const Header& header,
                                 bool* whole) {
  *whole = false;
  std::vector<Record> records;
  std::uint32_t images = header.format == 2 ? 2 : 1;
  std::uint32_t seed = NonceSeed(header.nonce);
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < header.count; ++i) {
    if (body.size() - at < kRecordOverhead) return {};
    // Held in 64 bits so that doubling can't wrap: 0x80000000 would give a span of 8 in 32 bits
    // and pass the bounds test.
    std::uint64_t length = DecodeFixed32(body.data() + at + 4);
    std::uint64_t span = 8 + images * length;
    if (span + 4 > body.size() - at) return {};
    if (DecodeFixed32(body.data() + at + span) != Checksum(seed, body.data() + at, span)) return {};
    Record r;
    r.offset = DecodeFixed32(body.data() + at);
    const std::uint8_t* bytes = body.data() + at + 8;
    r.before.assign(bytes, bytes + length);
    if (images == 2) r.after.assign(bytes + length, bytes + 2 * length);
    records.push_back(std::move(r));
    at += span + 4;
  }
  *whole = at == header.bytes &&
           (header.format == 1 || Checksum(seed, body.data(), at) == header.recordsCheck);
  // Records that check singly are still dropped when their total size differs from the header's.
  if (!*whole) records.clear();
  return records;
}

}  // namespace hanjadb::journal_format
