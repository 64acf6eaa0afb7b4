/*
 * Checks folded look-ups against a small main dictionary built in memory. The fixture opens that
 * image in a dictionary set and points the look-up at the set; no user dictionary is opened, so
 * the main one gives every answer. One test follows keys to the form that answered, the other
 * covers refused keys and an entry with no values.
 */
#include "conversion/folded_lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "storage/dictionary_builder.h"

namespace hanjadb {
namespace {

// Joins the list's values into one string, with a null list read as empty: 女 gives 녀여.
std::u16string Values(const FoundList& found) {
  return found.list == nullptr ? std::u16string() : std::u16string(found.list);
}

class FoldedLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CDictionaryBuilder main;
    // Each pair is added in both directions. 女 appears twice, so it collects 녀 and then 여, the
    // order the expected values rely on.
    const char16_t* const pairs[][2] = {
        {u"한국", u"韓國"}, {u"대한민국", u"大韓民國"}, {u"녀", u"女"}, {u"여", u"女"},
        {u"개", u"豈"},     {u"학국", u"學國"},         {u"국", u"国"}};
    for (const auto& p : pairs) {
      main.Add(p[0], p[1]);
      main.Add(p[1], p[0]);
    }
    main.AddKey(u"漢");  // an entry without values
    mainImage_ = main.Build();
    ASSERT_EQ(set_.main.OpenImage(mainImage_.data(), static_cast<std::uint32_t>(mainImage_.size())),
              Result::kOk);
  }

  // Members are destroyed in reverse order, so the look-up goes before the set it points to, and
  // the set before its image.
  std::vector<std::uint8_t> mainImage_;
  CDictionarySet set_;
  CFoldedLookup lookup_{&set_};
};

TEST_F(FoldedLookupTest, FormsThatAnswer) {
  struct Case {
    const char16_t* key;
    const char16_t* form;
    const char16_t* values;
  };
  // For 学国, neither form with one character replaced has an entry, so the search must reach depth
  // two.
  const Case cases[] = {
      {u"韓國", u"韓國", u"한국"},              // its own entry: not folded
      {u"韓国", u"韓國", u"한국"},              // 国 → 國
      {u"大韓民国", u"大韓民國", u"대한민국"},  //
      {u"\uF981", u"女", u"녀여"},              // a compatibility ideograph
      {u"\uF900", u"豈", u"개"},                // the block's first
      {u"学国", u"學國", u"학국"},              // two characters replaced
      {u"国", u"国", u"국"},                    // has an entry itself: never folded to 國
  };
  for (const Case& c : cases) {
    FoundList found;
    ASSERT_TRUE(lookup_.Find(c.key, &found)) << std::u16string_view(c.key).size();
    EXPECT_EQ(found.form, c.form);
    EXPECT_EQ(Values(found), c.values);
    EXPECT_EQ(found.folded(c.key), found.form != c.key);
    EXPECT_FALSE(found.fromUser);
  }
}

TEST_F(FoldedLookupTest, KeysThatFindNothing) {
  FoundList found;
  EXPECT_FALSE(lookup_.Find(u"없다", &found));
  EXPECT_FALSE(lookup_.Find(u"", &found));
  // Sixteen units exceed the limit of 15, and every fold of this key is refused for the same
  // length.
  EXPECT_FALSE(lookup_.Find(std::u16string(16, u'女'), &found));
  // An entry without values answers itself: hidden words are not folded.
  ASSERT_TRUE(lookup_.Find(u"漢", &found));
  EXPECT_EQ(found.list, nullptr);
  EXPECT_EQ(found.form, u"漢");
}

}  // namespace
}  // namespace hanjadb
