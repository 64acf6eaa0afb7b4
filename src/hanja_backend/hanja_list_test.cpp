#include "hanja_backend/hanja_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf16.h"

namespace hanjadb {
namespace {

struct Expected {
  std::string key, value, form;
};

std::vector<Expected> Read(const CHanjaList& list) {
  std::vector<Expected> out;
  for (const HanjaItem& i : list) out.push_back({i.key, i.value, i.form});
  return out;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.key == b.key && a.value == b.value && a.form == b.form;
}

// The list holds every string itself: a builder cleared and refilled (the next match writes over
// the same bytes) leaves the list as it was.
TEST(HanjaListTest, ItemsAndStringsLieInTheListItself) {
  CHanjaListBuilder b;
  const std::uint32_t key = b.AddString("한국");
  const std::uint32_t form = b.AddUtf8(u"韓國", 2);
  b.AddItem(key, b.AddUtf8(u"韓國", 2), CHanjaListBuilder::kEmpty);
  b.AddItem(key, b.AddUtf8(u"\xD840\xDC00\x4E00", 3), form);  // a pair of surrogates: U+20000
  b.AddItem(key, b.AddUtf8(u"\xDC00\xD800", 2), form);        // unpaired: U+FFFD each
  CHanjaList::Ptr list = b.Build(key, nullptr);
  b.Clear();
  b.AddItem(b.AddString("xxxx"), b.AddString("yyyy"), CHanjaListBuilder::kEmpty);

  ASSERT_EQ(list->size(), 3u);
  EXPECT_STREQ(list->key(), "한국");
  const std::vector<Expected> want = {
      {"한국", "韓國", ""},
      {"한국", "\xF0\xA0\x80\x80\xE4\xB8\x80", "韓國"},
      {"한국", "\xEF\xBF\xBD\xEF\xBF\xBD", "韓國"},
  };
  EXPECT_EQ(Read(*list), want);
  EXPECT_EQ(list->item(3), nullptr);
}

// Every kind of unit becomes the UTF-8 that platform::WriteUtf8 gives, also where a value
// changes from three-byte characters to others and back.
TEST(HanjaListTest, ValuesAreTheirUtf8) {
  const std::u16string values[] = {
      u"\u4E00\u9FFF",             // Han, three bytes each
      u"\u0800\uD7FF\uE000\uFFFF",  // the edges of the three-byte forms
      u"a\u07FF\u4E00",            // one and two bytes before three
      u"\u4E00a\u0080",            // and after
      u"\u4E00\xD840\xDC00\u4E01",  // a surrogate pair amid Han
      u"\u4E00\xDC00",             // an unpaired surrogate after Han
      u"",
  };
  for (const std::u16string& v : values) {
    std::string want(platform::MaxUtf8Bytes(v.size()), '\0');
    want.resize(static_cast<std::size_t>(platform::WriteUtf8(v, want.data()) - want.data()));
    CHanjaListBuilder b;
    b.AddItem(CHanjaListBuilder::kEmpty, b.AddUtf8(v.data(), v.size()), CHanjaListBuilder::kEmpty);
    CHanjaList::Ptr list = b.Build(CHanjaListBuilder::kEmpty, nullptr);
    EXPECT_EQ(std::string(list->item(0)->value), want) << testing::PrintToString(want);
  }
}

// A freed list's memory serves the next list that fits in it, and the spare block keeps the
// larger of two blocks, never one past kMaxSpareBytes.
TEST(HanjaListTest, SpareBlockServesTheNextListThatFits) {
  CHanjaListBuilder b;
  auto make = [&b](std::size_t values, SpareBlock* spare) {
    b.Clear();
    const std::uint32_t key = b.AddString("\xED\x95\x9C");  // 한
    for (std::size_t i = 0; i < values; ++i) {
      b.AddItem(key, b.AddUtf8(u"\u97D3", 1), CHanjaListBuilder::kEmpty);  // 韓
    }
    return b.Build(key, nullptr, spare);
  };
  SpareBlock spare;
  CHanjaList::Ptr small = make(1, &spare);
  const void* smallAt = small.get();
  ASSERT_TRUE(CHanjaList::Keep(small.release(), &spare));
  EXPECT_EQ(spare.block, smallAt);

  // Too large for the spare block: memory of its own, the spare kept.
  CHanjaList::Ptr larger = make(10, &spare);
  EXPECT_NE(static_cast<const void*>(larger.get()), smallAt);
  EXPECT_EQ(spare.block, smallAt);
  EXPECT_EQ(larger->size(), 10u);
  // Kept in place of the smaller block, which is freed.
  const void* largerAt = larger.get();
  ASSERT_TRUE(CHanjaList::Keep(larger.release(), &spare));
  EXPECT_EQ(spare.block, largerAt);

  // A smaller list fits in it and reads whole; freed again, a smaller block is not kept.
  CHanjaList::Ptr reused = make(2, &spare);
  EXPECT_EQ(static_cast<const void*>(reused.get()), largerAt);
  EXPECT_EQ(spare.block, nullptr);
  EXPECT_EQ(Read(*reused), (std::vector<Expected>{{"한", "韓", ""}, {"한", "韓", ""}}));
  ASSERT_TRUE(CHanjaList::Keep(reused.release(), &spare));
  CHanjaList::Ptr other = make(1, nullptr);
  EXPECT_FALSE(CHanjaList::Keep(other.get(), &spare));  // the caller frees it
  EXPECT_EQ(spare.block, largerAt);

  // A list past kMaxSpareBytes is never kept.
  ::operator delete(spare.block);
  spare = SpareBlock{};
  CHanjaList::Ptr huge = make(CHanjaList::kMaxSpareBytes / sizeof(HanjaItem) + 1, nullptr);
  EXPECT_FALSE(CHanjaList::Keep(huge.get(), &spare));
  EXPECT_EQ(spare.block, nullptr);
}

// A list far larger than the builder's first room (a prefix match over many keys): the buffers
// grow, and every item still reads back whole.
TEST(HanjaListTest, BuffersGrowForLargeLists) {
  CHanjaListBuilder b;
  for (int round = 0; round < 2; ++round) {
    b.Clear();
    std::vector<Expected> want;
    for (int k = 0; k < 200; ++k) {
      const std::string keyText = "key" + std::to_string(k);
      const std::uint32_t key = b.AddString(keyText);
      for (int v = 0; v < 20; ++v) {
        const std::u16string value = u"\uD55C" + std::u16string(static_cast<std::size_t>(v), u'a');
        b.AddItem(key, b.AddUtf8(value.data(), value.size()), CHanjaListBuilder::kEmpty);
        want.push_back({keyText, "\xED\x95\x9C" + std::string(static_cast<std::size_t>(v), 'a'),
                        ""});
      }
    }
    CHanjaList::Ptr list = b.Build(0, nullptr);
    EXPECT_EQ(Read(*list), want);
    EXPECT_STREQ(list->key(), "");
  }
}

}  // namespace
}  // namespace hanjadb
