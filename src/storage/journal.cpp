#include "storage/journal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/environment.h"

namespace hanjadb {

namespace {

namespace jf = journal_format;

// The unit a storage device writes whole: a torn write leaves each sector old or new.
constexpr std::uint32_t kSectorBytes = 512;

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

// Whether each sector piece of record r that the file holds is r's before or after bytes.
bool PiecesFit(const JournalRecord& r, const FileReader& read) {
  std::vector<std::uint8_t> now(r.before.size());
  if (!now.empty() && !read(r.offset, now.data(), static_cast<std::uint32_t>(now.size()))) {
    return false;
  }
  std::size_t start = 0;
  while (start < now.size()) {
    std::uint64_t at = std::uint64_t{r.offset} + start;
    std::size_t end = std::min<std::size_t>(now.size(), start + (kSectorBytes - at % kSectorBytes));
    std::size_t n = end - start;
    bool before = std::memcmp(now.data() + start, r.before.data() + start, n) == 0;
    bool after = std::memcmp(now.data() + start, r.after.data() + start, n) == 0;
    if (!before && !after) return false;
    start = end;
  }
  return true;
}

}  // namespace

JournalFit FitHotJournal(const HotJournal& hot, std::uint64_t fileLength, const FileReader& read) {
  // Rolling back never shrinks a file, and nothing of ours does: a shorter file is another one.
  if (hot.originalLength > fileLength) return JournalFit::kNotThisFile;
  for (const JournalRecord& r : hot.records) {
    // A transaction saves only bytes of the file as it began.
    if (std::uint64_t{r.offset} + r.before.size() > hot.originalLength) return JournalFit::kDamaged;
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
                      int dictionaryFd, SyncLevel sync) {
  sync_ = sync;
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
    if (fd >= 0 && sync_ == SyncLevel::kNormal &&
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
  std::uint32_t seed = jf::NonceSeed(nonce_);
  std::vector<std::uint8_t> body;
  for (const JournalRecord& r : records) jf::EncodeRecord(seed, r.offset, r.before, r.after, &body);
  auto bodyBytes = static_cast<std::uint32_t>(body.size());
  platform::FileApi& api = platform::GetFileApi();
  // The records first, behind the done header, and on the device before the header turns hot:
  // a hot header whose records are not whole is damage, never a write cut short.
  if (!WriteAll(handle_, kHeaderBytes, body.data(), bodyBytes) || (sync && !api.Sync(handle_))) {
    return Result::kIoError;
  }
  jf::Header h;
  h.state = jf::kHot;
  h.nonce = nonce_;
  h.named = owner_;
  h.originalLength = originalLength;
  h.count = static_cast<std::uint32_t>(records.size());
  h.bytes = bodyBytes;
  h.recordsCheck = jf::Checksum(seed, body.data(), bodyBytes);
  h.counter = ++counter_;
  std::uint8_t header[kHeaderBytes];
  jf::EncodeHeader(h, header);
  // Then the header, in one sector, synced before any in-place write.
  if (!WriteAll(handle_, 0, header, kHeaderBytes) || (sync && !api.Sync(handle_))) {
    return Result::kIoError;
  }
  return Result::kOk;
}

Result CJournal::WriteDoneHeader(bool sync) {
  jf::Header h;
  h.named = owner_;
  h.counter = ++counter_;
  std::uint8_t header[kHeaderBytes];
  jf::EncodeHeader(h, header);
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
    jf::Header h = jf::DecodeHeader(header);
    if (h.format == 2) counter_ = h.counter;
    if (h.valid && h.format == 2 && h.named == owner_) return Result::kOk;
  }
  return WriteDoneHeader(sync_ == SyncLevel::kNormal);
}

Result CJournal::ReadHot(HotJournal* hot) {
  *hot = HotJournal();
  if (handle_ < 0) return Result::kAbsent;
  platform::FileApi& api = platform::GetFileApi();
  std::uint8_t header[kHeaderBytes];
  std::int64_t got = api.ReadAt(handle_, 0, header, kHeaderBytes);
  if (got < 0) return Result::kIoError;  // a hot journal may be there: nothing may go on
  if (got < kHeaderBytes) return Result::kAbsent;
  jf::Header h = jf::DecodeHeader(header);
  if (h.format == 2) counter_ = h.counter;
  if (!h.valid || h.state != jf::kHot || !(h.named == owner_)) return Result::kAbsent;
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
  hot->records = jf::ParseRecords(body, h, &hot->whole);
  return Result::kOk;
}

}  // namespace hanjadb
