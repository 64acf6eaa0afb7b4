#include "hanja_backend/hanja_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dictionary_set/dictionary_set.h"
#include "platform/environment.h"
#include "storage/dictionary_builder.h"
#include "support/path_kinds.h"
#include "support/test_files.h"

namespace hanjadb {
namespace {

using test::ApiPath;
using test::TempDir;

// A small main dictionary in both directions, as one built from a word list.
void BuildMain(const std::filesystem::path& path) {
  CDictionaryBuilder b;
  const std::vector<std::pair<std::u16string, std::u16string>> pairs = {
      {u"한", u"韓"},         {u"한", u"漢"},     {u"한", u"寒"}, {u"한국", u"韓國"},
      {u"한국어", u"韓國語"}, {u"국", u"國"},     {u"국", u"局"}, {u"국어", u"國語"},
      {u"어", u"語"},         {u"대한", u"大韓"}, {u"락", u"樂"}, {u"낙", u"樂"}};
  for (const auto& [hangul, hanja] : pairs) {
    ASSERT_TRUE(b.Add(hangul, hanja));
    ASSERT_TRUE(b.Add(hanja, hangul));
  }
  ASSERT_TRUE(b.WriteFile(ApiPath(path).c_str()));
}

std::string Utf8(const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); }

// "key=value" of each item, for compact expectations.
std::vector<std::string> Render(const CHanjaList* list) {
  std::vector<std::string> out;
  if (list == nullptr) return out;
  for (const HanjaItem& i : *list) out.push_back(std::string(i.key) + "=" + i.value);
  return out;
}

// The list's key, or "(null)" for no list.
std::string KeyOf(const CHanjaList* list) { return list != nullptr ? list->key() : "(null)"; }

class HanjaBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildMain(mainPath_); }

  HanjaBackendOptions Options() const {
    HanjaBackendOptions o;
    o.mainPath = mainPath_.string();
    o.userPath = userPath_.string();
    o.wordListPath = "";
    o.userCheckMs = 0;
    return o;
  }

  // Edits the user dictionary as another program (hanjadb) would.
  template <typename Edit>
  void EditUser(Edit edit) {
    CDictionarySet set;
    ASSERT_EQ(set.Open(ApiPath(mainPath_).c_str(), ApiPath(userPath_).c_str()), Result::kOk);
    edit(set);
    set.CloseAll();
  }

  TempDir dir_;
  std::filesystem::path mainPath_ = dir_.File("main.dic");
  std::filesystem::path userPath_ = dir_.File("sub/user.dic");
};

TEST_F(HanjaBackendTest, MatchKindsFollowLibhangul) {
  CHanjaBackend backend(Options());
  ASSERT_TRUE(backend.Open());
  struct Case {
    HanjaMatch kind;
    const char8_t* key;
    const char8_t* listKey;  // null: no match
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {HanjaMatch::kExact, u8"한국", u8"한국", {Utf8(u8"한국=韓國")}},
      {HanjaMatch::kExact, u8"한국어사", nullptr, {}},
      {HanjaMatch::kExact, u8"", nullptr, {}},
      // Longest first, each item with the key it converts.
      {HanjaMatch::kPrefix,
       u8"한국어사",
       u8"한국어",
       {Utf8(u8"한국어=韓國語"), Utf8(u8"한국=韓國"), Utf8(u8"한=韓"), Utf8(u8"한=漢"),
        Utf8(u8"한=寒")}},
      {HanjaMatch::kPrefix, u8"사한", nullptr, {}},
      {HanjaMatch::kSuffix,
       u8"대한국",
       u8"한국",
       {Utf8(u8"한국=韓國"), Utf8(u8"국=國"), Utf8(u8"국=局")}},
      {HanjaMatch::kSuffix, u8"xy국어", u8"국어", {Utf8(u8"국어=國語"), Utf8(u8"어=語")}},
      // Hanja already in the text answers with its reading.
      {HanjaMatch::kSuffix, u8"大韓", u8"大韓", {Utf8(u8"大韓=대한"), Utf8(u8"韓=한")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.key));
    CHanjaList::Ptr list = backend.Match(c.kind, reinterpret_cast<const char*>(c.key));
    EXPECT_EQ(KeyOf(list.get()), c.listKey != nullptr ? Utf8(c.listKey) : "(null)");
    EXPECT_EQ(Render(list.get()), c.items);
  }
  EXPECT_EQ(backend.Match(HanjaMatch::kExact, nullptr), nullptr);
  EXPECT_EQ(backend.Match(HanjaMatch::kPrefix, "\xED\x95"), nullptr);  // cut UTF-8
}

// The text is checked as it is converted: 한 followed by one more character answers with 한's
// list when those bytes are valid UTF-8 and with nothing when they are not, at the edges of the
// three-byte forms most keys are made of.
TEST_F(HanjaBackendTest, TextIsValidUtf8OrMatchesNothing) {
  CHanjaBackend backend(Options());
  ASSERT_TRUE(backend.Open());
  struct Case {
    const char* tail;
    bool valid;
  };
  const Case cases[] = {
      {"\xE0\xA0\x80", true},       // U+0800, the first of three bytes
      {"\xE0\x9F\xBF", false},      // U+07FF in three bytes: overlong
      {"\xE1\x80\x80", true},       // U+1000
      {"\xED\x9F\xBF", true},       // U+D7FF, the last before the surrogates
      {"\xED\xA0\x80", false},      // U+D800, a surrogate
      {"\xED\xBF\xBF", false},      // U+DFFF, a surrogate
      {"\xEE\x80\x80", true},       // U+E000
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xE1\x41\x80", false},      // a lead without its continuation bytes
      {"\xE1\x80\x41", false},
      {"\xE1\x80", false},           // cut at the end
      {"\x80", false},                // a stray continuation byte
      {"\xC1\xBF", false},           // U+007F in two bytes: overlong
      {"\xC2\x80", true},            // U+0080
      {"\xF0\x9F\x98\x80", true},   // U+1F600, a surrogate pair in UTF-16
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    const std::string text = std::string("\xED\x95\x9C") + c.tail;  // 한
    SCOPED_TRACE(testing::PrintToString(text));
    CHanjaList::Ptr list = backend.Match(HanjaMatch::kPrefix, text.c_str());
    EXPECT_EQ(KeyOf(list.get()), c.valid ? "\xED\x95\x9C" : "(null)");
  }
}

TEST_F(HanjaBackendTest, ReverseDirectionCanBeTurnedOff) {
  HanjaBackendOptions o = Options();
  o.reverse = false;
  CHanjaBackend backend(o);
  ASSERT_TRUE(backend.Open());
  EXPECT_EQ(backend.Match(HanjaMatch::kExact, "韓國"), nullptr);
  // Hanja-side suffixes are skipped; the Hangul ones still answer.
  CHanjaList::Ptr list = backend.Match(HanjaMatch::kSuffix, "大韓한");
  EXPECT_EQ(KeyOf(list.get()), "한");
  EXPECT_EQ(Render(list.get()), (std::vector<std::string>{"한=韓", "한=漢", "한=寒"}));
}

TEST_F(HanjaBackendTest, UserDictionaryOverlaysMainAndMayAppearLater) {
  CHanjaBackend backend(Options());
  ASSERT_TRUE(backend.Open());
  EXPECT_FALSE(std::filesystem::exists(userPath_)) << "opening must not create it";

  std::filesystem::create_directories(userPath_.parent_path());
  EditUser([](CDictionarySet& set) {
    ASSERT_EQ(set.AddWord(u"한", u"翰"), Result::kOk);
    ASSERT_EQ(set.DeleteWord(u"국", u"局"), Result::kOk);
    ASSERT_EQ(set.AddWord(u"하늘", u"天空"), Result::kOk);
  });

  EXPECT_EQ(Render(backend.Match(HanjaMatch::kExact, "한").get()),
            (std::vector<std::string>{"한=韓", "한=漢", "한=寒", "한=翰"}));
  EXPECT_EQ(Render(backend.Match(HanjaMatch::kExact, "국").get()),
            std::vector<std::string>{"국=國"});
  EXPECT_EQ(Render(backend.Match(HanjaMatch::kPrefix, "하늘이").get()),
            std::vector<std::string>{"하늘=天空"});

  // Edits made while the backend has the file open show at once.
  EditUser([](CDictionarySet& set) {
    ASSERT_EQ(set.SetCandidateOrder(u"한", u"翰寒韓漢", 4), Result::kOk);
    ASSERT_EQ(set.DeleteWord(u"하늘", u"天空"), Result::kOk);
  });
  EXPECT_EQ(Render(backend.Match(HanjaMatch::kExact, "한").get()),
            (std::vector<std::string>{"한=翰", "한=寒", "한=韓", "한=漢"}));
  EXPECT_EQ(backend.Match(HanjaMatch::kExact, "하늘"), nullptr);
}

TEST_F(HanjaBackendTest, LearningMovesTheCommittedCandidateFirst) {
  {
    CHanjaBackend off(Options());
    ASSERT_TRUE(off.Open());
    off.Learn(HanjaItem{"한", "寒"});
    EXPECT_FALSE(std::filesystem::exists(userPath_)) << "learning is off by default";
  }
  HanjaBackendOptions o = Options();
  o.learn = true;
  CHanjaBackend backend(o);
  ASSERT_TRUE(backend.Open());
  backend.Learn(HanjaItem{"한", "寒"});      // creates the user dictionary and its folder
  backend.Learn(HanjaItem{"한", "없"});      // not a candidate: nothing changes
  backend.Learn(HanjaItem{"韓國", "한국"});  // a list of one value: nothing to move
  EXPECT_EQ(Render(backend.Match(HanjaMatch::kExact, "한").get()),
            (std::vector<std::string>{"한=寒", "한=韓", "한=漢"}));
  // The counterpart's list is untouched; the main dictionary's file too.
  EditUser([](CDictionarySet& set) {
    EXPECT_EQ(set.user.HasEntry(u"寒"), Result::kAbsent);
    EXPECT_EQ(set.user.HasEntry(u"한"), Result::kOk);
  });
}

TEST_F(HanjaBackendTest, NoMainDictionaryFailsToOpen) {
  HanjaBackendOptions o = Options();
  o.mainPath = dir_.File("absent.dic").string();
  CHanjaBackend backend(o);
  EXPECT_FALSE(backend.Open());
  EXPECT_EQ(backend.Match(HanjaMatch::kExact, "한"), nullptr);
}

// Open file descriptors of this process.
int OpenDescriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Threads match at once, each through dictionaries of its own, while another learns: every
// answer is whole (the three readings of 한 in some order, never a torn list), and once learning
// has stopped each thread's next match shows the last order learnt.
TEST_F(HanjaBackendTest, ThreadsMatchAtOnceWhileOneLearns) {
  HanjaBackendOptions o = Options();
  o.learn = true;
  CHanjaBackend backend(o);
  ASSERT_TRUE(backend.Open());
  const std::vector<std::string> readings = {"한=寒", "한=漢", "한=韓"};
  std::atomic<bool> learning{true};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; learning || i < 2; ++i) {
        std::vector<std::string> got = Render(backend.Match(HanjaMatch::kExact, "한").get());
        std::sort(got.begin(), got.end());
        if (got != readings) ++wrong;
        got = Render(backend.Match(HanjaMatch::kPrefix, "한국어사").get());
        if (got.size() != 5 || got[0] != "한국어=韓國語" || got[1] != "한국=韓國") ++wrong;
      }
      if (Render(backend.Match(HanjaMatch::kExact, "한").get())[0] != "한=漢") ++wrong;
    });
  }
  for (int i = 0; i < 30; ++i) {
    backend.Learn(HanjaItem{"한", i % 2 == 0 ? "寒" : "韓"});
  }
  backend.Learn(HanjaItem{"한", "漢"});
  learning = false;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A thread's dictionaries are closed when it ends: threads that come and go leave no file open.
TEST_F(HanjaBackendTest, ThreadsThatEndCloseTheirDictionaries) {
  std::filesystem::create_directories(userPath_.parent_path());
  EditUser([](CDictionarySet& set) { ASSERT_EQ(set.AddWord(u"한", u"翰"), Result::kOk); });
  CHanjaBackend backend(Options());
  ASSERT_TRUE(backend.Open());
  const int before = OpenDescriptors();
  for (int round = 0; round < 4; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        EXPECT_EQ(Render(backend.Match(HanjaMatch::kExact, "한").get()).back(), "한=翰");
      });
    }
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// At its end a thread destroys its thread-local objects; one that matches from such a
// destructor, after the backend's own have gone, is still answered.
struct MatchAtThreadEnd {
  CHanjaBackend* backend = nullptr;
  std::vector<std::string>* answer = nullptr;
  ~MatchAtThreadEnd() {
    if (backend != nullptr) *answer = Render(backend->Match(HanjaMatch::kExact, "국").get());
  }
};

// Lists are freed from any thread: one that never matched, one that matched (and keeps the
// memory for its next list), and the thread that made them, which matches on with the memory of
// lists freed there. Every list reads whole until it is freed.
TEST_F(HanjaBackendTest, ListsAreFreedFromAnyThread) {
  CHanjaBackend backend(Options());
  ASSERT_TRUE(backend.Open());
  const std::vector<std::string> want = Render(backend.Match(HanjaMatch::kExact, "한").get());
  ASSERT_FALSE(want.empty());
  std::vector<CHanjaList*> made;
  for (int i = 0; i < 6; ++i) made.push_back(backend.Match(HanjaMatch::kExact, "한").release());
  std::thread([&] {  // never matched
    CHanjaBackend::Free(made[0]);
    CHanjaBackend::Free(made[1]);
  }).join();
  std::thread([&] {  // matched, then frees lists of another thread, then matches again
    EXPECT_EQ(Render(backend.Match(HanjaMatch::kExact, "국").get()).size(), 2u);
    CHanjaBackend::Free(made[2]);
    CHanjaBackend::Free(made[3]);
    EXPECT_EQ(Render(backend.Match(HanjaMatch::kExact, "한").get()), want);
  }).join();
  EXPECT_EQ(Render(made[4]), want);
  CHanjaBackend::Free(made[4]);
  for (int i = 0; i < 3; ++i) {
    CHanjaList* list = backend.Match(HanjaMatch::kPrefix, "한국어").release();
    EXPECT_EQ(Render(made[5]), want);
    EXPECT_EQ(Render(list).size(), 5u);
    CHanjaBackend::Free(list);
  }
  CHanjaBackend::Free(made[5]);
  CHanjaBackend::Free(nullptr);
}

TEST_F(HanjaBackendTest, AThreadMatchingAtItsEndIsAnswered) {
  CHanjaBackend backend(Options());
  ASSERT_TRUE(backend.Open());
  std::vector<std::string> answer;
  std::thread([&] {
    // Made before the thread's first match, so destroyed after what that match made.
    static thread_local MatchAtThreadEnd atEnd;
    atEnd.backend = &backend;
    atEnd.answer = &answer;
    EXPECT_EQ(Render(backend.Match(HanjaMatch::kExact, "국").get()).size(), 2u);
  }).join();
  EXPECT_EQ(answer, (std::vector<std::string>{"국=國", "국=局"}));
}

// Keys of any length: no prefix or suffix longer than a key can be is looked up, and the answer
// is the one for the part that can match (a text of 30,000 characters, as an input method's
// surrounding text can be, took seconds when every prefix was converted).
TEST_F(HanjaBackendTest, LongTextsAnswerAsTheirLongestKeyablePart) {
  CHanjaBackend backend(Options());
  ASSERT_TRUE(backend.Open());
  std::string filler;
  for (int i = 0; i < 29997; ++i) filler += Utf8(u8"사");
  struct Case {
    HanjaMatch kind;
    std::string longText, shortText;
  };
  const Case cases[] = {
      {HanjaMatch::kPrefix, Utf8(u8"한국어") + filler, Utf8(u8"한국어사")},
      {HanjaMatch::kSuffix, filler + Utf8(u8"대한국"), Utf8(u8"대한국")},
      // A character of two UTF-16 units counts twice towards the longest key.
      {HanjaMatch::kPrefix, Utf8(u8"한국") + std::string(20, 'a'), Utf8(u8"한국a")},
      {HanjaMatch::kSuffix, std::string(3000, 'a') + Utf8(u8"𠀀국"),
       Utf8(u8"𠀀국")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortText);
    CHanjaList::Ptr longList = backend.Match(c.kind, c.longText.c_str());
    CHanjaList::Ptr shortList = backend.Match(c.kind, c.shortText.c_str());
    ASSERT_NE(longList, nullptr);
    EXPECT_EQ(KeyOf(longList.get()), KeyOf(shortList.get()));
    EXPECT_EQ(Render(longList.get()), Render(shortList.get()));
  }
}

// Settings under secure execution (a setuid program): every variable counts as unset, so only
// the default paths are used and no user dictionary.
TEST(HanjaBackendOptionsTest, SecureExecutionTakesNothingFromTheEnvironment) {
  const char* names[] = {"HANJADB_MAIN",        "HANJADB_USER",         "HANJADB_WORD_LIST",
                         "HANJADB_HANGUL_LEARN", "HANJADB_HANGUL_REVERSE", "XDG_DATA_HOME",
                         "HOME"};
  const char* values[] = {"/attacker/main.dic", "/root-only/user.dic", "/attacker/words.txt",
                          "1", "0", "/attacker/data", "/attacker"};
  std::vector<std::string> saved;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const char* v = std::getenv(names[i]);
    saved.push_back(v != nullptr ? v : "\x01unset");
    test::SetEnvironment(names[i], values[i]);
  }
  HanjaBackendOptions plain = HanjaBackendOptions::FromEnvironment({"/default/main.dic"});
  EXPECT_EQ(plain.mainPath, "/attacker/main.dic");
  EXPECT_EQ(plain.userPath, "/root-only/user.dic");
  EXPECT_TRUE(plain.learn);

  platform::SimulateSecureExecutionForTesting(true);
  HanjaBackendOptions secure = HanjaBackendOptions::FromEnvironment({"/default/main.dic"});
  EXPECT_TRUE(platform::SecureExecution());
  platform::SimulateSecureExecutionForTesting(false);
  EXPECT_EQ(secure.mainPath, "");  // no candidate exists
  EXPECT_EQ(secure.userPath, "");
  EXPECT_EQ(secure.wordListPath, "/usr/share/libhangul/hanja/hanja.txt");
  EXPECT_FALSE(secure.learn);
  EXPECT_TRUE(secure.reverse);
  for (std::size_t i = 0; i < std::size(names); ++i) {
    test::SetEnvironment(names[i], saved[i] == "\x01unset" ? nullptr : saved[i].c_str());
  }
}

// The same for real: the probe program run setuid to another user, so that the kernel marks the
// process for secure execution (AT_SECURE). Only where the test may make setuid programs (root).
TEST(HanjaBackendOptionsTest, SetuidProgramTakesNothingFromTheEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "making a setuid program needs root";
  test::TempDir dir;
  std::filesystem::path probe = dir.File("probe");
  std::filesystem::copy_file(HANJADB_TEST_SECURE_PROBE, probe);
  std::filesystem::path candidate = dir.File("main.dic");
  test::WriteFileBytes(candidate, test::Bytes(4, 0));
  const std::string env =
      "env HANJADB_MAIN=/attacker/main.dic HANJADB_USER=/root-only/user.dic "
      "HANJADB_WORD_LIST=/attacker/words.txt HANJADB_HANGUL_LEARN=1 HOME=/attacker "
      "HANJADB_REAL_LIBHANGUL=/attacker/libhangul.so.1 ";
  auto run = [&](const std::string& program) {
    std::string out;
    FILE* p = popen((env + program + " " + candidate.string() + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    pclose(p);
    return out;
  };
  EXPECT_EQ(run(probe.string()),
            "secure=0\nmain=/attacker/main.dic\nuser=/root-only/user.dic\n"
            "words=/attacker/words.txt\nlearn=1\nreal=/attacker/libhangul.so.1\n");
  ASSERT_EQ(chown(probe.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(probe.c_str(), 04755), 0);
  EXPECT_EQ(run(probe.string()),
            "secure=1\nmain=" + candidate.string() +
                "\nuser=\nwords=/usr/share/libhangul/hanja/hanja.txt\nlearn=0\n"
                "real=(unset)\n");
}

// Whatever lies at the word list's name, a look-up's meaning is "" at once: a folder, a device
// that never ends (/dev/zero), a FIFO without a writer, a file above the size cap. Nothing
// throws (an exception would abort the input method).
TEST(MeaningsTest, AnythingButASmallRegularFileGivesNoMeanings) {
  test::TempDir dir;
  std::filesystem::path huge = dir.File("huge.txt");
  test::WriteFileBytes(huge, test::Bytes{'#', '\n'});
  std::filesystem::resize_file(huge, static_cast<std::uintmax_t>(kMaxWordListBytes) + 1);
  std::filesystem::path small = dir.File("small.txt");
  test::WriteFileBytes(small, test::Bytes{'a', ':', 'b', ':', 'c', '\n'});
  struct Case {
    std::string name;
    std::filesystem::path path;
    const char* meaning;
  };
  std::vector<Case> cases = {
      {"folder", dir.path(), ""},
      {"/dev/zero", "/dev/zero", ""},
      {"huge file", huge, ""},
      {"small file", small, "c"},
  };
  std::filesystem::path fifo = test::PlacePathKind(test::PathKind::kFifo, dir.path(), "fifo");
  if (!fifo.empty()) cases.push_back({"FIFO", fifo, ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WithinSeconds(20, "meanings from " + c.name, [&] {
      CMeanings m(c.path.string());
      EXPECT_EQ(m.Find("a", "b"), c.meaning);
    });
  }
}

// A pasted form without an entry answers as its usual form: the items keep the asked key (what
// the engine replaces), their comment names the form, and learning reorders that form's list.
TEST_F(HanjaBackendTest, PastedFormsAnswerAsTheirUsualForms) {
  std::filesystem::path words = dir_.File("words.txt");
  std::string text = Utf8(u8"한국:韓國:대한민국\n");
  test::WriteFileBytes(words, test::Bytes(text.begin(), text.end()));
  HanjaBackendOptions o = Options();
  o.wordListPath = words.string();
  o.learn = true;
  CHanjaBackend backend(o);
  ASSERT_TRUE(backend.Open());
  CHanjaList::Ptr list = backend.Match(HanjaMatch::kExact, Utf8(u8"韓国").c_str());
  ASSERT_EQ(Render(list.get()), std::vector<std::string>{Utf8(u8"韓国=한국")});
  EXPECT_EQ(KeyOf(list.get()), Utf8(u8"韓国"));
  EXPECT_EQ(std::string(list->item(0)->form), Utf8(u8"韓國"));
  EXPECT_EQ(backend.Meaning(*list->item(0)), Utf8(u8"韓國: 대한민국"));
  // A compatibility ideograph (U+F914, 樂), in a prefix look-up.
  list = backend.Match(HanjaMatch::kPrefix, Utf8(u8"\uF914語").c_str());
  EXPECT_EQ(Render(list.get()),
            (std::vector<std::string>{Utf8(u8"\uF914=락"), Utf8(u8"\uF914=낙")}));
  EXPECT_EQ(KeyOf(list.get()), Utf8(u8"\uF914"));
  EXPECT_EQ(backend.Meaning(*list->item(0)), Utf8(u8"樂"));
  // Learning a folded item reorders the list of the form it came from.
  list = backend.Match(HanjaMatch::kExact, Utf8(u8"国").c_str());
  ASSERT_EQ(Render(list.get()), std::vector<std::string>{Utf8(u8"国=국")});
  EXPECT_EQ(backend.Meaning(*list->item(0)), Utf8(u8"國"));
  backend.Learn(*list->item(0));  // 국 is 國's only reading: nothing to move, nothing breaks
  // The exact look-ups of the dictionary set itself do not fold.
  CDictionarySet set;
  ASSERT_EQ(set.Open(ApiPath(mainPath_).c_str(), nullptr), Result::kOk);
  EXPECT_EQ(set.GetCandidates(u"韓国", 0), nullptr);
  set.CloseAll();
}

TEST(MeaningsTest, FindsPairsInBothDirections) {
  CMeanings m("");
  m.LoadText(
      "# header:with:colons\n한:韓:나라 한\n한:漢:\n한국:韓國:대한민국\r\n"
      "국:國:나라 국:옛\nbroken line\n");
  EXPECT_EQ(m.Find("한", "韓"), "나라 한");
  EXPECT_EQ(m.Find("韓", "한"), "나라 한");       // looked up from the Hanja side
  EXPECT_EQ(m.Find("한국", "韓國"), "대한민국");  // CR stripped
  EXPECT_EQ(m.Find("국", "國"), "나라 국:옛");    // the rest of the line after the second ':'
  EXPECT_EQ(m.Find("한", "漢"), "");
  EXPECT_EQ(m.Find("없", "無"), "");
  CMeanings missing("/nonexistent/hanja.txt");
  EXPECT_EQ(missing.Find("한", "韓"), "");
}

TEST(HoldsHangulTest, TellsTheHangulSide) {
  EXPECT_TRUE(HoldsHangul(u"한국"));
  EXPECT_TRUE(HoldsHangul(u"大한"));
  EXPECT_TRUE(HoldsHangul(u"ㄱ"));            // compatibility jamo
  EXPECT_TRUE(HoldsHangul(u"\x1100\x1161"));  // conjoining jamo
  EXPECT_FALSE(HoldsHangul(u"韓國"));
  EXPECT_FALSE(HoldsHangul(u"\xFFFD\xFFFD"));
  EXPECT_FALSE(HoldsHangul(u""));
}

TEST(IsHanjaSideTest, HanjaOrNoHangul) {
  EXPECT_TRUE(IsHanjaSide(u"韓國"));
  EXPECT_TRUE(IsHanjaSide(u"ㄱ字집"));        // Hanja among Hangul
  EXPECT_TRUE(IsHanjaSide(u"\xD840\xDC00"));  // U+20000
  EXPECT_TRUE(IsHanjaSide(u"\xF900"));        // compatibility ideograph
  EXPECT_TRUE(IsHanjaSide(u"\xFFFD\xFFFD"));  // neither
  EXPECT_FALSE(IsHanjaSide(u"한국"));
  EXPECT_FALSE(IsHanjaSide(u"ㄱ"));
}

}  // namespace
}  // namespace hanjadb
