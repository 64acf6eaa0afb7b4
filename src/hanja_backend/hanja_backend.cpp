#include "hanja_backend/hanja_backend.h"

#include <filesystem>
#include <iterator>
#include <utility>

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

// A unit that is no valid UTF-16 (a damaged value) becomes U+FFFD rather than stopping the engine.
std::string ToUtf8(std::u16string_view units) {
  std::string out;
  platform::Utf16ToUtf8(units, platform::Unpaired::kReplace, &out);
  return out;
}

// The UTF-16 units of the character whose UTF-8 form begins with byte lead.
int UnitsOfCharacter(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

// Byte offsets of the ends of valid UTF-8 text's prefixes that can be keys (1 to kMaxKeyUnits
// UTF-16 units), shortest first: no longer prefix can match, so none is looked at.
std::vector<std::size_t> KeyPrefixEnds(std::string_view text) {
  std::vector<std::size_t> ends;
  int units = 0;
  for (std::size_t i = 0; i < text.size();) {
    units += UnitsOfCharacter(static_cast<unsigned char>(text[i]));
    if (units > kMaxKeyUnits) break;
    do {
      ++i;
    } while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
    ends.push_back(i);
  }
  return ends;
}

// Byte offsets of the starts of valid UTF-8 text's suffixes that can be keys, shortest first.
std::vector<std::size_t> KeySuffixStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  int units = 0;
  for (std::size_t i = text.size(); i > 0;) {
    do {
      --i;
    } while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
    units += UnitsOfCharacter(static_cast<unsigned char>(text[i]));
    if (units > kMaxKeyUnits) break;
    starts.push_back(i);
  }
  return starts;
}

}  // namespace

bool IsHanjaSide(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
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
  }
  return !HoldsHangul(text);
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

CHanjaBackend::CHanjaBackend(HanjaBackendOptions options)
    : options_(std::move(options)), meanings_(options_.wordListPath) {
  ToUnits(options_.mainPath, &mainPath16_);
  ToUnits(options_.userPath, &userPath16_);
}

CHanjaBackend::~CHanjaBackend() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_.CloseAll();
}

bool CHanjaBackend::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_.CloseAll();
  set_.options = EnvironmentOpenOptions();
  set_.main.options = set_.options;
  set_.user.options = set_.options;
  if (mainPath16_.empty() || set_.main.Open(mainPath16_.c_str(), 0) != Result::kOk) return false;
  OpenUserIfPresent(true);
  return true;
}

void CHanjaBackend::OpenUserIfPresent(bool force) {
  if (set_.user.isOpen || userPath16_.empty()) return;
  auto now = std::chrono::steady_clock::now();
  if (!force && now < nextUserCheck_) return;
  nextUserCheck_ = now + std::chrono::milliseconds(options_.userCheckMs);
  if (!FileExists(options_.userPath)) return;
  if (options_.learn) {
    // Writable, and never the main dictionary's own file.
    set_.OpenUserDictionary(userPath16_.c_str());
  } else {
    set_.user.Open(userPath16_.c_str(), 0, Sharing::kLive);
  }
}

bool CHanjaBackend::MatchOne(std::string_view key, std::vector<HanjaItem>* items) {
  std::u16string units;
  if (!ToUnits(key, &units) || units.empty() || units.size() > kMaxKeyUnits) return false;
  if (!options_.reverse && IsHanjaSide(units)) return false;
  FoundList found;
  if (!lookup_.Find(units, &found) || found.list == nullptr) return false;
  const ValueUnit* list = found.list;
  std::string form = found.folded(units) ? ToUtf8(found.form) : std::string();
  const int n = static_cast<int>(found.form.size());
  const int total = UnitLength(list);
  bool any = false;
  for (int pos = 0; pos + n <= total; pos += n) {
    items->push_back(HanjaItem{
        std::string(key), ToUtf8(std::u16string_view(list + pos, static_cast<size_t>(n))), form});
    any = true;
  }
  return any;
}

bool CHanjaBackend::Match(HanjaMatch kind, const char* key, std::vector<HanjaItem>* items,
                          std::string* listKey) {
  if (key == nullptr || *key == '\0') return false;
  std::string_view text(key);
  if (!utf8::is_valid(text.begin(), text.end())) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  OpenUserIfPresent(false);
  bool found = false;
  auto take = [&](std::string_view part) {
    if (MatchOne(part, items) && !found) {
      found = true;
      *listKey = std::string(part);
    }
  };
  switch (kind) {
    case HanjaMatch::kExact:
      take(text);
      break;
    case HanjaMatch::kPrefix: {
      // Longest first; a text of any length costs at most kMaxKeyUnits look-ups.
      std::vector<std::size_t> ends = KeyPrefixEnds(text);
      for (auto it = ends.rbegin(); it != ends.rend(); ++it) take(text.substr(0, *it));
      break;
    }
    case HanjaMatch::kSuffix: {
      std::vector<std::size_t> starts = KeySuffixStarts(text);
      for (auto it = starts.rbegin(); it != starts.rend(); ++it) take(text.substr(*it));
      break;
    }
  }
  return found;
}

const std::string& CHanjaBackend::Meaning(const HanjaItem& item) {
  if (item.form.empty()) return meanings_.Find(item.key, item.value);
  const std::string& meaning = meanings_.Find(item.form, item.value);
  std::lock_guard<std::mutex> lock(mutex_);
  auto [it, added] = foldedMeanings_.try_emplace(item.form + ":" + item.value);
  if (added) it->second = meaning.empty() ? item.form : item.form + ": " + meaning;
  return it->second;
}

void CHanjaBackend::Learn(const HanjaItem& item) {
  if (!options_.learn) return;
  std::u16string key;
  std::u16string value;
  // A folded item reorders the list it came from.
  if (!ToUnits(item.form.empty() ? item.key : item.form, &key) || !ToUnits(item.value, &value) ||
      key.empty() || key.size() != value.size()) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  OpenUserIfPresent(true);
  if (!set_.user.isOpen) {
    // The first word learnt brings the user dictionary into being.
    if (userPath16_.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(options_.userPath).parent_path(), ec);
    if (set_.user.CreateIfAbsent(userPath16_.c_str()) != Result::kOk) {
      OpenUserIfPresent(true);
      if (!set_.user.isOpen) return;
    }
  }
  const ValueUnit* list = set_.GetCandidates(key.c_str(), 0);
  if (list == nullptr) return;
  std::u16string order(list);
  if (order.compare(0, value.size(), value) == 0) return;  // first already
  if (!CDictionary::MoveValue(order.data(), static_cast<int>(order.size()), value.c_str(), 0)) {
    return;
  }
  set_.SetCandidateOrder(key.c_str(), order.c_str(), static_cast<int>(order.size()));
}

}  // namespace hanjadb
