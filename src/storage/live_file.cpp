#include "storage/live_file.h"

#include <algorithm>
#include <string>

#include "storage/journal.h"

namespace hanjadb {

namespace {

// How long after a file's modification time another write may still carry the same time: the
// file systems' time granularity (a clock tick on Linux, up to two seconds on FAT), with room.
constexpr std::int64_t kModificationTimeGrain = std::int64_t{2} * 1000 * 1000 * 1000;

}  // namespace

CLiveFile::~CLiveFile() { Unmap(); }

void CLiveFile::Opened(CDicFile& file, const ValueUnit* path, Sharing sharing, bool viewsWanted) {
  Unmap();
  live_ = sharing == Sharing::kLive;
  proved_ = !live_;
  recent_ = !live_;
  stampAnswered_ = false;
  path_ = live_ && path != nullptr ? std::u16string(path) : std::u16string();
  viewsWanted_ = viewsWanted;
  // A fixed file's view is made at the 16th query: the first ones read (their pages would fault
  // in anyway), and a host that opens the dictionary for a few look-ups pays no mapping.
  queriesBeforeViews_ = live_ ? 0 : kQueriesBeforeViews;
  readAt_ = platform::FileTimeNow();
  if (!live_ || file.Stamp(&stamp_) == 0) stamp_ = platform::FileStamp{};
  checkedWrites_ = ~std::uint64_t{0};  // the first query checks
}

void CLiveFile::AttachImage(const std::uint8_t* image, std::uint32_t size) {
  Unmap();
  live_ = false;
  proved_ = true;
  recent_ = true;
  path_.clear();
  queriesBeforeViews_ = 0;
  image_ = image;
  imageLength_ = image != nullptr ? size : 0;
}

void CLiveFile::Close() {
  Unmap();
  queriesBeforeViews_ = 0;
}

void CLiveFile::Unmap() {
  platform::GetFileApi().Unmap(&mapped_);
  image_ = nullptr;
  imageLength_ = 0;
}

void CLiveFile::MapNow(CDicFile& file) {
  queriesBeforeViews_ = 0;
  if (live_ || !viewsWanted_ || file.handle <= 0 || file.writable != 0 || image_ != nullptr) {
    return;
  }
  platform::FileApi& api = platform::GetFileApi();
  std::int64_t size = api.Size(file.handle);
  if (size <= 0 || size > kMaxFileLength ||
      !api.MapForReading(file.handle, static_cast<std::uint64_t>(size), &mapped_)) {
    return;
  }
  image_ = mapped_.data;
  imageLength_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(mapped_.length, size));
}

LiveChange CLiveFile::CheckBeforeQuery(CDicFile& file, bool prove) {
  proved_ = !live_;
  recent_ = !live_;
  if (!live_) {
    if (queriesBeforeViews_ > 0 && --queriesBeforeViews_ == 0) MapNow(file);
    return LiveChange::kNone;
  }
  // Another process's write is seen within the interval, this process's at once: a look-up loop
  // pays a counter read, not a system call, per query.
  std::uint64_t writes = ProcessWriteCount();
  bool due = writes != checkedWrites_ || checkInterval_.Passed();
  recent_ = !due && stampAnswered_;
  if (!due && !prove) return LiveChange::kNone;
  if (due) {
    checkInterval_.Mark();
    checkedWrites_ = writes;
  }
  platform::FileStamp now;
  bool answered = file.Stamp(&now) != 0;
  if (due) recent_ = stampAnswered_ = answered;
  if (!answered) return LiveChange::kNone;  // nothing to go by: the table as it was
  if (now.links == 0 && PathNamesAnotherFile(file)) return LiveChange::kReplaced;
  // The table read at readAt_ is the file's as long as the stamp stands, unless that read came
  // within the time granularity of the modification time: a write after the read may then have
  // left the same time behind.
  if (now == stamp_) {
    if (readAt_ - now.modified > kModificationTimeGrain) {
      proved_ = true;
      return LiveChange::kNone;
    }
    // Too soon to tell: the table is read again at the interval's checks only.
    if (!due) return LiveChange::kNone;
  }
  stamp_ = now;
  readAt_ = platform::FileTimeNow();
  return LiveChange::kTableStale;
}

bool CLiveFile::PathNamesAnotherFile(const CDicFile& file) const {
  std::string narrow;
  platform::FileIdentity named;
  return !path_.empty() && file.StillAt(path_.c_str()) == 0 &&
         platform::NarrowPath(path_.c_str(), &narrow) &&
         platform::GetFileApi().PathIdentity(narrow.c_str(), &named);
}

Result CLiveFile::AnnounceReplacement(const ValueUnit* path) {
  std::string narrow;
  platform::FileIdentity now;
  if (path == nullptr || !platform::NarrowPath(path, &narrow) ||
      !platform::GetFileApi().PathIdentity(narrow.c_str(), &now)) {
    return Result::kRefused;
  }
  // The new file itself is the journal's owner: the journal must be that file's companion.
  CDicFile replaced;
  platform::FileIdentity opened;
  if (replaced.Open(path, 0) == 0 || replaced.Identity(&opened) == 0 || !(opened == now)) {
    replaced.Close();
    return Result::kIoError;
  }
  CJournal journal;
  journal.Attach(path, now, replaced.handle);
  Result r = journal.Open(false);
  if (r == Result::kOk) r = journal.Claim();
  journal.Close();
  replaced.Close();
  return r == Result::kAbsent ? Result::kOk : r;
}

}  // namespace hanjadb
