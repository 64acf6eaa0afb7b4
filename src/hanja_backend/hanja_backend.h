// The Hangul-to-Hanja look-ups that Korean input methods ask libhangul for, answered from the
// main dictionary with the user dictionary over it.

#ifndef HANJADB_HANJA_BACKEND_HANJA_BACKEND_H_
#define HANJADB_HANJA_BACKEND_HANJA_BACKEND_H_

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "dictionary_set/dictionary_set.h"
#include "hanja_backend/hanja_list.h"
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

enum class HanjaMatch { kExact, kPrefix, kSuffix };

class CHanjaReader;
class CHanjaReaders;

// Threads: every function may be called from any thread, and any number of threads may match at
// once; Open and the destructor only while no other thread uses the backend. Matching takes no
// lock. A dictionary set answers one thread at a time, so each thread gets a reader of its own
// at its first match: the main and the user dictionary opened as Open opened them, and buffers
// kept from match to match. A thread's reader is closed when the thread ends, or when the
// backend is opened again or destroyed. (A thread that matches while its thread-local objects
// are being destroyed, at its end, shares one reader with such threads under a lock.) Learning
// writes through a dictionary set of its own under the backend's lock; each reader sees what it
// wrote at its next match (a user dictionary is live: see CLiveFile). Meaning takes a lock for a
// folded form's text only.
//
// Lists (CHanjaList) hold their items whole and are read without the backend; their items'
// meanings and learning go to it through a plain pointer, so the backend must outlive its lists.
// (libhangul's lists stay readable after their table is deleted: the libhangul interface keeps a
// deleted table's backend until the last of its lists is deleted.) Not copyable.
class CHanjaBackend {
 public:
  explicit CHanjaBackend(HanjaBackendOptions options);
  CHanjaBackend(const CHanjaBackend&) = delete;
  CHanjaBackend& operator=(const CHanjaBackend&) = delete;
  ~CHanjaBackend();

  // Opens the main dictionary read-only, and the user dictionary if its file exists (read-only
  // and live; when learning, also writable for Learn, which rolls back what a writer left half
  // done); never creates a file. Returns false when the main dictionary does not open. Closes
  // every reader opened before (lists made before stay valid).
  bool Open();

  // The candidates of key (UTF-8), or null when nothing matches (a null, empty or invalid key
  // included). Exact: the entries of key. Prefix: those of key, then of key without its last
  // character, and so on down to its first character. Suffix: likewise, dropping the first
  // character each time. Prefixes and suffixes longer than a key can be (kMaxKeyUnits) are not
  // looked up: a key of any length costs at most that many look-ups. Every item carries the key
  // it converts; the list's key is the first key that matched. The text is converted to UTF-16
  // once, and each value to UTF-8 once, straight into the list's buffer. A user dictionary that
  // appeared since the last match is opened first (looked for at most every userCheckMs, and at
  // once after Learn made it). Throws std::bad_alloc when memory runs out.
  CHanjaList::Ptr Match(HanjaMatch kind, const char* key);

  // The meaning of the pair (key, value) in the word list, else "" (stays valid as long as the
  // backend). An item of a folded form names that form first: "韓國: 대한민국", or "韓國".
  const std::string& Meaning(const HanjaItem& item);

  // With learning on: makes item.value the first candidate of item.key (of item.form for a
  // folded item), writing the user dictionary, which is created at this point if it does not
  // exist. Otherwise nothing.
  void Learn(const HanjaItem& item);

  const HanjaBackendOptions& options() const { return options_; }

  // Frees a list that Match made, from any thread. Its memory may serve this thread's next list
  // (one block of at most CHanjaList::kMaxSpareBytes per thread that has matched, freed when the
  // thread ends). Needs no backend: the list's may be gone.
  static void Free(CHanjaList* list);

 private:
  // This thread's reader (made at its first match), or null when the main dictionary does not
  // open for it. For a thread at its end, the reader such threads share, with *lock holding it.
  CHanjaReader* ReaderOfThisThread(std::unique_lock<std::mutex>* lock);

  const HanjaBackendOptions options_;
  std::u16string mainPath16_;
  std::u16string userPath16_;
  const std::shared_ptr<CHanjaReaders> readers_;
  CMeanings meanings_;
  std::mutex foldedMutex_;
  std::unordered_map<std::string, std::string> foldedMeanings_;  // "form:value" -> its comment
  std::mutex writerMutex_;  // learning
  CDictionarySet writer_;   // with learning on: the user dictionary opened writable
};

// Whether the UTF-16 text holds a Hangul syllable or jamo.
bool HoldsHangul(std::u16string_view text);

// Whether a key is the Hanja side of its pairs (looked up in the reverse direction): it holds a
// Han ideograph, or no Hangul at all (the word list has values such as ㄱ字집 and a few broken
// ones without either).
bool IsHanjaSide(std::u16string_view text);

}  // namespace hanjadb

#endif  // HANJADB_HANJA_BACKEND_HANJA_BACKEND_H_
