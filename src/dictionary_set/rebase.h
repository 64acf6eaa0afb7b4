// Rebasing a user dictionary onto a new main dictionary: each user group's changes (values added,
// values deleted, the order of the values), told from the main list the group was made on by the
// base record, are replayed onto the word's list in the main dictionary now; both directions of
// every pair follow.

#ifndef HANJADB_DICTIONARY_SET_REBASE_H_
#define HANJADB_DICTIONARY_SET_REBASE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary_set/base_record.h"
#include "storage/result.h"

namespace hanjadb {

class CDictionarySet;

// The rule for one word, on lists of width-unit values concatenated: base, the main list its user
// group was made on; user, the group's list; main, its main list now. The result holds the
// user's values in the user's order, less those the update dropped that came from the base (a
// value the user added stays, whatever the update does; a value the user deleted stays deleted),
// and every value new in the main list that the user's list lacks, each placed right after the
// nearest value before it in the main list that the result holds, else right before the nearest
// one after it, else at the end. A value repeated in a list counts once. Replaying again onto
// the same lists changes nothing: MergeUserChanges(base, result, main) is result.
std::u16string MergeUserChanges(std::u16string_view base, std::u16string_view user,
                                std::u16string_view main, std::size_t width);

// A word whose list a rebase changes.
struct RebaseChange {
  enum class Kind {
    kReplayed,     // the user's changes replayed onto the word's new main list
    kFollowsMain,  // the user group holds no change of the user's (it equals the list it was
                   // made on, or the replay gives the main list): it goes, the main list shows
    kCounterpart,  // the other side of a pair that a replay added or dropped
  };
  std::u16string word;
  Kind kind = Kind::kReplayed;
  std::u16string before, after;  // the word's effective lists (values concatenated)
};

// What a rebase did or would do.
struct RebaseReport {
  bool ran = false;                  // a base record was there and its entries were compared
  std::vector<RebaseChange> changes;  // every word whose list or user group changes, in order
  bool baseBehind = false;  // the user dictionary was rebased, but the base record could not be
                            // brought up to date: the next rebase replays again, to the same lists
};

// A pair that holds one way only over the main dictionary: from lists to, to does not list from.
struct OneWayPair {
  std::u16string from, to;
  bool repairedByRebase = false;  // a rebase now would make it hold both ways
};

// Rebases the user dictionary of an open dictionary set onto its main dictionary. Lives on the
// stack of one operation; the set must stay open meanwhile.
//
// A rebase is one transaction of the user dictionary (all or nothing, as every word operation),
// entries of words that get their first user group from it are noted before (see CBaseRecord),
// and the base record is brought up to date after, under the user dictionary's lock taken again:
// each word's entry becomes its main list now, and the record names the main dictionary (each
// written only when nobody changed it since the rebase read it: a writer that came between the
// two locks keeps what it noted). A read-only user dictionary is never rebased: it shows its
// lists as they are.
class CRebase {
 public:
  explicit CRebase(CDictionarySet& set) : set_(set) {}
  CRebase(const CRebase&) = delete;
  CRebase& operator=(const CRebase&) = delete;
  virtual ~CRebase() = default;

  // Whether the base record beside the open user dictionary names another main dictionary than
  // the set's (or none): a writable open then rebases.
  bool Due();

  // Rebases: compares every entry of the base record with the main dictionary and replays the
  // user groups whose main list changed (Due or not). kOk also when there is no base record
  // (nothing to rebase; report->ran false). kClosed when the user dictionary is closed or
  // read-only, kAbsent when the main dictionary is closed; kBusy, kIoError, kDamaged (the base
  // record or a list could not be read) with nothing written. report may be null.
  Result Run(RebaseReport* report);

  // Run, but only when Due.
  Result RunIfDue(RebaseReport* report);

  // What Run would change, writing nothing (under the user dictionary's lock when it is
  // writable).
  Result Plan(RebaseReport* report);

  // The pairs of the effective lists of userWords (the keys of the user dictionary's groups) and
  // their counterparts that hold one way only, each once, and whether a rebase now repairs each.
  // Reads only.
  Result FindOneWayPairs(const std::vector<std::u16string>& userWords,
                         std::vector<OneWayPair>* pairs);

 private:
  struct Planned;
  struct Effective;

  Result Run(RebaseReport* report, bool onlyIfDue);
  // The plan, from the base record's entries and the lists as they stand.
  Result MakePlan(std::vector<Planned>* plan);
  Result PlanCounterparts(std::vector<Planned>* plan);
  Result EffectiveOf(const std::u16string& word, Effective* out);
  Result Apply(const std::vector<Planned>& plan);
  // Gives the word's user group the list target, from the list it holds (group: it has one).
  Result SetUserList(const std::u16string& word, bool group, const std::u16string& now,
                     const std::u16string& target);
  // The entries and identity after the user dictionary took the plan.
  Result UpdateRecord(const std::vector<Planned>& plan, Result identityRead,
                      const MainIdentity& identityBefore);
  static void Report(const std::vector<Planned>& plan, RebaseReport* report);

  CDictionarySet& set_;
};

}  // namespace hanjadb

#endif  // HANJADB_DICTIONARY_SET_REBASE_H_
