// The layout of a dictionary's rollback journal (see CJournal for its use), little-endian.
//
// Header, 64 bytes at 0:
//   0  "HJDB-JNL"          8  u32 state (1 hot, else done)     12 u32 nonce
//   16 u64 volume          24 u64 file (the dictionary's identity)
//   32 u32 original length (the dictionary's length when the transaction began)
//   36 u32 record count    40 u32 record bytes                  44 u32 checksum of bytes 0-43
//   48 u32 format (2; 0 in journals of earlier versions)        52 u32 checksum of the records
//   56 u32 change counter  60 u32 checksum of bytes 0-59
// Records from byte 64, each: u32 offset, u32 length n, n bytes from before the transaction, n
// bytes it wrote (format 2 only), u32 checksum of the nonce and the record. Checksums are FNV-1a;
// those of records are seeded with the nonce.

#ifndef HANJADB_STORAGE_JOURNAL_FORMAT_H_
#define HANJADB_STORAGE_JOURNAL_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file_api.h"

namespace hanjadb::journal_format {

inline constexpr std::uint32_t kHeaderBytes = 64;
inline constexpr std::uint32_t kHot = 1;
inline constexpr std::uint32_t kFormat = 2;
// A record's offset and length, then its bytes, then its checksum.
inline constexpr std::uint32_t kRecordOverhead = 12;

// The header's fields.
struct Header {
  bool valid = false;  // decoded: the magic and the first checksum right
  int format = 1;      // decoded: 2 when the format field and the second checksum are right too
  std::uint32_t state = 0;
  std::uint32_t nonce = 0;
  platform::FileIdentity named;  // the dictionary file it was written for
  std::uint32_t originalLength = 0;
  std::uint32_t count = 0;
  std::uint32_t bytes = 0;
  std::uint32_t recordsCheck = 0;  // format 2
  std::uint32_t counter = 0;       // format 2
};

// FNV-1a over bytes, continuing from h (kSeed to start): a check against torn and stale data,
// not an adversary.
inline constexpr std::uint32_t kSeed = 2166136261u;
std::uint32_t Checksum(std::uint32_t h, const std::uint8_t* bytes, std::size_t n);

// The seed of a transaction's record checksums.
std::uint32_t NonceSeed(std::uint32_t nonce);

// The fields of the kHeaderBytes bytes at h.
Header DecodeHeader(const std::uint8_t* h);

// Writes header as format 2 into the kHeaderBytes bytes at h, checksums included.
void EncodeHeader(const Header& header, std::uint8_t* h);

// Appends one record to out, its checksum seeded with seed.
void EncodeRecord(std::uint32_t seed, std::uint32_t offset, const std::vector<std::uint8_t>& before,
                  const std::vector<std::uint8_t>& after, std::vector<std::uint8_t>* out);

// One record as parsed.
struct Record {
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> after;  // empty in format 1
};

// Parses the records that body holds for header, in order, as many as it declares or until one
// does not check or the body ends; every length is checked against what is left before anything
// is copied. *whole tells whether all of them were there and checked (and, format 2, the
// records' checksum too).
std::vector<Record> ParseRecords(const std::vector<std::uint8_t>& body, const Header& header,
                                 bool* whole);

}  // namespace hanjadb::journal_format

#endif  // HANJADB_STORAGE_JOURNAL_FORMAT_H_
