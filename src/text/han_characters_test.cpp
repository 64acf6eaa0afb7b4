#include "text/han_characters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hanjadb::text {
namespace {

std::vector<char32_t> Variants(char32_t c) {
  char32_t out[16];
  std::size_t n = VariantForms(c, out, 16);
  return std::vector<char32_t>(out, out + n);
}

TEST(HanCharactersTest, CompatibilityIdeographsFoldToTheirCanonicalForms) {
  EXPECT_EQ(CanonicalForm(0xF981), 0x5973u);   // 女
  EXPECT_EQ(CanonicalForm(0xF900), 0x8C48u);   // 豈
  EXPECT_EQ(CanonicalForm(0xF91D), 0x6B04u);   // 欄
  EXPECT_EQ(CanonicalForm(0xF9FF), 0x523Au);   // 刺
  EXPECT_EQ(CanonicalForm(0x2F800), 0x4E3Du);  // supplementary block
  EXPECT_EQ(CanonicalForm(0xFA0E), 0xFA0Eu);   // a unified ideograph in the block: itself
  EXPECT_EQ(CanonicalForm(0x5973), 0x5973u);
  EXPECT_EQ(CanonicalForm(u'가'), static_cast<char32_t>(u'가'));
}

TEST(HanCharactersTest, VariantFormsInTheirOrder) {
  EXPECT_EQ(Variants(0x56FD), std::vector<char32_t>({0x570B}));  // 国 → 國
  EXPECT_TRUE(Variants(0x5973).empty());                         // 女
  // A semantic variant without a shared Korean reading is left out: 國's 囯 has none.
  for (char32_t v : Variants(0x570B)) EXPECT_NE(v, 0x56EFu);
  char32_t one[1];
  EXPECT_EQ(VariantForms(0x56FD, one, 0), 0u);  // room for none
}

TEST(HanCharactersTest, KoreanReadings) {
  EXPECT_EQ(HangulReading(0x5973), u'녀');  // 女: 녀 is the reading marked for education
  EXPECT_EQ(HangulReading(0x6A02), u'락');  // 樂: 낙 락 악 요, 락 marked
  EXPECT_EQ(HangulReading(0x349A), u'온');  // none marked: the first
  EXPECT_EQ(HangulReading(u'가'), 0);
  EXPECT_EQ(HangulReading(0x20000), 0);
}

TEST(HanCharactersTest, ClassesAndCodePoints) {
  EXPECT_TRUE(IsHanCharacter(0x5973));
  EXPECT_TRUE(IsHanCharacter(0xF981));
  EXPECT_TRUE(IsHanCharacter(0x20000));
  EXPECT_FALSE(IsHanCharacter(u'가'));
  EXPECT_FALSE(IsHanCharacter(u'A'));
  std::u16string text = u"女\U00020000";
  std::size_t units = 0;
  EXPECT_EQ(CodePointAt(text, 1, &units), 0x20000u);
  EXPECT_EQ(units, 2u);
  std::u16string lone = u"a";
  lone[0] = 0xD800;
  EXPECT_EQ(CodePointAt(lone, 0, &units), 0xD800u);
  EXPECT_EQ(units, 1u);
  std::u16string out;
  AppendCodePoint(0x20000, &out);
  AppendCodePoint(0x5973, &out);
  EXPECT_EQ(out, text.substr(1) + u"女");
  EXPECT_TRUE(HoldsHan(u"ㄱ字집"));
  EXPECT_TRUE(HoldsHangul(u"ㄱ字집"));
  EXPECT_FALSE(HoldsHangul(u"女子"));
}

}  // namespace
}  // namespace hanjadb::text
