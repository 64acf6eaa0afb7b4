#include "storage/journal.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/environment.h"
#include "storage/coding.h"

namespace hanjadb {

namespace {

constexpr char kMagic[8] = {'H', 'J', 'D', 'B', '-', 'J', 'N', 'L'};
constexpr std::uint32_t kHot = 1;
constexpr std::uint32_t kChecksummedHeaderBytes = 44;
// A record's offset and length, then its bytes, then its checksum.
constexpr std::uint32_t kRecordOverhead = 12;

std::atomic<int> syncLevelSet{-1};

// FNV-1a over bytes, continuing from h: a check against torn and stale data, not an adversary.
std::uint32_t Checksum(std::uint32_t h, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= 16777619u;
  }
  return h;
}

std::uint32_t RecordChecksum(std::uint32_t nonce, const std::uint8_t* record, std::size_t n) {
  std::uint8_t seed[4];
  EncodeFixed32(seed, nonce);
  return Checksum(Checksum(2166136261u, seed, 4), record, n);
}

std::uint32_t NewNonce() {
  static std::mt19937 random(static_cast<std::uint32_t>(
      std::random_device{}() ^
      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())));
  std::uint32_t n;
  do {
    n = random();
  } while (n == 0);
  return n;
}

bool WriteAll(int fd, std::uint32_t offset, const std::uint8_t* data, std::uint32_t count) {
  platform::FileApi& api = platform::GetFileApi();
  std::uint32_t done = 0;
  while (done < count) {
    std::int64_t n = api.WriteAt(fd, offset + done, data + done, count - done);
    if (n <= 0) return false;
    done += static_cast<std::uint32_t>(n);
  }
  return true;
}

}  // namespace

SyncLevel CurrentSyncLevel() {
  int set = syncLevelSet.load();
  if (set >= 0) return static_cast<SyncLevel>(set);
  const char* env = platform::Setting("HANJADB_SYNC");
  if (env != nullptr && (std::strcmp(env, "none") == 0 || std::strcmp(env, "off") == 0)) {
    return SyncLevel::kNone;
  }
  return SyncLevel::kNormal;
}

void SetSyncLevel(SyncLevel level) { syncLevelSet.store(static_cast<int>(level)); }

CJournal::~CJournal() { Close(); }

void CJournal::Attach(const ValueUnit* dictionaryPath, const platform::FileIdentity& owner) {
  Close();
  path_ = dictionaryPath != nullptr ? std::u16string(dictionaryPath) + u"-journal" : u"";
  owner_ = owner;
}

Result CJournal::Open(bool create) {
  if (handle_ >= 0) return Result::kOk;
  std::string narrow;
  if (path_.empty() || !platform::NarrowPath(path_.c_str(), &narrow)) return Result::kRefused;
  platform::FileApi& api = platform::GetFileApi();
  int fd = api.Open(narrow.c_str(), true);
  if (fd < 0 && !create) return Result::kAbsent;
  bool made = false;
  if (fd < 0) {
    fd = api.CreateExclusive(narrow.c_str());
    made = fd >= 0;
  }
  if (fd < 0) fd = api.Open(narrow.c_str(), true);  // another writer made it meanwhile
  if (fd < 0) return Result::kIoError;
  // A journal whose name a power loss could take away would protect nothing.
  if (made && CurrentSyncLevel() == SyncLevel::kNormal) platform::SyncFolderOf(narrow.c_str());
  handle_ = fd;
  return Result::kOk;
}

void CJournal::Close() {
  platform::GetFileApi().Unmap(&header_);
  if (handle_ < 0) return;
  platform::GetFileApi().Close(handle_);
  handle_ = -1;
}

Result CJournal::Write(std::uint32_t originalLength, const std::vector<JournalRecord>& records,
                       bool sync) {
  if (handle_ < 0) return Result::kClosed;
  nonce_ = NewNonce();
  std::vector<std::uint8_t> body;
  for (const JournalRecord& r : records) {
    std::size_t at = body.size();
    auto length = static_cast<std::uint32_t>(r.bytes.size());
    body.resize(at + kRecordOverhead + length);
    EncodeFixed32(body.data() + at, r.offset);
    EncodeFixed32(body.data() + at + 4, length);
    std::memcpy(body.data() + at + 8, r.bytes.data(), length);
    EncodeFixed32(body.data() + at + 8 + length,
                  RecordChecksum(nonce_, body.data() + at, 8 + length));
  }
  std::uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  EncodeFixed32(header + 8, kHot);
  EncodeFixed32(header + 12, nonce_);
  EncodeFixed64(header + 16, owner_.volume);
  EncodeFixed64(header + 24, owner_.file);
  EncodeFixed32(header + 32, originalLength);
  EncodeFixed32(header + 36, static_cast<std::uint32_t>(records.size()));
  EncodeFixed32(header + 40, static_cast<std::uint32_t>(body.size()));
  EncodeFixed32(header + 44, Checksum(2166136261u, header, kChecksummedHeaderBytes));
  // Header and records in one write, synced before any in-place write: a header that reaches
  // the device without its records finds records of another nonce (or none) and puts nothing
  // back, which is right, since nothing was written in place yet.
  body.insert(body.begin(), header, header + kHeaderBytes);
  if (!WriteAll(handle_, 0, body.data(), static_cast<std::uint32_t>(body.size()))) {
    return Result::kIoError;
  }
  if (sync && !platform::GetFileApi().Sync(handle_)) return Result::kIoError;
  return Result::kOk;
}

Result CJournal::Clear() {
  if (handle_ < 0) return Result::kClosed;
  std::uint8_t done[4] = {};
  return WriteAll(handle_, 8, done, 4) ? Result::kOk : Result::kIoError;
}

Result CJournal::Claim() {
  if (handle_ < 0) return Result::kClosed;
  std::uint8_t header[kHeaderBytes];
  std::int64_t got = platform::GetFileApi().ReadAt(handle_, 0, header, kHeaderBytes);
  if (got < 0) return Result::kIoError;
  if (got == kHeaderBytes && std::memcmp(header, kMagic, sizeof kMagic) == 0 &&
      DecodeFixed64(header + 16) == owner_.volume && DecodeFixed64(header + 24) == owner_.file) {
    return Result::kOk;
  }
  std::memset(header, 0, kHeaderBytes);
  std::memcpy(header, kMagic, sizeof kMagic);
  EncodeFixed64(header + 16, owner_.volume);
  EncodeFixed64(header + 24, owner_.file);
  EncodeFixed32(header + 44, Checksum(2166136261u, header, kChecksummedHeaderBytes));
  return WriteAll(handle_, 0, header, kHeaderBytes) ? Result::kOk : Result::kIoError;
}

bool CJournal::MapHeader() {
  platform::FileApi& api = platform::GetFileApi();
  if (handle_ < 0 || !api.ViewsFollowWrites() || api.Size(handle_) < kHeaderBytes) return false;
  return api.MapForReading(handle_, kHeaderBytes, &header_);
}

bool CJournal::NamedFile(platform::FileIdentity* id) const {
  if (header_.data == nullptr) return false;
  id->volume = DecodeFixed64(header_.data + 16);
  id->file = DecodeFixed64(header_.data + 24);
  return true;
}

Result CJournal::ReadHot(std::uint32_t* originalLength, std::vector<JournalRecord>* records) {
  records->clear();
  if (handle_ < 0) return Result::kAbsent;
  std::uint8_t header[kHeaderBytes];
  std::int64_t got = platform::GetFileApi().ReadAt(handle_, 0, header, kHeaderBytes);
  if (got < 0) return Result::kIoError;  // a hot journal may be there: nothing may go on
  if (got < kHeaderBytes) return Result::kAbsent;
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || DecodeFixed32(header + 8) != kHot ||
      DecodeFixed32(header + 44) != Checksum(2166136261u, header, kChecksummedHeaderBytes) ||
      DecodeFixed64(header + 16) != owner_.volume || DecodeFixed64(header + 24) != owner_.file) {
    return Result::kAbsent;
  }
  std::uint32_t nonce = DecodeFixed32(header + 12);
  std::uint32_t count = DecodeFixed32(header + 36);
  std::uint32_t bytes = DecodeFixed32(header + 40);
  *originalLength = DecodeFixed32(header + 32);
  // A body the file does not hold whole keeps the records that it does hold.
  std::vector<std::uint8_t> body(bytes);
  std::int64_t n =
      bytes > 0 ? platform::GetFileApi().ReadAt(handle_, kHeaderBytes, body.data(), bytes) : 0;
  body.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count && at + kRecordOverhead <= body.size(); ++i) {
    std::uint32_t length = DecodeFixed32(body.data() + at + 4);
    if (length > body.size() - at - kRecordOverhead) break;
    if (DecodeFixed32(body.data() + at + 8 + length) !=
        RecordChecksum(nonce, body.data() + at, 8 + length)) {
      break;
    }
    JournalRecord r;
    r.offset = DecodeFixed32(body.data() + at);
    r.bytes.assign(body.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   body.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    records->push_back(std::move(r));
    at += kRecordOverhead + length;
  }
  return Result::kOk;
}

}  // namespace hanjadb
