// The Han character tables generated from the Unicode Character Database at build time
// (make_han_tables.py writes their definitions). Each table is sorted by its first field; a
// code point may have several rows in kVariantForms, in the order they are to be tried.

#ifndef HANJADB_TEXT_HAN_TABLES_H_
#define HANJADB_TEXT_HAN_TABLES_H_

#include <cstddef>

namespace hanjadb::text {

struct CodePointPair {
  char32_t from;
  char32_t to;
};

struct HanReading {
  char32_t hanja;
  char16_t reading;  // one Hangul syllable
};

// Compatibility ideograph -> the ideograph of its canonical decomposition.
extern const CodePointPair kCompatibilityForms[];
extern const std::size_t kCompatibilityFormCount;

// Ideograph -> a variant form (traditional, Z, then semantic variants sharing a reading).
extern const CodePointPair kVariantForms[];
extern const std::size_t kVariantFormCount;

// Ideograph -> its Korean reading (kHangul).
extern const HanReading kReadings[];
extern const std::size_t kReadingCount;

}  // namespace hanjadb::text

#endif  // HANJADB_TEXT_HAN_TABLES_H_
