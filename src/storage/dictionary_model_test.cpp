// CDictionary against a plain map of key to value list: seeded random sequences of the five
// editing operations over keys that share hashes and buckets and whose lists outgrow blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "storage/dictionary.h"
#include "storage/dictionary_checker.h"
#include "support/dic_image.h"
#include "support/value_lists.h"

namespace hanjadb {
namespace {

using test::DicImage;
using test::ImageFile;
using test::JoinValues;
using test::LookupList;
using test::ValueList;

// Three two-unit keys of hash 9798 (one chain), one of hash 10054 (the same bucket, another
// chain), and a one-unit and a two-unit key of hash 9700 (keys of two lengths in one chain).
const std::vector<std::u16string> kKeys = {u"ab", u"\u0060\u00C6", u"\u005F\u012A", u"\u0064\u0036",
                                           u"a",  u"\u0060\u0064"};

using Model = std::map<std::u16string, std::optional<ValueList>>;

std::string Show(const std::u16string& s) {
  std::ostringstream out;
  for (char16_t c : s) out << std::hex << static_cast<int>(c) << ' ';
  return out.str();
}

class DictionaryModelTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    random_.seed(GetParam());
    ASSERT_EQ(dict_.Open(file_.apiPath().c_str(), 1), Result::kOk);
    for (const auto& k : kKeys) model_[k] = std::nullopt;
  }

  // A value for key drawn from a small pool (so that values repeat), never equal to the key.
  std::u16string DrawValue(const std::u16string& key) {
    for (;;) {
      std::u16string v;
      int pick = Pick(14);
      for (std::size_t i = 0; i < key.size(); ++i) {
        v.push_back(static_cast<char16_t>(0xAC00 + 16 * pick + static_cast<int>(i)));
      }
      if (v != key) return v;
    }
  }

  // A value that key's list does not hold yet, if the pool has one.
  std::optional<std::u16string> DrawNewValue(const std::u16string& key) {
    const ValueList& list = Current(key);
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::u16string v = DrawValue(key);
      if (std::find(list.begin(), list.end(), v) == list.end()) return v;
    }
    return std::nullopt;
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  const ValueList& Current(const std::u16string& key) {
    static const ValueList kNone;
    const auto& list = model_[key];
    return list ? *list : kNone;
  }

  // One random operation, checked against the model; returns a description for failures.
  std::string Step() {
    const std::u16string& key = kKeys[Pick(static_cast<int>(kKeys.size()))];
    std::optional<ValueList>& list = model_[key];
    std::ostringstream what;
    what << "key " << Show(key) << ": ";
    int op = Pick(22);
    if (op >= 20) {
      // A value of another length, shaped from the list: two neighbours side by side, or the
      // first unit of one. No list holds it, so every pair operation refuses it.
      const ValueList& current = Current(key);
      std::u16string v = current.size() >= 2 && key.size() <= 7 ? current[0] + current[1]
                         : !current.empty() && key.size() > 1   ? current[0].substr(0, 1)
                                                                : DrawValue(key) + u"x";
      what << "pair of two lengths " << Show(v);
      EXPECT_EQ(op == 20 ? dict_.AddEntry(key.c_str(), v.c_str())
                         : dict_.RemoveEntry(key.c_str(), v.c_str()),
                Result::kRefused)
          << what.str();
    } else if (op < 6) {
      std::u16string v = DrawValue(key);
      what << "AddEntry " << Show(v);
      EXPECT_EQ(dict_.AddEntry(key.c_str(), v.c_str()), Result::kOk) << what.str();
      // The value lands in the first block of the list with room: one more copy of it, the
      // others in their order.
      std::optional<ValueList> now = LookupList(dict_, key);
      ValueList before = list ? *list : ValueList{};
      bool placed = false;
      if (now && now->size() == before.size() + 1) {
        for (std::size_t i = 0; i < now->size() && !placed; ++i) {
          if ((*now)[i] != v) continue;
          ValueList rest = *now;
          rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
          placed = rest == before;
        }
      }
      EXPECT_TRUE(placed) << what.str();
      list = now;
    } else if (op < 10) {
      std::optional<std::u16string> v = DrawNewValue(key);
      if (!v) return what.str() + "nothing";
      what << "AddEntryAtEnd " << Show(*v);
      EXPECT_EQ(dict_.AddEntryAtEnd(key.c_str(), v->c_str()), Result::kOk) << what.str();
      if (!list) list = ValueList{};
      list->push_back(*v);
    } else if (op < 14) {
      std::optional<std::u16string> v = DrawNewValue(key);
      if (!v) return what.str() + "nothing";
      int count = list ? static_cast<int>(list->size()) : 0;
      int position = Pick(count + 3) - 1;  // -1 .. count + 1
      what << "InsertEntryAt " << Show(*v) << " at " << position;
      bool ok = list.has_value() && position <= count;
      EXPECT_EQ(dict_.InsertEntryAt(key.c_str(), v->c_str(), position), ok     ? Result::kOk
                                                                        : list ? Result::kRefused
                                                                               : Result::kAbsent)
          << what.str();
      if (ok) {
        auto at = position < 0 ? list->end() : list->begin() + position;
        list->insert(at, *v);
      }
    } else if (op < 18) {
      const ValueList& current = Current(key);
      std::u16string v =
          !current.empty() && Pick(4) != 0
              ? current[static_cast<std::size_t>(Pick(static_cast<int>(current.size())))]
              : DrawValue(key);
      what << "RemoveEntry " << Show(v);
      auto found = list ? std::find(list->begin(), list->end(), v) : ValueList::iterator{};
      bool ok = list.has_value() && found != list->end();
      EXPECT_EQ(dict_.RemoveEntry(key.c_str(), v.c_str()), ok ? Result::kOk : Result::kAbsent)
          << what.str();
      if (ok) list->erase(found);
    } else {
      ValueList replacement = Current(key);
      std::shuffle(replacement.begin(), replacement.end(), random_);
      for (auto& v : replacement) {
        if (Pick(3) == 0) v = DrawValue(key);
      }
      std::u16string units = JoinValues(replacement);
      int length = static_cast<int>(units.size());
      bool wrongLength = Pick(5) == 0;
      if (wrongLength)
        length += Pick(2) == 0 ? -static_cast<int>(key.size()) : static_cast<int>(key.size());
      if (length < 0) length = static_cast<int>(key.size());
      units.resize(static_cast<std::size_t>(length), u'z');
      what << "ReplaceValues length " << length;
      bool ok = list.has_value() && !wrongLength;
      EXPECT_EQ(dict_.ReplaceValues(key.c_str(), units.c_str(), length), ok     ? Result::kOk
                                                                         : list ? Result::kRefused
                                                                                : Result::kAbsent)
          << what.str();
      if (ok) list = replacement;
    }
    return what.str();
  }

  // Every key's list as the dictionary hands it out equals the model's.
  void ExpectModel(CDictionary& dict, const std::string& when) {
    for (const auto& [key, list] : model_) {
      ASSERT_EQ(LookupList(dict, key), list) << "key " << Show(key) << " after " << when;
      EXPECT_EQ(dict.HasEntry(key.c_str()), !list           ? Result::kAbsent
                                            : list->empty() ? Result::kEmpty
                                                            : Result::kOk)
          << when;
    }
  }

  std::mt19937 random_;
  ImageFile file_{DicImage()};
  CDictionary dict_;
  Model model_;
};

TEST_P(DictionaryModelTest, RandomEditsMatchAPlainMap) {
  constexpr int kSteps = 700;
  for (int step = 0; step < kSteps; ++step) {
    std::string what = Step();
    std::string when = "step " + std::to_string(step) + " (" + what + ")";
    ExpectModel(dict_, when);
    if (HasFatalFailure() || HasFailure()) return;
    if (step % 100 == 99) {  // the file alone must carry everything
      dict_.Close();
      ASSERT_EQ(dict_.Open(file_.apiPath().c_str(), 1), Result::kOk);
      ExpectModel(dict_, "reopening after " + when);
    }
  }
  dict_.Close();

  CDictionary reopened;
  ASSERT_EQ(reopened.Open(file_.apiPath().c_str(), 0), Result::kOk);
  ExpectModel(reopened, "the last close and reopen");

  // An independent reader of the format finds every rule kept and the same lists.
  test::Bytes bytes = file_.Read();
  CheckOptions options;
  options.lists = true;
  CheckReport report = CDictionaryChecker::CheckImage(bytes.data(), bytes.size(), options);
  for (const auto& p : report.problems) ADD_FAILURE() << "at " << p.offset << ": " << p.message;
  std::map<std::u16string, std::u16string> checked;
  for (const auto& kv : report.lists) checked[kv.key] = kv.values;
  for (const auto& [key, list] : model_) {
    if (!list) {
      EXPECT_EQ(checked.count(key), 0u) << Show(key);
    } else {
      EXPECT_EQ(checked[key], JoinValues(*list)) << Show(key);
    }
  }
  // The lists really outgrew their blocks.
  EXPECT_GT(report.longestChain, 2u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DictionaryModelTest, ::testing::Values(1u, 2u, 3u, 20240611u));

}  // namespace
}  // namespace hanjadb
