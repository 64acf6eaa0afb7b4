// Arbitrary bytes opened as the main and as the user dictionary, then a fixed mix of queries and
// edits. Nothing may crash, hang or read outside a buffer, and the main file is never written.
// The main file's bytes also go to OpenImage: queries read in place must answer exactly as the
// block-by-block reads of the same bytes do.
//
// Input: one byte k, then the main file (the first k * 64 bytes of the rest, at most all of it),
// then the user file (what remains). Keys for the queries come from the input's last 8 bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dictionary_set/dictionary_set.h"
#include "memory_file_api.h"

namespace {

using hanjadb::ValueUnit;
using Word = std::u16string;

hanjadb::fuzz::MemoryFileApi& Files() { return hanjadb::fuzz::InstalledMemoryFileApi(); }

void Exercise(hanjadb::CDictionarySet& set, const Word& a, const Word& b) {
  set.GetCandidates(a.c_str(), 0);
  set.IsRegistered(a.c_str(), nullptr, 0);
  set.IsRegistered(a.c_str(), b.c_str(), 0);
  set.IsRegistered(a.c_str(), nullptr, 1);
  set.AddWord(a.c_str(), b.c_str());
  set.AddWordAt(b.c_str(), a.c_str(), 0);
  if (const ValueUnit* list = set.GetCandidates(a.c_str(), 0)) {
    Word reversed(list);
    std::size_t n = a.size();
    Word order;
    for (std::size_t at = reversed.size(); at >= n && n > 0; at -= n)
      order += reversed.substr(at - n, n);
    set.SetCandidateOrder(a.c_str(), order.c_str(), static_cast<int>(order.size()));
  }
  set.DeleteWord(a.c_str(), b.c_str());
  set.GetCandidates(b.c_str(), 0);
}

// Lookup, Find and HasEntry of key through both read paths, each also with every chain it walks
// indexed (asked twice: the second time through the index): the same results, the same lists.
void CompareReadPaths(const std::vector<std::uint8_t>& bytes, const std::vector<Word>& keys) {
  hanjadb::CDictionary byReads, inPlace, byReadsIndexed, inPlaceIndexed;
  byReads.options.chainIndexAfter = hanjadb::CChainIndex::kNever;
  inPlace.options.chainIndexAfter = hanjadb::CChainIndex::kNever;
  byReadsIndexed.options.chainIndexAfter = 0;
  inPlaceIndexed.options.chainIndexAfter = 0;
  hanjadb::Result opened = byReads.Open(u"main.dic", 0);
  hanjadb::Result openedImage =
      inPlace.OpenImage(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  if ((opened == hanjadb::Result::kOk) != (openedImage == hanjadb::Result::kOk)) std::abort();
  if (opened != hanjadb::Result::kOk) return;
  if (byReadsIndexed.Open(u"main.dic", 0) != hanjadb::Result::kOk ||
      inPlaceIndexed.OpenImage(bytes.data(), static_cast<std::uint32_t>(bytes.size())) !=
          hanjadb::Result::kOk) {
    std::abort();
  }
  auto same = [](hanjadb::Result r1, const ValueUnit* l1, hanjadb::Result r2,
                 const ValueUnit* l2) {
    if (r1 != r2 || (l1 == nullptr) != (l2 == nullptr)) return false;
    return l1 == nullptr || Word(l1) == Word(l2);
  };
  for (const Word& key : keys) {
    ValueUnit *a = nullptr, *b = nullptr;
    hanjadb::Result ra = byReads.Lookup(key.c_str(), &a, 0);
    hanjadb::Result rb = inPlace.Lookup(key.c_str(), &b, 0);
    if (!same(ra, a, rb, b)) std::abort();
    ra = byReads.Find(key.c_str(), &a);
    rb = inPlace.Find(key.c_str(), &b);
    if (!same(ra, a, rb, b)) std::abort();
    if (byReads.HasEntry(key.c_str()) != inPlace.HasEntry(key.c_str())) std::abort();
    ra = byReads.Lookup(key.c_str(), &a, 0);
    for (hanjadb::CDictionary* indexed : {&byReadsIndexed, &inPlaceIndexed}) {
      for (int round = 0; round < 2; ++round) {
        rb = indexed->Lookup(key.c_str(), &b, 0);
        if (!same(ra, a, rb, b)) std::abort();
      }
    }
    ra = byReads.Find(key.c_str(), &a);
    for (hanjadb::CDictionary* indexed : {&byReadsIndexed, &inPlaceIndexed}) {
      rb = indexed->Find(key.c_str(), &b);
      if (!same(ra, a, rb, b)) std::abort();
      if (byReads.HasEntry(key.c_str()) != indexed->HasEntry(key.c_str())) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  hanjadb::fuzz::MemoryFileApi& files = Files();
  files.Reset();
  std::size_t mainSize = std::min<std::size_t>(static_cast<std::size_t>(data[0]) * 64, size - 1);
  files.File("main.dic").assign(data + 1, data + 1 + mainSize);
  files.File("user.dic").assign(data + 1 + mainSize, data + size);
  const std::vector<std::uint8_t> mainBefore = files.File("main.dic");

  // Keys: the fixed ones, and words made of the input's last units.
  std::vector<Word> keys = {u"a", u"ab", u"가나", u"漢字"};
  if (size >= 9) {
    const std::uint8_t* tail = data + size - 8;
    for (int k = 0; k < 2; ++k) {
      Word w;
      for (int i = 0; i < 2; ++i) {
        char16_t u = static_cast<char16_t>(tail[4 * k + 2 * i] | (tail[4 * k + 2 * i + 1] << 8));
        if (u != 0) w.push_back(u);
      }
      if (!w.empty()) keys.push_back(w);
    }
  }

  CompareReadPaths(mainBefore, keys);
  {
    hanjadb::CDictionarySet set;
    set.Open(u"main.dic", u"user.dic");
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) Exercise(set, keys[i], keys[i + 1]);
    set.CloseUserDictionary();
    set.OpenUserDictionary(u"user.dic");
    Exercise(set, keys.back(), keys.front());
    set.CloseAll();
  }
  if (files.File("main.dic") != mainBefore) std::abort();  // the main file was written
  return 0;
}
