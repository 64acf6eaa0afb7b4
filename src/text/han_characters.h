// Han ideographs one character at a time: which code points are ideographs, their canonical
// forms, their variant forms and their Korean readings, from the Unicode Character Database's
// tables (han_tables.h). Stateless and thread-safe.

#ifndef HANJADB_TEXT_HAN_CHARACTERS_H_
#define HANJADB_TEXT_HAN_CHARACTERS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace hanjadb::text {

// Whether c is a Han ideograph: the unified ideographs and their extensions (the supplementary
// ideographic planes included), the compatibility ideographs, the iteration mark 々 and 〇.
bool IsHanCharacter(char32_t c);

// The ideograph a compatibility ideograph stands for (its canonical decomposition: U+F981 gives
// U+5973), else c itself.
char32_t CanonicalForm(char32_t c);

// The variant forms of c, in the order to try: traditional forms, Z variants, then semantic
// variants that share a Korean reading with c. Stores at most max of them in out and returns
// how many it stored.
std::size_t VariantForms(char32_t c, char32_t* out, std::size_t max);

// The Korean reading of c (one Hangul syllable) from Unihan's kHangul: the reading of the basic
// Hanja for education where it has one, else the first listed. 0 when c has none.
char16_t HangulReading(char32_t c);

// The code point at text[i] and, in *units, how many units it takes (1, or 2 for a surrogate
// pair). An unpaired surrogate is returned as it stands, one unit long. Requires i < size.
char32_t CodePointAt(std::u16string_view text, std::size_t i, std::size_t* units);

// Appends c to *out in UTF-16.
void AppendCodePoint(char32_t c, std::u16string* out);

// Whether text holds a Han ideograph, and whether it holds a Hangul syllable or jamo.
bool HoldsHan(std::u16string_view text);
bool HoldsHangul(std::u16string_view text);

}  // namespace hanjadb::text

#endif  // HANJADB_TEXT_HAN_CHARACTERS_H_
