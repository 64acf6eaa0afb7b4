#include "hanja_backend/hanja_backend.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>

#include "conversion/folded_lookup.h"
#include "platform/coarse_clock.h"
#include "platform/environment.h"
#include "platform/file_api.h"
#include "platform/utf16.h"
#include "storage/dictionary.h"
#include "text/han_characters.h"
#include "utf8cpp/utf8.h"

namespace hanjadb {
namespace {

constexpr const char* kSystemWordList = "/usr/share/libhangul/hanja/hanja.txt";

// A setting, "" when unset; under secure execution every setting is unset (platform::Setting).
std::string EnvironmentText(const char* name) {
  const char* v = platform::Setting(name);
  return v == nullptr ? std::string() : std::string(v);
}

bool FileExists(const std::string& path) {
  platform::FileIdentity id;
  return !path.empty() && platform::GetFileApi().PathIdentity(path.c_str(), &id);
}

// The UTF-16 form of utf8; false for invalid UTF-8.
bool ToUnits(std::string_view utf8, std::u16string* out) {
  return platform::Utf8ToUtf16(utf8, out);
}

}  // namespace

bool IsHanjaSide(std::u16string_view text) {
  bool hangul = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xAC00 && c <= 0xD7A3) {  // a syllable, the usual case: Hangul, no Han
      hangul = true;
      continue;
    }
    const std::size_t start = i;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if ((c >= 0x2E80 && c <= 0x2FDF) ||    // radicals
        (c >= 0x3005 && c <= 0x3007) ||    // iteration mark, closing mark, ideographic zero
        (c >= 0x3021 && c <= 0x3029) ||    // Hangzhou numerals
        (c >= 0x3400 && c <= 0x4DBF) ||    // extension A
        (c >= 0x4E00 && c <= 0x9FFF) ||    // unified ideographs
        (c >= 0xF900 && c <= 0xFAFF) ||    // compatibility ideographs
        (c >= 0x20000 && c <= 0x3FFFF)) {  // supplementary ideographic planes
      return true;
    }
    hangul = hangul || HoldsHangul(text.substr(start, i + 1 - start));
  }
  return !hangul;
}

bool HoldsHangul(std::u16string_view text) { return text::HoldsHangul(text); }

HanjaBackendOptions HanjaBackendOptions::FromEnvironment(
    const std::vector<std::string>& mainCandidates) {
  HanjaBackendOptions o;
  o.mainPath = EnvironmentText("HANJADB_MAIN");
  if (o.mainPath.empty()) {
    for (const std::string& c : mainCandidates) {
      if (FileExists(c)) {
        o.mainPath = c;
        break;
      }
    }
  }
  // Under secure execution all of these are unset, HOME and XDG_DATA_HOME too: the main
  // dictionary is the first candidate, the word list libhangul's, and there is no user
  // dictionary (its only place would come from the environment of whoever started the program).
  o.userPath = EnvironmentText("HANJADB_USER");
  if (o.userPath.empty()) {
    std::string base = EnvironmentText("XDG_DATA_HOME");
    if (base.empty()) {
      std::string home = EnvironmentText("HOME");
      if (!home.empty()) base = home + "/.local/share";
    }
    if (!base.empty()) o.userPath = base + "/hanjadb/user.dic";
  }
  o.wordListPath = EnvironmentText("HANJADB_WORD_LIST");
  if (o.wordListPath.empty()) o.wordListPath = kSystemWordList;
  o.reverse = EnvironmentText("HANJADB_HANGUL_REVERSE") != "0";
  o.learn = EnvironmentText("HANJADB_HANGUL_LEARN") == "1";
  return o;
}

// What every reader of a backend opens, set by CHanjaBackend::Open.
struct ReaderSettings {
  std::u16string mainPath16;
  std::u16string userPath16;
  std::string userPath;
  int userCheckMs = 0;
  OpenOptions open;
};

// One thread's dictionaries and the buffers its matches reuse. Used by that thread alone (or by
// ending threads under CHanjaReaders' lock).
class CHanjaReader {
 public:
  CHanjaReader(const ReaderSettings& settings, const std::atomic<std::uint64_t>& userGeneration)
      : settings_(settings), userGeneration_(userGeneration) {}
  CHanjaReader(const CHanjaReader&) = delete;
  CHanjaReader& operator=(const CHanjaReader&) = delete;

  // The main dictionary read-only, then the user dictionary if its file exists; false when the
  // main dictionary does not open.
  bool Open() {
    set.options = settings_.open;
    set.main.options = settings_.open;
    set.user.options = settings_.open;
    if (settings_.mainPath16.empty() ||
        set.main.Open(settings_.mainPath16.c_str(), 0) != Result::kOk) {
      return false;
    }
    LookForUser(true);
    return true;
  }

  // Opens the user dictionary (read-only, live) when its file has appeared: looked for at most
  // every userCheckMs, and at once after the backend's writer made it (userGeneration moved).
  void LookForUser(bool force) {
    if (set.user.isOpen || settings_.userPath16.empty()) return;
    const std::uint64_t generation = userGeneration_.load(std::memory_order_acquire);
    const std::int64_t now = platform::CoarseMilliseconds();
    if (!force && generation == seenGeneration_ && now < nextUserCheck_) return;
    seenGeneration_ = generation;
    nextUserCheck_ = now + settings_.userCheckMs;
    if (!FileExists(settings_.userPath)) return;
    set.user.Open(settings_.userPath16.c_str(), 0, Sharing::kLive);
  }

  CDictionarySet set;
  CFoldedLookup lookup{&set};
  FoundList found;
  CHanjaListBuilder builder;

 private:
  const ReaderSettings& settings_;
  const std::atomic<std::uint64_t>& userGeneration_;
  std::uint64_t seenGeneration_ = 0;
  std::int64_t nextUserCheck_ = 0;
};

// The readers of one backend, one per thread that matched. Shared with the exit hooks of those
// threads, which may run after the backend is gone.
class CHanjaReaders : public std::enable_shared_from_this<CHanjaReaders> {
 public:
  // Which opening of the backend the readers belong to: unique in the process, 0 while closed.
  std::atomic<std::uint64_t> id{0};
  // Moves when the backend's writer has opened or made the user dictionary.
  std::atomic<std::uint64_t> userGeneration{0};
  ReaderSettings settings;  // written only while id is 0

  // Closes every reader; id becomes 0.
  void CloseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    id.store(0, std::memory_order_release);
    byThread_.clear();
    shared_.reset();
  }

  // This thread's reader of opening id, made now when it has none; null when the main
  // dictionary does not open (nothing is kept then: the next match tries again), or when id is
  // no longer the open one.
  CHanjaReader* ForThisThread(std::uint64_t id, std::unique_lock<std::mutex>* sharedLock);

  // At the end of a thread: closes its reader.
  void Drop(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = byThread_.begin(); it != byThread_.end(); ++it) {
      if (it->first == thread) {
        byThread_.erase(it);
        return;
      }
    }
  }

 private:
  std::unique_ptr<CHanjaReader> MakeReader() {
    auto reader = std::make_unique<CHanjaReader>(settings, userGeneration);
    return reader->Open() ? std::move(reader) : nullptr;
  }

  std::mutex mutex_;
  std::vector<std::pair<std::thread::id, std::unique_ptr<CHanjaReader>>> byThread_;
  std::unique_ptr<CHanjaReader> shared_;  // for threads at their end
};

namespace {

std::atomic<std::uint64_t> nextReadersId{1};

// The reader this thread used last. Trivially destructible: valid until the thread is gone.
struct ThreadCache {
  std::uint64_t id = 0;  // CHanjaReaders::id of the reader
  CHanjaReader* reader = nullptr;
  bool ended = false;  // the thread's ThreadEnd has run: no new thread-local object
  SpareBlock spare;    // a freed list's memory for the next (only once ThreadEnd is made)
};
thread_local ThreadCache threadCache;

// Closes, when its thread ends, the readers the thread has.
struct ThreadEnd {
  std::vector<std::weak_ptr<CHanjaReaders>> tables;

  void Add(const std::shared_ptr<CHanjaReaders>& table) {
    for (auto it = tables.begin(); it != tables.end();) {
      if (it->expired()) {
        it = tables.erase(it);
        continue;
      }
      if (!it->owner_before(table) && !table.owner_before(*it)) return;  // there already
      ++it;
    }
    tables.push_back(table);
  }

  ~ThreadEnd() {
    ::operator delete(threadCache.spare.block);
    threadCache = ThreadCache{0, nullptr, true, SpareBlock{}};
    for (const std::weak_ptr<CHanjaReaders>& t : tables) {
      if (std::shared_ptr<CHanjaReaders> table = t.lock()) table->Drop(std::this_thread::get_id());
    }
  }
};
thread_local ThreadEnd threadEnd;  // made at a thread's first reader

// The code point of the UTF-8 sequence at *it (before end), moving *it past it; -1 when the bytes
// there are no valid UTF-8 (a stray or missing continuation byte, an overlong form, a surrogate,
// a value past U+10FFFF, a sequence cut by end).
std::int32_t DecodeUtf8(const unsigned char** it, const unsigned char* end) {
  const unsigned char* p = *it;
  const std::uint32_t lead = p[0];
  const std::ptrdiff_t left = end - p;
  const auto continues = [p](int i) { return (p[i] & 0xC0) == 0x80; };
  std::uint32_t cp;
  if (lead < 0x80) {
    cp = lead;
    p += 1;
  } else if (lead < 0xE0) {
    // a continuation byte, or an overlong form
    if (lead < 0xC2 || left < 2 || !continues(1)) return -1;
    cp = ((lead & 0x1F) << 6) | (p[1] & 0x3F);
    p += 2;
  } else if (lead < 0xF0) {
    if (left < 3 || !continues(1) || !continues(2)) return -1;
    cp = ((lead & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;  // overlong, a surrogate
    p += 3;
  } else {
    if (lead > 0xF4 || left < 4 || !continues(1) || !continues(2) || !continues(3)) return -1;
    cp = ((lead & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return -1;  // overlong, past the last code point
    p += 4;
  }
  *it = p;
  return static_cast<std::int32_t>(cp);
}

// The part of a text that keys can come from, converted to UTF-16 once: whole characters of at
// most kMaxKeyUnits units, and where each of them starts in both forms.
class KeyWindow {
 public:
  enum class Fill {
    kWhole,    // every character up to the end fits
    kFull,     // more characters follow: those bytes are not looked at
    kInvalid,  // the bytes looked at are no valid UTF-8
  };

  // The characters of text from byte begin on, as many as fit.
  Fill From(std::string_view text, std::size_t begin) {
    const auto* const start = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* it = start + begin;
    const unsigned char* const end = start + text.size();
    int units = 0;
    count_ = 0;
    syllables_ = true;
    byteAt_[0] = static_cast<std::uint32_t>(begin);
    unitAt_[0] = 0;
    while (it != end) {
      const unsigned char* next = it;
      std::int32_t cp;
      const unsigned lead = *it;
      // Three bytes of U+1000 to U+FFFF but the surrogates (ED A0 to ED BF): Hangul syllables
      // and the common Han, never an overlong form; decoded here without the general checks.
      if (lead - 0xE1u <= 0xEFu - 0xE1u && end - it >= 3 && (it[1] & 0xC0) == 0x80 &&
          (it[2] & 0xC0) == 0x80 && (lead != 0xED || it[1] < 0xA0)) {
        cp = static_cast<std::int32_t>(((lead & 0x0F) << 12) | ((it[1] & 0x3Fu) << 6) |
                                       (it[2] & 0x3Fu));
        next += 3;
      } else {
        cp = DecodeUtf8(&next, end);
        if (cp < 0) return Fill::kInvalid;
      }
      const int n = cp > 0xFFFF ? 2 : 1;
      if (units + n > kMaxKeyUnits) return Fill::kFull;
      if (n == 2) {
        units_[units++] = static_cast<ValueUnit>(0xD7C0 + (cp >> 10));
        units_[units++] = static_cast<ValueUnit>(0xDC00 + (cp & 0x3FF));
      } else {
        units_[units++] = static_cast<ValueUnit>(cp);
      }
      syllables_ = syllables_ && cp >= 0xAC00 && cp <= 0xD7A3;
      it = next;
      ++count_;
      byteAt_[count_] = static_cast<std::uint32_t>(it - start);
      unitAt_[count_] = static_cast<std::uint8_t>(units);
    }
    return Fill::kWhole;
  }

  // Where the characters that From left (kFull) begin.
  std::size_t end() const { return byteAt_[count_]; }

  // Where the longest suffix of text that can be a key starts, were text valid UTF-8: never
  // inside a character, so that text is valid exactly when the bytes before it and those from it
  // on are.
  static std::size_t SuffixStart(std::string_view text) {
    int units = 0;
    std::size_t start = text.size();
    for (std::size_t i = text.size(); i > 0;) {
      do {
        --i;
      } while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
      units += static_cast<unsigned char>(text[i]) >= 0xF0 ? 2 : 1;
      if (units > kMaxKeyUnits) break;
      start = i;
    }
    return start;
  }

  int characters() const { return count_; }

  // Whether every character taken is a Hangul syllable (so is every part of them: no Hanja side).
  bool syllables() const { return syllables_; }

  // Characters from to to (exclusive), in UTF-16 and as bytes of text.
  std::u16string_view Units(int from, int to) const {
    return std::u16string_view(units_ + unitAt_[from],
                               static_cast<std::size_t>(unitAt_[to] - unitAt_[from]));
  }
  std::string_view Bytes(std::string_view text, int from, int to) const {
    return text.substr(byteAt_[from], byteAt_[to] - byteAt_[from]);
  }

 private:
  ValueUnit units_[kMaxKeyUnits];
  std::uint32_t byteAt_[kMaxKeyUnits + 1];  // [i]: where character i starts; [count_]: the end
  std::uint8_t unitAt_[kMaxKeyUnits + 1];
  int count_ = 0;
  bool syllables_ = true;
};

constexpr std::uint32_t kNoKey = ~std::uint32_t{0};

}  // namespace

CHanjaReader* CHanjaReaders::ForThisThread(std::uint64_t openId,
                                           std::unique_lock<std::mutex>* sharedLock) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (openId != id.load(std::memory_order_relaxed)) return nullptr;
  if (threadCache.ended) {
    if (shared_ == nullptr) shared_ = MakeReader();
    if (shared_ == nullptr) return nullptr;
    *sharedLock = std::move(lock);
    return shared_.get();
  }
  const std::thread::id self = std::this_thread::get_id();
  CHanjaReader* reader = nullptr;
  for (auto& [thread, r] : byThread_) {
    if (thread == self) reader = r.get();
  }
  if (reader == nullptr) {
    std::unique_ptr<CHanjaReader> made = MakeReader();
    if (made == nullptr) return nullptr;
    threadEnd.Add(shared_from_this());
    reader = made.get();
    byThread_.emplace_back(self, std::move(made));
  }
  threadCache.id = openId;
  threadCache.reader = reader;
  return reader;
}

CHanjaBackend::CHanjaBackend(HanjaBackendOptions options)
    : options_(std::move(options)),
      readers_(std::make_shared<CHanjaReaders>()),
      meanings_(options_.wordListPath) {
  ToUnits(options_.mainPath, &mainPath16_);
  ToUnits(options_.userPath, &userPath16_);
}

CHanjaBackend::~CHanjaBackend() {
  readers_->CloseAll();
  std::lock_guard<std::mutex> lock(writerMutex_);
  writer_.CloseAll();
}

bool CHanjaBackend::Open() {
  readers_->CloseAll();
  ReaderSettings& s = readers_->settings;
  s.mainPath16 = mainPath16_;
  s.userPath16 = userPath16_;
  s.userPath = options_.userPath;
  s.userCheckMs = options_.userCheckMs;
  s.open = EnvironmentOpenOptions();
  if (options_.learn) {
    // The writer opens the user dictionary first: a transaction a dead writer left half done is
    // rolled back before any reader reads the file.
    std::lock_guard<std::mutex> lock(writerMutex_);
    writer_.CloseAll();
    writer_.options = s.open;
    writer_.main.options = s.open;
    writer_.user.options = s.open;
    if (mainPath16_.empty() || writer_.main.Open(mainPath16_.c_str(), 0) != Result::kOk) {
      return false;
    }
    if (!userPath16_.empty() && FileExists(options_.userPath)) {
      writer_.OpenUserDictionary(userPath16_.c_str());  // never the main dictionary's own file
    }
  }
  readers_->id.store(nextReadersId.fetch_add(1), std::memory_order_release);
  std::unique_lock<std::mutex> shared;
  if (ReaderOfThisThread(&shared) != nullptr) return true;
  shared = {};
  readers_->CloseAll();
  return false;
}

CHanjaReader* CHanjaBackend::ReaderOfThisThread(std::unique_lock<std::mutex>* lock) {
  const std::uint64_t id = readers_->id.load(std::memory_order_acquire);
  if (id == 0) return nullptr;
  if (threadCache.id == id) return threadCache.reader;
  return readers_->ForThisThread(id, lock);
}

CHanjaList::Ptr CHanjaBackend::Match(HanjaMatch kind, const char* key) {
  if (key == nullptr || *key == '\0') return nullptr;
  const std::string_view text(key);
  // The window's characters, checked as they are converted; the whole text must be valid UTF-8
  // (the rest of a long one is checked apart).
  KeyWindow window;
  const std::size_t begin = kind == HanjaMatch::kSuffix ? KeyWindow::SuffixStart(text) : 0;
  const KeyWindow::Fill fill = window.From(text, begin);
  if (fill == KeyWindow::Fill::kInvalid) return nullptr;
  // Exact: longer than a key. (A valid text's longest keyable suffix always fits.)
  if (fill == KeyWindow::Fill::kFull && kind != HanjaMatch::kPrefix) return nullptr;
  const std::string_view rest =
      kind == HanjaMatch::kPrefix ? text.substr(window.end()) : text.substr(0, begin);
  if (!rest.empty() && !utf8::is_valid(rest.begin(), rest.end())) return nullptr;

  std::unique_lock<std::mutex> shared;
  CHanjaReader* reader = ReaderOfThisThread(&shared);
  if (reader == nullptr) return nullptr;
  reader->LookForUser(false);

  CHanjaListBuilder& builder = reader->builder;
  builder.Clear();
  std::uint32_t listKey = kNoKey;
  // The entries of the characters from to to of the window (a key, or its folded forms when it
  // has none), each item with that key.
  auto take = [&](int from, int to) {
    const std::u16string_view units = window.Units(from, to);
    if (!options_.reverse && !window.syllables() && IsHanjaSide(units)) return;
    FoundList& found = reader->found;
    if (!reader->lookup.Find(units, &found) || found.list == nullptr) return;
    const std::size_t n = found.form.size();
    const std::size_t total = UnitLength(found.list);
    if (n == 0 || total < n) return;
    const std::uint32_t itemKey = builder.AddString(window.Bytes(text, from, to));
    // Folded when another form answered (the asked key is the usual case).
    bool folded = n != units.size();
    for (std::size_t i = 0; !folded && i < n; ++i) folded = found.form[i] != units[i];
    const std::uint32_t form =
        folded ? builder.AddUtf8(found.form.data(), n) : CHanjaListBuilder::kEmpty;
    for (std::size_t pos = 0; pos + n <= total; pos += n) {
      builder.AddItem(itemKey, builder.AddUtf8(found.list + pos, n), form);
    }
    if (listKey == kNoKey) listKey = itemKey;
  };
  const int characters = window.characters();
  switch (kind) {
    case HanjaMatch::kExact:
      take(0, characters);
      break;
    case HanjaMatch::kPrefix:
      // Longest first; a text of any length costs at most kMaxKeyUnits look-ups.
      for (int to = characters; to > 0; --to) take(0, to);
      break;
    case HanjaMatch::kSuffix:
      for (int from = 0; from < characters; ++from) take(from, characters);
      break;
  }
  if (builder.empty()) return nullptr;
  return builder.Build(listKey, this, &threadCache.spare);
}

void CHanjaBackend::Free(CHanjaList* list) {
  if (list == nullptr) return;
  ThreadCache& cache = threadCache;
  // A thread with a reader has made its ThreadEnd, which frees the spare block at its end.
  if (cache.reader != nullptr && !cache.ended && CHanjaList::Keep(list, &cache.spare)) return;
  CHanjaList::Deleter()(list);
}

const std::string& CHanjaBackend::Meaning(const HanjaItem& item) {
  if (*item.form == '\0') return meanings_.Find(item.key, item.value);
  const std::string& meaning = meanings_.Find(item.form, item.value);
  std::lock_guard<std::mutex> lock(foldedMutex_);
  auto [it, added] = foldedMeanings_.try_emplace(std::string(item.form) + ":" + item.value);
  if (added) it->second = meaning.empty() ? item.form : item.form + (": " + meaning);
  return it->second;
}

void CHanjaBackend::Learn(const HanjaItem& item) {
  if (!options_.learn) return;
  std::u16string key;
  std::u16string value;
  // A folded item reorders the list it came from.
  if (!ToUnits(*item.form != '\0' ? item.form : item.key, &key) ||
      !ToUnits(item.value, &value) || key.empty() || key.size() != value.size()) {
    return;
  }
  std::lock_guard<std::mutex> lock(writerMutex_);
  if (!writer_.user.isOpen) {
    if (userPath16_.empty()) return;
    if (FileExists(options_.userPath)) writer_.OpenUserDictionary(userPath16_.c_str());
    if (!writer_.user.isOpen) {
      // The first word learnt brings the user dictionary into being.
      std::error_code ec;
      std::filesystem::create_directories(
          std::filesystem::path(options_.userPath).parent_path(), ec);
      if (writer_.user.CreateIfAbsent(userPath16_.c_str()) != Result::kOk &&
          FileExists(options_.userPath)) {
        writer_.OpenUserDictionary(userPath16_.c_str());  // another program made it meanwhile
      }
      if (!writer_.user.isOpen) return;
    }
    readers_->userGeneration.fetch_add(1, std::memory_order_release);
  }
  const ValueUnit* list = writer_.GetCandidates(key.c_str(), 0);
  if (list == nullptr) return;
  std::u16string order(list);
  if (order.compare(0, value.size(), value) == 0) return;  // first already
  if (!CDictionary::MoveValue(order.data(), static_cast<int>(order.size()), value.c_str(), 0)) {
    return;
  }
  writer_.SetCandidateOrder(key.c_str(), order.c_str(), static_cast<int>(order.size()));
}

}  // namespace hanjadb
