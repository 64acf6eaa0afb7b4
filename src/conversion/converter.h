// Conversion of text with Hanja in it (국한문 혼용) into Hangul, or into Hangul annotated with
// the Hanja, through the main and the user dictionary.
//
// How a run of Han ideographs is read: from its first character on, the longest dictionary word
// that starts there (up to 15 units; the user dictionary over the main one, with the folding of
// CFoldedLookup) gives its reading; a character that starts no word takes its Unihan reading
// (kHangul); a character with neither stays as it is. Readings:
// - a word from the user dictionary reads as its list's first reading, exactly as the user put
//   it (the rule below is not applied to it);
// - a main-dictionary word of two or more characters, and whatever starts a run, is at the start
//   of a word: its first reading, in the initial sound rule's form (女子 여자, 來日 내일);
// - a single character inside a run continues the word before it: the reading the rule would
//   have turned into its first one (老 in 敬老 → 로, not 노), with 렬 and 률 after a vowel or ㄴ
//   read 열 and 율.
// Everything that is not a Han ideograph (Hangul, Latin, punctuation, line ends, unpaired
// surrogates, bytes that are no valid UTF-8) is copied unchanged.
//
// Not thread-safe; uses the dictionary set it is given (which must outlive it) for look-ups
// only. Memory stays bounded however long the input: a run is converted in pieces of at most
// kMaxRunUnits units.

#ifndef HANJADB_CONVERSION_CONVERTER_H_
#define HANJADB_CONVERSION_CONVERTER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "conversion/folded_lookup.h"
#include "dictionary_set/dictionary_set.h"

namespace hanjadb {

// What the output holds for a converted run of Hanja.
enum class ConvertMode {
  kHangul = 0,       // 대한민국
  kHangulHanja = 1,  // 대한민국(大韓民國)
  kHanjaHangul = 2,  // 大韓民國(대한민국)
};

class CConverter {
 public:
  // A run longer than this (units of Han ideographs with nothing between) is converted in
  // pieces of this length: a word that spans two pieces is read as two.
  static constexpr std::size_t kMaxRunUnits = 4096;

  // What was converted so far.
  struct Counts {
    std::uint64_t words = 0;        // dictionary words read
    std::uint64_t characters = 0;   // characters read by their Unihan reading
    std::uint64_t unconverted = 0;  // Han characters left as they were
  };

  CConverter(CDictionarySet* set, ConvertMode mode) : lookup_(set), mode_(mode) {}
  CConverter(const CConverter&) = delete;
  CConverter& operator=(const CConverter&) = delete;

  // UTF-16: appends the conversion of text to *out.
  void Convert(std::u16string_view text, std::u16string* out);

  // UTF-8 in pieces: appends to *out what the bytes so far convert to; a run of Hanja or a
  // character cut at the end of bytes waits for the next call. Finish appends the rest.
  void Feed(std::string_view bytes, std::string* out);
  void Finish(std::string* out);

  const Counts& counts() const { return counts_; }
  std::uint64_t lookups() const { return lookup_.lookups(); }  // dictionary look-ups made

 private:
  // The reading of the unit run[at, at + length) from its list; empty when the list holds no
  // reading of length characters.
  std::u16string Reading(const FoundList& found, std::size_t characters, bool wordStart,
                         char16_t previous) const;

  // Appends the conversion of run (Han ideographs only); continued: run goes on from the last
  // piece converted (it does not start a word).
  void ConvertRun(std::u16string_view run, bool continued, std::u16string* out);

  // Appends the group of converted units (original and reading) in the mode's form.
  void FlushGroup(std::u16string* out);

  // The UTF-8 path: converts the waiting run into out; the next run starts a word.
  void FlushRun(std::string* out);

  // Converts what it can of piece into out; a cut character at its end becomes pendingBytes_.
  void Process(std::string_view piece, std::string* out);

  CFoldedLookup lookup_;
  const ConvertMode mode_;
  Counts counts_;

  std::u16string groupOriginal_;
  std::u16string groupReading_;

  // UTF-8 state between Feed calls.
  std::string pendingBytes_;   // a character cut at the end of the last piece
  std::u16string run_;         // Han ideographs not converted yet
  bool runContinued_ = false;  // run_ goes on from a piece already converted
  std::string joined_;         // scratch: pendingBytes_ and the next piece
  std::u16string converted_;   // scratch
  std::string encoded_;        // scratch
};

}  // namespace hanjadb

#endif  // HANJADB_CONVERSION_CONVERTER_H_
