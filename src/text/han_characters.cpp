/*
 * Answers questions about single Han code points by range tests and by binary search in the
 * generated tables, and moves between code points and UTF-16 units. The three table look-ups share
 * FirstRow and check the row it lands on themselves. HoldsHan walks text through CodePointAt, so
 * ideographs outside the BMP are tested whole. Nothing here keeps state.
 */
#include "text/han_characters.h"

#include <algorithm>

#include "text/han_tables.h"

namespace hanjadb::text {

namespace {

// Needs rows sorted by their first field. Gives the first row whose key is not less than c, which
// may be a larger key or the end, so callers test for both before reading it. With several rows
// for c it is the first of them, which VariantForms relies on.
template <typename Row>
const Row* FirstRow(const Row* rows, std::size_t count, char32_t c) {
  const Row* end = rows + count;
  const Row* it = std::lower_bound(rows, end, c, [](const Row& r, char32_t x) {
    if constexpr (requires { r.from; }) {
      return r.from < x;
    } else {
      return r.hanja < x;
    }
  });
  return it;
}

}  // namespace

bool IsHanCharacter(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) ||    // unified ideographs
         (c >= 0x3400 && c <= 0x4DBF) ||    // extension A
         (c >= 0xF900 && c <= 0xFAFF) ||    // compatibility ideographs
         (c >= 0x20000 && c <= 0x3FFFF) ||  // supplementary ideographic planes
         c == 0x3005 || c == 0x3007;        // iteration mark, ideographic zero
}

char32_t CanonicalForm(char32_t c) {
  // Spares other characters the search. A code point inside these blocks can still have no row, as
  // U+FA0E, and then comes back unchanged.
  if (!((c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F))) return c;
  const CodePointPair* row = FirstRow(kCompatibilityForms, kCompatibilityFormCount, c);
  return row != kCompatibilityForms + kCompatibilityFormCount && row->from == c ? row->to : c;
}

std::size_t VariantForms(char32_t c, char32_t* out, std::size_t max) {
  const CodePointPair* end = kVariantForms + kVariantFormCount;
  std::size_t n = 0;
  for (const CodePointPair* row = FirstRow(kVariantForms, kVariantFormCount, c);
       row != end && row->from == c && n < max; ++row) {
    out[n++] = row->to;
  }
  return n;
}

char16_t HangulReading(char32_t c) {
  const HanReading* row = FirstRow(kReadings, kReadingCount, c);
  return row != kReadings + kReadingCount && row->hanja == c ? row->reading : 0;
}

char32_t CodePointAt(std::u16string_view text, std::size_t i, std::size_t* units) {
  char32_t c = text[i];
  *units = 1;
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF) {
    *units = 2;
    // Each half carries 10 bits: D840 DC00 gives 0x10000 + (0x40 << 10) + 0 = U+20000.
    return 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  return c;
}

void AppendCodePoint(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    // The inverse of CodePointAt, for c up to U+10FFFF: U+20000 leaves 0x10000, whose upper bits
    // 0x40 give D840 and lower bits 0 give DC00.
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

bool HoldsHan(std::u16string_view text) {
  std::size_t units = 1;
  for (std::size_t i = 0; i < text.size(); i += units) {
    if (IsHanCharacter(CodePointAt(text, i, &units))) return true;
  }
  return false;
}

bool HoldsHangul(std::u16string_view text) {
  // Single units are enough here: the ranges lie in the BMP and none reaches the surrogates, which
  // begin at D800.
  for (char16_t c : text) {
    if ((c >= 0xAC00 && c <= 0xD7A3) ||  // syllables
        (c >= 0x1100 && c <= 0x11FF) ||  // jamo
        (c >= 0x3130 && c <= 0x318F) ||  // compatibility jamo
        (c >= 0xA960 && c <= 0xA97F) ||  // extended jamo A
        (c >= 0xD7B0 && c <= 0xD7FF)) {  // extended jamo B
      return true;
    }
  }
  return false;
}

}  // namespace hanjadb::text
