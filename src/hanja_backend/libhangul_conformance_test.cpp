// The preload library against the real libhangul, in one process: the test links libhangul and
// opens the library privately (RTLD_LOCAL), so each keeps its own hanja_* functions.
//
// On the whole system word list: every key's exact look-up gives the same keys, values and
// comments in the same order as libhangul's, except the pairs the dictionary build refuses,
// counted here by cause; prefix and suffix look-ups likewise on extended keys. The reverse
// direction is off, as libhangul has none.

#include <dlfcn.h>
#include <hangul.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/path_kinds.h"
#include "support/test_files.h"
#include "utf8cpp/utf8.h"

namespace {

constexpr const char* kWordList = "/usr/share/libhangul/hanja/hanja.txt";

using MatchFn = HanjaList* (*)(const HanjaTable*, const char*);

// The hanja_* functions of one implementation.
struct Api {
  HanjaTable* (*load)(const char*);
  void (*tableDelete)(HanjaTable*);
  HanjaList* (*exact)(const HanjaTable*, const char*);
  HanjaList* (*prefix)(const HanjaTable*, const char*);
  HanjaList* (*suffix)(const HanjaTable*, const char*);
  int (*size)(const HanjaList*);
  const char* (*listKey)(const HanjaList*);
  const Hanja* (*nth)(const HanjaList*, unsigned int);
  const char* (*nthKey)(const HanjaList*, unsigned int);
  const char* (*nthValue)(const HanjaList*, unsigned int);
  const char* (*nthComment)(const HanjaList*, unsigned int);
  void (*listDelete)(HanjaList*);
  const char* (*key)(const Hanja*);
  const char* (*value)(const Hanja*);
  const char* (*comment)(const Hanja*);
};

Api RealApi() {
  return Api{hanja_table_load,         hanja_table_delete,     hanja_table_match_exact,
             hanja_table_match_prefix, hanja_table_match_suffix, hanja_list_get_size,
             hanja_list_get_key,       hanja_list_get_nth,     hanja_list_get_nth_key,
             hanja_list_get_nth_value, hanja_list_get_nth_comment, hanja_list_delete,
             hanja_get_key,            hanja_get_value,        hanja_get_comment};
}

template <typename F>
void Bind(void* lib, const char* name, F* f) {
  *f = reinterpret_cast<F>(dlsym(lib, name));
  ASSERT_NE(*f, nullptr) << name;
}

struct Item {
  std::string key, value, comment;
  bool operator==(const Item&) const = default;
};

// The whole answer of one look-up: null (nullopt-like: found false) or the list key and items.
struct Answer {
  bool found = false;
  std::string listKey;
  std::vector<Item> items;
  bool operator==(const Answer&) const = default;
};

Answer Read(const Api& api, HanjaList* list) {
  Answer a;
  if (list == nullptr) return a;
  a.found = true;
  a.listKey = api.listKey(list);
  int n = api.size(list);
  for (int i = 0; i < n; ++i) {
    a.items.push_back(Item{api.nthKey(list, i), api.nthValue(list, i), api.nthComment(list, i)});
  }
  api.listDelete(list);
  return a;
}

std::string Show(const Answer& a) {
  if (!a.found) return "(null)";
  std::string s = "[" + a.listKey + "]";
  for (const Item& i : a.items) s += " " + i.key + ":" + i.value + ":" + i.comment;
  return s;
}

size_t Units(const std::string& s) {
  std::u16string u;
  utf8::utf8to16(s.begin(), s.end(), std::back_inserter(u));
  return u.size();
}

// Why the dictionary build refuses the pair, or "" when it keeps it.
std::string SkipCause(const std::string& key, const std::string& value) {
  if (!utf8::is_valid(key.begin(), key.end()) || !utf8::is_valid(value.begin(), value.end())) {
    return "invalid UTF-8";
  }
  if (key.empty() || value.empty()) return "empty field";
  size_t k = Units(key);
  size_t v = Units(value);
  if (k != v) return "key and value of different lengths in UTF-16 units";
  if (k > 15) return "longer than 15 UTF-16 units";
  if (key == value) return "value equal to the key";
  return "";
}

// The library under test: the build's, or an installed one named by
// HANJADB_CONFORMANCE_BACKEND (the package test). Either answers from HANJADB_TEST_MAIN.
const char* BackendPath() {
  const char* installed = std::getenv("HANJADB_CONFORMANCE_BACKEND");
  return installed != nullptr && *installed != 0 ? installed : HANJADB_TEST_BACKEND;
}

class ConformanceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Ours reads its dictionaries and settings from the environment at table load.
    setenv("HANJADB_MAIN", HANJADB_TEST_MAIN, 1);
    setenv("HANJADB_USER", (std::filesystem::temp_directory_path() /
                            "hanjadb-conformance-no-such-user.dic").c_str(), 1);
    setenv("HANJADB_HANGUL_REVERSE", "0", 1);
    unsetenv("HANJADB_HANGUL_LEARN");
    unsetenv("HANJADB_WORD_LIST");

    std::ifstream in(kWordList, std::ios::binary);
    ASSERT_TRUE(in) << kWordList;
    std::string line;
    std::set<std::string> seenKeys;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      size_t a = line.find(':');
      size_t b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      std::string key = line.substr(0, a);
      std::string value = line.substr(a + 1, b - a - 1);
      if (seenKeys.insert(key).second) keys_->push_back(key);
      values_->insert(value);
      std::string cause = SkipCause(key, value);
      if (!cause.empty()) (*skipped_)[key + ":" + value] = cause;
    }
  }

  void SetUp() override {
    real_ = RealApi();
    lib_ = dlopen(BackendPath(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    Bind(lib_, "hanja_table_load", &ours_.load);
    Bind(lib_, "hanja_table_delete", &ours_.tableDelete);
    Bind(lib_, "hanja_table_match_exact", &ours_.exact);
    Bind(lib_, "hanja_table_match_prefix", &ours_.prefix);
    Bind(lib_, "hanja_table_match_suffix", &ours_.suffix);
    Bind(lib_, "hanja_list_get_size", &ours_.size);
    Bind(lib_, "hanja_list_get_key", &ours_.listKey);
    Bind(lib_, "hanja_list_get_nth", &ours_.nth);
    Bind(lib_, "hanja_list_get_nth_key", &ours_.nthKey);
    Bind(lib_, "hanja_list_get_nth_value", &ours_.nthValue);
    Bind(lib_, "hanja_list_get_nth_comment", &ours_.nthComment);
    Bind(lib_, "hanja_list_delete", &ours_.listDelete);
    Bind(lib_, "hanja_get_key", &ours_.key);
    Bind(lib_, "hanja_get_value", &ours_.value);
    Bind(lib_, "hanja_get_comment", &ours_.comment);
    realTable_ = real_.load(nullptr);
    ASSERT_NE(realTable_, nullptr);
    ourTable_ = ours_.load(nullptr);
    ASSERT_NE(ourTable_, nullptr);
  }

  void TearDown() override {
    if (ourTable_ != nullptr) ours_.tableDelete(ourTable_);
    if (realTable_ != nullptr) real_.tableDelete(realTable_);
    // The library stays loaded: the process may still call into it at exit.
  }

  // libhangul's answer without the pairs the build refuses; the list key is the first key whose
  // items remain.
  Answer Expected(Answer a) {
    std::vector<Item> kept;
    for (const Item& i : a.items) {
      auto it = skipped_->find(i.key + ":" + i.value);
      if (it == skipped_->end()) kept.push_back(i);
    }
    a.items = kept;
    if (kept.empty()) return Answer{};
    a.listKey = kept.front().key;
    return a;
  }

  // Compares one look-up kind over keys; returns the number of differences (reports a few).
  int Compare(MatchFn Api::*kind, const std::vector<std::string>& keys) {
    int differences = 0;
    for (const std::string& k : keys) {
      Answer want = Expected(Read(real_, (real_.*kind)(realTable_, k.c_str())));
      Answer got = Read(ours_, (ours_.*kind)(ourTable_, k.c_str()));
      if (want != got && ++differences <= 5) {
        ADD_FAILURE() << k << "\n  libhangul: " << Show(want) << "\n  ours:      " << Show(got);
      }
    }
    return differences;
  }

  static inline std::vector<std::string>* keys_ = new std::vector<std::string>;
  static inline std::set<std::string>* values_ = new std::set<std::string>;
  static inline std::map<std::string, std::string>* skipped_ =
      new std::map<std::string, std::string>;

  Api real_{};
  Api ours_{};
  void* lib_ = nullptr;
  HanjaTable* realTable_ = nullptr;
  HanjaTable* ourTable_ = nullptr;
};

TEST_F(ConformanceTest, ExactOnEveryKeyOfTheWordList) {
  ASSERT_GT(keys_->size(), 200000u);
  std::map<std::string, int> causes;
  for (const auto& [pair, cause] : *skipped_) ++causes[cause];
  for (const auto& [cause, count] : causes) {
    std::cout << "skipped by the build: " << count << " pair(s): " << cause << "\n";
  }
  EXPECT_EQ(Compare(&Api::exact, *keys_), 0);
}

TEST_F(ConformanceTest, HanjaKeysAnswerNullWithTheReverseDirectionOff) {
  std::vector<std::string> values(values_->begin(), values_->end());
  EXPECT_EQ(Compare(&Api::exact, values), 0);
}

TEST_F(ConformanceTest, PrefixAndSuffixOnExtendedKeys) {
  // Two neighbouring keys run together, every 13th key: prefix look-ups find the first and its
  // shorter prefixes, suffix look-ups the second and its shorter suffixes.
  std::vector<std::string> extended;
  for (size_t i = 0; i + 1 < keys_->size(); i += 13) {
    extended.push_back((*keys_)[i] + (*keys_)[i + 1]);
  }
  extended.push_back("");
  extended.push_back("abc");
  EXPECT_EQ(Compare(&Api::prefix, extended), 0);
  EXPECT_EQ(Compare(&Api::suffix, extended), 0);
}

// A text far longer than any key (an engine's surrounding text): the same answers as libhangul's.
TEST_F(ConformanceTest, PrefixAndSuffixOfALongText) {
  std::string filler;
  for (int i = 0; i < 29997; ++i) filler += "\xEC\x82\xAC";  // 사
  std::vector<std::string> texts = {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4" + filler,  // 한국어...
                                    filler + "\xEB\x8C\x80\xED\x95\x9C\xEA\xB5\xAD"};  // ...대한국
  EXPECT_EQ(Compare(&Api::prefix, texts), 0);
  EXPECT_EQ(Compare(&Api::suffix, texts), 0);
}

// HANJADB_WORD_LIST naming anything but a small regular file: every comment is "", as for a pair
// without one, at once and without an exception reaching the engine (which would abort it).
TEST_F(ConformanceTest, WordListThatIsNoSmallRegularFileGivesEmptyComments) {
  hanjadb::test::TempDir dir;
  std::filesystem::path huge = dir.File("huge.txt");
  hanjadb::test::WriteFileBytes(huge, hanjadb::test::Bytes{'#', '\n'});
  std::filesystem::resize_file(huge, (std::uintmax_t{64} << 20) + 1);
  std::vector<std::filesystem::path> lists = {dir.path(), "/dev/zero", huge};
  std::filesystem::path fifo =
      hanjadb::test::PlacePathKind(hanjadb::test::PathKind::kFifo, dir.path(), "fifo");
  if (!fifo.empty()) lists.push_back(fifo);
  for (const std::filesystem::path& list : lists) {
    SCOPED_TRACE(list.string());
    setenv("HANJADB_WORD_LIST", list.c_str(), 1);
    hanjadb::test::WithinSeconds(20, "comments from " + list.string(), [&] {
      HanjaTable* table = ours_.load(nullptr);
      ASSERT_NE(table, nullptr);
      HanjaList* found = ours_.exact(table, "\xED\x95\x9C");  // 한
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(ours_.nthComment(found, 0), "");
      EXPECT_STREQ(ours_.comment(ours_.nth(found, 0)), "");
      ours_.listDelete(found);
      ours_.tableDelete(table);
    });
  }
  unsetenv("HANJADB_WORD_LIST");
}

TEST_F(ConformanceTest, ItemsAndNullArgumentsAsLibhangul) {
  for (const Api* api : {&real_, &ours_}) {
    HanjaTable* table = api == &real_ ? realTable_ : ourTable_;
    EXPECT_EQ(api->exact(table, nullptr), nullptr);
    EXPECT_EQ(api->size(nullptr), 0);
    api->listDelete(nullptr);
    HanjaList* list = api->prefix(table, "한국어사전");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(api->nth(list, 100000), nullptr);
    EXPECT_EQ(api->nthValue(list, 100000), nullptr);
    // What nabi reads: items, then their fields.
    const Hanja* h = api->nth(list, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(api->key(h), api->nthKey(list, 0));
    EXPECT_STREQ(api->value(h), api->nthValue(list, 0));
    EXPECT_STREQ(api->comment(h), api->nthComment(list, 0));
    api->listDelete(list);
  }
}

// The caller owns a list until hanja_list_delete: it stays whole after its table is deleted (its
// comments too), and many lists may be alive at once (more than the handle set's slots), each
// item handle of each still answering while the others are deleted around it. libhangul answers
// the same.
TEST_F(ConformanceTest, ListsAndItemsLiveUntilDeletedWhateverHappensAround) {
  const std::vector<std::string> words = {"\xED\x95\x9C",              // 한
                                          "\xED\x95\x9C\xEA\xB5\xAD",  // 한국
                                          "\xEC\x82\xAC"};             // 사
  auto itemText = [](const Api& api, const Hanja* h) {
    return std::string(api.key(h)) + ":" + api.value(h) + ":" + api.comment(h);
  };
  std::vector<std::string> seen[2];  // what each implementation's item handles gave
  for (int side = 0; side < 2; ++side) {
    const Api& api = side == 0 ? real_ : ours_;
    SCOPED_TRACE(side == 0 ? "libhangul" : "ours");
    HanjaTable* table = api.load(nullptr);
    ASSERT_NE(table, nullptr);
    std::vector<HanjaList*> lists;
    for (int i = 0; i < 3000; ++i) {
      lists.push_back(api.prefix(table, words[static_cast<std::size_t>(i) % 3].c_str()));
      ASSERT_NE(lists.back(), nullptr);
      const Hanja* h = api.nth(lists.back(), static_cast<unsigned>(i % 4));
      ASSERT_NE(h, nullptr);
      seen[side].push_back(itemText(api, h));
    }
    api.tableDelete(table);
    // Every other list deleted first, then the rest read again through their item handles.
    for (std::size_t i = 0; i < lists.size(); i += 2) api.listDelete(lists[i]);
    for (std::size_t i = 1; i < lists.size(); i += 2) {
      const Hanja* h = api.nth(lists[i], static_cast<unsigned>(i % 4));
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(itemText(api, h), seen[side][i]) << i;
      api.listDelete(lists[i]);
    }
  }
  EXPECT_EQ(seen[0], seen[1]);
}

// How many of this process's open files and mappings are the file at path (Linux: /proc/self).
int TimesOpen(const std::string& path) {
  const std::filesystem::path file = std::filesystem::canonical(path);
  int n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(fd.path(), ec) == file) ++n;
  }
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= file.native().size() &&
        line.compare(line.size() - file.native().size(), std::string::npos, file.native()) == 0) {
      ++n;
    }
  }
  return n;
}

// A deleted table of ours stays while lists of its own are alive (they keep answering, comments
// included) and goes, its dictionaries closed, with the last of them; lists of another table do
// not hold it.
TEST_F(ConformanceTest, ADeletedTableGoesWithItsLastList) {
  struct Case {
    const char* name;
    int lists;             // made on the table
    int deletedBefore;     // of them, deleted before the table
    bool otherTablesList;  // a list of the fixture's table alive throughout
  };
  const Case cases[] = {
      {"no list", 0, 0, false},
      {"every list deleted before the table", 2, 2, false},
      {"lists outlive the table", 3, 1, false},
      {"a list of another table alive", 1, 1, true},
      {"lists of both tables outlive it", 2, 0, true},
  };
  const int base = TimesOpen(HANJADB_TEST_MAIN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HanjaList* other = c.otherTablesList ? ours_.exact(ourTable_, "\xED\x95\x9C") : nullptr;
    HanjaTable* table = ours_.load(nullptr);
    ASSERT_NE(table, nullptr);
    ASSERT_GT(TimesOpen(HANJADB_TEST_MAIN), base);
    std::vector<HanjaList*> lists;
    std::vector<std::string> comments;
    for (int i = 0; i < c.lists; ++i) {
      lists.push_back(ours_.exact(table, "\xED\x95\x9C\xEA\xB5\xAD"));  // 한국
      ASSERT_NE(lists.back(), nullptr);
      comments.push_back(ours_.nthComment(lists.back(), 0));
    }
    for (int i = 0; i < c.deletedBefore; ++i) ours_.listDelete(lists[static_cast<std::size_t>(i)]);
    ours_.tableDelete(table);
    for (int i = c.deletedBefore; i < c.lists; ++i) {
      EXPECT_GT(TimesOpen(HANJADB_TEST_MAIN), base) << "list " << i;
      EXPECT_STREQ(ours_.nthComment(lists[static_cast<std::size_t>(i)], 0),
                   comments[static_cast<std::size_t>(i)].c_str());
      ours_.listDelete(lists[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(TimesOpen(HANJADB_TEST_MAIN), base);
    if (other != nullptr) {
      EXPECT_GT(ours_.size(other), 0);
      ours_.listDelete(other);
    }
  }
}

TEST_F(ConformanceTest, TheSystemWordListIsOursByPathAndLibhangulsWithoutADictionary) {
  // A pair longer than 15 units is in libhangul's table and not in ours: it tells them apart.
  std::string longKey;
  for (const auto& [pair, cause] : *skipped_) {
    if (cause == "longer than 15 UTF-16 units") longKey = pair.substr(0, pair.find(':'));
  }
  ASSERT_FALSE(longKey.empty());
  HanjaTable* byPath = ours_.load(kWordList);
  ASSERT_NE(byPath, nullptr);
  EXPECT_TRUE(Read(real_, real_.exact(realTable_, longKey.c_str())).found);
  EXPECT_FALSE(Read(ours_, ours_.exact(byPath, longKey.c_str())).found);
  ours_.tableDelete(byPath);

  // Without a main dictionary the system table is left to libhangul.
  setenv("HANJADB_MAIN", "/nonexistent/main.dic", 1);
  HanjaTable* fallback = ours_.load(nullptr);
  setenv("HANJADB_MAIN", HANJADB_TEST_MAIN, 1);
  ASSERT_NE(fallback, nullptr);
  EXPECT_TRUE(Read(ours_, ours_.exact(fallback, longKey.c_str())).found);
  ours_.tableDelete(fallback);
}

TEST_F(ConformanceTest, OtherTablesStayLibhangulsAndAnswerTheSame) {
  hanjadb::test::TempDir dir;
  std::filesystem::path symbols = dir.File("symbol.txt");
  std::ofstream(symbols) << "# symbols\nㄱ:！:느낌표\nㄱ:＂:\nㄴ:∼:물결\n";
  HanjaTable* t = ours_.load(symbols.c_str());
  ASSERT_NE(t, nullptr);
  HanjaTable* r = real_.load(symbols.c_str());
  ASSERT_NE(r, nullptr);
  for (const char* key : {"ㄱ", "ㄴ", "ㄷ", "한"}) {
    Answer want = Read(real_, real_.exact(r, key));
    Answer got = Read(ours_, ours_.exact(t, key));
    EXPECT_EQ(want, got) << key << ": " << Show(want) << " / " << Show(got);
  }
  // A list of libhangul's passes through our item functions too.
  HanjaList* list = ours_.exact(t, "ㄱ");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(ours_.comment(ours_.nth(list, 0)), "느낌표");
  ours_.listDelete(list);
  ours_.tableDelete(t);
  real_.tableDelete(r);
}

}  // namespace
