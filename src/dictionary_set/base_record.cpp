#include "dictionary_set/base_record.h"

#include <cstring>

#include "storage/coding.h"
#include "storage/format.h"

namespace hanjadb {

namespace {

constexpr std::uint8_t kIdentityFormat = 1;
constexpr std::size_t kIdentityBytes = 1 + 5 * 8;
constexpr ValueUnit kByteUnit = 0x0100;  // an identity unit: 0x0100 plus one byte, never zero

std::uint64_t Fnv64(const std::uint8_t* bytes, std::size_t n) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}

BaseProblem ProblemOf(platform::CompanionProblem why) {
  switch (why) {
    case platform::CompanionProblem::kNotOurs:
      return BaseProblem::kNotOurs;
    case platform::CompanionProblem::kUnwritable:
      return BaseProblem::kUnwritable;
    default:
      return BaseProblem::kIoError;
  }
}

// An empty group needs a value to be added and removed again: any other word of the key's
// length.
std::u16string FillerFor(const std::u16string& word) {
  std::u16string filler = word;
  filler[0] = static_cast<ValueUnit>(filler[0] == u'#' ? u'$' : u'#');
  return filler;
}

}  // namespace

bool MainIdentity::Of(CDictionary& main, MainIdentity* out) {
  if (main.isOpen == 0 || main.file.handle <= 0) return false;
  platform::FileStamp stamp;
  platform::FileIdentity id;
  std::uint8_t header[format::kHeaderBytes];
  if (main.file.Stamp(&stamp) == 0 || main.file.Identity(&id) == 0 ||
      main.file.ReadAt(0, header, sizeof header) != Result::kOk) {
    return false;
  }
  out->size = static_cast<std::uint64_t>(stamp.size);
  out->modified = stamp.modified;
  out->volume = id.volume;
  out->file = id.file;
  out->headerHash = Fnv64(header, sizeof header);
  return true;
}

std::u16string CBaseRecord::PathFor(std::u16string_view userPath) {
  return std::u16string(userPath) + u"-base";
}

std::u16string CBaseRecord::EncodeIdentity(const MainIdentity& identity) {
  std::uint8_t bytes[kIdentityBytes];
  bytes[0] = kIdentityFormat;
  EncodeFixed64(bytes + 1, identity.size);
  EncodeFixed64(bytes + 9, static_cast<std::uint64_t>(identity.modified));
  EncodeFixed64(bytes + 17, identity.volume);
  EncodeFixed64(bytes + 25, identity.file);
  EncodeFixed64(bytes + 33, identity.headerHash);
  std::u16string units;
  for (std::uint8_t b : bytes) units += static_cast<ValueUnit>(kByteUnit + b);
  return units;
}

bool CBaseRecord::DecodeIdentity(std::u16string_view units, MainIdentity* out) {
  if (units.size() != kIdentityBytes) return false;
  std::uint8_t bytes[kIdentityBytes];
  for (std::size_t i = 0; i < kIdentityBytes; ++i) {
    if (units[i] < kByteUnit || units[i] > kByteUnit + 0xFF) return false;
    bytes[i] = static_cast<std::uint8_t>(units[i] - kByteUnit);
  }
  if (bytes[0] != kIdentityFormat) return false;
  out->size = DecodeFixed64(bytes + 1);
  out->modified = static_cast<std::int64_t>(DecodeFixed64(bytes + 9));
  out->volume = DecodeFixed64(bytes + 17);
  out->file = DecodeFixed64(bytes + 25);
  out->headerHash = DecodeFixed64(bytes + 33);
  return true;
}

Result CBaseRecord::Follow(CDictionary& user, const CDictionary& main, Access access) {
  platform::FileIdentity now;
  if (user.isOpen == 0 || user.path().empty() || user.file.Identity(&now) == 0) {
    Close();
    return Result::kAbsent;
  }
  bool writable = access == Access::kWrite && user.file.writable != 0;
  if (served_ && now == userFile_ && isOpen() && (writable_ || !writable)) return Result::kOk;
  Close();
  path_ = PathFor(user.path());
  userFile_ = now;
  served_ = true;
  writable_ = writable;
  return OpenFile(user, main, false);
}

void CBaseRecord::Close() {
  if (file_.isOpen == 1) file_.Close();  // drops a batch not settled, with the lock
  batchOpen_ = false;
  served_ = false;
  path_.clear();
  problem_ = BaseProblem::kNone;
}

Result CBaseRecord::OpenFile(CDictionary& user, const CDictionary& main, bool create) {
  problem_ = BaseProblem::kNone;
  std::string narrow;
  if (!platform::NarrowPath(path_.c_str(), &narrow)) {
    problem_ = BaseProblem::kIoError;
    return Result::kIoError;
  }
  // The companion checks first (no link, one name, the user dictionary's owner, private), then
  // the dictionary in that very file.
  platform::FileApi& api = platform::GetFileApi();
  // The main dictionary is never written, nor opened for writing: not even when a path makes its
  // file the record.
  platform::FileIdentity named, mainFile;
  bool mainKnown = main.isOpen == 1 && main.file.Identity(&mainFile) == 1;
  if (mainKnown && api.PathIdentity(narrow.c_str(), &named) && named == mainFile) {
    problem_ = BaseProblem::kNotOurs;
    return Result::kIoError;
  }
  platform::CompanionProblem why = platform::CompanionProblem::kNone;
  platform::CompanionAccess access = !writable_ ? platform::CompanionAccess::kRead
                                     : create   ? platform::CompanionAccess::kCreate
                                                : platform::CompanionAccess::kWrite;
  int fd = api.OpenCompanion(narrow.c_str(), user.file.handle, access, &why);
  if (fd < 0) {
    if (why == platform::CompanionProblem::kMissing) return Result::kAbsent;
    // A record that could not be made (a folder that takes no new file) is none; one that is
    // there and does not serve is a problem.
    platform::FileIdentity there;
    if (create && !api.PathIdentity(narrow.c_str(), &there)) return Result::kAbsent;
    problem_ = ProblemOf(why);
    return Result::kIoError;
  }
  platform::FileIdentity checked;
  bool identified = api.Identity(fd, &checked);
  bool made = create && api.Size(fd) == 0;
  api.Close(fd);
  if (identified && mainKnown && mainFile == checked) {  // came to the name meanwhile
    problem_ = BaseProblem::kNotOurs;
    return Result::kIoError;
  }
  // A record whose name a power loss could take away would keep entries of nothing.
  if (made && user.options.sync == SyncLevel::kNormal) api.SyncFolderOf(narrow.c_str());
  if (!identified) {
    problem_ = BaseProblem::kIoError;
    return Result::kIoError;
  }
  // A file of no bytes is a creation cut short: the writable open completes it. The record
  // syncs as its user dictionary does.
  file_.options = user.options;
  Result r = file_.Open(path_.c_str(), writable_ ? 1 : 0, Sharing::kLive);
  platform::FileIdentity opened;
  if (r == Result::kOk && (file_.file.Identity(&opened) == 0 || !(opened == checked))) {
    file_.Close();
    problem_ = BaseProblem::kNotOurs;  // another file came to the name between the two opens
    return Result::kIoError;
  }
  if (r != Result::kOk) {
    problem_ = r == Result::kDamaged ? BaseProblem::kNotADictionary : BaseProblem::kIoError;
    return r == Result::kDamaged ? Result::kDamaged : Result::kIoError;
  }
  return Result::kOk;
}

Result CBaseRecord::Create(CDictionary& user, const CDictionary& main) {
  if (!served_ || !writable_) return Result::kAbsent;
  return OpenFile(user, main, true);
}

Result CBaseRecord::NoteFirstGroup(CDictionary& user, CDictionary& main, const std::u16string& word,
                                   const std::u16string* mainList) {
  if (word == kIdentityKey) return Result::kOk;  // no word: it never has a base
  Result r = Follow(user, main);
  if (r == Result::kAbsent) {
    // Without a main dictionary the word gets no base, and a missing record stays missing.
    if (mainList == nullptr) return Result::kOk;
    r = Create(user, main);
    if (r == Result::kAbsent) return Result::kOk;  // none can be made: the word gets no base
  }
  if (r != Result::kOk) return r;  // problem() says why
  problem_ = BaseProblem::kNone;
  r = [&] {
    if (Result b = BeginEdits(); b != Result::kOk) return b;
    // A record made now names the main dictionary it is made with.
    MainIdentity recorded, identity;
    if (ReadIdentity(&recorded) == Result::kAbsent && MainIdentity::Of(main, &identity)) {
      if (Result w = WriteIdentity(identity); w != Result::kOk) return w;
    }
    return mainList != nullptr ? WriteEntry(word, *mainList) : RemoveEntry(word);
  }();
  if (r != Result::kOk && problem_ == BaseProblem::kNone) {
    problem_ = r == Result::kDamaged ? BaseProblem::kDamaged : BaseProblem::kIoError;
  }
  return r;
}

Result CBaseRecord::BeginEdits() {
  // One batch of the record for the whole of the user dictionary's batch: opened by the first
  // note, ended by Settle.
  if (file_.isOpen == 0) return Result::kClosed;
  if (batchOpen_) return Result::kOk;
  Result r = file_.BeginEdits();
  batchOpen_ = r == Result::kOk;
  if (r != Result::kOk) {
    problem_ = r == Result::kDamaged ? BaseProblem::kDamaged : BaseProblem::kIoError;
  }
  return r;
}

Result CBaseRecord::EndEdits(Result outcome) {
  if (!batchOpen_) return outcome;
  batchOpen_ = false;
  return file_.EndEdits(outcome);
}

Result CBaseRecord::Settle(Result outcome) {
  if (file_.isOpen == 0 || !batchOpen_) return outcome;
  if (outcome != Result::kOk) {
    EndEdits(Result::kRefused);
    return outcome;
  }
  Result r = EndEdits(Result::kOk);
  if (r != Result::kOk && problem_ == BaseProblem::kNone) problem_ = BaseProblem::kIoError;
  return r;
}

Result CBaseRecord::ReadIdentity(MainIdentity* out) {
  if (file_.isOpen == 0) return Result::kAbsent;
  ValueUnit* list = nullptr;
  Result r = file_.Find(kIdentityKey, &list);
  if (r == Result::kAbsent) return r;
  if (r == Result::kEmpty) return Result::kDamaged;
  if (r != Result::kOk) return Result::kIoError;
  return DecodeIdentity(list, out) ? Result::kOk : Result::kDamaged;
}

Result CBaseRecord::ReadEntry(const std::u16string& word, std::u16string* list) {
  list->clear();
  if (file_.isOpen == 0) return Result::kAbsent;
  ValueUnit* found = nullptr;
  Result r = file_.Find(word.c_str(), &found);
  if (r == Result::kOk) *list = found;
  if (r == Result::kEmpty) r = Result::kOk;
  return r;
}

Result CBaseRecord::ReadEntries(std::vector<KeyValues>* entries) {
  entries->clear();
  if (file_.isOpen == 0) return Result::kAbsent;
  CheckOptions options;
  options.lists = true;
  options.lockHeld = batchOpen_;
  CheckReport report;
  Result r = CDictionaryChecker::CheckFile(path_.c_str(), options, &report);
  if (r != Result::kOk) return r;
  if (!report.sound()) return Result::kDamaged;
  for (KeyValues& kv : report.lists) {
    if (kv.key != kIdentityKey) entries->push_back(std::move(kv));
  }
  return Result::kOk;
}

Result CBaseRecord::WriteEntry(const std::u16string& word, std::u16string_view list) {
  const std::size_t n = word.size();
  if (n == 0 || list.size() % n != 0) return Result::kRefused;
  ValueUnit* now = nullptr;
  Result present = file_.Find(word.c_str(), &now);
  if (present == Result::kOk && list == std::u16string_view(now)) return Result::kOk;
  if (present == Result::kEmpty && list.empty()) return Result::kOk;
  if (present == Result::kOk || present == Result::kEmpty) {
    if (Result r = file_.RemoveGroup(word.c_str()); r != Result::kOk) return r;
  } else if (present != Result::kAbsent) {
    return Result::kIoError;
  }
  if (list.empty()) {
    std::u16string filler = FillerFor(word);
    if (Result r = file_.AddEntry(word.c_str(), filler.c_str()); r != Result::kOk) return r;
    return file_.RemoveEntry(word.c_str(), filler.c_str());
  }
  // AddEntry keeps the order of values added one after the other to a new group.
  for (std::size_t p = 0; p < list.size(); p += n) {
    std::u16string value(list.substr(p, n));
    if (Result r = file_.AddEntry(word.c_str(), value.c_str()); r != Result::kOk) return r;
  }
  return Result::kOk;
}

Result CBaseRecord::RemoveEntry(const std::u16string& word) {
  Result r = file_.RemoveGroup(word.c_str());
  return r == Result::kAbsent ? Result::kOk : r;
}

Result CBaseRecord::WriteIdentity(const MainIdentity& identity) {
  std::u16string units = EncodeIdentity(identity);
  ValueUnit* now = nullptr;
  Result present = file_.Find(kIdentityKey, &now);
  if (present == Result::kOk && units == now) return Result::kOk;
  if (present == Result::kOk && units.size() == static_cast<std::size_t>(UnitLength(now))) {
    return file_.ReplaceValues(kIdentityKey, units.c_str(), static_cast<int>(units.size()));
  }
  if (present == Result::kOk || present == Result::kEmpty) {
    if (Result r = file_.RemoveGroup(kIdentityKey); r != Result::kOk) return r;
  } else if (present != Result::kAbsent) {
    return Result::kIoError;
  }
  for (ValueUnit u : units) {
    const ValueUnit value[2] = {u, 0};
    if (Result r = file_.AddEntry(kIdentityKey, value); r != Result::kOk) return r;
  }
  return Result::kOk;
}

}  // namespace hanjadb
