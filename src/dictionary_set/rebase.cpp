#include "dictionary_set/rebase.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "dictionary_set/dictionary_set.h"
#include "storage/pair_rule.h"

namespace hanjadb {

namespace {

using Word = std::u16string;

// The distinct values of a list of width-unit values, in the order of their first occurrence.
std::vector<Word> Distinct(std::u16string_view list, std::size_t width) {
  std::vector<Word> values;
  for (std::size_t p = 0; width > 0 && p + width <= list.size(); p += width) {
    Word v(list.substr(p, width));
    if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(std::move(v));
  }
  return values;
}

bool Holds(const std::vector<Word>& values, const Word& v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

Word Joined(const std::vector<Word>& values) {
  Word list;
  for (const Word& v : values) list += v;
  return list;
}

// Whether list (values of value's length) holds value as a whole value.
bool ListHolds(std::u16string_view list, const Word& value) {
  const std::size_t n = value.size();
  for (std::size_t p = 0; n > 0 && p + n <= list.size(); p += n) {
    if (list.compare(p, n, value) == 0) return true;
  }
  return false;
}

Word Without(std::u16string_view list, const Word& value) {
  Word rest;
  const std::size_t n = value.size();
  for (std::size_t p = 0; p + n <= list.size(); p += n) {
    if (list.compare(p, n, value) != 0) rest += list.substr(p, n);
  }
  return rest;
}

bool WordAccepted(const Word& w) {
  return !w.empty() && w.size() <= static_cast<std::size_t>(kMaxKeyUnits) &&
         w.find(u'\0') == Word::npos;
}

}  // namespace

std::u16string MergeUserChanges(std::u16string_view base, std::u16string_view user,
                                std::u16string_view main, std::size_t width) {
  const std::vector<Word> o = Distinct(base, width), u = Distinct(user, width),
                          n = Distinct(main, width);
  std::vector<Word> result;
  // The user's values in the user's order, less the base values that the update dropped.
  for (const Word& v : u) {
    if (!(Holds(o, v) && !Holds(n, v))) result.push_back(v);
  }
  // The values new in the main list, each beside its neighbours there.
  for (std::size_t i = 0; i < n.size(); ++i) {
    if (Holds(o, n[i]) || Holds(u, n[i])) continue;
    std::size_t at = result.size();
    bool placed = false;
    for (std::size_t j = i; j-- > 0 && !placed;) {
      auto it = std::find(result.begin(), result.end(), n[j]);
      if (it != result.end()) {
        at = static_cast<std::size_t>(it - result.begin()) + 1;
        placed = true;
      }
    }
    for (std::size_t j = i + 1; j < n.size() && !placed; ++j) {
      auto it = std::find(result.begin(), result.end(), n[j]);
      if (it != result.end()) {
        at = static_cast<std::size_t>(it - result.begin());
        placed = true;
      }
    }
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), n[i]);
  }
  return Joined(result);
}

// One word of a plan.
struct CRebase::Planned {
  Word word;
  RebaseChange::Kind kind = RebaseChange::Kind::kReplayed;
  bool group = false;       // the word has a user group now
  Word before;              // its effective list now (the group's list when it has one)
  Word target;              // its effective list afterwards
  bool followsMain = false;  // afterwards without a user group (target: its main list)
  Word mainList;            // its main list now
  bool entry = false;       // it has an entry in the base record, as read into entryList
  Word entryList;
  bool updateEntry = false;  // the entry becomes mainList (or goes, with followsMain)
  bool dropEntry = false;    // an entry of a word without a user group: it goes
};

// A word's effective list as it stands.
struct CRebase::Effective {
  bool group = false;      // a user group, possibly empty
  bool mainEmpty = false;  // no user group, and a main group without values
  Word list;
  Word mainList;
};

bool CRebase::Due() {
  if (set_.baseRecord.Follow(set_.user, set_.main, CBaseRecord::Access::kRead) != Result::kOk) {
    return false;
  }
  MainIdentity mine, recorded;
  if (!MainIdentity::Of(set_.main, &mine)) return false;
  Result r = set_.baseRecord.ReadIdentity(&recorded);
  if (r == Result::kAbsent || r == Result::kDamaged) return true;
  return r == Result::kOk && recorded != mine;
}

namespace {

// The list of key in dictionary: kOk (*list set, empty for a group without values), kAbsent, or
// why it could not be read whole.
Result FindList(CDictionary& dictionary, const Word& key, Word* list) {
  ValueUnit* found = nullptr;
  Result r = dictionary.Find(key.c_str(), &found);
  *list = found != nullptr ? Word(found) : Word();
  if (r == Result::kOk || r == Result::kEmpty) return Result::kOk;
  return r == Result::kAbsent || r == Result::kDamaged ? r : Result::kIoError;
}

}  // namespace

Result CRebase::EffectiveOf(const Word& word, Effective* out) {
  *out = Effective();
  Result inUser = FindList(set_.user, word, &out->list);
  if (inUser != Result::kOk && inUser != Result::kAbsent) return inUser;
  out->group = inUser == Result::kOk;
  ValueUnit* found = nullptr;
  Result inMain = set_.main.Find(word.c_str(), &found);
  if (inMain == Result::kDamaged || inMain == Result::kIoError) return inMain;
  out->mainList = found != nullptr ? Word(found) : Word();
  out->mainEmpty = inMain == Result::kEmpty && !out->group;
  if (!out->group) out->list = out->mainList;
  return Result::kOk;
}

Result CRebase::MakePlan(std::vector<Planned>* plan) {
  plan->clear();
  std::vector<KeyValues> entries;
  Result r = set_.baseRecord.ReadEntries(&entries);
  if (r != Result::kOk) return r;
  for (const KeyValues& e : entries) {
    const Word& w = e.key;
    if (!WordAccepted(w) || e.values.size() % w.size() != 0) continue;  // no entry of ours
    Effective now;
    if (Result read = EffectiveOf(w, &now); read != Result::kOk) return read;
    Planned p;
    p.word = w;
    p.entry = true;
    p.entryList = e.values;
    p.mainList = now.mainList;
    if (!now.group) {
      p.dropEntry = true;  // means nothing: a group reset since, or a note of a failed operation
      plan->push_back(std::move(p));
      continue;
    }
    p.group = true;
    p.before = now.list;
    if (now.list == e.values) {
      // A pure copy of the list it was made on: no change of the user's is in it.
      p.kind = RebaseChange::Kind::kFollowsMain;
      p.followsMain = true;
      p.target = now.mainList;
      p.updateEntry = true;
    } else if (e.values == now.mainList) {
      continue;  // its main list did not change
    } else {
      p.target = MergeUserChanges(e.values, now.list, now.mainList, w.size());
      p.updateEntry = true;
      if (p.target == now.mainList) {
        p.kind = RebaseChange::Kind::kFollowsMain;
        p.followsMain = true;
      }
    }
    plan->push_back(std::move(p));
  }
  return PlanCounterparts(plan);
}

Result CRebase::PlanCounterparts(std::vector<Planned>* plan) {
  std::map<Word, std::size_t> at;
  for (std::size_t i = 0; i < plan->size(); ++i) at[(*plan)[i].word] = i;
  const std::size_t replayed = plan->size();
  for (std::size_t i = 0; i < replayed; ++i) {
    if ((*plan)[i].dropEntry) continue;
    const Word w = (*plan)[i].word;
    const std::size_t width = w.size();
    const std::vector<Word> before = Distinct((*plan)[i].before, width);
    const std::vector<Word> after = Distinct((*plan)[i].target, width);
    std::vector<std::pair<Word, bool>> changed;  // counterpart, whether the pair is to hold
    for (const Word& v : after) {
      if (!Holds(before, v)) changed.emplace_back(v, true);
    }
    for (const Word& v : before) {
      if (!Holds(after, v)) changed.emplace_back(v, false);
    }
    for (const auto& [x, wanted] : changed) {
      if (CheckPair(w, x) != PairProblem::kNone) continue;
      auto found = at.find(x);
      if (found == at.end()) {
        Effective now;
        if (Result r = EffectiveOf(x, &now); r != Result::kOk) return r;
        if (ListHolds(now.list, w) == wanted) continue;
        if (now.mainEmpty) continue;  // a word whose main group is empty takes no change
        Planned p;
        p.word = x;
        p.kind = RebaseChange::Kind::kCounterpart;
        p.group = now.group;
        p.before = now.list;
        p.target = now.list;
        p.mainList = now.mainList;
        at[x] = plan->size();
        plan->push_back(std::move(p));
        found = at.find(x);
      }
      Planned& c = (*plan)[found->second];
      if (c.dropEntry) {
        // An entry without a user group: the word's list is its main list.
        c.before = c.target = c.mainList;
        c.kind = RebaseChange::Kind::kCounterpart;
        c.dropEntry = false;
        c.updateEntry = false;
        c.entry = true;
      }
      if (ListHolds(c.target, w) == wanted) continue;
      c.target = wanted ? c.target + w : Without(c.target, w);
      if (c.followsMain) {
        // It keeps a user group for the pair: its entry becomes the main list it is made on.
        c.followsMain = false;
        c.kind = RebaseChange::Kind::kReplayed;
      }
    }
  }
  return Result::kOk;
}

Result CRebase::SetUserList(const Word& word, bool group, const Word& now, const Word& target) {
  CDictionary& user = set_.user;
  const std::size_t n = word.size();
  if (!group) {
    // A new group: its values go in one after the other, in order; an empty one hides the word.
    if (target.empty()) {
      Word filler = now.substr(0, n);
      if (Result r = user.AddEntry(word.c_str(), filler.c_str()); r != Result::kOk) return r;
      return user.RemoveEntry(word.c_str(), filler.c_str());
    }
    for (std::size_t p = 0; p + n <= target.size(); p += n) {
      Word v = target.substr(p, n);
      if (Result r = user.AddEntry(word.c_str(), v.c_str()); r != Result::kOk) return r;
    }
    return Result::kOk;
  }
  if (now == target) return Result::kOk;
  // The values as a multiset first, then the order.
  std::map<Word, int> count;
  for (std::size_t p = 0; p + n <= now.size(); p += n) ++count[now.substr(p, n)];
  for (std::size_t p = 0; p + n <= target.size(); p += n) --count[target.substr(p, n)];
  for (const auto& [v, extra] : count) {
    for (int k = 0; k < extra; ++k) {
      if (Result r = user.RemoveEntry(word.c_str(), v.c_str()); r != Result::kOk) return r;
    }
    for (int k = 0; k < -extra; ++k) {
      if (Result r = user.AddEntry(word.c_str(), v.c_str()); r != Result::kOk) return r;
    }
  }
  if (target.empty()) return Result::kOk;
  ValueUnit* list = nullptr;
  Result r = user.Find(word.c_str(), &list);
  if (r != Result::kOk) return r == Result::kEmpty ? Result::kDamaged : r;
  if (target == list) return Result::kOk;
  return user.ReplaceValues(word.c_str(), target.c_str(), static_cast<int>(target.size()));
}

Result CRebase::Apply(const std::vector<Planned>& plan) {
  for (const Planned& p : plan) {
    if (p.dropEntry) continue;
    if (p.followsMain) {
      if (p.group) {
        if (Result r = set_.user.RemoveGroup(p.word.c_str()); r != Result::kOk) return r;
      }
      continue;
    }
    if (!p.group) {
      if (p.target == p.before) continue;
      // Its first user group: the entry first, as every word operation notes it.
      Result r = set_.baseRecord.NoteFirstGroup(set_.user, set_.main, p.word, &p.mainList);
      if (r != Result::kOk) return r;
    }
    if (Result r = SetUserList(p.word, p.group, p.before, p.target); r != Result::kOk) return r;
  }
  return Result::kOk;
}

Result CRebase::UpdateRecord(const std::vector<Planned>& plan, Result identityRead,
                             const MainIdentity& identityBefore) {
  CBaseRecord& record = set_.baseRecord;
  if (Result r = record.BeginEdits(); r != Result::kOk) return r;
  Result r = [&] {
    // Each entry only as the plan read it: one that a word operation wrote since stays.
    for (const Planned& p : plan) {
      if (!p.entry || !(p.updateEntry || p.dropEntry)) continue;
      Word now;
      Result read = record.ReadEntry(p.word, &now);
      if (read == Result::kAbsent || (read == Result::kOk && now != p.entryList)) continue;
      if (read != Result::kOk) return read;
      Result w = p.dropEntry || p.followsMain ? record.RemoveEntry(p.word)
                                              : record.WriteEntry(p.word, p.mainList);
      if (w != Result::kOk) return w;
    }
    MainIdentity mine, now;
    Result read = record.ReadIdentity(&now);
    bool unchanged = read == identityRead && (read != Result::kOk || now == identityBefore);
    if (unchanged && MainIdentity::Of(set_.main, &mine)) return record.WriteIdentity(mine);
    return Result::kOk;
  }();
  return record.EndEdits(r);
}

void CRebase::Report(const std::vector<Planned>& plan, RebaseReport* report) {
  report->ran = true;
  report->changes.clear();
  for (const Planned& p : plan) {
    if (p.dropEntry) continue;
    if (p.target == p.before && !(p.followsMain && p.group)) continue;
    report->changes.push_back({p.word, p.kind, p.before, p.target});
  }
}

Result CRebase::Plan(RebaseReport* report) {
  *report = RebaseReport();
  if (set_.user.isOpen == 0) return Result::kClosed;
  if (set_.main.isOpen == 0) return Result::kAbsent;
  const bool writable = set_.user.file.writable != 0;
  if (writable) {
    if (Result b = set_.BeginEdits(); b != Result::kOk) return b;
  }
  std::vector<Planned> plan;
  Result r = set_.baseRecord.Follow(set_.user, set_.main, CBaseRecord::Access::kRead);
  if (r == Result::kOk) r = MakePlan(&plan);
  if (r == Result::kOk) Report(plan, report);
  if (r == Result::kAbsent) r = Result::kOk;  // no base record: nothing to rebase
  if (writable) set_.EndEdits(Result::kRefused);
  return r;
}

Result CRebase::Run(RebaseReport* report) { return Run(report, false); }

Result CRebase::RunIfDue(RebaseReport* report) {
  // Asked first without the lock (every writable open asks), then again under it.
  if (!Due()) {
    if (report != nullptr) *report = RebaseReport();
    return Result::kOk;
  }
  return Run(report, true);
}

Result CRebase::Run(RebaseReport* report, bool onlyIfDue) {
  RebaseReport ignored;
  if (report == nullptr) report = &ignored;
  *report = RebaseReport();
  if (set_.user.isOpen == 0 || set_.user.file.writable == 0) return Result::kClosed;
  if (set_.main.isOpen == 0) return Result::kAbsent;
  if (Result b = set_.BeginEdits(); b != Result::kOk) return b;
  std::vector<Planned> plan;
  MainIdentity identityBefore;
  Result identityRead = Result::kAbsent;
  bool done = false;
  Result r = [&] {
    Result follow = set_.baseRecord.Follow(set_.user, set_.main);
    if (follow == Result::kAbsent) return Result::kOk;
    if (follow != Result::kOk) return follow;
    if (onlyIfDue && !Due()) return Result::kOk;
    identityRead = set_.baseRecord.ReadIdentity(&identityBefore);
    if (Result made = MakePlan(&plan); made != Result::kOk) return made;
    Report(plan, report);
    done = true;
    return Apply(plan);
  }();
  r = set_.EndEdits(r);
  if (r != Result::kOk || !done) {
    if (r != Result::kOk) *report = RebaseReport();
    return r;
  }
  // The user dictionary holds the rebase: now the record, under the user dictionary's lock again
  // (as every write of the record). Lost, the next rebase replays again.
  report->baseBehind = true;
  if (set_.BeginEdits() == Result::kOk) {
    report->baseBehind = UpdateRecord(plan, identityRead, identityBefore) != Result::kOk;
    set_.EndEdits(Result::kOk);  // nothing of the user dictionary's to commit
  }
  return Result::kOk;
}

Result CRebase::FindOneWayPairs(const std::vector<Word>& userWords, std::vector<OneWayPair>* pairs) {
  pairs->clear();
  if (set_.main.isOpen == 0 || set_.user.isOpen == 0) return Result::kClosed;
  std::vector<Planned> plan;
  Result follow = set_.baseRecord.Follow(set_.user, set_.main, CBaseRecord::Access::kRead);
  if (follow == Result::kOk) {
    if (Result r = MakePlan(&plan); r != Result::kOk) return r;
  } else if (follow != Result::kAbsent) {
    return follow;
  }
  std::map<Word, Word> after;
  for (const Planned& p : plan) {
    if (!p.dropEntry) after[p.word] = p.target;
  }
  std::map<Word, Effective> known;
  auto listOf = [&](const Word& w, bool planned, Word* list) {
    if (planned) {
      auto it = after.find(w);
      if (it != after.end()) {
        *list = it->second;
        return Result::kOk;
      }
    }
    auto it = known.find(w);
    if (it == known.end()) {
      Effective e;
      if (Result r = EffectiveOf(w, &e); r != Result::kOk) return r;
      it = known.emplace(w, std::move(e)).first;
    }
    *list = it->second.list;
    return Result::kOk;
  };
  std::set<std::pair<Word, Word>> seen;
  for (const Word& w : userWords) {
    if (!WordAccepted(w)) continue;
    Word own;
    if (Result r = listOf(w, false, &own); r != Result::kOk) return r;
    std::vector<Word> counterparts = Distinct(own, w.size());
    for (const Word& v : Distinct(known[w].mainList, w.size())) {
      if (!Holds(counterparts, v)) counterparts.push_back(v);
    }
    for (const Word& v : counterparts) {
      if (CheckPair(w, v) != PairProblem::kNone) continue;
      auto key = w < v ? std::make_pair(w, v) : std::make_pair(v, w);
      if (seen.count(key) != 0) continue;
      Word theirs;
      if (Result r = listOf(v, false, &theirs); r != Result::kOk) return r;
      bool forward = ListHolds(own, v), backward = ListHolds(theirs, w);
      if (forward == backward) continue;
      seen.insert(key);
      OneWayPair pair;
      pair.from = forward ? w : v;
      pair.to = forward ? v : w;
      Word ownAfter, theirsAfter;
      if (Result r = listOf(w, true, &ownAfter); r != Result::kOk) return r;
      if (Result r = listOf(v, true, &theirsAfter); r != Result::kOk) return r;
      pair.repairedByRebase = ListHolds(ownAfter, v) == ListHolds(theirsAfter, w);
      pairs->push_back(std::move(pair));
    }
  }
  return Result::kOk;
}

}  // namespace hanjadb
