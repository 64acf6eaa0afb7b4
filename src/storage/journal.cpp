#include "storage/journal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "storage/coding.h"

namespace hanjadb {

namespace {

constexpr char kMagic[8] = {'H', 'J', 'D', 'B', '-', 'J', 'N', 'L'};
constexpr std::uint32_t kHot = 1;
constexpr std::uint32_t kFormat = 2;
// Field offsets of the header.
constexpr std::uint32_t kStateAt = 8, kNonceAt = 12, kVolumeAt = 16, kFileAt = 24,
                        kLengthAt = 32, kCountAt = 36, kBytesAt = 40, kCheck1At = 44,
                        kFormatAt = 48, kBodyCheckAt = 52, kCounterAt = 56, kCheck2At = 60;
// A record's offset and length, then its bytes, then its checksum.
constexpr std::uint32_t kRecordOverhead = 12;
// The unit a storage device writes whole: a torn write leaves each sector old or new.
constexpr std::uint32_t kSectorBytes = 512;

std::atomic<int> syncLevelSet{-1};

// FNV-1a over bytes, continuing from h: a check against torn and stale data, not an adversary.
std::uint32_t Checksum(std::uint32_t h, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= 16777619u;
  }
  return h;
}

constexpr std::uint32_t kChecksumSeed = 2166136261u;

std::uint32_t Seeded(std::uint32_t nonce) {
  std::uint8_t seed[4];
  EncodeFixed32(seed, nonce);
  return Checksum(kChecksumSeed, seed, 4);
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

// The header's fields, decoded and checked.
struct Header {
  bool valid = false;  // magic and the first checksum right
  int format = 1;      // 2 when the format field and the second checksum are right too
  std::uint32_t state = 0, nonce = 0, originalLength = 0, count = 0, bytes = 0, bodyCheck = 0;
  std::uint32_t counter = 0;
  platform::FileIdentity named;
};

Header Decode(const std::uint8_t* h) {
  Header d;
  d.valid = std::memcmp(h, kMagic, sizeof kMagic) == 0 &&
            DecodeFixed32(h + kCheck1At) == Checksum(kChecksumSeed, h, kCheck1At);
  if (!d.valid) return d;
  if (DecodeFixed32(h + kFormatAt) == kFormat &&
      DecodeFixed32(h + kCheck2At) == Checksum(kChecksumSeed, h, kCheck2At)) {
    d.format = 2;
    d.bodyCheck = DecodeFixed32(h + kBodyCheckAt);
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

void Encode(std::uint8_t* h, std::uint32_t state, std::uint32_t nonce,
            const platform::FileIdentity& owner, std::uint32_t originalLength,
            std::uint32_t count, std::uint32_t bytes, std::uint32_t bodyCheck,
            std::uint32_t counter) {
  std::memset(h, 0, CJournal::kHeaderBytes);
  std::memcpy(h, kMagic, sizeof kMagic);
  EncodeFixed32(h + kStateAt, state);
  EncodeFixed32(h + kNonceAt, nonce);
  EncodeFixed64(h + kVolumeAt, owner.volume);
  EncodeFixed64(h + kFileAt, owner.file);
  EncodeFixed32(h + kLengthAt, originalLength);
  EncodeFixed32(h + kCountAt, count);
  EncodeFixed32(h + kBytesAt, bytes);
  EncodeFixed32(h + kCheck1At, Checksum(kChecksumSeed, h, kCheck1At));
  EncodeFixed32(h + kFormatAt, kFormat);
  EncodeFixed32(h + kBodyCheckAt, bodyCheck);
  EncodeFixed32(h + kCounterAt, counter);
  EncodeFixed32(h + kCheck2At, Checksum(kChecksumSeed, h, kCheck2At));
}

// Parses the records of body (as many as the header declares, or fewer when the body ends or a
// record does not check). Each record's lengths are checked against what is left of body before
// anything is copied.
void ParseRecords(const std::vector<std::uint8_t>& body, const Header& h, HotJournal* hot) {
  std::uint32_t images = h.format == 2 ? 2 : 1;
  std::uint32_t seed = Seeded(h.nonce);
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < h.count; ++i) {
    if (body.size() - at < kRecordOverhead) return;
    std::uint64_t length = DecodeFixed32(body.data() + at + 4);
    std::uint64_t span = 8 + images * length;
    if (span + 4 > body.size() - at) return;
    if (DecodeFixed32(body.data() + at + span) != Checksum(seed, body.data() + at, span)) return;
    JournalRecord r;
    r.offset = DecodeFixed32(body.data() + at);
    const std::uint8_t* bytes = body.data() + at + 8;
    r.bytes.assign(bytes, bytes + length);
    if (images == 2) r.after.assign(bytes + length, bytes + 2 * length);
    hot->records.push_back(std::move(r));
    at += span + 4;
  }
  hot->whole = at == h.bytes && (h.format == 1 || Checksum(seed, body.data(), at) == h.bodyCheck);
}

// Whether each sector piece of record r that the file holds is r's before or after bytes.
bool PiecesFit(const JournalRecord& r, const FileReader& read) {
  std::vector<std::uint8_t> now(r.bytes.size());
  if (!now.empty() && !read(r.offset, now.data(), static_cast<std::uint32_t>(now.size()))) {
    return false;
  }
  std::size_t start = 0;
  while (start < now.size()) {
    std::uint64_t at = std::uint64_t{r.offset} + start;
    std::size_t end = std::min<std::size_t>(now.size(), start + (kSectorBytes - at % kSectorBytes));
    std::size_t n = end - start;
    bool before = std::memcmp(now.data() + start, r.bytes.data() + start, n) == 0;
    bool after = std::memcmp(now.data() + start, r.after.data() + start, n) == 0;
    if (!before && !after) return false;
    start = end;
  }
  return true;
}

}  // namespace

SyncLevel CurrentSyncLevel() {
  int set = syncLevelSet.load();
  if (set >= 0) return static_cast<SyncLevel>(set);
  const char* env = std::getenv("HANJADB_SYNC");
  if (env != nullptr && (std::strcmp(env, "none") == 0 || std::strcmp(env, "off") == 0)) {
    return SyncLevel::kNone;
  }
  return SyncLevel::kNormal;
}

void SetSyncLevel(SyncLevel level) { syncLevelSet.store(static_cast<int>(level)); }

JournalFit FitHotJournal(const HotJournal& hot, std::uint64_t fileLength, const FileReader& read) {
  // Rolling back never shrinks a file, and nothing of ours does: a shorter file is another one.
  if (hot.originalLength > fileLength) return JournalFit::kNotThisFile;
  for (const JournalRecord& r : hot.records) {
    // A transaction saves only bytes of the file as it began.
    if (std::uint64_t{r.offset} + r.bytes.size() > hot.originalLength) return JournalFit::kDamaged;
  }
  // A hot header reaches the journal only after its records are whole on the device (format 2;
  // earlier versions wrote both at once and synced them together): records that are not whole
  // were damaged since.
  if (!hot.whole) return JournalFit::kDamaged;
  if (hot.format == 1) return JournalFit::kRollBack;
  for (const JournalRecord& r : hot.records) {
    if (!PiecesFit(r, read)) return JournalFit::kNotThisFile;
  }
  return JournalFit::kRollBack;
}

CJournal::~CJournal() { Close(); }

void CJournal::Attach(const ValueUnit* dictionaryPath, const platform::FileIdentity& owner,
                      int dictionaryFd) {
  Close();
  path_ = dictionaryPath != nullptr ? std::u16string(dictionaryPath) + u"-journal" : u"";
  owner_ = owner;
  ownerFd_ = dictionaryFd;
  problem_ = JournalProblem::kNone;
}

namespace {

JournalProblem ProblemOf(platform::CompanionProblem why, bool making) {
  switch (why) {
    case platform::CompanionProblem::kNotOurs:
      return JournalProblem::kNotOurs;
    case platform::CompanionProblem::kUnwritable:
      return JournalProblem::kUnwritable;
    case platform::CompanionProblem::kFailed:
      return making ? JournalProblem::kCannotCreate : JournalProblem::kIoError;
    default:
      return JournalProblem::kNone;
  }
}

}  // namespace

Result CJournal::Open(bool create, bool writable) {
  if (handle_ >= 0 && (writable_ || !writable)) return Result::kOk;
  Close();
  std::string narrow;
  if (path_.empty() || ownerFd_ <= 0 || !platform::NarrowPath(path_.c_str(), &narrow)) {
    return Result::kRefused;
  }
  platform::FileApi& api = platform::GetFileApi();
  using platform::CompanionAccess;
  using platform::CompanionProblem;
  CompanionProblem why = CompanionProblem::kNone;
  int fd = api.OpenCompanion(narrow.c_str(), ownerFd_,
                             writable ? CompanionAccess::kWrite : CompanionAccess::kRead, &why);
  bool making = fd < 0 && why == CompanionProblem::kMissing && writable && create;
  if (making) {
    fd = api.OpenCompanion(narrow.c_str(), ownerFd_, CompanionAccess::kCreate, &why);
    // A journal whose name a power loss could take away would protect nothing.
    if (fd >= 0 && CurrentSyncLevel() == SyncLevel::kNormal &&
        !platform::SyncFolderOf(narrow.c_str())) {
      api.Close(fd);
      fd = -1;
      why = CompanionProblem::kFailed;
    }
  }
  if (fd < 0) {
    problem_ = ProblemOf(why, making);
    return why == CompanionProblem::kMissing ? Result::kAbsent : Result::kIoError;
  }
  handle_ = fd;
  writable_ = writable;
  problem_ = JournalProblem::kNone;
  return Result::kOk;
}

void CJournal::Close() {
  if (handle_ < 0) return;
  platform::GetFileApi().Close(handle_);
  handle_ = -1;
  writable_ = false;
}

Result CJournal::Write(std::uint32_t originalLength, const std::vector<JournalRecord>& records,
                       bool sync) {
  if (!isWritable()) return Result::kClosed;
  nonce_ = NewNonce();
  std::uint32_t seed = Seeded(nonce_);
  std::vector<std::uint8_t> all(kHeaderBytes);
  for (const JournalRecord& r : records) {
    std::size_t at = all.size();
    auto length = static_cast<std::uint32_t>(r.bytes.size());
    all.resize(at + kRecordOverhead + 2 * std::size_t{length});
    std::uint8_t* p = all.data() + at;
    EncodeFixed32(p, r.offset);
    EncodeFixed32(p + 4, length);
    std::memcpy(p + 8, r.bytes.data(), length);
    std::memcpy(p + 8 + length, r.after.data(), length);
    EncodeFixed32(p + 8 + 2 * length, Checksum(seed, p, 8 + 2 * std::size_t{length}));
  }
  auto bodyBytes = static_cast<std::uint32_t>(all.size() - kHeaderBytes);
  platform::FileApi& api = platform::GetFileApi();
  // The records first, behind the done header, and on the device before the header turns hot:
  // a hot header whose records are not whole is damage, never a write cut short.
  if (!WriteAll(handle_, kHeaderBytes, all.data() + kHeaderBytes, bodyBytes) ||
      (sync && !api.Sync(handle_))) {
    return Result::kIoError;
  }
  ++counter_;
  Encode(all.data(), kHot, nonce_, owner_, originalLength,
         static_cast<std::uint32_t>(records.size()), bodyBytes,
         Checksum(seed, all.data() + kHeaderBytes, bodyBytes), counter_);
  // Then the header, in one sector, synced before any in-place write.
  if (!WriteAll(handle_, 0, all.data(), kHeaderBytes) || (sync && !api.Sync(handle_))) {
    return Result::kIoError;
  }
  return Result::kOk;
}

Result CJournal::WriteDoneHeader(bool sync) {
  std::uint8_t header[kHeaderBytes];
  ++counter_;
  Encode(header, 0, 0, owner_, 0, 0, 0, 0, counter_);
  if (!WriteAll(handle_, 0, header, kHeaderBytes)) return Result::kIoError;
  if (sync && !platform::GetFileApi().Sync(handle_)) return Result::kIoError;
  return Result::kOk;
}

Result CJournal::Finish(bool sync) {
  if (!isWritable()) return Result::kClosed;
  return WriteDoneHeader(sync);
}

Result CJournal::Claim() {
  if (!isWritable()) return Result::kClosed;
  std::uint8_t header[kHeaderBytes];
  std::int64_t got = platform::GetFileApi().ReadAt(handle_, 0, header, kHeaderBytes);
  if (got < 0) return Result::kIoError;
  if (got == kHeaderBytes) {
    Header h = Decode(header);
    if (h.format == 2) counter_ = h.counter;
    if (h.valid && h.format == 2 && h.named == owner_) return Result::kOk;
  }
  return WriteDoneHeader(CurrentSyncLevel() == SyncLevel::kNormal);
}

Result CJournal::ReadHot(HotJournal* hot) {
  *hot = HotJournal();
  if (handle_ < 0) return Result::kAbsent;
  platform::FileApi& api = platform::GetFileApi();
  std::uint8_t header[kHeaderBytes];
  std::int64_t got = api.ReadAt(handle_, 0, header, kHeaderBytes);
  if (got < 0) return Result::kIoError;  // a hot journal may be there: nothing may go on
  if (got < kHeaderBytes) return Result::kAbsent;
  Header h = Decode(header);
  if (h.format == 2) counter_ = h.counter;
  if (!h.valid || h.state != kHot || !(h.named == owner_)) return Result::kAbsent;
  hot->format = h.format;
  hot->originalLength = h.originalLength;
  // The body is read only as far as the journal reaches: its declared length sizes nothing.
  std::int64_t size = api.Size(handle_);
  if (size < 0) return Result::kIoError;
  std::uint64_t present = static_cast<std::uint64_t>(size) - std::min<std::uint64_t>(
                                                                  static_cast<std::uint64_t>(size),
                                                                  kHeaderBytes);
  auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.bytes, present));
  std::vector<std::uint8_t> body(wanted);
  if (wanted > 0) {
    std::int64_t n = api.ReadAt(handle_, kHeaderBytes, body.data(), wanted);
    if (n < 0) return Result::kIoError;
    body.resize(static_cast<std::size_t>(n));
  }
  ParseRecords(body, h, hot);
  return Result::kOk;
}

}  // namespace hanjadb
