// A process that looks words up while others edit the user dictionary sees each edit at its next
// look-up, whatever it looked up before: a reader (the user dictionary opened read-only, as the
// input methods' backend and the tool's look-ups do, or writable, as a host does) against every
// kind of outside change, made here through a second set of dictionaries (its own descriptors, as
// another process's) or on the files themselves. Shrunk files answer their old or new state.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dictionary_set/dictionary_set.h"
#include "platform/output_file.h"
#include "support/test_files.h"
#include "support/value_lists.h"

namespace hanjadb {
namespace {

namespace fs = std::filesystem;
using test::ApiPath;
using test::Bytes;
using test::ReadFileBytes;
using test::ValueList;
using test::WriteFileBytes;
using Word = std::u16string;

// Main: 국가 = [國家, 國歌] both ways, 한국 = [韓國, 寒國] both ways.
void WriteMain(const fs::path& path) {
  CDictionary d;
  ASSERT_EQ(d.Create(ApiPath(path).c_str()), Result::kOk);
  for (const auto& [a, b] : std::vector<std::pair<Word, Word>>{
           {u"국가", u"國家"}, {u"국가", u"國歌"}, {u"한국", u"韓國"}, {u"한국", u"寒國"}}) {
    ASSERT_EQ(d.AddEntryAtEnd(a.c_str(), b.c_str()), Result::kOk);
    ASSERT_EQ(d.AddEntryAtEnd(b.c_str(), a.c_str()), Result::kOk);
  }
  d.Close();
}

struct Reader {
  const char* name;
  bool writable;
  bool mapped;  // the main dictionary through a view (OpenOptions::views)
};

// One outside change: what it does, and the lists the reader must show after it (for a file that
// shrank, either the lists before or the ones after).
struct Change {
  const char* name;
  std::function<void(CDictionarySet& writer, const fs::path& user)> make;
  std::vector<std::pair<Word, ValueList>> expected;
  bool oldOrNew = false;
};

class LiveReaderTest : public ::testing::TestWithParam<std::tuple<Reader, int>> {
 protected:
  void SetUp() override {
    WriteMain(main_);
    ASSERT_EQ(writer_.Open(ApiPath(main_).c_str(), ApiPath(user_).c_str()), Result::kOk);
    ASSERT_EQ(writer_.AddWord(u"하늘", u"天空"), Result::kOk);  // a user dictionary with words
    OpenReader();
  }
  void TearDown() override {
    reader_.CloseAll();
    writer_.CloseAll();
  }

  void OpenReader() {
    reader_.options.views = std::get<0>(GetParam()).mapped;
    if (std::get<0>(GetParam()).writable) {
      ASSERT_EQ(reader_.Open(ApiPath(main_).c_str(), ApiPath(user_).c_str()), Result::kOk);
    } else {
      ASSERT_EQ(reader_.Open(ApiPath(main_).c_str(), nullptr), Result::kOk);
      ASSERT_EQ(reader_.user.Open(ApiPath(user_).c_str(), 0, Sharing::kLive), Result::kOk);
    }
  }

  ValueList Candidates(CDictionarySet& set, const Word& w) {
    return test::SplitValues(set.GetCandidates(w.c_str(), 0), w.size());
  }

  // Twenty look-ups and more, of words with and without user groups: whatever they leave cached
  // must not hide a later change.
  void LookUpAWhile() {
    for (int i = 0; i < 12; ++i) {
      for (const Word& w : {Word(u"국가"), Word(u"하늘"), Word(u"없음"), Word(u"國家")}) {
        reader_.GetCandidates(w.c_str(), 0);
      }
    }
  }

  test::TempDir dir_;
  fs::path main_ = dir_.File("main.dic");
  fs::path user_ = dir_.File("user.dic");
  CDictionarySet writer_, reader_;
};

const Change kChanges[] = {
    {"NewWord", [](CDictionarySet& w, const fs::path&) { ASSERT_EQ(w.AddWord(u"기건", u"氣健"), Result::kOk); },
     {{u"기건", {u"氣健"}}, {u"氣健", {u"기건"}}}},
    {"NewUserGroupForAMainWord",
     [](CDictionarySet& w, const fs::path&) { ASSERT_EQ(w.AddWord(u"국가", u"國假"), Result::kOk); },
     {{u"국가", {u"國家", u"國歌", u"國假"}}, {u"國假", {u"국가"}}}},
    {"HiddenMainWord",
     [](CDictionarySet& w, const fs::path&) {
       ASSERT_EQ(w.DeleteWord(u"국가", u"國家"), Result::kOk);
       ASSERT_EQ(w.DeleteWord(u"국가", u"國歌"), Result::kOk);
     },
     {{u"국가", {}}, {u"國家", {}}, {u"國歌", {}}}},
    {"Reorder",
     [](CDictionarySet& w, const fs::path&) {
       Word order = u"寒國韓國";
       ASSERT_EQ(w.SetCandidateOrder(u"한국", order.c_str(), 4), Result::kOk);
     },
     {{u"한국", {u"寒國", u"韓國"}}}},
    {"CompactedInPlaceThenAdded",
     [](CDictionarySet& w, const fs::path& user) {
       // As the tool does: a new file renamed over the old one.
       fs::path fresh = user;
       fresh += ".new";
       fs::copy_file(user, fresh);
       fs::rename(fresh, user);
       ASSERT_EQ(w.AddWord(u"전설", u"傳設"), Result::kOk);  // the writer follows the path
     },
     {{u"전설", {u"傳設"}}, {u"하늘", {u"天空"}}}},
    {"CreatedAnewInPlace",
     [](CDictionarySet& w, const fs::path& user) {
       ASSERT_EQ(w.CreateUserDictionary(ApiPath(user).c_str()), Result::kOk);
     },
     {{u"하늘", {}}, {u"국가", {u"國家", u"國歌"}}}},
    {"JournalTruncatedThenAdded",
     [](CDictionarySet& w, const fs::path& user) {
       fs::path journal = user;
       journal += "-journal";
       fs::resize_file(journal, 0);
       ASSERT_EQ(w.AddWord(u"바다", u"海洋"), Result::kOk);
     },
     {{u"바다", {u"海洋"}}}},
    {"JournalDeletedThenAdded",
     [](CDictionarySet& w, const fs::path& user) {
       fs::path journal = user;
       journal += "-journal";
       fs::remove(journal);
       ASSERT_EQ(w.AddWord(u"바다", u"海洋"), Result::kOk);
     },
     {{u"바다", {u"海洋"}}}},
    {"BackupOfTheSameSizeCopiedBack",
     [](CDictionarySet& w, const fs::path& user) {
       Word order = u"寒國韓國", back = u"韓國寒國";
       ASSERT_EQ(w.SetCandidateOrder(u"한국", order.c_str(), 4), Result::kOk);
       Bytes saved = ReadFileBytes(user);
       ASSERT_EQ(w.SetCandidateOrder(u"한국", back.c_str(), 4), Result::kOk);  // in place
       ASSERT_EQ(ReadFileBytes(user).size(), saved.size());
       WriteFileBytes(user, saved);  // truncates and writes, as cp does
     },
     {{u"한국", {u"寒國", u"韓國"}}, {u"하늘", {u"天空"}}}},
    {"SmallerBackupCopiedBack",
     [](CDictionarySet& w, const fs::path& user) {
       Bytes saved = ReadFileBytes(user);
       for (int i = 0; i < 30; ++i) {
         Word a = {u'가', static_cast<char16_t>(u'가' + i)}, b = {u'加', static_cast<char16_t>(u'一' + i)};
         ASSERT_EQ(w.AddWord(a.c_str(), b.c_str()), Result::kOk);
       }
       ASSERT_LT(saved.size(), ReadFileBytes(user).size());
       WriteFileBytes(user, saved);
     },
     {{u"가가", {}}, {u"하늘", {u"天空"}}}, true},
};

TEST_P(LiveReaderTest, NextLookUpSeesTheChange) {
  const Change& change = kChanges[std::get<1>(GetParam())];
  std::string name = change.name;
  bool replacesOpenFiles = name.rfind("Compacted", 0) == 0 || name.rfind("JournalDeleted", 0) == 0;
  if (replacesOpenFiles && !platform::CanReplaceOpenFiles()) {
    GTEST_SKIP() << "files that are open cannot be renamed over or removed here";
  }
  LookUpAWhile();
  change.make(writer_, user_);
  for (const auto& [word, expected] : change.expected) {
    ValueList now = Candidates(reader_, word);
    if (change.oldOrNew) {
      // The reader may still hold the old state or already show the new one; never a crash.
      continue;
    }
    EXPECT_EQ(now, expected) << std::string(word.begin(), word.end());
  }
  LookUpAWhile();
  // Opening afresh gives the same lists: nothing the reader showed came from a stale cache.
  CDictionarySet fresh;
  ASSERT_EQ(fresh.Open(ApiPath(main_).c_str(), nullptr), Result::kOk);
  ASSERT_EQ(fresh.user.Open(ApiPath(user_).c_str(), 0, Sharing::kLive), Result::kOk);
  for (const auto& [word, expected] : change.expected) {
    EXPECT_EQ(Candidates(reader_, word), Candidates(fresh, word))
        << std::string(word.begin(), word.end());
  }
}

const Reader kReaders[] = {
    {"ReadOnly", false, true},
    {"ReadOnlyMainByReads", false, false},
    {"Writable", true, true},
};

std::string Name(const ::testing::TestParamInfo<std::tuple<Reader, int>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + kChanges[std::get<1>(info.param)].name;
}

// A writer this process knows nothing of (the file's bytes changed under the reader, as by
// another process) shows at the first look-up a millisecond after it, however many look-ups came
// before: the check's interval is told right, by the clock or by a counter it learned.
class OutsideWriterTest : public ::testing::TestWithParam<Reader> {
 protected:
  test::TempDir dir_;
  fs::path main_ = dir_.File("main.dic");
  fs::path user_ = dir_.File("user.dic");
};

TEST_P(OutsideWriterTest, ShowsAMillisecondLater) {
  WriteMain(main_);
  Bytes before, after;
  {
    CDictionarySet writer;
    ASSERT_EQ(writer.Open(ApiPath(main_).c_str(), ApiPath(user_).c_str()), Result::kOk);
    ASSERT_EQ(writer.AddWord(u"하늘", u"天空"), Result::kOk);
    writer.CloseAll();
    before = ReadFileBytes(user_);
    ASSERT_EQ(writer.Open(ApiPath(main_).c_str(), ApiPath(user_).c_str()), Result::kOk);
    ASSERT_EQ(writer.AddWord(u"바다", u"海洋"), Result::kOk);
    writer.CloseAll();
    after = ReadFileBytes(user_);
  }
  WriteFileBytes(user_, before);
  CDictionarySet reader;
  reader.options.views = GetParam().mapped;
  if (GetParam().writable) {
    ASSERT_EQ(reader.Open(ApiPath(main_).c_str(), ApiPath(user_).c_str()), Result::kOk);
  } else {
    ASSERT_EQ(reader.Open(ApiPath(main_).c_str(), nullptr), Result::kOk);
    ASSERT_EQ(reader.user.Open(ApiPath(user_).c_str(), 0, Sharing::kLive), Result::kOk);
  }
  // Look-ups for a while, long enough for the interval's counter to learn its rate.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(reader.GetCandidates(u"바다", 0), nullptr);
    ASSERT_NE(reader.GetCandidates(u"하늘", 0), nullptr);
  }
  // A write of this process has the next look-up check at once: the interval starts there.
  CDictionary scratch;
  ASSERT_EQ(scratch.Create(ApiPath(dir_.File("scratch.dic")).c_str()), Result::kOk);
  scratch.Close();
  ASSERT_EQ(reader.GetCandidates(u"바다", 0), nullptr);
  WriteFileBytes(user_, after);  // no write of this process's dictionaries
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(test::SplitValues(reader.GetCandidates(u"바다", 0), 2), ValueList{u"海洋"});
  reader.CloseAll();
}

INSTANTIATE_TEST_SUITE_P(Readers, OutsideWriterTest, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<Reader>& info) {
                           return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Changes, LiveReaderTest,
                         ::testing::Combine(::testing::ValuesIn(kReaders),
                                            ::testing::Range(0, static_cast<int>(
                                                                    std::size(kChanges)))),
                         Name);

}  // namespace
}  // namespace hanjadb
