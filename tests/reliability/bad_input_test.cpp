// Bad arguments through every slot of IHanjaDB: null, empty, over-long (16 units and more), odd
// and mismatched words, paths that cannot be named without loss, positions and lengths far out
// of range. Each call must answer 0 (or null, or a failing HRESULT with a null result), and no
// file in the working directory may change or appear. The exceptions are documented answers:
// Open reports the main dictionary alone, and DeleteWord of a pair neither of whose words is in
// either dictionary reports 1 (there is nothing to delete).
//
// Words that only the main dictionary lists are kept out of the rows with a well-formed word and
// a refused counterpart (equal, another length, a position past the end): for those the word's
// main list is copied into the user dictionary before the pair is refused, and that copy stays
// (the user dictionary then holds the same list the main dictionary gave).

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "component/hanja_db.h"
#include "dictionary_files.h"
#include "support/test_files.h"

namespace hanjadb::test {
namespace {

namespace fs = std::filesystem;
using Word = std::u16string;

// Words: A only in the main dictionary, C with a user list, N nowhere. Values of two units.
const Word A = u"가나", B = u"漢字", C = u"다라", D = u"多羅", E = u"茶羅", N = u"마바",
           M = u"麻婆";
const Word kSixteen(16, u'가'), kSixteenOther(16, u'漢'), kForty(40, u'가'), kFortyOther(40, u'漢');
const Word kThree = u"가나다";

// Paths the call may name, relative to the working directory; `lossy` is a UTF-16 string that
// no narrow name can render (an unpaired surrogate).
struct Paths {
  Word main, user, text, missing, dir, lossy;
  Word mainOtherSpelling;  // the main dictionary's file through "folder/../main.dic"
};

const HANJADB_CHAR* H(const Word& w) { return reinterpret_cast<const HANJADB_CHAR*>(w.c_str()); }

struct Row {
  std::string name;
  std::function<long(IHanjaDB*, const Paths&)> call;
  long expected = 0;
  bool openFirst = true;  // call it on an object with both dictionaries open
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// Runs a look-up slot and answers 1 only when it claims success or touched *out.
long LookupAnswer(int r, HANJADB_CHAR* out, HANJADB_CHAR* sentinel) {
  return r != 0 || out != sentinel ? 1 : 0;
}

HANJADB_CHAR kSentinelUnits[1] = {0};

std::vector<Row> Rows() {
  HANJADB_CHAR* const sentinel = kSentinelUnits;
  const unsigned short selector = 7;
  std::vector<Row> rows = {
      // 0 QueryInterface
      {"QueryInterfaceOtherId",
       [](IHanjaDB* db, const Paths&) {
         IID other = IID_IHanjaDB;
         other.Data4[7] ^= 1;
         void* p = &other;
         HRESULT hr = db->QueryInterface(other, &p);
         return hr == E_NOINTERFACE && p == nullptr ? 0L : 1L;
       }},
      {"QueryInterfaceNullOut",
       [](IHanjaDB* db, const Paths&) {
         return db->QueryInterface(IID_IHanjaDB, nullptr) == E_POINTER ? 0L : 1L;
       }},
      // 3 Open
      {"OpenNullPaths", [](IHanjaDB* db, const Paths&) { return db->Open(nullptr, nullptr); }, 0,
       false},
      {"OpenNullMain", [](IHanjaDB* db, const Paths& p) { return db->Open(nullptr, H(p.user)); }, 0,
       false},
      {"OpenEmptyMain", [](IHanjaDB* db, const Paths& p) { return db->Open(H(u""), H(p.user)); }, 0,
       false},
      {"OpenLossyMain",
       [](IHanjaDB* db, const Paths& p) { return db->Open(H(p.lossy), H(p.user)); }, 0, false},
      {"OpenMissingMain",
       [](IHanjaDB* db, const Paths& p) { return db->Open(H(p.missing), H(p.user)); }, 0, false},
      {"OpenTextAsMain",
       [](IHanjaDB* db, const Paths& p) { return db->Open(H(p.text), H(p.user)); }, 0, false},
      {"OpenDirectoryAsMain",
       [](IHanjaDB* db, const Paths& p) { return db->Open(H(p.dir), H(p.user)); }, 0, false},
      // The main dictionary opens (result 1); the user side stays closed, nothing is created.
      {"OpenLossyUserThenAdd",
       [](IHanjaDB* db, const Paths& p) {
         return db->Open(H(p.main), H(p.lossy)) + db->AddWord(H(N), H(M));
       },
       1, false},
      {"OpenTextAsUserThenAdd",
       [](IHanjaDB* db, const Paths& p) {
         return db->Open(H(p.main), H(p.text)) + db->AddWord(H(N), H(M));
       },
       1, false},
      // 5 AddWord, 6 DeleteWord: the same pairs.
  };
  struct PairCase {
    const char* name;
    const Word* word;
    const Word* counterpart;
    // DeleteWord's answer: 1 when the pair is in neither list afterwards and nothing failed, so
    // also for a pair that no list can hold (nothing to do, nothing written).
    long deleted = 0;
  };
  static const Word kEmpty;
  const PairCase pairs[] = {
      {"NullWord", nullptr, &B},
      {"NullCounterpart", &C, nullptr},
      {"BothNull", nullptr, nullptr},
      {"EmptyWords", &kEmpty, &kEmpty},
      {"EmptyCounterpart", &C, &kEmpty},
      {"SixteenUnits", &kSixteen, &kSixteenOther},
      {"FortyUnits", &kForty, &kFortyOther},
      {"SixteenAndTwo", &kSixteen, &B},
      {"WordIsItsCounterpart", &C, &C, 1},
      {"NewWordIsItsCounterpart", &N, &N, 1},
      {"LengthsDiffer", &C, &kThree, 1},
      {"NewWordLengthsDiffer", &N, &kThree, 1},
  };
  for (const PairCase& pc : pairs) {
    for (int slot : {5, 6, 10}) {
      std::string name = std::string(slot == 5   ? "AddWord"
                                     : slot == 6 ? "DeleteWord"
                                                 : "AddWordAt") +
                         pc.name;
      const Word* w = pc.word;
      const Word* c = pc.counterpart;
      rows.push_back({name,
                      [slot, w, c](IHanjaDB* db, const Paths&) -> long {
                        const HANJADB_CHAR* hw = w ? H(*w) : nullptr;
                        const HANJADB_CHAR* hc = c ? H(*c) : nullptr;
                        if (slot == 5) return db->AddWord(hw, hc);
                        if (slot == 6) return db->DeleteWord(hw, hc);
                        return db->AddWordAt(hw, hc, 0);
                      },
                      slot == 6 ? pc.deleted : 0});
    }
  }
  // 7 SetCandidateOrder: C's list is D E.
  struct OrderCase {
    const char* name;
    const Word* word;    // null: a null word
    const Word* values;  // null: a null list
    int length;
  };
  static const Word kOrder = E + D, kShort = E, kForeign = E + M, kTwice = D + D, kOne = D,
                    kNewOrder = M;
  static const Word kEmptyWord;
  const OrderCase orders[] = {
      {"NullWord", nullptr, &kOrder, 4},
      {"NullValues", &C, nullptr, 4},
      {"NegativeLength", &C, &kOrder, -4},
      {"IntMinLength", &C, &kOrder, INT_MIN},
      {"ZeroLength", &C, &kOrder, 0},
      {"OddLength", &C, &kOrder, 3},
      {"ShorterList", &C, &kShort, 2},
      // A zero-terminated list with a length far beyond it: nothing past the terminator is read.
      {"LengthPastTheTerminator", &C, &kOrder, INT_MAX},
      {"ForeignValue", &C, &kForeign, 4},
      {"ValueTwice", &C, &kTwice, 4},
      {"SixteenUnitWord", &kSixteen, &kSixteenOther, 16},
      {"EmptyWord", &kEmptyWord, &kOne, 2},
      {"NewWord", &N, &kNewOrder, 2},
  };
  for (const OrderCase& oc : orders) {
    rows.push_back({std::string("Order") + oc.name, [oc](IHanjaDB* db, const Paths&) -> long {
                      return db->SetCandidateOrder(oc.word ? H(*oc.word) : nullptr,
                                                   oc.values ? H(*oc.values) : nullptr, oc.length);
                    }});
  }
  // 8 GetCandidates, 9 GetCandidatesEx: 0, and *out untouched.
  struct LookupCase {
    const char* name;
    const Word* key;  // null: a null key
    bool ex;          // through GetCandidatesEx
    bool nullSelector;
    bool nullOut;
  };
  const LookupCase lookups[] = {
      {"NullKey", nullptr, false, false, false},
      {"NullOut", &A, false, false, true},
      {"EmptyKey", &kEmptyWord, false, false, false},
      {"SixteenUnits", &kSixteen, false, false, false},
      {"FortyUnits", &kForty, false, false, false},
      {"ExNullSelector", &A, true, true, false},
      {"ExNullKey", nullptr, true, false, false},
      {"ExNullOut", &A, true, false, true},
      {"ExSixteenUnits", &kSixteen, true, false, false},
  };
  for (const LookupCase& lc : lookups) {
    rows.push_back({std::string("GetCandidates") + lc.name,
                    [lc, sentinel, selector](IHanjaDB* db, const Paths&) -> long {
                      HANJADB_CHAR* out = sentinel;
                      HANJADB_CHAR** where = lc.nullOut ? nullptr : &out;
                      const HANJADB_CHAR* key = lc.key ? H(*lc.key) : nullptr;
                      int r = lc.ex ? db->GetCandidatesEx(
                                          key, lc.nullSelector ? nullptr : &selector, where)
                                    : db->GetCandidates(key, where);
                      return LookupAnswer(r, out, sentinel);
                    }});
  }
  std::vector<Row> more = {
      // DeleteWord of a pair that C's user list does not hold: nothing to do.
      {"DeleteWordPairNotThere",
       [](IHanjaDB* db, const Paths&) { return db->DeleteWord(H(C), H(M)); }, 1},
      // 10 AddWordAt: positions past the end of C's two values.
      {"AddWordAtOnePastTheEnd",
       [](IHanjaDB* db, const Paths&) { return db->AddWordAt(H(C), H(M), 3); }},
      {"AddWordAtIntMax",
       [](IHanjaDB* db, const Paths&) { return db->AddWordAt(H(C), H(M), INT_MAX); }},
      {"AddWordAtNewWord", [](IHanjaDB* db, const Paths&) { return db->AddWordAt(H(N), H(M), 0); }},
      // 11 CreateUserDictionary
      {"CreateNullPath",
       [](IHanjaDB* db, const Paths&) -> long { return db->CreateUserDictionary(nullptr); }},
      {"CreateEmptyPath",
       [](IHanjaDB* db, const Paths&) -> long { return db->CreateUserDictionary(H(u"")); }},
      {"CreateLossyPath",
       [](IHanjaDB* db, const Paths& p) -> long { return db->CreateUserDictionary(H(p.lossy)); }},
      {"CreateDirectoryPath",
       [](IHanjaDB* db, const Paths& p) -> long { return db->CreateUserDictionary(H(p.dir)); }},
      {"CreateInMissingDirectory",
       [](IHanjaDB* db, const Paths& p) -> long {
         Word inside = p.missing + u"/user.dic";
         return db->CreateUserDictionary(H(inside));
       }},
      // 12 IsRegistered
      {"IsRegisteredNullWord",
       [](IHanjaDB* db, const Paths&) -> long { return db->IsRegistered(nullptr, H(B), 0); }},
      {"IsRegisteredNullWordUserOnly",
       [](IHanjaDB* db, const Paths&) -> long { return db->IsRegistered(nullptr, nullptr, 1); }},
      {"IsRegisteredLengthsDiffer",
       [](IHanjaDB* db, const Paths&) -> long { return db->IsRegistered(H(A), H(kThree), 0); }},
      {"IsRegisteredEmptyWord",
       [](IHanjaDB* db, const Paths&) -> long { return db->IsRegistered(H(u""), nullptr, 0); }},
      {"IsRegisteredEmptyCounterpart",
       [](IHanjaDB* db, const Paths&) -> long { return db->IsRegistered(H(A), H(u""), 0); }},
      {"IsRegisteredSixteenUnits",
       [](IHanjaDB* db, const Paths&) -> long {
         return db->IsRegistered(H(kSixteen), H(kSixteenOther), 0);
       }},
      {"IsRegisteredHalfAValue",
       [](IHanjaDB* db, const Paths&) -> long {
         Word half(1, B[1]);
         return db->IsRegistered(H(Word(1, A[1])), H(half), 0);
       }},
      // 13 OpenUserDictionary
      {"OpenUserNullPath",
       [](IHanjaDB* db, const Paths&) -> long { return db->OpenUserDictionary(nullptr); }},
      {"OpenUserEmptyPath",
       [](IHanjaDB* db, const Paths&) -> long { return db->OpenUserDictionary(H(u"")); }},
      {"OpenUserLossyPath",
       [](IHanjaDB* db, const Paths& p) -> long { return db->OpenUserDictionary(H(p.lossy)); }},
      {"OpenUserMissing",
       [](IHanjaDB* db, const Paths& p) -> long { return db->OpenUserDictionary(H(p.missing)); }},
      {"OpenUserText",
       [](IHanjaDB* db, const Paths& p) -> long { return db->OpenUserDictionary(H(p.text)); }},
      {"OpenUserDirectory",
       [](IHanjaDB* db, const Paths& p) -> long { return db->OpenUserDictionary(H(p.dir)); }},
      // The main dictionary's own file named as the user dictionary.
      {"OpenMainAsUserThenAdd",
       [](IHanjaDB* db, const Paths& p) {
         return db->Open(H(p.main), H(p.main)) + db->AddWord(H(N), H(M));
       },
       1, false},
      {"OpenUserMainFileThenAdd",
       [](IHanjaDB* db, const Paths& p) -> long {
         return db->OpenUserDictionary(H(p.main)) + db->AddWord(H(N), H(M));
       }},
      {"OpenUserMainFileOtherSpelling",
       [](IHanjaDB* db, const Paths& p) -> long {
         return db->OpenUserDictionary(H(p.mainOtherSpelling)) + db->AddWord(H(N), H(M));
       }},
      {"CreateUserOverMainFileOtherSpelling",
       [](IHanjaDB* db, const Paths& p) -> long {
         return db->CreateUserDictionary(H(p.mainOtherSpelling));
       }},
      {"CreateUserOverMainFile",
       [](IHanjaDB* db, const Paths& p) -> long { return db->CreateUserDictionary(H(p.main)); }},
      // Every editing slot on closed dictionaries, and the closing slots twice.
      {"EditsBeforeOpen",
       [](IHanjaDB* db, const Paths&) -> long {
         Word v = E + D;
         return db->AddWord(H(N), H(M)) + db->DeleteWord(H(C), H(D)) +
                db->SetCandidateOrder(H(C), H(v), 4) + db->AddWordAt(H(C), H(M), 0) +
                db->IsRegistered(H(A), nullptr, 0);
       },
       0, false},
      {"EditsAfterCloseUser",
       [](IHanjaDB* db, const Paths&) -> long {
         Word v = E + D;
         return db->CloseUserDictionary() + db->CloseUserDictionary() + db->AddWord(H(N), H(M)) +
                db->DeleteWord(H(C), H(D)) + db->SetCandidateOrder(H(C), H(v), 4) +
                db->AddWordAt(H(C), H(M), 0) + db->IsRegistered(H(C), nullptr, 1);
       }},
      {"EditsAfterClose",
       [](IHanjaDB* db, const Paths&) -> long {
         HANJADB_CHAR* out = nullptr;
         return db->Close() + db->Close() + db->AddWord(H(N), H(M)) +
                db->GetCandidates(H(A), &out) + db->IsRegistered(H(A), nullptr, 0);
       }},
  };
  rows.insert(rows.end(), more.begin(), more.end());
  return rows;
}

class BadInputTest : public ::testing::TestWithParam<Row> {};

// Every file under dir with its bytes.
std::map<std::string, Bytes> Files(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(entry.path(), dir).generic_string();
    files[name] = entry.is_regular_file() ? ReadFileBytes(entry.path()) : Bytes{};
  }
  return files;
}

TEST_P(BadInputTest, AnswersZeroAndChangesNoFile) {
  const Row& row = GetParam();
  TempDir dir;
  ASSERT_TRUE(WriteDictionary(dir.File("main.dic"), {{A, {B, u"佳那"}}, {B, {A}}}));
  ASSERT_TRUE(WriteDictionary(dir.File("user.dic"), {{C, {D, E}}, {D, {C}}, {E, {C}}}));
  WriteFileBytes(dir.File("text.dic"), Bytes(2000, 'x'));
  fs::create_directories(dir.File("folder"));
  Paths paths{ApiPath(dir.File("main.dic")),
              ApiPath(dir.File("user.dic")),
              ApiPath(dir.File("text.dic")),
              ApiPath(dir.File("missing")),
              ApiPath(dir.File("folder")),
              ApiPath(dir.File("lossy")) + u"\xD800.dic",
              ApiPath(dir.File("folder") / ".." / "main.dic")};
  const std::map<std::string, Bytes> before = Files(dir.path());

  auto* object = new CHanjaDB();
  auto* db = static_cast<IHanjaDB*>(_KvoGetInterface(object, &kHanjaDBInterfaceId));
  ASSERT_NE(db, nullptr);
  if (row.openFirst) {
    ASSERT_EQ(db->Open(H(paths.main), H(paths.user)), 1);
  }
  EXPECT_EQ(row.call(db, paths), row.expected);
  EXPECT_EQ(db->Close(), 0);
  EXPECT_EQ(db->Release(), 0u);

  const std::map<std::string, Bytes> after = Files(dir.path());
  ASSERT_EQ(after.size(), before.size()) << "a file appeared or went";
  for (const auto& [name, bytes] : before) {
    ASSERT_EQ(after.count(name), 1u) << name << " went";
    EXPECT_TRUE(SameBytes(bytes, after.at(name))) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Slots, BadInputTest, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hanjadb::test
