// The initial sound rule of South Korean spelling (두음법칙) on the Hangul reading of a Hanja
// word: which form a reading takes at the start of a word.

#ifndef HANJADB_TEXT_INITIAL_SOUND_RULE_H_
#define HANJADB_TEXT_INITIAL_SOUND_RULE_H_

#include <string>
#include <string_view>

namespace hanjadb::text {

// Whether c is a precomposed Hangul syllable (U+AC00-U+D7A3).
bool IsHangulSyllable(char32_t c);

// Whether text is a non-empty run of Hangul syllables (a reading the rule can apply to).
bool IsReading(std::u16string_view text);

// The reading a word read as `reading` takes at the start of a word:
// - its first syllable: ㄹ before ㅑ ㅕ ㅖ ㅛ ㅠ ㅣ becomes ㅇ (리 → 이), any other ㄹ becomes ㄴ
//   (락 → 낙); ㄴ before ㅑ ㅕ ㅖ ㅛ ㅠ ㅣ becomes ㅇ (녀 → 여);
// - every later syllable 렬 or 률 after a syllable that ends in a vowel or ㄴ becomes 열 or 율
//   (비률 → 비율, 선률 → 선율).
// Units that are no Hangul syllable stay as they are (and end the syllable before them).
std::u16string ApplyInitialSoundRule(std::u16string_view reading);

// The same rule on a syllable that continues a word after the syllable previous (0 when there
// is none): 렬 and 률 after a vowel or ㄴ become 열 and 율; everything else stays.
char16_t ContinuedSyllable(char16_t previous, char16_t syllable);

// Whether reading is a reading that the rule leaves unchanged at the start of a word.
bool FollowsInitialSoundRule(std::u16string_view reading);

}  // namespace hanjadb::text

#endif  // HANJADB_TEXT_INITIAL_SOUND_RULE_H_
