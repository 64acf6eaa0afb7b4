// Paths with look-alike characters through IHanjaDB on Windows: a name whose conversion to the
// ANSI code page is not exact (a full-width letter, a division slash, a won sign that a best-fit
// conversion turns into a plain letter, '/' or '\') must never reach another file. Each row is
// run under the code page the process has (the tests run once under 1252 and once under 949);
// rows of other code pages are skipped.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "component/hanja_db.h"
#include "dictionary_files.h"
#include "support/test_files.h"

namespace hanjadb::test {
namespace {

namespace fs = std::filesystem;
using Word = std::u16string;

const HANJADB_CHAR* H(const Word& w) { return reinterpret_cast<const HANJADB_CHAR*>(w.c_str()); }

struct LookAlike {
  const char* name;
  unsigned codePage;
  // The look-alike spellings of "<dir>\victim.dic" and "<dir>\main.dic"; the path is built as
  // dir + folder + file, where folder is "" or "sub".
  Word victim;
  Word main;
};

void PrintTo(const LookAlike& c, std::ostream* os) { *os << c.name; }

class LookAlikePathTest : public ::testing::TestWithParam<LookAlike> {};

TEST_P(LookAlikePathTest, NeverOpensOrTruncatesTheLookAlikeFile) {
  const LookAlike& c = GetParam();
  if (GetACP() != c.codePage) GTEST_SKIP() << "code page " << GetACP();
  TempDir dir;
  fs::create_directories(dir.File("sub"));
  const Word a = u"가나", b = u"漢字";
  ASSERT_TRUE(WriteDictionary(dir.File("main.dic"), {{a, {b}}, {b, {a}}}));
  ASSERT_TRUE(WriteDictionary(dir.File("sub") / "victim.dic", {{u"다라", {u"多羅"}}}));
  const Bytes mainBytes = ReadFileBytes(dir.File("main.dic"));
  const Bytes victimBytes = ReadFileBytes(dir.File("sub") / "victim.dic");
  const Word base = ApiPath(dir.path()) + u"\\";
  const Word victim = base + c.victim;
  const Word main = base + c.main;
  const Word goodMain = ApiPath(dir.File("main.dic"));
  auto countFiles = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      n += entry.is_regular_file() ? 1 : 0;
    }
    return n;
  };
  const std::size_t filesBefore = countFiles();  // the dictionaries and their journals

  auto* object = new CHanjaDB();
  auto* db = static_cast<IHanjaDB*>(_KvoGetInterface(object, &kHanjaDBInterfaceId));
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->Open(H(main), H(victim)), 0) << "the main dictionary through a look-alike";
  EXPECT_EQ(db->Open(H(goodMain), H(victim)), 1);
  EXPECT_EQ(db->IsRegistered(H(u"다라"), nullptr, 1), 0) << "opened the look-alike file";
  EXPECT_EQ(db->AddWord(H(u"마바"), H(u"麻婆")), 0);
  EXPECT_EQ(db->OpenUserDictionary(H(victim)), 0);
  EXPECT_EQ(db->CreateUserDictionary(H(victim)), 0);
  EXPECT_EQ(db->CreateUserDictionary(H(main)), 0);
  EXPECT_EQ(db->Close(), 0);
  EXPECT_EQ(db->Release(), 0u);

  EXPECT_TRUE(SameBytes(victimBytes, ReadFileBytes(dir.File("sub") / "victim.dic")));
  EXPECT_TRUE(SameBytes(mainBytes, ReadFileBytes(dir.File("main.dic"))));
  EXPECT_EQ(countFiles(), filesBefore) << "a file appeared";
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, LookAlikePathTest,
    ::testing::Values(
        LookAlike{"Latin1FullWidthLetters", 1252, u"sub\\\uFF56ictim.dic", u"\uFF4Dain.dic"},
        LookAlike{"Latin1DivisionSlash", 1252, u"sub\u2215victim.dic", u"sub\u2215..\\main.dic"},
        LookAlike{"Latin1FullWidthBackslashAndDot", 1252, u"sub\uFF3Cvictim\uFF0Edic",
                  u"main\uFF0Edic"},
        LookAlike{"KoreanWonSign", 949, u"sub\u20A9victim.dic", u"sub\u20A9..\u20A9main.dic"},
        LookAlike{"KoreanAccents", 949, u"sub\\v\u00EDctim.dic", u"m\u00E1in.dic"}),
    [](const ::testing::TestParamInfo<LookAlike>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hanjadb::test
