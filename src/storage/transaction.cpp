#include "storage/transaction.h"

#include <cstring>
#include <utility>

namespace hanjadb {

Result CTransaction::Lock() { return file_.Lock(); }

Result CTransaction::Recover() {
  // A journal that another writer made since this one opened the file is found here. One that
  // is not ours, cannot be written, or is hot and cannot be rolled back stops every edit.
  Result opened = journal_.Open(false);
  if (opened == Result::kAbsent) return Result::kOk;
  if (opened != Result::kOk) return Result::kIoError;
  HotJournal hot;
  Result found = journal_.ReadHot(&hot);
  if (found != Result::kOk) return found == Result::kAbsent ? Result::kOk : found;
  FileReader read = [this](std::uint32_t offset, std::uint8_t* out, std::uint32_t count) {
    return file_.ReadAt(offset, out, count) == Result::kOk;
  };
  std::uint32_t length = 0;
  if (file_.Length(&length) != Result::kOk) return Result::kIoError;
  switch (FitHotJournal(hot, length, read)) {
    case JournalFit::kRollBack:
      return RollBack(hot.records);
    case JournalFit::kNotThisFile:
      return journal_.Finish(Synced());  // nothing of it is this file's: it is done with
    case JournalFit::kDamaged:
      break;
  }
  journal_.SetProblem(JournalProblem::kDamaged);
  return Result::kDamaged;
}

Result CTransaction::Begin(std::uint32_t startLength) {
  if (depth_++ > 0) {
    pending_->Mark();
    return Result::kOk;
  }
  pending_ = std::make_unique<CPendingWrites>(
      startLength, [this](std::uint32_t offset, std::uint8_t* out, std::uint32_t count) {
        return file_.ReadAt(offset, out, count);
      });
  return Result::kOk;
}

Result CTransaction::End(Result outcome) {
  if (depth_ == 0) return outcome;
  if (--depth_ > 0) {
    if (outcome == Result::kOk) {
      pending_->DropMark();
    } else {
      pending_->RollBackToMark();
    }
    return outcome;
  }
  Result r = outcome;
  if (outcome == Result::kOk) {
    r = Commit();
  } else {
    // The held writes are dropped unwritten. The blocks the transaction appended go behind the
    // file's end, referenced by nothing, as an undone edit's appends always did (invariant 8).
    WriteAppended(*pending_);
  }
  pending_.reset();
  file_.Unlock();
  return r;
}

Result CTransaction::WriteAppended(const CPendingWrites& pending) {
  const std::vector<std::uint8_t>& tail = pending.appended();
  if (tail.empty()) return Result::kOk;
  return file_.AppendAt(pending.startLength(), tail.data(), static_cast<std::uint32_t>(tail.size()));
}

Result CTransaction::Commit() {
  // (a) The appended blocks first: until the in-place writes link them they mean nothing, so
  // that a commit that fails here has changed nothing.
  if (WriteAppended(*pending_) != Result::kOk) return Result::kIoError;
  std::vector<CPendingWrites::Change> changes = pending_->Changes();
  if (changes.empty()) return Result::kOk;
  bool sync = Synced();
  std::vector<JournalRecord> records;
  for (CPendingWrites::Change& c : changes) {
    records.push_back({c.offset, std::move(c.original), std::move(c.current)});
  }
  // (b), (c) The journal is made at the first commit. Nothing is written in place without it.
  if (journal_.Open(true) != Result::kOk ||
      journal_.Write(pending_->startLength(), records, sync) != Result::kOk) {
    if (journal_.problem() == JournalProblem::kNone) journal_.SetProblem(JournalProblem::kIoError);
    return Result::kIoError;  // nothing was written in place
  }
  // (d) Neighbouring pages go in one write.
  bool written = true;
  for (std::size_t i = 0; written && i < records.size();) {
    std::vector<std::uint8_t> run = records[i].after;
    std::uint32_t at = records[i].offset;
    std::size_t j = i + 1;
    for (; j < records.size() && records[j].offset == at + run.size(); ++j) {
      run.insert(run.end(), records[j].after.begin(), records[j].after.end());
    }
    written = file_.WriteAt(at, run.data(), static_cast<std::uint32_t>(run.size())) == Result::kOk;
    i = j;
  }
  if (written && sync) written = file_.Sync() == Result::kOk;
  // (e) The commit point. A journal left hot would undo this transaction at the next open: when
  // it cannot be marked done, the transaction is undone now, and fails (invariant 6).
  if (written) written = journal_.Finish(sync) == Result::kOk;
  if (!written) {
    RollBack(records);
    return Result::kIoError;
  }
  return Result::kOk;
}

Result CTransaction::RollBack(const std::vector<JournalRecord>& records) {
  bool written = true;
  for (const JournalRecord& r : records) {
    written = file_.WriteAt(r.offset, r.before.data(), static_cast<std::uint32_t>(r.before.size())) ==
                  Result::kOk &&
              written;
  }
  bool sync = Synced();
  if (written && sync) written = file_.Sync() == Result::kOk;
  // A journal that could not be put back whole stays hot, for the next writer to try again.
  if (!written) {
    journal_.SetProblem(JournalProblem::kIoError);
    return Result::kIoError;
  }
  return journal_.Finish(sync);
}

Result CTransaction::ReadAt(std::uint32_t offset, void* buffer, std::uint32_t count) {
  if (pending_ == nullptr) return Result::kClosed;
  return pending_->Read(offset, static_cast<std::uint8_t*>(buffer), count);
}

Result CTransaction::WriteAt(std::uint32_t offset, const void* buffer, std::uint32_t count) {
  if (pending_ == nullptr || file_.writable == 0) return Result::kClosed;
  if (static_cast<std::int64_t>(offset) + count > kMaxFileLength) return Result::kRefused;
  return pending_->Write(offset, static_cast<const std::uint8_t*>(buffer), count);
}

Result CTransaction::Append(const void* buffer, std::uint32_t count, std::uint32_t* at) {
  *at = 0;
  if (pending_ == nullptr || file_.writable == 0) return Result::kClosed;
  return pending_->Append(static_cast<const std::uint8_t*>(buffer), count, kMaxFileLength, at);
}

Result CTransaction::Length(std::uint32_t* length) {
  *length = 0;
  if (pending_ == nullptr) return Result::kClosed;
  *length = static_cast<std::uint32_t>(pending_->length());
  return Result::kOk;
}

Result CTransaction::ApplyHotJournal(CJournal& journal, std::vector<std::uint8_t>* image,
                                     JournalFit* fit) {
  HotJournal hot;
  Result found = journal.ReadHot(&hot);
  if (found != Result::kOk) return found;
  FileReader read = [image](std::uint32_t offset, std::uint8_t* out, std::uint32_t count) {
    if (std::uint64_t{offset} + count > image->size()) return false;
    std::memcpy(out, image->data() + offset, count);
    return true;
  };
  *fit = FitHotJournal(hot, image->size(), read);
  if (*fit == JournalFit::kRollBack) {
    // Every record lies inside the transaction's file, which is no longer than this one.
    for (const JournalRecord& r : hot.records) {
      std::memcpy(image->data() + r.offset, r.before.data(), r.before.size());
    }
  }
  return Result::kOk;
}

}  // namespace hanjadb
