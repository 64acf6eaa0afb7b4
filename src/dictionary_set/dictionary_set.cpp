#include "dictionary_set/dictionary_set.h"

#include <algorithm>
#include <string>
#include <vector>

namespace hanjadb {

namespace {

using Word = std::u16string;

// One word operation's edit batch on the user dictionary: its lock is taken once, and the table
// reread once, for all the entry edits (a copy-down makes one per value) and queries inside.
class UserEdits {
 public:
  explicit UserEdits(CDictionary& user) : user_(user), held_(user.BeginEdits() == 1) {}
  UserEdits(const UserEdits&) = delete;
  UserEdits& operator=(const UserEdits&) = delete;
  ~UserEdits() {
    if (held_) user_.EndEdits();
  }

  bool held() const { return held_; }

 private:
  CDictionary& user_;
  bool held_;
};

// A word the editing operations accept: non-null, 1 to 15 units. Copied, so that a string that
// points into a list handed out earlier stays intact while look-ups replace that list.
bool TakeWord(const ValueUnit* s, Word* out) {
  if (s == nullptr) return false;
  int n = UnitLength(s);
  if (n == 0 || n > kMaxKeyUnits) return false;
  out->assign(s, static_cast<std::size_t>(n));
  return true;
}

// The outcome of fetching a word's main list.
enum class MainList { kAbsent, kEmpty, kFound };

MainList FetchMainList(CDictionary& main, const Word& word, ValueUnit** list) {
  if (main.Lookup(word.c_str(), list, 0) == 0) return MainList::kAbsent;
  return *list == nullptr ? MainList::kEmpty : MainList::kFound;
}

// Whether list holds exactly the single value v (of v's length).
bool IsSingleValue(const ValueUnit* list, const Word& v) {
  return UnitLength(list) == static_cast<int>(v.size()) && UnitsEqual(list, v.c_str());
}

// The values of a list of width-unit values, sorted: the multiset that a reordering keeps.
std::vector<Word> SortedValues(const ValueUnit* list, std::size_t length, std::size_t width) {
  std::vector<Word> values;
  for (std::size_t p = 0; p + width <= length; p += width) values.emplace_back(list + p, width);
  std::sort(values.begin(), values.end());
  return values;
}

// Closes the user dictionary when it has opened the main dictionary's own file, which is never
// written: a host that names that file as its user dictionary gets a closed user side.
void RefuseMainFileAsUser(CDictionarySet& set) {
  if (set.user.isOpen == 1 && set.user.file.SameFileAs(set.main.file) == 1) set.user.Close();
}

// The counterpart side of AddWord and AddWordAt: adds a to b's user list, first copying b's main
// list down when b has no user values yet. A b with user values is not copied down again, which
// would put every one of its main values into its list a second time.
int AddToCounterpart(CDictionarySet& set, const Word& a, const Word& b) {
  ValueUnit* list = nullptr;
  if (set.user.HasEntry(b.c_str(), nullptr) == 1) return set.user.AddEntry(b.c_str(), a.c_str());
  switch (FetchMainList(set.main, b, &list)) {
    case MainList::kAbsent:
      return set.user.AddEntry(b.c_str(), a.c_str());
    case MainList::kEmpty:
      return 0;
    case MainList::kFound:
      if (set.CopyDownList(b.c_str(), list) == 0) return 0;
      return set.user.AddEntry(b.c_str(), a.c_str());
  }
  return 0;
}

}  // namespace

int CDictionarySet::Open(const ValueUnit* mainPath, const ValueUnit* userPath) {
  CloseAll();
  int r = main.Open(mainPath, 0);
  if (r == 0) return 0;
  // Only a missing file is created: a file that exists but does not open as a dictionary is the
  // user's, and is left as it is.
  if (userPath != nullptr && user.Open(userPath, 1) == 0) user.CreateIfAbsent(userPath);
  RefuseMainFileAsUser(*this);
  return r;
}

int CDictionarySet::CreateUserDictionary(const ValueUnit* path) {
  if (path == nullptr) return 0;
  {
    // Creating truncates: never the main dictionary's own file.
    CDicFile existing;
    int same = existing.Open(path, 0) == 1 && existing.SameFileAs(main.file) == 1;
    existing.Close();
    if (same) return 0;
  }
  if (user.isOpen == 1) user.Close();
  return user.Create(path);
}

int CDictionarySet::OpenUserDictionary(const ValueUnit* path) {
  if (path == nullptr) return 0;
  if (user.isOpen == 1) user.Close();
  user.Open(path, 1);
  RefuseMainFileAsUser(*this);
  return user.isOpen;
}

void CDictionarySet::CloseUserDictionary() {
  if (user.isOpen == 1) user.Close();
}

void CDictionarySet::CloseAll() {
  if (user.isOpen == 1) user.Close();
  if (main.isOpen == 1) main.Close();
}

ValueUnit* CDictionarySet::GetCandidates(const ValueUnit* key, std::uint16_t selector) {
  if (key == nullptr) return nullptr;
  ValueUnit* list = nullptr;
  if (user.isOpen == 1 && user.Lookup(key, &list, selector) == 1) return list;
  if (main.Lookup(key, &list, selector) == 1) return list;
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
    int width = UnitLength(counterpart);
    if (UnitLength(word) != width) return 0;
    ValueUnit* list = nullptr;
    if (user.isOpen == 1 && user.Lookup(word, &list, 0) == 1) {
      return list == nullptr ? 0 : ContainsValue(list, counterpart, width);
    }
    if (main.Lookup(word, &list, 0) == 0 || list == nullptr) return 0;
    return ContainsValue(list, counterpart, width);
  }
  int empty = 0;
  if (user.isOpen == 1 && user.HasEntry(word, &empty) == 1) return 1;
  if (userOnly != 0) return 0;
  if (user.isOpen == 1 && empty == 1) return 0;
  return main.HasEntry(word, nullptr);
}

int CDictionarySet::CopyDownList(const ValueUnit* key, const ValueUnit* list,
                                 const ValueUnit* skip) {
  if (key == nullptr || list == nullptr) return 0;
  int n = UnitLength(key);
  if (n == 0) return 0;
  int total = UnitLength(list);
  std::vector<ValueUnit> value(static_cast<std::size_t>(n) + 1, 0);
  int pos = 0;
  while (pos + n <= total) {
    std::copy(list + pos, list + pos + n, value.begin());
    bool skipped = skip != nullptr && UnitsEqual(value.data(), skip);
    if (!skipped && user.AddEntry(key, value.data()) == 0) break;
    pos += n;
  }
  return pos == total ? 1 : 0;
}

int CDictionarySet::AddWord(const ValueUnit* word, const ValueUnit* counterpart) {
  if (user.isOpen == 0) return 0;
  Word a, b;
  if (!TakeWord(word, &a) || !TakeWord(counterpart, &b)) return 0;
  UserEdits edits(user);
  if (!edits.held()) return 0;
  ValueUnit* list = nullptr;
  if (user.HasEntry(a.c_str(), nullptr) == 1) {
    if (user.AddEntryAtEnd(a.c_str(), b.c_str()) == 0) return 0;
    if (user.AddEntryAtEnd(b.c_str(), a.c_str()) == 1) return 1;
  } else {
    switch (FetchMainList(main, a, &list)) {
      case MainList::kAbsent:
        if (user.AddEntry(a.c_str(), b.c_str()) == 0) return 0;
        break;
      case MainList::kEmpty:
        return 0;
      case MainList::kFound:
        if (CopyDownList(a.c_str(), list) == 0) return 0;
        if (user.AddEntry(a.c_str(), b.c_str()) == 0) return 0;
        break;
    }
  }
  return AddToCounterpart(*this, a, b);
}

int CDictionarySet::AddWordAt(const ValueUnit* word, const ValueUnit* counterpart,
                              int position) {
  if (user.isOpen == 0) return 0;
  Word a, b;
  if (!TakeWord(word, &a) || !TakeWord(counterpart, &b)) return 0;
  UserEdits edits(user);
  if (!edits.held()) return 0;
  ValueUnit* list = nullptr;
  if (user.HasEntry(a.c_str(), nullptr) == 1) {
    if (user.InsertEntryAt(a.c_str(), b.c_str(), position) == 0) return 0;
    if (user.AddEntryAtEnd(b.c_str(), a.c_str()) == 1) return 1;
  } else {
    if (FetchMainList(main, a, &list) != MainList::kFound) return 0;
    if (CopyDownList(a.c_str(), list) == 0) return 0;
    if (user.InsertEntryAt(a.c_str(), b.c_str(), position) == 0) return 0;
    if (user.AddEntryAtEnd(b.c_str(), a.c_str()) == 1) return 1;
  }
  return AddToCounterpart(*this, a, b);
}

int CDictionarySet::DeleteWord(const ValueUnit* word, const ValueUnit* counterpart) {
  if (user.isOpen == 0) return 0;
  Word a, b;
  if (!TakeWord(word, &a) || !TakeWord(counterpart, &b)) return 0;
  UserEdits edits(user);
  if (!edits.held()) return 0;
  ValueUnit* list = nullptr;
  if (user.HasEntry(a.c_str(), nullptr) == 1) {
    if (user.RemoveEntry(a.c_str(), b.c_str()) == 0) return 0;
    if (user.RemoveEntry(b.c_str(), a.c_str()) == 1) return 1;
  } else {
    switch (FetchMainList(main, a, &list)) {
      case MainList::kAbsent:
        break;
      case MainList::kEmpty:
        return 0;
      case MainList::kFound:
        if (IsSingleValue(list, b)) {
          // An empty user group for a hides its main list.
          if (user.AddEntry(a.c_str(), b.c_str()) == 0) return 0;
          if (user.RemoveEntry(a.c_str(), b.c_str()) == 0) return 0;
        } else if (CopyDownList(a.c_str(), list, b.c_str()) == 0) {
          return 0;
        }
        break;
    }
  }
  if (user.HasEntry(b.c_str(), nullptr) == 1) {
    // b's list is its user list (its main list is hidden and must not be copied down again):
    // take a out of it where it is there.
    if (user.Lookup(b.c_str(), &list, 0) == 1 && list != nullptr &&
        ContainsValue(list, a.c_str(), static_cast<int>(a.size())) == 1) {
      return user.RemoveEntry(b.c_str(), a.c_str());
    }
    return 1;
  }
  switch (FetchMainList(main, b, &list)) {
    case MainList::kAbsent:
      return 1;
    case MainList::kEmpty:
      return 0;
    case MainList::kFound:
      if (IsSingleValue(list, a)) {
        if (user.AddEntry(b.c_str(), a.c_str()) == 0) return 0;
        return user.RemoveEntry(b.c_str(), a.c_str());
      }
      return CopyDownList(b.c_str(), list, a.c_str());
  }
  return 0;
}

int CDictionarySet::SetCandidateOrder(const ValueUnit* word, const ValueUnit* values,
                                      int length) {
  if (user.isOpen == 0) return 0;
  Word a;
  if (!TakeWord(word, &a) || values == nullptr || length <= 0) return 0;
  UserEdits edits(user);
  if (!edits.held()) return 0;
  // values may point into a list handed out earlier, which the look-ups below replace. A list
  // holds no zero unit, so the copy stops at one: a length past the end of a zero-terminated
  // list is refused without reading beyond its terminator.
  std::size_t units = 0;
  while (units < static_cast<std::size_t>(length) && values[units] != 0) ++units;
  if (units != static_cast<std::size_t>(length)) return 0;
  Word order(values, units);
  std::size_t width = a.size();
  if (order.size() % width != 0) return 0;
  bool userValues = user.HasEntry(a.c_str(), nullptr) == 1;
  ValueUnit* list = nullptr;
  if (userValues) {
    if (user.Lookup(a.c_str(), &list, 0) == 0 || list == nullptr) return 0;
  } else if (FetchMainList(main, a, &list) != MainList::kFound) {
    return 0;
  }
  // Only a reordering is accepted: a foreign value would be in a's list without a in its own.
  std::size_t present = static_cast<std::size_t>(UnitLength(list));
  if (present != order.size() ||
      SortedValues(list, present, width) != SortedValues(order.c_str(), order.size(), width)) {
    return 0;
  }
  if (!userValues && CopyDownList(a.c_str(), list) == 0) return 0;
  return user.ReplaceValues(a.c_str(), order.c_str(), length);
}

}  // namespace hanjadb
