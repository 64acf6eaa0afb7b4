// Word lists larger than the libhangul one, made from it for the size benchmarks: copies of its
// pairs with their syllables and characters moved (Hangul stays Hangul, Hanja stays Hanja, every
// word keeps its length), and new pairs for user dictionaries.

#ifndef HANJADB_BENCH_SYNTHETIC_WORDS_H_
#define HANJADB_BENCH_SYNTHETIC_WORDS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hanjadb::bench {

using WordPair = std::pair<std::u16string, std::u16string>;  // a line's word and counterpart

// The valid pairs of the word list at path ("word:counterpart:comment" lines), in file order.
// Exits the program with a message when the file cannot be read.
std::vector<WordPair> ReadPairs(const std::string& path);

// Copy number copy of word (0: the word itself): each Hangul syllable and each CJK ideograph
// moved within its block by an amount that depends on the copy and the unit's place. Copies of
// distinct words stay distinct; copies of a word for different numbers rarely meet another
// word's.
std::u16string CopyOf(const std::u16string& word, int copy);

// Writes copies 0 to copies - 1 of every pair as "word:counterpart:" lines to path, sorted by
// their bytes when sorted (as libhangul needs its table), else copy after copy. Returns the
// number of lines. Exits on a write error.
std::size_t WriteCopies(const std::vector<WordPair>& pairs, int copies, bool sorted,
                        const std::string& path);

// count pairs of new words (a Hangul word of two to four syllables and a Hanja word of its
// length), all different, none a word of pairs, drawn with seed.
std::vector<WordPair> NewPairs(const std::vector<WordPair>& pairs, std::size_t count,
                               std::uint64_t seed);

// UTF-8 of a UTF-16 word.
std::string Utf8(const std::u16string& word);

}  // namespace hanjadb::bench

#endif  // HANJADB_BENCH_SYNTHETIC_WORDS_H_
