#include "text/initial_sound_rule.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace hanjadb::text {
namespace {

struct RuleCase {
  const char16_t* reading;
  const char16_t* atStart;
};

TEST(InitialSoundRuleTest, ReadingsAtTheStartOfAWord) {
  const RuleCase cases[] = {
      {u"녀자", u"여자"},      // ㄴ before ㅕ
      {u"려행", u"여행"},      // ㄹ before ㅕ
      {u"리", u"이"},          // ㄹ before ㅣ
      {u"니유", u"이유"},      // ㄴ before ㅣ
      {u"련습", u"연습"},      // final consonants stay
      {u"례의", u"예의"},      // ㅖ
      {u"료리", u"요리"},      // ㅛ; the second 리 is inside the word
      {u"류행", u"유행"},      // ㅠ
      {u"락원", u"낙원"},      // other ㄹ becomes ㄴ
      {u"로인", u"노인"},      //
      {u"래일", u"내일"},      //
      {u"뇌", u"뇌"},          // ㄴ before another vowel stays
      {u"나라", u"나라"},      //
      {u"비률", u"비율"},      // 률 after a vowel
      {u"선률", u"선율"},      // after ㄴ
      {u"규렬", u"규열"},      // 렬 after a vowel
      {u"백분률", u"백분율"},  // after ㄴ, further in
      {u"합격률", u"합격률"},  // after another final: stays
      {u"법률", u"법률"},      //
      {u"경로", u"경로"},      // ㄹ inside the word stays
      {u"음악", u"음악"},
      {u"A리", u"A리"},  // not a syllable first: the next one continues the word
      {u"", u""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::u16string reading(cases[i].reading);
    EXPECT_EQ(ApplyInitialSoundRule(reading), cases[i].atStart) << "case " << i;
    EXPECT_EQ(FollowsInitialSoundRule(reading), reading == cases[i].atStart) << "case " << i;
  }
}

TEST(InitialSoundRuleTest, SyllablesContinuingAWord) {
  EXPECT_EQ(ContinuedSyllable(u'비', u'률'), u'율');
  EXPECT_EQ(ContinuedSyllable(u'선', u'렬'), u'열');
  EXPECT_EQ(ContinuedSyllable(u'격', u'률'), u'률');
  EXPECT_EQ(ContinuedSyllable(u'경', u'로'), u'로');
  EXPECT_EQ(ContinuedSyllable(0, u'률'), u'률');  // nothing before
}

TEST(InitialSoundRuleTest, Readings) {
  EXPECT_TRUE(IsReading(u"여자"));
  EXPECT_FALSE(IsReading(u""));
  EXPECT_FALSE(IsReading(u"ㄱ자"));  // a compatibility jamo
  EXPECT_FALSE(IsReading(u"女子"));
}

}  // namespace
}  // namespace hanjadb::text
