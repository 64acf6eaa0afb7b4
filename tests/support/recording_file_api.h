// A file layer for tests: passes every call on to another FileApi (normally the system's), keeps a
// log of the calls, and makes chosen calls fail. SameFile is passed on unrecorded.
//
//   RecordingFileApi api;                 // wraps SystemFileApi()
//   ScopedFileApi use(&api);              // the storage code now goes through api
//   api.FailNth(FileOp::kWriteAt, 2);     // the second WriteAt from now on returns -1
//   ... run the code under test ...
//   EXPECT_EQ(api.Count(FileOp::kReadAt), 3);
//
// Failures are planned per operation kind and counted from the moment they are planned: nth = 1
// is the next call of that kind. A failing call either reports an error without touching the
// file (Failure::kError) or transfers only the first `transferred` bytes and reports that count
// (Failure::kShort; a short write or append really writes those bytes, a short read really reads
// them). A failing Open, Create or CreateExclusive returns -1 without opening; a failing Lock
// returns false without locking; a failing Size returns -1. Close and Unlock never fail.
//
// Besides the plan, a test can decide per call: a hook (SetFaultHook) or a subclass overriding
// Decide sees every call's kind, number, offset and size before it runs and may make it fail in
// either way. A subclass may also override any FileApi function (for instance Size, to pretend
// that a file is huge) and call the base version for the rest.
//
// Views (FileApi::MapForReading) are refused unless `allowViews` is set: a read from a view is
// no call, so a test that counts or fails reads needs every read to come through ReadAt.
//
// Calls from several threads are allowed: the log and the plan are guarded by one mutex, which
// is not held while the wrapped implementation or the hook runs.

#ifndef HANJADB_TESTS_SUPPORT_RECORDING_FILE_API_H_
#define HANJADB_TESTS_SUPPORT_RECORDING_FILE_API_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "platform/file_api.h"

namespace hanjadb::test {

enum class FileOp {
  kOpen,
  kCreate,
  kCreateExclusive,
  kClose,
  kReadAt,
  kWriteAt,
  kSize,
  kAppend,
  kLock,
  kUnlock,
  kSync
};
inline constexpr int kFileOpKinds = 11;

const char* FileOpName(FileOp op);
inline std::ostream& operator<<(std::ostream& os, FileOp op) { return os << FileOpName(op); }

// One call as the log keeps it.
struct FileCall {
  FileOp op;
  int fd;                // the descriptor (Open, Create...: the one returned, or -1)
  std::uint32_t offset;  // ReadAt, WriteAt: the offset; Append: the position reported; else 0
  std::uint32_t count;   // ReadAt, WriteAt, Append: the bytes asked for; else 0
  std::int64_t result;   // what the call returned (Lock: 1 or 0; Close, Unlock: 0)
  bool injected;         // true when the plan made this call fail
};

std::ostream& operator<<(std::ostream& os, const FileCall& call);

class RecordingFileApi : public platform::FileApiWrapper {
 public:
  enum class Failure {
    kError,  // the call reports an error (-1, or false for Lock) and does nothing
    kShort,  // ReadAt, WriteAt, Append: only the first `transferred` bytes are moved
  };

  // A call about to run, as Decide and the hook see it.
  struct CallInfo {
    FileOp op;
    std::uint64_t number;  // 1 for the first call of op since construction, 2 for the next...
    int fd;                // -1 for Open, Create and CreateExclusive
    std::uint32_t offset;  // ReadAt, WriteAt: the offset; else 0
    std::uint32_t count;   // ReadAt, WriteAt, Append: the bytes asked for; else 0
  };

  // What becomes of a call: run as asked, or fail in the given way.
  struct Decision {
    bool fail = false;
    Failure kind = Failure::kError;
    std::uint32_t transferred = 0;  // kShort: the bytes that are moved
  };

  // Decides calls before the plan of FailNth and FailFrom does; returning a Decision with fail
  // false leaves the call to the plan.
  using FaultHook = std::function<Decision(const CallInfo&)>;

  // Wraps base, which must outlive this object.
  explicit RecordingFileApi(platform::FileApi& base = platform::SystemFileApi());
  RecordingFileApi(const RecordingFileApi&) = delete;
  RecordingFileApi& operator=(const RecordingFileApi&) = delete;
  ~RecordingFileApi() override = default;

  // Plans a failure of the nth call of kind op from now on (nth >= 1).
  void FailNth(FileOp op, int nth, Failure kind = Failure::kError, std::uint32_t transferred = 0);

  // Plans failures of every call of kind op from the nth from now on.
  void FailFrom(FileOp op, int nth, Failure kind = Failure::kError, std::uint32_t transferred = 0);

  // Forgets every planned failure that has not happened yet (the hook stays).
  void ClearFailures();

  // Installs hook (an empty one removes it). It runs on the calling thread, outside the lock.
  void SetFaultHook(FaultHook hook);

  // The calls logged since construction or the last ClearLog, oldest first.
  std::vector<FileCall> Calls() const;
  std::vector<FileCall> CallsOf(FileOp op) const;
  int Count(FileOp op) const;
  void ClearLog();

  // FileApi.
  int Open(const char* path, bool writable) override;
  int Create(const char* path) override;
  int CreateExclusive(const char* path) override;
  void Close(int fd) override;
  std::int64_t ReadAt(int fd, std::uint32_t offset, void* buffer, std::uint32_t count) override;
  std::int64_t WriteAt(int fd, std::uint32_t offset, const void* buffer,
                       std::uint32_t count) override;
  std::int64_t Size(int fd) override;
  bool SizeAndLinks(int fd, std::int64_t* size, std::uint32_t* links) override;  // as kSize
  std::int64_t Append(int fd, const void* buffer, std::uint32_t count,
                      std::int64_t* position) override;
  bool Lock(int fd, int timeoutMs) override;
  void Unlock(int fd) override;
  bool Sync(int fd) override;
  bool MapForReading(int fd, std::uint64_t length, platform::MappedView* view) override {
    if (allowViews) return FileApiWrapper::MapForReading(fd, length, view);
    *view = platform::MappedView{};
    return false;
  }

  bool allowViews = false;  // let MapForReading through to the wrapped implementation

 protected:
  // Decides the fate of one call: the hook first, then the plan. Subclasses may override it
  // (and call this version for what they leave alone).
  virtual Decision Decide(const CallInfo& call);

 private:
  struct Rule {
    FileOp op;
    std::uint64_t first;  // number (since construction) of the first call of op that fails
    bool open;            // every later call fails too
    Failure kind;
    std::uint32_t transferred;
  };
  // Counts one more call of op and tells whether it fails (through Decide).
  Decision Next(FileOp op, int fd, std::uint32_t offset, std::uint32_t count);
  // Whether the plan makes call fail.
  Decision Planned(const CallInfo& call);
  void Log(const FileCall& call);

  mutable std::mutex mu_;
  std::uint64_t seen_[kFileOpKinds] = {};  // calls of each kind since construction
  std::vector<Rule> rules_;                // planned failures
  FaultHook hook_;                         // may be empty
  std::vector<FileCall> log_;              // calls since the last ClearLog
};

// Installs an implementation for the lifetime of this object and restores the previous one.
class ScopedFileApi {
 public:
  explicit ScopedFileApi(platform::FileApi* api) : previous_(platform::SetFileApiForTesting(api)) {}
  ScopedFileApi(const ScopedFileApi&) = delete;
  ScopedFileApi& operator=(const ScopedFileApi&) = delete;
  ~ScopedFileApi() { platform::SetFileApiForTesting(previous_); }

 private:
  platform::FileApi* previous_;
};

}  // namespace hanjadb::test

#endif  // HANJADB_TESTS_SUPPORT_RECORDING_FILE_API_H_
