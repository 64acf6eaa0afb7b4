// How an open dictionary keeps up with its file: a view for look-ups where nobody else changes
// the file, or, where other processes edit it, the check before every query that tells whether
// the file changed or was replaced.

#ifndef HANJADB_STORAGE_LIVE_FILE_H_
#define HANJADB_STORAGE_LIVE_FILE_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/file_api.h"
#include "platform/interval_clock.h"
#include "storage/dic_file.h"
#include "storage/result.h"
#include "storage/value_unit.h"

namespace hanjadb {

// Who else may change a dictionary file while it is open.
enum class Sharing {
  kFixed,  // nobody: a main dictionary, which is only ever replaced by renaming a new file over
           // it. Read through a view of the file (no system call per look-up) from its 16th query.
  kLive,   // other processes edit it (a user dictionary): read with positioned reads (a file
           // truncated under a view would end the process), and at every query outside an edit
           // batch the file's stamp tells whether it changed, so that the next look-up sees
           // every other process's edit, and the path is followed when a tool replaced the file.
};

// What the dictionary must do before a query, as CLiveFile::BeforeQuery tells it.
enum class LiveChange {
  kNone,        // the table read last is the file's
  kTableStale,  // read the table again (then TableRead)
  kReplaced,    // the path names another file now: open that one
};

// One dictionary's file as it lives: owned by the dictionary beside its CDicFile, which it is
// handed at each call. A kFixed file's view (or an image given by the caller) is made here and
// lives until Close; a kLive file is never mapped.
class CLiveFile {
 public:
  // How long a kLive file's stamp stands between its checks: another process's edit shows at the
  // first query after that.
  static constexpr std::chrono::microseconds kCheckInterval{1000};

  CLiveFile() = default;
  CLiveFile(const CLiveFile&) = delete;
  CLiveFile& operator=(const CLiveFile&) = delete;
  virtual ~CLiveFile();

  // After the file at path was opened (writable or not) and before its table is read: how it is
  // shared, and whether a kFixed file may be mapped (the environment variable HANJADB_MMAP was
  // not "0"). Takes the stamp that the table read next will be checked against.
  void Opened(CDicFile& file, const ValueUnit* path, Sharing sharing, bool viewsWanted);

  // Reads an image of a whole file (size bytes, kept alive and unchanged by the caller until
  // Close) as a kFixed file's view.
  void AttachImage(const std::uint8_t* image, std::uint32_t size);

  // Gives the view back; forgets the file.
  void Close();

  // Before a query outside an edit batch. kFixed: makes the view at the 16th query; kNone.
  // kLive: the stamp is asked (one system call), unless it was less than kCheckInterval ago
  // (told by platform::IntervalClock: no clock read; it may ask from half the interval on) and
  // no dictionary of this process has written since (a writer in another process is seen within
  // that interval, one in this process at once), and prove is false. Then kReplaced when the file
  // lost its name and the path names another file; kTableStale when the stamp moved since the
  // table was read, or, at a check the interval called for, when that read came so soon after the
  // file's modification time that a later write may share it (the stamp taken here is the one the
  // next check compares with; TableReadFailed forgets it); else kNone.
  LiveChange BeforeQuery(CDicFile& file, bool prove = false) {
    if (!live_) {
      // A fixed file with its view made (or none to make) has nothing to do: no call.
      if (queriesBeforeViews_ == 0) return LiveChange::kNone;
    } else if (!prove && ProcessWriteCount() == checkedWrites_ && !checkInterval_.Passed()) {
      // A live file checked less than the interval ago, with no write of this process since.
      proved_ = false;
      recent_ = stampAnswered_;
      return LiveChange::kNone;
    }
    return CheckBeforeQuery(file, prove);
  }

  // Whether the last BeforeQuery showed the file as it was when its table was last read: a
  // kFixed file always (nobody changes it); a kLive one when that call asked the stamp, found it
  // unchanged, and the table was read longer after the file's last modification than the file
  // system's time granularity. What a query keeps of the file beyond its table (the chain index)
  // may be used only then.
  bool proved() const { return proved_; }

  // Whether what a query reads of the file stands for it within the check interval, as the
  // table does between the checks: a kFixed file always; a kLive one when its stamp was asked,
  // with an answer, less than kCheckInterval ago and no dictionary of this process has written
  // since (that answer then either proved the file unchanged or had the dictionary read the table
  // again and drop what it kept). The chain index may rule a key out then without a check: a key
  // another process gave a group shows within the interval, as one in a new chain does.
  bool checkedRecently() const { return recent_; }

  // The table could not be read again: the next query tries again.
  void TableReadFailed() { stamp_ = platform::FileStamp{}; }

  // Maps a kFixed file now instead of at the 16th query. Nothing for a kLive file, or when views
  // are not wanted.
  void MapNow(CDicFile& file);

  // For a writer under the file's lock: whether the path names another file than the open one
  // now (a tool replaced it); false when it names none, or the same one.
  bool PathNamesAnotherFile(const CDicFile& file) const;

  // For a tool that has renamed a new dictionary file over path, still holding the old file's
  // lock: makes the journal beside path name the new file (a hot journal of the old one is not
  // the new file's). kOk when the journal names the file at path now, or there is no journal.
  // (Processes that have the old file open follow the path by themselves: its stamp shows that it
  // lost its name.)
  static Result AnnounceReplacement(const ValueUnit* path);

  bool live() const { return live_; }
  const std::u16string& path() const { return path_; }

  // The bytes of a kFixed file's view or image, and how many lie in the file; null and 0
  // without one. Valid until Close.
  const std::uint8_t* view() const { return image_; }
  std::uint32_t viewLength() const { return imageLength_; }

 private:
  static constexpr int kQueriesBeforeViews = 16;

  void Unmap();
  // BeforeQuery for a live file, or a fixed one still counting its queries to the view.
  LiveChange CheckBeforeQuery(CDicFile& file, bool prove);

  std::u16string path_;
  bool live_ = false;
  bool viewsWanted_ = true;
  int queriesBeforeViews_ = 0;  // queries until the view is made; 0: done (or nothing to map)
  platform::MappedView mapped_;
  const std::uint8_t* image_ = nullptr;  // the view's bytes or an attached image
  std::uint32_t imageLength_ = 0;
  bool proved_ = false;        // what proved() tells
  bool recent_ = false;        // what checkedRecently() tells
  bool stampAnswered_ = false;  // the last check that the interval called for got a stamp
  platform::FileStamp stamp_;  // a kLive file's stamp when its table was last read
  std::int64_t readAt_ = 0;    // FileTimeNow just before that read
  // The last check of the stamp: its interval (started at the check), and the process's write
  // count then.
  platform::IntervalClock checkInterval_{
      std::chrono::duration_cast<std::chrono::nanoseconds>(kCheckInterval).count()};
  std::uint64_t checkedWrites_ = ~std::uint64_t{0};
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_LIVE_FILE_H_
