/*
 * Replays a log of file system events one at a time and builds the disk images that a crash
 * between two events could leave behind. Name changes show at once in the live map, but enter the
 * durable map only when their folder is synced; writes and truncations become durable when their
 * file is synced. Until then their log indices wait in pending_, in log order. Build lays a chosen
 * subset of those waiting changes over the durable state without altering it. A Choice is indexed
 * by position in pending_, so it must be made after the last Advance and used before the next.
 */
#include "support/crash_states.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace hanjadb::test {

CrashStates::CrashStates(const DiskImage& start, const std::vector<FsEvent>& log) : log_(log) {
  for (const auto& [name, file] : start) {
    // A file's number is its index in files_, given in the image's iteration order. Events in the
    // log must use the same numbers, since ApplyName compares them.
    durable_[name] = static_cast<int>(files_.size());
    FileState s;
    s.identity = file.identity;
    s.durable = file.bytes;
    files_.push_back(std::move(s));
  }
  live_ = durable_;
}

bool CrashStates::IsNameChange(const FsEvent& e) {
  return e.kind == FsEvent::Kind::kCreate || e.kind == FsEvent::Kind::kRename ||
         e.kind == FsEvent::Kind::kUnlink;
}

// A rename belongs to its destination folder, so syncing that folder makes both the loss of the
// old name and the gain of the new one durable.
std::string CrashStates::FolderOfChange(const FsEvent& e) {
  return FolderOf(e.kind == FsEvent::Kind::kRename ? e.to : e.name);
}

void CrashStates::ApplyName(const FsEvent& e, std::map<std::string, int>* names) {
  switch (e.kind) {
    case FsEvent::Kind::kCreate:
      (*names)[e.name] = e.file;
      break;
    case FsEvent::Kind::kRename: {
      auto it = names->find(e.name);
      // The old name may be absent or held by another file when an earlier change was not applied
      // to this map; the rename then does nothing.
      if (it == names->end() || it->second != e.file) break;
      names->erase(it);
      (*names)[e.to] = e.file;
      break;
    }
    case FsEvent::Kind::kUnlink: {
      auto it = names->find(e.name);
      if (it != names->end() && it->second == e.file) names->erase(it);
      break;
    }
    default:
      break;
  }
}

std::size_t CrashStates::SectorsOf(const FsEvent& e) {
  if (e.kind != FsEvent::Kind::kWrite || e.bytes.empty()) return 0;
  std::size_t first = e.offset / kSectorBytes;
  // The -1 makes this the sector of the last byte written. If sectors were 512 bytes, 20 bytes at
  // offset 500 would span bytes 500 to 519, sectors 0 and 1, giving 2.
  std::size_t last = (static_cast<std::size_t>(e.offset) + e.bytes.size() - 1) / kSectorBytes;
  return last - first + 1;
}

// A null sectors pointer applies the whole write; otherwise entry s tells whether the write's s-th
// sector arrived. The head receives at, the log index of the change that last wrote byte 0, and a
// truncation resets it.
void CrashStates::ApplyData(const FsEvent& e, std::size_t at, const std::vector<bool>* sectors,
                            Bytes* bytes, std::size_t* head) {
  if (e.kind == FsEvent::Kind::kTruncate) {
    bytes->clear();
    *head = kNoEvent;
    return;
  }
  if (e.kind != FsEvent::Kind::kWrite || e.bytes.empty()) return;
  std::size_t end = static_cast<std::size_t>(e.offset) + e.bytes.size();
  if (sectors == nullptr) {
    if (bytes->size() < end) bytes->resize(end);
    std::memcpy(bytes->data() + e.offset, e.bytes.data(), e.bytes.size());
    if (e.offset == 0) *head = at;
    return;
  }
  // Sector by sector: a sector that did not reach the disk keeps what was there (zeros past the
  // file's end, once a later sector has made the file longer).
  std::size_t firstSector = e.offset / kSectorBytes;
  for (std::size_t s = 0; s < sectors->size(); ++s) {
    if (!(*sectors)[s]) continue;
    // Clips the copy to the part of the sector that the write covers, as its first and last
    // sectors may be partial.
    std::size_t from = std::max<std::size_t>(e.offset, (firstSector + s) * kSectorBytes);
    std::size_t to = std::min(end, (firstSector + s + 1) * kSectorBytes);
    if (from >= to) continue;
    if (bytes->size() < to) bytes->resize(to);
    std::memcpy(bytes->data() + from, e.bytes.data() + (from - e.offset), to - from);
    if (from == 0) *head = at;
  }
}

// Needs an event left in the log, as the index is not checked.
void CrashStates::Advance() {
  std::size_t at = point_++;
  const FsEvent& e = log_[at];
  switch (e.kind) {
    case FsEvent::Kind::kCreate: {
      if (files_.size() <= static_cast<std::size_t>(e.file)) {
        files_.resize(static_cast<std::size_t>(e.file) + 1);
      }
      FileState& s = files_[static_cast<std::size_t>(e.file)];
      s.identity = e.identity;
      ApplyName(e, &live_);
      pending_.push_back(at);
      break;
    }
    case FsEvent::Kind::kRename:
    case FsEvent::Kind::kUnlink:
      ApplyName(e, &live_);
      pending_.push_back(at);
      break;
    case FsEvent::Kind::kTruncate:
    case FsEvent::Kind::kWrite:
      pending_.push_back(at);
      break;
    case FsEvent::Kind::kSync: {
      // The file's data changes since its last sync become its durable bytes.
      FileState& s = files_[static_cast<std::size_t>(e.file)];
      std::vector<std::size_t> rest;
      for (std::size_t i : pending_) {
        const FsEvent& p = log_[i];
        // Only data changes are settled here. The file's own create or rename stays pending until
        // its folder is synced, so a synced file can still be missing after a crash.
        if (!IsNameChange(p) && p.file == e.file) {
          ApplyData(p, i, nullptr, &Own(&s.durable), &s.durableHead);
        } else {
          rest.push_back(i);
        }
      }
      pending_ = std::move(rest);
      break;
    }
    case FsEvent::Kind::kSyncFolder: {
      // Every name change in the folder reaches the disk, in order.
      std::vector<std::size_t> rest;
      for (std::size_t i : pending_) {
        const FsEvent& p = log_[i];
        if (IsNameChange(p) && FolderOfChange(p) == e.name) {
          ApplyName(p, &durable_);
        } else {
          rest.push_back(i);
        }
      }
      pending_ = std::move(rest);
      break;
    }
  }
}

// The choice needs a keep entry for each pending change.
DiskImage CrashStates::Build(const Choice& choice) const {
  std::map<std::string, int> names = durable_;
  std::set<std::string> stopped;  // folders whose name changes stopped at one that was lost
  std::map<int, std::vector<std::size_t>> data;  // file -> its pending data changes (indices)
  for (std::size_t j = 0; j < pending_.size(); ++j) {
    const FsEvent& e = log_[pending_[j]];
    if (IsNameChange(e)) {
      std::string folder = FolderOfChange(e);
      // Once one change in a folder is lost, later ones there are dropped even if marked kept:
      // keep values of true, false, true within one folder apply only the first. Other folders and
      // data changes are unaffected.
      if (!choice.keep[j]) stopped.insert(folder);
      if (choice.keep[j] && stopped.count(folder) == 0) ApplyName(e, &names);
    } else if (choice.keep[j]) {
      // Stores the position in pending_, not the log index, because choice.torn is compared with
      // it below.
      data[e.file].push_back(j);
    }
  }
  DiskImage image;
  // Only files that still have a name reach the image; kept data of a nameless file is left out.
  for (const auto& [name, file] : names) {
    const FileState& s = files_[static_cast<std::size_t>(file)];
    DiskFile d;
    d.identity = s.identity;
    d.file = file;
    d.bytes = s.durable;
    d.headWrite = s.durableHead;
    auto it = data.find(file);
    if (it != data.end()) {
      Bytes& bytes = Own(&d.bytes);
      for (std::size_t j : it->second) {
        ApplyData(log_[pending_[j]], pending_[j], j == choice.torn ? &choice.sectors : nullptr,
                  &bytes, &d.headWrite);
      }
    }
    image[name] = std::move(d);
  }
  return image;
}

CrashStates::Choice CrashStates::Nothing() const {
  Choice c;
  c.keep.assign(pending_.size(), false);
  return c;
}

CrashStates::Choice CrashStates::Everything() const {
  Choice c;
  c.keep.assign(pending_.size(), true);
  return c;
}

// Keeps the oldest n pending changes: with five pending, Prefix(2) keeps the first two. A larger n
// is capped and keeps them all.
CrashStates::Choice CrashStates::Prefix(std::size_t n) const {
  Choice c = Nothing();
  std::fill(c.keep.begin(), c.keep.begin() + static_cast<std::ptrdiff_t>(std::min(n, c.keep.size())),
            true);
  return c;
}

// Looks in the live names, so unsynced changes count. Returns -1 for an unknown name, since 0 is a
// valid file number.
int CrashStates::LiveFile(const std::string& name) const {
  auto it = live_.find(name);
  return it == live_.end() ? -1 : it->second;
}

}  // namespace hanjadb::test
