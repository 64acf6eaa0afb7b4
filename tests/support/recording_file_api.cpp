/*
 * Passes file calls on to another FileApi, records each with its result, and can make chosen calls
 * fail. An operation first goes to Next, which numbers it among the calls of its kind; Decide then
 * asks the fault hook and after it the planned rules. The method carries out, shortens or skips
 * the real call accordingly, and Log stores the outcome. mu_ guards the counters, rules, hook and
 * log, but is not held while the hook or the wrapped FileApi runs, so with several threads the log
 * is in order of completion, not of numbering.
 */
#include "support/recording_file_api.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace hanjadb::test {

const char* FileOpName(FileOp op) {
  switch (op) {
    case FileOp::kOpen:
      return "Open";
    case FileOp::kCreate:
      return "Create";
    case FileOp::kCreateExclusive:
      return "CreateExclusive";
    case FileOp::kClose:
      return "Close";
    case FileOp::kReadAt:
      return "ReadAt";
    case FileOp::kWriteAt:
      return "WriteAt";
    case FileOp::kSize:
      return "Size";
    case FileOp::kAppend:
      return "Append";
    case FileOp::kLock:
      return "Lock";
    case FileOp::kUnlock:
      return "Unlock";
    case FileOp::kSync:
      return "Sync";
  }
  return "?";
}

std::ostream& operator<<(std::ostream& os, const FileCall& call) {
  os << call.op << "(fd " << call.fd;
  // Only these operations carry a meaningful offset and count; the others log zeros for both.
  if (call.op == FileOp::kReadAt || call.op == FileOp::kWriteAt || call.op == FileOp::kAppend) {
    os << ", at " << call.offset << ", " << call.count << " bytes";
  }
  os << ") -> " << call.result;
  if (call.injected) os << " [injected]";
  return os;
}

RecordingFileApi::RecordingFileApi(platform::FileApi& base) : FileApiWrapper(base) {}

// nth counts from this moment, with 1 meaning the next call of op. If 3 have been seen, nth = 1
// stores 4, the number Next gives to the following call. transferred matters only for
// Failure::kShort.
void RecordingFileApi::FailNth(FileOp op, int nth, Failure kind, std::uint32_t transferred) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.push_back({op, seen_[static_cast<int>(op)] + static_cast<std::uint64_t>(nth), false, kind,
                    transferred});
}

// As FailNth, but the rule stays open: the nth call and those after it fail until ClearFailures.
void RecordingFileApi::FailFrom(FileOp op, int nth, Failure kind, std::uint32_t transferred) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.push_back(
      {op, seen_[static_cast<int>(op)] + static_cast<std::uint64_t>(nth), true, kind, transferred});
}

// Removes the planned rules only; the fault hook stays set and the call counters go on.
void RecordingFileApi::ClearFailures() {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.clear();
}

void RecordingFileApi::SetFaultHook(FaultHook hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hook_ = std::move(hook);
}

std::vector<FileCall> RecordingFileApi::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

std::vector<FileCall> RecordingFileApi::CallsOf(FileOp op) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<FileCall> out;
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(out),
               [op](const FileCall& c) { return c.op == op; });
  return out;
}

int RecordingFileApi::Count(FileOp op) const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(
      std::count_if(log_.begin(), log_.end(), [op](const FileCall& c) { return c.op == op; }));
}

// Empties the log but keeps seen_, so rules already planned still hit the calls they were set for.
void RecordingFileApi::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

RecordingFileApi::Decision RecordingFileApi::Next(FileOp op, int fd, std::uint32_t offset,
                                                  std::uint32_t count) {
  CallInfo call{op, 0, fd, offset, count};
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Counted before the call is made, so calls that then fail also use up a number, and the first
    // call of each kind is number 1.
    call.number = ++seen_[static_cast<int>(op)];
  }
  return Decide(call);
}

RecordingFileApi::Decision RecordingFileApi::Decide(const CallInfo& call) {
  FaultHook hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The hook is copied so that it runs without the lock. It may then call Count or Calls on this
    // object, which would otherwise lock mu_ a second time in the same thread.
    hook = hook_;
  }
  if (hook) {
    Decision d = hook(call);
    // The hook can only add failures: when it lets a call through, the planned rules still apply.
    if (d.fail) return d;
  }
  return Planned(call);
}

RecordingFileApi::Decision RecordingFileApi::Planned(const CallInfo& call) {
  std::lock_guard<std::mutex> lock(mu_);
  Decision d;
  for (const Rule& r : rules_) {
    // The first matching rule in the order they were added wins. With first = 4, a closed rule
    // matches call 4 alone, and an open one matches 4, 5 and so on.
    if (r.op == call.op && (call.number == r.first || (r.open && call.number > r.first))) {
      d.fail = true;
      d.kind = r.kind;
      d.transferred = r.transferred;
      break;
    }
  }
  return d;
}

void RecordingFileApi::Log(const FileCall& call) {
  std::lock_guard<std::mutex> lock(mu_);
  log_.push_back(call);
}

int RecordingFileApi::Open(const char* path, bool writable) {
  Decision d = Next(FileOp::kOpen, -1, 0, 0);
  // An injected failure does not reach the target, so no file is opened. The log then shows -1
  // both as descriptor and as result.
  int fd = d.fail ? -1 : target().Open(path, writable);
  Log({FileOp::kOpen, fd, 0, 0, fd, d.fail});
  return fd;
}

int RecordingFileApi::Create(const char* path) {
  Decision d = Next(FileOp::kCreate, -1, 0, 0);
  int fd = d.fail ? -1 : target().Create(path);
  Log({FileOp::kCreate, fd, 0, 0, fd, d.fail});
  return fd;
}

int RecordingFileApi::CreateExclusive(const char* path) {
  Decision d = Next(FileOp::kCreateExclusive, -1, 0, 0);
  int fd = d.fail ? -1 : target().CreateExclusive(path);
  Log({FileOp::kCreateExclusive, fd, 0, 0, fd, d.fail});
  return fd;
}

void RecordingFileApi::Close(int fd) {
  // The decision is dropped, so closing cannot be made to fail and no descriptor is leaked by a
  // rule. The call is still numbered and shown to the hook.
  Next(FileOp::kClose, fd, 0, 0);
  target().Close(fd);
  Log({FileOp::kClose, fd, 0, 0, 0, false});
}

std::int64_t RecordingFileApi::ReadAt(int fd, std::uint32_t offset, void* buffer,
                                      std::uint32_t count) {
  Decision d = Next(FileOp::kReadAt, fd, offset, count);
  std::int64_t r;
  if (!d.fail) {
    r = target().ReadAt(fd, offset, buffer, count);
  } else if (d.kind == Failure::kShort) {
    // A short read really fetches the first bytes: count 100 with transferred 10 asks the target
    // for 10. The result can be lower still near the end of the file.
    r = target().ReadAt(fd, offset, buffer, std::min(count, d.transferred));
  } else {
    r = -1;
  }
  Log({FileOp::kReadAt, fd, offset, count, r, d.fail});
  return r;
}

std::int64_t RecordingFileApi::WriteAt(int fd, std::uint32_t offset, const void* buffer,
                                       std::uint32_t count) {
  Decision d = Next(FileOp::kWriteAt, fd, offset, count);
  std::int64_t r;
  if (!d.fail) {
    r = target().WriteAt(fd, offset, buffer, count);
  } else if (d.kind == Failure::kShort) {
    std::uint32_t part = std::min(count, d.transferred);
    // A short write leaves its first part in the file. With nothing to transfer, the target is not
    // called and the result is 0.
    r = part == 0 ? 0 : target().WriteAt(fd, offset, buffer, part);
  } else {
    r = -1;
  }
  Log({FileOp::kWriteAt, fd, offset, count, r, d.fail});
  return r;
}

bool RecordingFileApi::SizeAndLinks(int fd, std::int64_t* size, std::uint32_t* links) {
  // Counted and logged as kSize, so rules for that operation cover both this method and Size.
  Decision d = Next(FileOp::kSize, fd, 0, 0);
  bool r = d.fail ? false : target().SizeAndLinks(fd, size, links);
  // *size is read only after success, as a failed call may not have set it.
  Log({FileOp::kSize, fd, 0, 0, r ? *size : -1, d.fail});
  return r;
}

std::int64_t RecordingFileApi::Size(int fd) {
  Decision d = Next(FileOp::kSize, fd, 0, 0);
  std::int64_t r = d.fail ? -1 : target().Size(fd);
  Log({FileOp::kSize, fd, 0, 0, r, d.fail});
  return r;
}

std::int64_t RecordingFileApi::Append(int fd, const void* buffer, std::uint32_t count,
                                      std::int64_t* position) {
  Decision d = Next(FileOp::kAppend, fd, 0, count);
  std::int64_t r;
  std::int64_t at = 0;
  if (!d.fail) {
    r = target().Append(fd, buffer, count, &at);
  } else if (d.kind == Failure::kShort) {
    std::uint32_t part = std::min(count, d.transferred);
    if (part == 0) {
      // Nothing is appended, but the position is still the current end, as for an append that
      // moved no bytes. This Size goes straight to the target and is neither counted nor logged.
      at = target().Size(fd);
      r = 0;
    } else {
      r = target().Append(fd, buffer, part, &at);
    }
  } else {
    r = -1;
  }
  // The target is always given the local at, so the caller may pass null here. After an injected
  // failure other than kShort the position is 0.
  if (position != nullptr) *position = at;
  // The log keeps the count that was asked for, while r shows how much was appended.
  Log({FileOp::kAppend, fd, static_cast<std::uint32_t>(at), count, r, d.fail});
  return r;
}

bool RecordingFileApi::Lock(int fd, int timeoutMs) {
  Decision d = Next(FileOp::kLock, fd, 0, 0);
  bool r = d.fail ? false : target().Lock(fd, timeoutMs);
  Log({FileOp::kLock, fd, 0, 0, r ? 1 : 0, d.fail});
  return r;
}

bool RecordingFileApi::Sync(int fd) {
  Decision d = Next(FileOp::kSync, fd, 0, 0);
  // An injected failure skips the real sync, so what was written before it has not been made
  // durable by this call.
  bool r = d.fail ? false : target().Sync(fd);
  Log({FileOp::kSync, fd, 0, 0, r ? 1 : 0, d.fail});
  return r;
}

void RecordingFileApi::Unlock(int fd) {
  // As in Close, the decision is ignored: the lock is released whatever the rules say.
  Next(FileOp::kUnlock, fd, 0, 0);
  target().Unlock(fd);
  Log({FileOp::kUnlock, fd, 0, 0, 0, false});
}

}  // namespace hanjadb::test
