// The Hangul-to-Hanja look-ups that Korean input methods ask libhangul for, answered from the
// main dictionary with the user dictionary over it.

#ifndef HANJADB_HANJA_BACKEND_HANJA_BACKEND_H_
#define HANJADB_HANJA_BACKEND_HANJA_BACKEND_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conversion/folded_lookup.h"
#include "dictionary_set/dictionary_set.h"
#include "hanja_backend/meanings.h"

namespace hanjadb {

struct HanjaBackendOptions {
  std::string mainPath;      // UTF-8; the main dictionary, opened read-only
  std::string userPath;      // UTF-8; the user dictionary; may not exist (yet)
  std::string wordListPath;  // UTF-8; where the meanings come from (may be empty)
  bool reverse = true;       // Hanja-side keys (IsHanjaSide) answer with their Hangul readings
  bool learn = false;        // a committed candidate moves to the front of its word's list
  int userCheckMs = 200;     // how often a missing user dictionary is looked for

  // The options a process gets from its environment:
  //   HANJADB_MAIN           main dictionary (else the first of mainCandidates that exists)
  //   HANJADB_USER           user dictionary (else $XDG_DATA_HOME/hanjadb/user.dic, else
  //                          $HOME/.local/share/hanjadb/user.dic), as the hanjadb tool uses
  //   HANJADB_WORD_LIST      the meanings' word list (else libhangul's hanja.txt)
  //   HANJADB_HANGUL_REVERSE "0" turns the reverse direction off
  //   HANJADB_HANGUL_LEARN   "1" turns learning on
  // Under secure execution (a setuid or setgid program; platform::SecureExecution) every
  // variable counts as unset: only the default paths are used, and no user dictionary.
  static HanjaBackendOptions FromEnvironment(const std::vector<std::string>& mainCandidates);
};

// One candidate, UTF-8: the part of the asked key it converts and the word it converts to; form
// is the key whose list it comes from when that was a folded form of key (a compatibility or
// variant form, see CFoldedLookup), else empty.
struct HanjaItem {
  std::string key;
  std::string value;
  std::string form = {};
};

enum class HanjaMatch { kExact, kPrefix, kSuffix };

// Thread-safe: every call holds the backend's lock. Not copyable.
class CHanjaBackend {
 public:
  explicit CHanjaBackend(HanjaBackendOptions options);
  CHanjaBackend(const CHanjaBackend&) = delete;
  CHanjaBackend& operator=(const CHanjaBackend&) = delete;
  ~CHanjaBackend();

  // Opens the main dictionary read-only, and the user dictionary if its file exists (writable
  // when learning, else read-only); never creates a file. Returns false when the main
  // dictionary does not open.
  bool Open();

  // The candidates of key (UTF-8), appended to *items; *listKey is the first key that matched.
  // Exact: the entries of key. Prefix: those of key, then of key without its last character,
  // and so on down to its first character. Suffix: likewise, dropping the first character each
  // time. Prefixes and suffixes longer than a key can be (kMaxKeyUnits) are not looked up: a key
  // of any length costs at most that many look-ups. Returns false, with *items untouched, when nothing matches (a null, empty or invalid
  // key included). A user dictionary that appeared since the last look-up is opened first
  // (looked for at most every userCheckMs).
  bool Match(HanjaMatch kind, const char* key, std::vector<HanjaItem>* items,
             std::string* listKey);

  // The meaning of the pair (key, value) in the word list, else "" (stays valid as long as the
  // backend). An item of a folded form names that form first: "韓國: 대한민국", or "韓國".
  const std::string& Meaning(const HanjaItem& item);

  // With learning on: makes item.value the first candidate of item.key (writing the user
  // dictionary, which is created at this point if it does not exist). Otherwise nothing.
  void Learn(const HanjaItem& item);

  const HanjaBackendOptions& options() const { return options_; }

 private:
  // Appends the entries of one key (UTF-8; the key, then its folded forms when it has no
  // entry); true when it has any.
  bool MatchOne(std::string_view key, std::vector<HanjaItem>* items);
  void OpenUserIfPresent(bool force);

  const HanjaBackendOptions options_;
  std::u16string mainPath16_;
  std::u16string userPath16_;
  std::mutex mutex_;
  CDictionarySet set_;
  CFoldedLookup lookup_{&set_};
  CMeanings meanings_;
  std::unordered_map<std::string, std::string> foldedMeanings_;  // "form:value" -> its comment
  std::chrono::steady_clock::time_point nextUserCheck_{};
};

// Whether the UTF-16 text holds a Hangul syllable or jamo.
bool HoldsHangul(std::u16string_view text);

// Whether a key is the Hanja side of its pairs (looked up in the reverse direction): it holds a
// Han ideograph, or no Hangul at all (the word list has values such as ㄱ字집 and a few broken
// ones without either).
bool IsHanjaSide(std::u16string_view text);

}  // namespace hanjadb

#endif  // HANJADB_HANJA_BACKEND_HANJA_BACKEND_H_
