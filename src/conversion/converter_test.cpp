#include "conversion/converter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "storage/dictionary_builder.h"

namespace hanjadb {
namespace {

// A main dictionary built as `hanjadb build` builds one (word-list order, then the initial sound
// rule's order), and a user dictionary, both read from images in memory.
class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char16_t* const mainPairs[][2] = {
        {u"대한민국", u"大韓民國"}, {u"국민", u"國民"}, {u"녀자", u"女子"}, {u"여자", u"女子"},
        {u"경로", u"敬老"},         {u"경", u"敬"},     {u"노", u"老"},     {u"로", u"老"},
        {u"노인", u"老人"},         {u"로인", u"老人"}, {u"인", u"人"},     {u"비률", u"比率"},
        {u"비율", u"比率"},         {u"낙", u"樂"},     {u"락", u"樂"},     {u"악", u"樂"},
        {u"음악", u"音樂"},         {u"낙원", u"樂園"}, {u"락원", u"樂園"}, {u"한국", u"韓國"},
        {u"녀가", u"女家"},         {u"녀", u"女"},     {u"여", u"女"},     {u"량", u"量"},
    };
    CDictionaryBuilder main;
    for (const auto& p : mainPairs) main.Add(p[0], p[1]);
    for (const auto& p : mainPairs) main.Add(p[1], p[0]);
    main.OrderReadingsForWordStart();
    mainImage_ = main.Build();
    ASSERT_EQ(set_.main.OpenImage(mainImage_.data(), static_cast<std::uint32_t>(mainImage_.size())),
              Result::kOk);
    CDictionaryBuilder user;
    for (const auto& p : {std::pair{u"철수", u"佳那"}, std::pair{u"리", u"李"}}) {
      user.Add(p.first, p.second);
      user.Add(p.second, p.first);
    }
    userImage_ = user.Build();
    ASSERT_EQ(set_.user.OpenImage(userImage_.data(), static_cast<std::uint32_t>(userImage_.size())),
              Result::kOk);
  }

  std::u16string Convert(std::u16string_view text, ConvertMode mode = ConvertMode::kHangul) {
    CConverter converter(&set_, mode);
    std::u16string out;
    converter.Convert(text, &out);
    return out;
  }

  std::string ConvertUtf8(std::string_view text, std::size_t piece) {
    CConverter converter(&set_, ConvertMode::kHangulHanja);
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      converter.Feed(text.substr(at, piece), &out);
    }
    converter.Finish(&out);
    return out;
  }

  std::vector<std::uint8_t> mainImage_;
  std::vector<std::uint8_t> userImage_;
  CDictionarySet set_;
};

TEST_F(ConverterTest, ReadingsOfWordsAndCharacters) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"女子", u"여자"},      // the rule's reading first in the list
      {u"女家", u"여가"},      // only a reading the rule changes: the added one
      {u"老人", u"노인"},      //
      {u"敬老", u"경로"},      // a word: its own reading
      {u"人老", u"인로"},      // no word: 老 continues the word, 로 not 노
      {u"老", u"노"},          // a single character at a run's start
      {u"樂", u"낙"},          //
      {u"音樂", u"음악"},      // longest match
      {u"樂園", u"낙원"},      //
      {u"比率", u"비율"},      //
      {u"量", u"양"},          // the rule on a list the build gave the rule's reading
      {u"敬老人", u"경로인"},  // 敬老, then 人 inside the run
      {u"李", u"리"},          // a user dictionary reading, as the user put it
      {u"佳那", u"철수"},      // a word only the user dictionary holds
      {u"韓国", u"한국"},      // a variant form: 国 → 國
      {u"\uF981子", u"여자"},  // a compatibility ideograph folded
      {u"\uF981", u"여"},      // folded to 女
      {u"氏", u"씨"},          // in no dictionary: its Unicode reading
      {u"女氏", u"여씨"},      //
      {u"老女", u"노녀"},      // Unicode reading inside a run: no rule
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Convert(text), expected) << std::u16string_view(text).size();
  }
}

TEST_F(ConverterTest, ModesAnnotateEachRun) {
  const std::u16string text = u"大韓民國의 國民, 女子와 李氏. 韓国 \U00020000!";
  EXPECT_EQ(Convert(text), u"대한민국의 국민, 여자와 리씨. 한국 \U00020000!");
  EXPECT_EQ(Convert(text, ConvertMode::kHangulHanja),
            u"대한민국(大韓民國)의 국민(國民), 여자(女子)와 리씨(李氏). 한국(韓国) \U00020000!");
  EXPECT_EQ(Convert(text, ConvertMode::kHanjaHangul),
            u"大韓民國(대한민국)의 國民(국민), 女子(여자)와 李氏(리씨). 韓国(한국) \U00020000!");
  // A character without a reading splits its run's annotation and stays as it is.
  EXPECT_EQ(Convert(u"女\U00020000子", ConvertMode::kHangulHanja), u"여(女)\U00020000자(子)");
}

TEST_F(ConverterTest, WhatIsNotHanjaStaysUnchanged) {
  std::u16string text = u"a女b";
  text.insert(1, 1, char16_t{0xDC00});  // unpaired surrogates around a Hanja
  text.push_back(0xD800);
  std::u16string expected = u"a여b";
  expected.insert(1, 1, char16_t{0xDC00});
  expected.push_back(0xD800);
  EXPECT_EQ(Convert(text), expected);
  EXPECT_EQ(Convert(u""), u"");
  EXPECT_EQ(Convert(std::u16string(3, u'\0')), std::u16string(3, u'\0'));
}

TEST_F(ConverterTest, Utf8InAnyPiecesGivesTheSameText) {
  // Invalid UTF-8 around and between Hanja: a stray continuation byte, a surrogate encoded,
  // an overlong form, and a sequence cut at the very end.
  const std::string text =
      "大韓民國의 \x80國民\xED\xA0\x80女子\xC0\xAF 李氏\r\n韓国 \xF0\xA0\x80\x80 end\xE5\xA5";
  const std::string expected =
      "대한민국(大韓民國)의 \x80국민(國民)\xED\xA0\x80여자(女子)\xC0\xAF 리씨(李氏)\r\n한국(韓国) "
      "\xF0\xA0\x80\x80 end\xE5\xA5";
  for (std::size_t piece = 1; piece <= text.size(); ++piece) {
    ASSERT_EQ(ConvertUtf8(text, piece), expected) << "pieces of " << piece;
  }
}

TEST_F(ConverterTest, LongRunsAreConvertedInPieces) {
  // 女 after 女 continues the word (녀); a piece after the first continues the run too.
  const std::size_t n = CConverter::kMaxRunUnits + 904;
  std::u16string expected = u"여" + std::u16string(n - 1, u'녀');
  EXPECT_EQ(Convert(std::u16string(n, u'女')), expected);
  std::string utf8;
  for (std::size_t i = 0; i < n; ++i) utf8 += "女";
  CConverter converter(&set_, ConvertMode::kHangul);
  std::string out;
  converter.Feed(utf8, &out);
  converter.Finish(&out);
  std::string expected8;
  platform::Utf16ToUtf8(expected, platform::Unpaired::kRefuse, &expected8);
  EXPECT_EQ(out, expected8);
  EXPECT_EQ(converter.counts().words, n);
}

}  // namespace
}  // namespace hanjadb
