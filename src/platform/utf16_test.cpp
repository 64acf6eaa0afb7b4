#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace hanjadb::platform {
namespace {

struct Utf16Case {
  const char* name;
  std::u16string units;
  bool valid;            // kRefuse accepts it
  std::string replaced;  // what kReplace gives (and kRefuse too, when valid)
};

std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

class Utf16ToUtf8Test : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Test, RefusesOrReplacesUnpairedSurrogates) {
  const Utf16Case& c = GetParam();
  std::string out = "stale";
  EXPECT_TRUE(Utf16ToUtf8(c.units, Unpaired::kReplace, &out));
  EXPECT_EQ(out, c.replaced);

  out = "stale";
  EXPECT_EQ(Utf16ToUtf8(c.units, Unpaired::kRefuse, &out), c.valid);
  EXPECT_EQ(out, c.valid ? c.replaced : "");

  // Into a buffer of the largest size the units can take, as kReplace.
  std::string buffer(MaxUtf8Bytes(c.units.size()), '\x01');
  char* end = WriteUtf8(c.units, buffer.data());
  EXPECT_EQ(std::string(buffer.data(), end), c.replaced);
}

const std::string kReplacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8Test,
    ::testing::Values(
        Utf16Case{"Empty", u"", true, ""},
        Utf16Case{"OneTwoAndThreeByteForms", u"a\u00E9\uD55C", true, "a\xC3\xA9\xED\x95\x9C"},
        Utf16Case{"ZeroUnitKept", Units({u'a', 0, u'b'}), true, std::string("a\0b", 3)},
        Utf16Case{"LastUnitOfTheBmp", Units({0xFFFF}), true, "\xEF\xBF\xBF"},
        Utf16Case{"PairBecomesFourBytes", Units({0xD83D, 0xDE00}), true, "\xF0\x9F\x98\x80"},
        Utf16Case{"HighestPair", Units({0xDBFF, 0xDFFF}), true, "\xF4\x8F\xBF\xBF"},
        Utf16Case{"LoneHigh", Units({u'a', 0xD800, u'b'}), false, "a" + kReplacement + "b"},
        Utf16Case{"HighAtEnd", Units({u'a', 0xDBFF}), false, "a" + kReplacement},
        Utf16Case{"LoneLow", Units({0xDC00, u'a'}), false, kReplacement + "a"},
        Utf16Case{"SwappedPair", Units({0xDE00, 0xD83D}), false, kReplacement + kReplacement},
        Utf16Case{"HighHighLow", Units({0xD800, 0xD83D, 0xDE00}), false,
                  kReplacement + "\xF0\x9F\x98\x80"}),
    [](const ::testing::TestParamInfo<Utf16Case>& info) { return info.param.name; });

}  // namespace
}  // namespace hanjadb::platform

namespace hanjadb::platform {
namespace {

// Text that is not UTF-8 gives false and an empty result: arguments and word lists with such
// bytes are refused, never turned into other words.
TEST(Utf8ToUtf16Test, ValidTextRoundTripsAndInvalidIsRefused) {
  struct Case {
    std::string utf8;
    bool valid;
    std::u16string units;
  } cases[] = {
      {"", true, u""},
      {"\xED\x95\x9C\xE5\xAD\x97", true, u"한字"},
      {"\xF0\xAA\x9A\xB2", true, u"\U0002A6B2"},  // outside the BMP: a surrogate pair
      {"\xFF", false, u""},
      {"\xC0\xAF", false, u""},      // an overlong '/'
      {"\xED\xA0\x80", false, u""},  // an encoded surrogate
      {"\xE5\xAD", false, u""},      // cut short
  };
  for (const Case& c : cases) {
    std::u16string out = u"left over";
    EXPECT_EQ(Utf8ToUtf16(c.utf8, &out), c.valid) << c.utf8;
    EXPECT_EQ(out, c.units) << c.utf8;
    if (c.valid) {
      std::string back;
      ASSERT_TRUE(Utf16ToUtf8(out, Unpaired::kRefuse, &back));
      EXPECT_EQ(back, c.utf8);
    }
  }
}

}  // namespace
}  // namespace hanjadb::platform
