#include "dictionary_set/dictionary_set.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dictionary_set/rebase.h"
#include "platform/environment.h"
#include "platform/file_api.h"
#include "storage/pair_rule.h"

namespace hanjadb {

namespace {

using Word = std::u16string;

// A word the editing operations accept: non-null, 1 to 15 units. Copied, so that a string that
// points into a list handed out earlier stays intact while look-ups replace that list.
bool TakeWord(const ValueUnit* s, Word* out) {
  if (s == nullptr) return false;
  int n = UnitLength(s);
  if (n == 0 || n > kMaxKeyUnits) return false;
  out->assign(s, static_cast<std::size_t>(n));
  return true;
}

// What a word operation knows of one of its words, read under the operation's lock before it
// writes anything. The effective list is the user group's list whenever the word has a user
// group, even an empty one, else its main list.
struct WordState {
  Word word;
  bool userGroup = false;   // a user group, possibly empty
  bool userValues = false;  // a user group with values
  bool mainFound = false;   // no user group, and a main list with values
  bool mainEmpty = false;   // no user group, and a main group without values
  Word list;                // the effective list's units
};

// Reads word's state. kDamaged or kIoError when a chain on the way could not be read to its end:
// a word operation never decides on a list it could not read whole.
Result ReadWord(CDictionarySet& set, const Word& word, WordState* state) {
  *state = WordState();
  state->word = word;
  ValueUnit* list = nullptr;
  switch (set.user.Find(word.c_str(), &list)) {
    case Result::kOk:
      state->userValues = true;
      state->list = list;
      [[fallthrough]];
    case Result::kEmpty:
      state->userGroup = true;
      return Result::kOk;
    case Result::kAbsent:
      break;
    case Result::kDamaged:
      return Result::kDamaged;
    default:
      return Result::kIoError;
  }
  switch (set.main.Find(word.c_str(), &list)) {
    case Result::kOk:
      state->mainFound = true;
      state->list = list;
      return Result::kOk;
    case Result::kEmpty:
      state->mainEmpty = true;
      return Result::kOk;
    case Result::kAbsent:
      return Result::kOk;
    case Result::kDamaged:
      return Result::kDamaged;
    default:
      return Result::kIoError;
  }
}

// Reads the states of both words of a pair operation: why either could not be read; kRefused
// when either is a word whose main group holds no values and which has no user group: such a
// word takes no change, and the operation is refused before it writes anything.
Result ReadPair(CDictionarySet& set, const Word& a, const Word& b, WordState* sa, WordState* sb) {
  if (Result r = ReadWord(set, a, sa); r != Result::kOk) return r;
  if (Result r = ReadWord(set, b, sb); r != Result::kOk) return r;
  return sa->mainEmpty || sb->mainEmpty ? Result::kRefused : Result::kOk;
}

// The positions of value in list (values of value's length), in order. The word operations call
// it only with values of the list's own width (their pairs have one length), so that a value is
// found only as a whole value, never spelled by neighbours or inside a longer one.
std::vector<std::size_t> Positions(const Word& list, const Word& value) {
  std::vector<std::size_t> at;
  std::size_t n = value.size();
  for (std::size_t p = 0; n > 0 && p + n <= list.size(); p += n) {
    if (list.compare(p, n, value) == 0) at.push_back(p / n);
  }
  return at;
}

// The values of list (each width units) that other lacks, each once, in list's order.
std::vector<Word> OnlyIn(const Word& list, const Word& other, std::size_t width) {
  std::vector<Word> values;
  for (std::size_t p = 0; p + width <= list.size(); p += width) {
    Word v = list.substr(p, width);
    if (Positions(other, v).empty() && std::find(values.begin(), values.end(), v) == values.end()) {
      values.push_back(v);
    }
  }
  return values;
}

// Notes in the base record that w, which has no user group, is about to get one, made on its
// main list (none: no main dictionary is open).
Result NoteFirstGroup(CDictionarySet& set, const WordState& w) {
  return set.baseRecord.NoteFirstGroup(set.user, set.main, w.word,
                                       set.main.isOpen == 1 ? &w.list : nullptr);
}

// Copies the word's main list down when the word has no user group yet, so that the change
// that follows does not hide the rest of its main list. A word with a user group, even an empty
// one, is never copied down: its list is the user group's.
Result CopyDownFirst(CDictionarySet& set, const WordState& w) {
  if (w.userGroup) return Result::kOk;
  if (!w.mainFound) return NoteFirstGroup(set, w);  // the change makes its group
  return set.CopyDownList(w.word.c_str(), w.list.c_str());
}

enum class AddCall { kEntry, kAtEnd };

// The one rule by which a pair goes into a word's list: value joins the word's effective list
// unless it is there already (a side whose value is present writes nothing), after a copy-down
// of the word's main list when it has no user group.
Result AddOwnValue(CDictionarySet& set, const WordState& w, const Word& value, AddCall call) {
  if (!Positions(w.list, value).empty()) return Result::kOk;
  if (Result r = CopyDownFirst(set, w); r != Result::kOk) return r;
  return call == AddCall::kAtEnd ? set.user.AddEntryAtEnd(w.word.c_str(), value.c_str())
                                 : set.user.AddEntry(w.word.c_str(), value.c_str());
}

// The rule by which a pair leaves a word's list: every copy of value goes. A word whose only
// list is its main list gets a copy-down without value; when nothing would be left, an empty
// user group, which hides the main list. A side without value writes nothing.
Result RemoveOwnValue(CDictionarySet& set, const WordState& w, const Word& value) {
  std::size_t copies = Positions(w.list, value).size();
  if (copies == 0) return Result::kOk;
  const ValueUnit* key = w.word.c_str();
  if (w.userGroup) {
    for (std::size_t i = 0; i < copies; ++i) {
      if (Result r = set.user.RemoveEntry(key, value.c_str()); r != Result::kOk) return r;
    }
    return Result::kOk;
  }
  if (copies * value.size() == w.list.size()) {
    if (Result r = NoteFirstGroup(set, w); r != Result::kOk) return r;
    if (Result r = set.user.AddEntry(key, value.c_str()); r != Result::kOk) return r;
    return set.user.RemoveEntry(key, value.c_str());
  }
  return set.CopyDownList(key, w.list.c_str(), value.c_str());
}

// AddWordAt's own add when value is already in the word's list: moves its first occurrence to
// position (0 to k - 1; k or negative: last; further: refused before any write). Nothing is
// written when it is there already.
Result MoveOwnValue(CDictionarySet& set, const WordState& w, const Word& value, int position) {
  std::size_t n = value.size();
  long long k = static_cast<long long>(w.list.size() / n);
  if (position > k) return Result::kRefused;
  long long target = position < 0 || position == k ? k - 1 : position;
  if (static_cast<long long>(Positions(w.list, value).front()) == target) return Result::kOk;
  Word moved = w.list;
  int length = static_cast<int>(moved.size());
  if (CDictionary::MoveValue(moved.data(), length, value.c_str(), static_cast<int>(target)) == 0) {
    return Result::kDamaged;  // a list that is no whole number of values
  }
  if (Result r = CopyDownFirst(set, w); r != Result::kOk) return r;
  return set.user.ReplaceValues(w.word.c_str(), moved.c_str(), length);
}

// The values of a list of width-unit values, sorted: the multiset that a reordering keeps.
std::vector<Word> SortedValues(const ValueUnit* list, std::size_t length, std::size_t width) {
  std::vector<Word> values;
  for (std::size_t p = 0; p + width <= length; p += width) values.emplace_back(list + p, width);
  std::sort(values.begin(), values.end());
  return values;
}

// Whether path names the main dictionary's own file (whatever the spelling, a link to it
// included): it is never opened for writing, so that nothing is ever written into it or beside it.
bool NamesMainFile(const CDictionarySet& set, const ValueUnit* path) {
  std::string narrow;
  platform::FileIdentity named, mainFile;
  return set.main.isOpen == 1 && set.main.file.Identity(&mainFile) == 1 &&
         platform::NarrowPath(path, &narrow) &&
         platform::GetFileApi().PathIdentity(narrow.c_str(), &named) && named == mainFile;
}

// How the arguments of a word operation stand, checked before anything is read or written.
enum class Arguments {
  kAccepted,
  kRefused,      // no operation can take them
  kNothingToDo,  // a pair that no list can hold, for a delete
};

// The batch of one word operation (see CDictionarySet::BeginEdits): Finish ends it with the
// work's outcome; left without Finish it is undone.
class CWordBatch {
 public:
  explicit CWordBatch(CDictionarySet& set)
      : set_(set), result_(set.BeginEdits()), open_(result_ == Result::kOk) {}
  CWordBatch(const CWordBatch&) = delete;
  CWordBatch& operator=(const CWordBatch&) = delete;
  ~CWordBatch() {
    if (open_) set_.EndEdits(Result::kRefused);
  }

  Result result() const { return result_; }

  Result Finish(Result outcome) {
    if (!open_) return outcome;
    open_ = false;
    return set_.EndEdits(outcome);
  }

 private:
  CDictionarySet& set_;
  Result result_;
  bool open_;
};

// The frame of every word operation: the user dictionary open, the arguments checked, then the
// batch that holds the user dictionary's lock for all the steps of body, which makes the changes
// (reading what it needs under the lock), with the base record's notes committed before it.
template <typename Body>
Result WordOperation(CDictionarySet& set, Arguments arguments, Body body) {
  if (set.user.isOpen == 0) return Result::kClosed;
  if (arguments != Arguments::kAccepted) {
    return arguments == Arguments::kRefused ? Result::kRefused : Result::kOk;
  }
  CWordBatch batch(set);
  if (batch.result() != Result::kOk) return batch.result();
  return batch.Finish(body());
}

// What a pair operation does with a pair that no list can hold (words of two lengths, or a word
// and itself): an add refuses it, a delete has nothing to do.
enum class Unstorable { kRefused, kNothingToDo };

// The arguments of a pair operation: both words acceptable (copied into a and b), and the pair
// one that lists can hold.
Arguments TakePair(const ValueUnit* word, const ValueUnit* counterpart, Unstorable unstorable,
                   Word* a, Word* b) {
  if (!TakeWord(word, a) || !TakeWord(counterpart, b)) return Arguments::kRefused;
  if (CheckPair(*a, *b) == PairProblem::kNone) return Arguments::kAccepted;
  return unstorable == Unstorable::kRefused ? Arguments::kRefused : Arguments::kNothingToDo;
}

// A pair operation: the frame, then both words' states read under the lock; then body(a, b, sa,
// sb) makes the changes.
template <typename Body>
Result PairOperation(CDictionarySet& set, const ValueUnit* word, const ValueUnit* counterpart,
                     Unstorable unstorable, Body body) {
  Word a, b;
  Arguments arguments = TakePair(word, counterpart, unstorable, &a, &b);
  return WordOperation(set, arguments, [&] {
    WordState sa, sb;
    Result r = ReadPair(set, a, b, &sa, &sb);
    return r == Result::kOk ? body(a, b, sa, sb) : r;
  });
}

// The arguments of SetCandidateOrder: the word acceptable (copied into a), and length units of
// values, whole values of its length (copied into order: values may point into a list handed out
// earlier, which the look-ups of the operation replace). A list holds no zero unit, so the copy
// stops at one: a length past the end of a zero-terminated list is refused without reading
// beyond its terminator.
Arguments TakeOrder(const ValueUnit* word, const ValueUnit* values, int length, Word* a,
                    Word* order) {
  if (!TakeWord(word, a) || values == nullptr || length <= 0) return Arguments::kRefused;
  std::size_t units = 0;
  while (units < static_cast<std::size_t>(length) && values[units] != 0) ++units;
  if (units != static_cast<std::size_t>(length) || units % a->size() != 0) {
    return Arguments::kRefused;
  }
  order->assign(values, units);
  return Arguments::kAccepted;
}

}  // namespace

OpenOptions EnvironmentOpenOptions() {
  OpenOptions o;
  const char* mmap = platform::Setting("HANJADB_MMAP");
  o.views = mmap == nullptr || std::strcmp(mmap, "0") != 0;
  const char* sync = platform::Setting("HANJADB_SYNC");
  if (sync != nullptr && (std::strcmp(sync, "none") == 0 || std::strcmp(sync, "off") == 0)) {
    o.sync = SyncLevel::kNone;
  }
  return o;
}

Result CDictionarySet::Open(const ValueUnit* mainPath, const ValueUnit* userPath,
                            Result* userResult) {
  Result ignored = Result::kClosed;
  if (userResult == nullptr) userResult = &ignored;
  CloseAll();
  main.options = options;
  user.options = options;
  Result r = main.Open(mainPath, 0);
  *userResult = Result::kClosed;
  if (r != Result::kOk || userPath == nullptr) return r;
  if (NamesMainFile(*this, userPath)) {
    *userResult = Result::kRefused;
    return r;
  }
  // Only a missing file is created: a file that exists but does not open as a dictionary is the
  // user's, and is left as it is.
  *userResult = user.Open(userPath, 1);
  if (*userResult != Result::kOk) {
    Result created = user.CreateIfAbsent(userPath);
    if (created == Result::kOk) *userResult = created;
  }
  if (*userResult == Result::kOk && rebaseAtOpen) CRebase(*this).RunIfDue(nullptr);
  return r;
}

Result CDictionarySet::CreateUserDictionary(const ValueUnit* path) {
  if (path == nullptr) {
    // As any create that fails: the user dictionary that was open is closed.
    CloseUserDictionary();
    return Result::kRefused;
  }
  // Creating truncates: never the main dictionary's own file.
  if (NamesMainFile(*this, path)) return Result::kRefused;
  CloseUserDictionary();
  user.options = options;
  return user.Create(path);
}

Result CDictionarySet::OpenUserDictionary(const ValueUnit* path) {
  if (path == nullptr) return Result::kRefused;
  CloseUserDictionary();
  if (NamesMainFile(*this, path)) return Result::kRefused;
  user.options = options;
  Result r = user.Open(path, 1);
  if (r == Result::kOk && rebaseAtOpen && main.isOpen == 1) CRebase(*this).RunIfDue(nullptr);
  return r;
}

void CDictionarySet::CloseUserDictionary() {
  baseRecord.Close();
  if (user.isOpen == 1) user.Close();
  editDepth_ = 0;
}

void CDictionarySet::CloseAll() {
  baseRecord.Close();
  if (user.isOpen == 1) user.Close();
  editDepth_ = 0;
  if (main.isOpen == 1) main.Close();
}

Result CDictionarySet::BeginEdits() {
  Result r = user.BeginEdits();
  if (r == Result::kOk) ++editDepth_;
  return r;
}

Result CDictionarySet::EndEdits(Result outcome) {
  if (editDepth_ == 0) return outcome;
  // The base record's notes are committed before the user transaction that needs them.
  if (--editDepth_ == 0) outcome = baseRecord.Settle(outcome);
  return user.EndEdits(outcome);
}

ValueUnit* CDictionarySet::GetCandidates(const ValueUnit* key, std::uint16_t /*selector*/) {
  if (key == nullptr) return nullptr;
  // One hash for both dictionaries.
  HashedKey hashed = HashedKey::Of(key);
  ValueUnit* list = nullptr;
  if (user.isOpen == 1 && user.Lookup(hashed, &list) != Result::kAbsent) return list;
  if (main.Lookup(hashed, &list) != Result::kAbsent) return list;
  return nullptr;
}

int CDictionarySet::ContainsValue(const ValueUnit* list, const ValueUnit* value, int width) {
  if (list == nullptr || value == nullptr || width <= 0) return 0;
  int length = UnitLength(list);
  for (int p = 0; p < length; p += width) {
    int i = 0;
    while (i < width && list[p + i] == value[i] && value[i] != 0) ++i;
    if (i == width || (list[p + i] == value[i])) return 1;
  }
  return 0;
}

int CDictionarySet::IsRegistered(const ValueUnit* word, const ValueUnit* counterpart,
                                 int userOnly) {
  if (userOnly != 0 && user.isOpen == 0) return 0;
  if (word == nullptr) return 0;
  if (userOnly == 0 && counterpart != nullptr) {
    // A pair that no list can hold is never registered.
    if (CheckPair(word, counterpart) != PairProblem::kNone) return 0;
    int width = UnitLength(counterpart);
    // Copied: the counterpart may lie in a list handed out before, which the look-up replaces.
    ValueUnit value[kMaxKeyUnits + 1];
    std::copy_n(counterpart, width + 1, value);
    return ContainsValue(GetCandidates(word, 0), value, width);
  }
  // A user group without values hides the word; a user chain that cannot be read tells nothing,
  // and the main dictionary answers.
  Result inUser = user.isOpen == 1 ? user.HasEntry(word) : Result::kAbsent;
  if (inUser == Result::kOk) return 1;
  if (userOnly != 0 || inUser == Result::kEmpty) return 0;
  return main.HasEntry(word) == Result::kOk ? 1 : 0;
}

Result CDictionarySet::CopyDownList(const ValueUnit* key, const ValueUnit* list,
                                    const ValueUnit* skip) {
  if (key == nullptr || list == nullptr) return Result::kRefused;
  int n = UnitLength(key);
  if (n == 0) return Result::kRefused;
  int total = UnitLength(list);
  std::u16string whole(list, static_cast<std::size_t>(total));
  if (Result r = baseRecord.NoteFirstGroup(user, main, key, &whole); r != Result::kOk) return r;
  std::vector<ValueUnit> value(static_cast<std::size_t>(n) + 1, 0);
  int pos = 0;
  while (pos + n <= total) {
    std::copy(list + pos, list + pos + n, value.begin());
    bool skipped = skip != nullptr && UnitsEqual(value.data(), skip);
    if (!skipped) {
      if (Result r = user.AddEntry(key, value.data()); r != Result::kOk) return r;
    }
    pos += n;
  }
  // An incomplete last value is never added.
  return pos == total ? Result::kOk : Result::kDamaged;
}

Result CDictionarySet::AddWord(const ValueUnit* word, const ValueUnit* counterpart) {
  return PairOperation(*this, word, counterpart, Unstorable::kRefused,
                       [&](const Word& a, const Word& b, const WordState& sa, const WordState& sb) {
                         // A word with user values takes the pair at the end of its list, and so
                         // does its counterpart; otherwise both go in as AddEntry places them.
                         AddCall call = sa.userValues ? AddCall::kAtEnd : AddCall::kEntry;
                         if (Result r = AddOwnValue(*this, sa, b, call); r != Result::kOk) {
                           return r;
                         }
                         return AddOwnValue(*this, sb, a, call);
                       });
}

Result CDictionarySet::AddWordAt(const ValueUnit* word, const ValueUnit* counterpart,
                                 int position) {
  return PairOperation(*this, word, counterpart, Unstorable::kRefused,
                       [&](const Word& a, const Word& b, const WordState& sa, const WordState& sb) {
                         // A word without a group in either dictionary has no list to take a
                         // position in.
                         if (!sa.userGroup && !sa.mainFound) return Result::kAbsent;
                         Result r = Result::kOk;
                         if (!Positions(sa.list, b).empty()) {
                           r = MoveOwnValue(*this, sa, b, position);
                         } else {
                           r = CopyDownFirst(*this, sa);
                           if (r == Result::kOk)
                             r = user.InsertEntryAt(a.c_str(), b.c_str(), position);
                         }
                         if (r != Result::kOk) return r;
                         return AddOwnValue(*this, sb, a, AddCall::kAtEnd);
                       });
}

Result CDictionarySet::DeleteWord(const ValueUnit* word, const ValueUnit* counterpart) {
  return PairOperation(*this, word, counterpart, Unstorable::kNothingToDo,
                       [&](const Word& a, const Word& b, const WordState& sa, const WordState& sb) {
                         if (Result r = RemoveOwnValue(*this, sa, b); r != Result::kOk) return r;
                         return RemoveOwnValue(*this, sb, a);
                       });
}

Result CDictionarySet::ResetWord(const ValueUnit* word) {
  Word a;
  Arguments arguments = TakeWord(word, &a) ? Arguments::kAccepted : Arguments::kRefused;
  return WordOperation(*this, arguments, [&] {
    ValueUnit* list = nullptr;
    Result inUser = user.Find(a.c_str(), &list);
    if (inUser != Result::kOk && inUser != Result::kEmpty) return inUser;
    Word userList = list != nullptr ? Word(list) : Word();
    Result inMain = main.Find(a.c_str(), &list);
    if (inMain == Result::kIoError || inMain == Result::kDamaged) return inMain;
    Word mainList = list != nullptr ? Word(list) : Word();
    // The counterparts first: when one fails, the word keeps the user group it had.
    for (const Word& v : OnlyIn(userList, mainList, a.size())) {
      WordState sv;
      if (Result r = ReadWord(*this, v, &sv); r != Result::kOk) return r;
      if (Result r = RemoveOwnValue(*this, sv, a); r != Result::kOk) return r;
    }
    for (const Word& v : OnlyIn(mainList, userList, a.size())) {
      WordState sv;
      if (Result r = ReadWord(*this, v, &sv); r != Result::kOk) return r;
      if (sv.mainEmpty) continue;  // a word that takes no change
      if (Result r = AddOwnValue(*this, sv, a, AddCall::kAtEnd); r != Result::kOk) return r;
    }
    return user.RemoveGroup(a.c_str());
  });
}

Result CDictionarySet::SetCandidateOrder(const ValueUnit* word, const ValueUnit* values,
                                         int length) {
  Word a, order;
  Arguments arguments = TakeOrder(word, values, length, &a, &order);
  return WordOperation(*this, arguments, [&] {
    std::size_t width = a.size();
    WordState sa;
    if (Result r = ReadWord(*this, a, &sa); r != Result::kOk) return r;
    if (sa.list.empty()) return sa.userGroup || sa.mainEmpty ? Result::kEmpty : Result::kAbsent;
    // Only a reordering is accepted: a foreign value would be in a's list without a in its own.
    if (sa.list.size() != order.size() || SortedValues(sa.list.c_str(), sa.list.size(), width) !=
                                              SortedValues(order.c_str(), order.size(), width)) {
      return Result::kRefused;
    }
    // The order the list has already: nothing to write, and no copy-down that would pin the word
    // to today's main list.
    if (order == sa.list) return Result::kOk;
    if (Result r = CopyDownFirst(*this, sa); r != Result::kOk) return r;
    return user.ReplaceValues(a.c_str(), order.c_str(), length);
  });
}

}  // namespace hanjadb
