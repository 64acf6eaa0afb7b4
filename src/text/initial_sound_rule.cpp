/*
 * Applies the initial sound rule by arithmetic on precomposed syllables: each is split into
 * initial, vowel and final numbers, its initial is swapped where the rule asks, and it is composed
 * again. ApplyInitialSoundRule sends the first unit to StartSyllable and later ones to
 * ContinuedSyllable, and FollowsInitialSoundRule compares its result with the input.
 */
#include "text/initial_sound_rule.h"

namespace hanjadb::text {

namespace {

// A syllable is 0xAC00 + (initial * 21 + vowel) * 28 + final.
constexpr char16_t kFirstSyllable = 0xAC00;
constexpr int kVowels = 21;
constexpr int kFinals = 28;
constexpr int kNieun = 2;   // initial ㄴ
constexpr int kRieul = 5;   // initial ㄹ
constexpr int kIeung = 11;  // initial ㅇ
constexpr int kFinalNieun = 4;
constexpr int kFinalRieul = 8;
constexpr int kVowelYeo = 6;  // ㅕ
constexpr int kVowelYu = 17;  // ㅠ

// ㅑ ㅕ ㅖ ㅛ ㅠ ㅣ: the vowels before which ㄹ and ㄴ drop at a word's start.
bool IsIotized(int vowel) {
  return vowel == 2 || vowel == 6 || vowel == 7 || vowel == 12 || vowel == 17 || vowel == 20;
}

char16_t Compose(int initial, int vowel, int final) {
  return static_cast<char16_t>(kFirstSyllable + (initial * kVowels + vowel) * kFinals + final);
}

// Requires a Hangul syllable, which the caller checks. 녀 has index 1344: initial 1344 / 588 = 2,
// vowel 48 % 21 = 6, final 0, so it becomes Compose(11, 6, 0), 여.
char16_t StartSyllable(char16_t s) {
  int index = s - kFirstSyllable;
  int initial = index / (kVowels * kFinals);
  int vowel = index / kFinals % kVowels;
  int final = index % kFinals;
  if (initial == kRieul) return Compose(IsIotized(vowel) ? kIeung : kNieun, vowel, final);
  if (initial == kNieun && IsIotized(vowel)) return Compose(kIeung, vowel, final);
  return s;
}

}  // namespace

bool IsHangulSyllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

bool IsReading(std::u16string_view text) {
  if (text.empty()) return false;
  for (char16_t c : text) {
    if (!IsHangulSyllable(c)) return false;
  }
  return true;
}

char16_t ContinuedSyllable(char16_t previous, char16_t syllable) {
  if (!IsHangulSyllable(previous) || !IsHangulSyllable(syllable)) return syllable;
  int index = syllable - kFirstSyllable;
  int initial = index / (kVowels * kFinals);
  int vowel = index / kFinals % kVowels;
  int final = index % kFinals;
  // Only 렬 and 률 get past this test; 로 in 경로 stays.
  if (initial != kRieul || final != kFinalRieul || (vowel != kVowelYeo && vowel != kVowelYu)) {
    return syllable;
  }
  int before = (previous - kFirstSyllable) % kFinals;
  // Final 0 means that the previous syllable ends in a vowel: 비률 gives 비율, while 격, ending in ㄱ,
  // leaves 률 alone.
  return before == 0 || before == kFinalNieun ? Compose(kIeung, vowel, final) : syllable;
}

std::u16string ApplyInitialSoundRule(std::u16string_view reading) {
  std::u16string out(reading);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!IsHangulSyllable(out[i])) continue;
    if (i == 0) {
      out[i] = StartSyllable(out[i]);
    } else {
      // The previous syllable may already be rewritten, but a rewrite keeps its final, the only
      // part looked at here.
      out[i] = ContinuedSyllable(out[i - 1], out[i]);
    }
  }
  return out;
}

bool FollowsInitialSoundRule(std::u16string_view reading) {
  // Empty text also gives true, since nothing changes; IsReading is the test that turns it down.
  return ApplyInitialSoundRule(reading) == reading;
}

}  // namespace hanjadb::text
