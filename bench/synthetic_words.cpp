/*
 * Builds benchmark word lists from an existing one. ReadPairs loads the source pairs, WriteCopies
 * passes both sides of each pair through CopyOf and Utf8 and writes the lines, and NewPairs draws
 * fresh pairs that avoid the words already loaded. Mix supplies the pseudo-random values for both
 * routes, with no clock or global state, so equal arguments give equal words on every run. A list
 * that cannot be read or written ends the program with status 2.
 */
#include "synthetic_words.h"

#include <utf8.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <unordered_set>

#include "storage/dictionary_builder.h"
#include "word_list.h"

namespace hanjadb::bench {

namespace {

constexpr char16_t kHangulFirst = 0xAC00;
constexpr int kHangulCount = 11172;
constexpr char16_t kHanFirst = 0x4E00;
constexpr int kHanCount = 20992;  // U+4E00 to U+9FFF

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  return x ^ (x >> 33);
}

}  // namespace

std::vector<WordPair> ReadPairs(const std::string& path) {
  std::vector<WordPair> pairs;
  std::vector<tool::SourceIssue> issues;
  bool ok = tool::ReadWordList(
      path, [&pairs](const tool::SourcePair& p) { pairs.emplace_back(p.word, p.counterpart); },
      &issues, {});
  if (!ok) {
    std::cerr << "bench: cannot read " << path << "\n";
    std::exit(2);
  }
  return pairs;
}

// Surrogates lie outside both ranges and pass through unchanged, so characters beyond U+FFFF
// survive as whole pairs.
std::u16string CopyOf(const std::u16string& word, int copy) {
  if (copy == 0) return word;
  std::u16string out = word;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // One shift per copy and place, the same for every word: a bijection of each block.
    std::uint64_t shift = Mix(static_cast<std::uint64_t>(copy) * 64 + i);
    char16_t u = out[i];
    if (u >= kHangulFirst && u < kHangulFirst + kHangulCount) {
      // The modulo wraps within the block: with a shift of 1, U+D7A3 (offset 11171) becomes offset
      // 0, U+AC00.
      out[i] = static_cast<char16_t>(kHangulFirst + (u - kHangulFirst + shift) % kHangulCount);
    } else if (u >= kHanFirst && u < kHanFirst + kHanCount) {
      out[i] = static_cast<char16_t>(kHanFirst + (u - kHanFirst + shift) % kHanCount);
    }
  }
  return out;
}

std::string Utf8(const std::u16string& word) {
  std::string s;
  utf8::utf16to8(word.begin(), word.end(), std::back_inserter(s));
  return s;
}

std::size_t WriteCopies(const std::vector<WordPair>& pairs, int copies, bool sorted,
                        const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::size_t lines = 0;
  std::vector<std::string> all;
  for (int c = 0; c < copies; ++c) {
    for (const auto& [word, counterpart] : pairs) {
      std::string line = Utf8(CopyOf(word, c)) + ":" + Utf8(CopyOf(counterpart, c)) + ":\n";
      if (sorted) {
        all.push_back(std::move(line));
      } else {
        out << line;
      }
      ++lines;
    }
  }
  if (sorted) {
    // By the word's bytes, as libhangul's table is sorted; lines of one word keep their order.
    std::stable_sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
      // Only the part before the first colon is compared, so lines of one word count as equal and
      // the stable sort can keep them in pair and copy order.
      return a.compare(0, a.find(':'), b, 0, b.find(':')) < 0;
    });
    for (const std::string& line : all) out << line;
  }
  // Closing flushes the buffer, so the test below also catches a failure of the last write.
  out.close();
  if (!out) {
    std::cerr << "bench: cannot write " << path << "\n";
    std::exit(2);
  }
  return lines;
}

std::vector<WordPair> NewPairs(const std::vector<WordPair>& pairs, std::size_t count,
                               std::uint64_t seed) {
  // Holds both sides of the source pairs and of the pairs made so far.
  std::unordered_set<std::u16string> taken;
  for (const auto& [w, c] : pairs) {
    taken.insert(w);
    taken.insert(c);
  }
  std::vector<WordPair> made;
  made.reserve(count);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return Mix(state);
  };
  while (made.size() < count) {
    std::size_t n = 2 + next() % 3;
    std::u16string hangul, hanja;
    for (std::size_t i = 0; i < n; ++i) {
      hangul.push_back(static_cast<char16_t>(kHangulFirst + next() % kHangulCount));
      hanja.push_back(static_cast<char16_t>(kHanFirst + next() % kHanCount));
    }
    // A clash on either side drops the whole pair and draws again. A Hangul word whose Hanja
    // clashed stays in taken and is not offered again.
    if (!taken.insert(hangul).second || !taken.insert(hanja).second) continue;
    made.emplace_back(std::move(hangul), std::move(hanja));
  }
  return made;
}

}  // namespace hanjadb::bench
