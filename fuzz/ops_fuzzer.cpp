// Arbitrary bytes decoded as a sequence of word operations on a small valid pair of dictionaries
// (in memory). After every step: the main file is unchanged, the user file passes the
// dictionary checker (blocks that nothing references are allowed: a failed or repeated edit may
// leave some), a successful AddWord(a, b) or AddWordAt(a, b, p) leaves b once among a's
// candidates and a once among b's, a successful DeleteWord(a, b) leaves neither, each changing
// nothing else in the two lists (no value hidden, no repeat made), and a successful
// SetCandidateOrder leaves exactly the order asked for.
//
// Input: byte 0 picks the starting user file; then each operation is two bytes, op and arg.
//   op & 7: 0 AddWord, 1 AddWordAt (position = arg as a signed byte), 2 DeleteWord,
//           3 SetCandidateOrder (arg picks rotation, reversal, or a wrong length),
//           4 close both and reopen, 5 by arg & 7: 0 create a new user dictionary, 1 and 2 open
//           or create the main dictionary's file as the user dictionary (refused), else close
//           and reopen the user dictionary, 6 AddWord of arg & 31 made-up counterparts (long lists,
//           full blocks, long chains), 7 DeleteWord of made-up counterparts.
//   op >> 4 picks the word a and (arg & 15) + 16 * (op >> 3 & 1) the counterpart b from a fixed
//   pool (op 3..7 use a alone). The pool holds words of three lengths, among them words that other
//   words' lists spell with neighbouring values or hold inside a value: a pair of two lengths is
//   refused by adds and nothing to do for deletes, and leaves the user file as it was.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dictionary_set/dictionary_set.h"
#include "memory_file_api.h"
#include "storage/dictionary_checker.h"
#include "storage/key_hash.h"
#include "support/pair_rules.h"

namespace {

using hanjadb::CDictionarySet;
using hanjadb::Result;
using hanjadb::ValueUnit;
using Word = std::u16string;
using Bytes = std::vector<std::uint8_t>;

constexpr char kMain[] = "main.dic";
constexpr char kUser[] = "user.dic";
constexpr int kMaxSteps = 96;
// The fast variant (ops_fast_fuzzer) checks the files once at the end of each input instead of
// after every step; the pair rules are held after every step in both.
#ifdef HANJADB_OPS_CHECK_AT_END
constexpr bool kCheckEveryStep = false;
#else
constexpr bool kCheckEveryStep = true;
#endif

// A two-unit word with first unit `first` whose hash is `hash`: such words share a record chain.
Word WordWithHash(char16_t first, int hash) {
  int base =
      ((hash - 100 * static_cast<int>(first)) % hanjadb::kHashModulus + hanjadb::kHashModulus) %
      hanjadb::kHashModulus;
  for (int b = base; b < 0xFFFE; b += hanjadb::kHashModulus) {
    if (b >= 0x1000 && (b < 0xD800 || b > 0xDFFF)) return Word{first, static_cast<char16_t>(b)};
  }
  return Word{first, u'x'};
}

// The word pool: one-unit words with long, short and empty main lists, two-unit words of which
// several share one hash, and a pair of three-unit words.
const std::vector<Word>& Pool() {
  static const std::vector<Word> pool = [] {
    std::vector<Word> p = {u"a", u"b", u"c", u"d", u"e", u"가나", u"漢字"};
    for (char16_t i = 0; i < 6; ++i)
      p.push_back(WordWithHash(static_cast<char16_t>(0xAC10 + i), 777));
    p.push_back(WordWithHash(0x4E10, 777 + 256));
    p.push_back(u"xyz");
    p.push_back(u"uvw");
    p.push_back(Word{0x4E00, 0x4E01});  // the first two values of a's main list, side by side
    p.push_back(u"漢");                // inside 漢字, a value of 가나's main list
    return p;
  }();
  return pool;
}

// The k-th made-up counterpart of a word of length n.
Word MadeUp(std::size_t n, int k) {
  Word w(n, u'\u3000');
  w[0] = static_cast<char16_t>(0x5000 + k);
  return w;
}

hanjadb::fuzz::MemoryFileApi& Files() { return hanjadb::fuzz::InstalledMemoryFileApi(); }

// Builds a dictionary in memory with the storage layer and returns its bytes.
template <typename Fill>
Bytes Build(Fill fill) {
  hanjadb::fuzz::MemoryFileApi& files = Files();
  hanjadb::CDictionary d;
  if (d.Create(u"build.dic") != Result::kOk) std::abort();
  fill(d);
  d.Close();
  Bytes bytes = files.File("build.dic");
  files.Remove("build.dic");
  return bytes;
}

struct Images {
  Bytes main;
  std::vector<Bytes> users;  // starting user files; an empty one means "no file"
};

const Images& StartImages() {
  static const Images images = [] {
    const std::vector<Word>& pool = Pool();
    Images im;
    im.main = Build([&](hanjadb::CDictionary& d) {
      for (char16_t u = 0x4E00; u < 0x4E00 + 70; ++u) {  // a: a list over two blocks
        char16_t v[2] = {u, 0};
        d.AddEntryAtEnd(u"a", v);
      }
      d.AddEntry(u"b", u"c");
      d.AddEntry(u"b", u"d");
      d.AddEntry(u"c", u"b");
      d.AddEntry(u"d", u"b");
      d.AddEntry(u"d", u"x");  // d: an empty main group
      d.RemoveEntry(u"d", u"x");
      d.AddEntry(u"가나", u"漢字");
      d.AddEntry(u"가나", u"佳那");
      d.AddEntry(u"漢字", u"가나");
      d.AddEntry(pool[7].c_str(), pool[8].c_str());
      d.AddEntry(pool[8].c_str(), pool[7].c_str());
      d.AddEntry(u"xyz", u"uvw");
    });
    im.users.push_back({});
    im.users.push_back(Build([](hanjadb::CDictionary&) {}));
    im.users.push_back(Build([&](hanjadb::CDictionary& d) {
      d.AddEntry(u"b", u"e");
      d.AddEntry(u"e", u"b");
      d.AddEntry(pool[9].c_str(), pool[10].c_str());
      d.AddEntry(pool[10].c_str(), pool[9].c_str());
      d.AddEntry(pool[11].c_str(), pool[9].c_str());
      d.RemoveEntry(pool[11].c_str(), pool[9].c_str());
      for (int k = 0; k < 40; ++k) d.AddEntryAtEnd(u"e", MadeUp(1, k).c_str());
    }));
    return im;
  }();
  return images;
}

[[noreturn]] void Fail() { std::abort(); }

// The user file as the checker sees it; an absent file passes.
void CheckUserFile() {
  hanjadb::fuzz::MemoryFileApi& files = Files();
  if (!files.Exists(kUser)) return;
  const Bytes& user = files.File(kUser);
  hanjadb::CheckOptions options;  // unreferenced blocks are not damage
  hanjadb::CheckReport report =
      hanjadb::CDictionaryChecker::CheckImage(user.data(), user.size(), options);
  if (!report.sound()) Fail();
}

// A new order for a's present list: rotated by arg, reversed, or (arg & 0x80) one unit short.
Word NewOrder(const ValueUnit* list, std::size_t n, std::uint8_t arg) {
  Word present(list);
  std::size_t count = present.size() / n;
  std::vector<Word> values;
  for (std::size_t i = 0; i < count; ++i) values.push_back(present.substr(i * n, n));
  if (arg & 0x40) {
    std::reverse(values.begin(), values.end());
  } else if (count > 0) {
    std::rotate(values.begin(), values.begin() + (arg % count), values.end());
  }
  Word order;
  for (const Word& v : values) order += v;
  if ((arg & 0x80) && !order.empty()) order.pop_back();
  return order;
}

using hanjadb::test::ValueMultiset;

// The word's candidates as a sorted multiset.
ValueMultiset Values(CDictionarySet& set, const Word& word) {
  ValueMultiset values;
  if (const ValueUnit* list = set.GetCandidates(word.c_str(), 0)) {
    Word all(list);
    for (std::size_t at = 0; at + word.size() <= all.size(); at += word.size()) {
      values.push_back(all.substr(at, word.size()));
    }
  }
  return hanjadb::test::SortedValues(std::move(values));
}

// How many times value stands in key's list.
std::size_t Copies(CDictionarySet& set, const Word& key, const Word& value) {
  const ValueUnit* list = set.GetCandidates(key.c_str(), 0);
  if (list == nullptr || value.empty()) return 0;
  Word all(list);
  std::size_t n = 0;
  for (std::size_t at = 0; at + value.size() <= all.size(); at += value.size()) {
    n += all.compare(at, value.size(), value) == 0 ? 1 : 0;
  }
  return n;
}

// Runs one add (add true) or delete of the pair and holds a success to the pair rules: in the
// per-step variant, both lists exactly as the rules make them; in the fast one, the pair once in
// both lists (add) or in neither (delete).
template <typename Edit>
void PairChecked(CDictionarySet& set, const Word& a, const Word& b, bool add, Edit edit) {
  if (a.size() != b.size() || a == b) {
    // No list holds such a pair: nothing may be read into a decision or written.
    Bytes before = Files().Exists(kUser) ? Files().File(kUser) : Bytes();
    Result r = edit();
    if (set.user.isOpen == 1 && r != (add ? Result::kRefused : Result::kOk)) Fail();
    if (Files().Exists(kUser) && Files().File(kUser) != before) Fail();
    return;
  }
  if (!kCheckEveryStep) {
    if (edit() != Result::kOk || a == b || a.size() != b.size()) return;
    std::size_t want = add ? 1 : 0;
    if (Copies(set, a, b) != want || Copies(set, b, a) != want) Fail();
    return;
  }
  ValueMultiset beforeA = Values(set, a), beforeB = Values(set, b);
  if (edit() != Result::kOk || a == b) return;
  auto after = add ? hanjadb::test::AfterAdd : hanjadb::test::AfterDelete;
  if (Values(set, a) != after(beforeA, b) || Values(set, b) != after(beforeB, a)) Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Images& images = StartImages();
  const std::vector<Word>& pool = Pool();
  hanjadb::fuzz::MemoryFileApi& files = Files();
  files.Reset();
  files.Remove("user.dic-journal");  // each input starts from its own files alone
  files.File(kMain) = images.main;
  const Bytes& startUser = images.users[data[0] % images.users.size()];
  if (startUser.empty()) {
    files.Remove(kUser);
  } else {
    files.File(kUser) = startUser;
  }

  const Word mainPath = u"main.dic", userPath = u"user.dic";
  {
    CDictionarySet set;
    // Every chain a look-up walks gets indexed: the lists checked after each edit must never
    // come from an index of the file before it.
    set.options.chainIndexAfter = 0;
    if (set.Open(mainPath.c_str(), userPath.c_str()) != Result::kOk || set.user.isOpen != 1) Fail();
    int steps = 0;
    for (std::size_t at = 1; at + 1 < size && steps < kMaxSteps; at += 2, ++steps) {
      std::uint8_t op = data[at], arg = data[at + 1];
      const Word& a = pool[(op >> 4) % pool.size()];
      const Word& b = pool[((arg & 15) + 16 * ((op >> 3) & 1)) % pool.size()];
      switch (op & 7) {
        case 0:
          PairChecked(set, a, b, true, [&] { return set.AddWord(a.c_str(), b.c_str()); });
          break;
        case 1:
          PairChecked(set, a, b, true, [&] {
            return set.AddWordAt(a.c_str(), b.c_str(), static_cast<std::int8_t>(arg));
          });
          break;
        case 2:
          PairChecked(set, a, b, false, [&] { return set.DeleteWord(a.c_str(), b.c_str()); });
          break;
        case 3: {
          const ValueUnit* list = set.GetCandidates(a.c_str(), 0);
          if (list == nullptr) break;
          Word order = NewOrder(list, a.size(), arg);
          if (set.SetCandidateOrder(a.c_str(), order.c_str(), static_cast<int>(order.size())) ==
              Result::kOk) {
            const ValueUnit* now = set.GetCandidates(a.c_str(), 0);
            if (now == nullptr || Word(now) != order) Fail();
          }
          break;
        }
        case 4:
          set.CloseAll();
          if (set.Open(mainPath.c_str(), userPath.c_str()) != Result::kOk) Fail();
          break;
        case 5:
          if ((arg & 7) == 0) {
            if (set.CreateUserDictionary(userPath.c_str()) != Result::kOk) Fail();
          } else if ((arg & 7) == 1) {
            // The main dictionary's own file is refused as the user dictionary.
            if (set.OpenUserDictionary(mainPath.c_str()) == Result::kOk) Fail();
          } else if ((arg & 7) == 2) {
            if (set.CreateUserDictionary(mainPath.c_str()) == Result::kOk) Fail();
          } else {
            set.CloseUserDictionary();
            set.OpenUserDictionary(userPath.c_str());
          }
          break;
        case 6:
          for (int k = 0; k < (arg & 31); ++k) {
            Word v = MadeUp(a.size(), k + (arg >> 5) * 32);
            PairChecked(set, a, v, true, [&] { return set.AddWord(a.c_str(), v.c_str()); });
          }
          break;
        case 7:
          for (int k = 0; k < (arg & 31); ++k) {
            Word v = MadeUp(a.size(), k + (arg >> 5) * 32);
            PairChecked(set, a, v, false, [&] { return set.DeleteWord(a.c_str(), v.c_str()); });
          }
          break;
      }
      if (kCheckEveryStep) {
        if (files.File(kMain) != images.main) Fail();  // the main file was written
        CheckUserFile();
      }
    }
    set.CloseAll();
  }
  if (files.File(kMain) != images.main) Fail();
  CheckUserFile();
  return 0;
}
