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
