#include "storage/key_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace hanjadb {
namespace {

struct HashCase {
  std::u16string key;
  int hash;
  int bucket;
};

class KeyHashValuesTest : public ::testing::TestWithParam<HashCase> {};

TEST_P(KeyHashValuesTest, HashAndBucket) {
  CKeyHash hasher;
  const HashCase& c = GetParam();
  int hash = hasher.HashKey(c.key.c_str());
  EXPECT_EQ(hash, c.hash);
  EXPECT_EQ(hasher.ReverseBits(static_cast<std::uint32_t>(hash), 8), c.bucket);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, KeyHashValuesTest,
    ::testing::Values(HashCase{u"abc", 19698, 79},  // 0x4CF2: low byte 0xF2 reversed is 0x4F
                      HashCase{u"a", 9700, 39},     // an odd last unit pairs with 0
                      HashCase{u"ab", 9798, 98}, HashCase{u"", 0, 0},
                      // (6553500 + 0 + 65535) mod 19937 = 19888, then
                      // (6553500 + 19888 + 65535) mod 19937 = 19839
                      HashCase{u"\uFFFF\uFFFF\uFFFF\uFFFF", 19839, 254}));

TEST(KeyHashTest, NullKeyHashesToZero) {
  CKeyHash hasher;
  EXPECT_EQ(hasher.HashKey(nullptr), 0);
}

TEST(KeyHashTest, DistinctKeysShareAHash) {
  // 100 * 97 = 100 * 96 + 100: the one-unit key a and the two-unit key (0x60, 0x64) collide.
  CKeyHash hasher;
  EXPECT_EQ(hasher.HashKey(u"a"), hasher.HashKey(u"\u0060\u0064"));
}

TEST(KeyHashTest, LongKeysOfLargeUnitsStayInRange) {
  CKeyHash hasher;
  std::u16string key;
  for (int len = 1; len <= 15; ++len) {
    key.push_back(static_cast<char16_t>(0xFFFF - 977 * len));
    int h = hasher.HashKey(key.c_str());
    EXPECT_GE(h, 0);
    EXPECT_LT(h, kHashModulus);
  }
}

// HashedKey::Of works out in one pass what CKeyHash gives in two calls, and the key's length.
TEST(HashedKeyTest, AgreesWithTheHashAndCountsTheUnits) {
  CKeyHash hasher;
  auto expect = [&](const std::u16string& key) {
    HashedKey k = HashedKey::Of(key.c_str());
    ASSERT_EQ(k.units, key.c_str());
    ASSERT_EQ(k.length, static_cast<int>(key.size()));
    ASSERT_EQ(static_cast<int>(k.hash), hasher.HashKey(key.c_str()));
    ASSERT_EQ(static_cast<int>(k.bucket), hasher.ReverseBits(k.hash, 8));
  };
  // Every one-unit key: every low byte of a hash comes up.
  for (std::uint32_t u = 1; u <= 0xFFFF; ++u) expect(std::u16string(1, static_cast<char16_t>(u)));
  // Odd and even lengths up to 16 units.
  std::u16string key;
  for (int len = 1; len <= 16; ++len) {
    key.push_back(static_cast<char16_t>(0xAC00 + 131 * len));
    expect(key);
  }
  expect(u"");
  HashedKey none = HashedKey::Of(nullptr);
  EXPECT_EQ(none.units, nullptr);
  EXPECT_EQ(none.length, 0);
  EXPECT_EQ(none.hash, 0u);
  EXPECT_EQ(none.bucket, 0u);
}

struct ReverseCase {
  std::uint32_t value;
  int count;
  int expected;
};

class ReverseBitsTest : public ::testing::TestWithParam<ReverseCase> {};

TEST_P(ReverseBitsTest, ReversesTheLowBits) {
  CKeyHash hasher;
  const ReverseCase& c = GetParam();
  EXPECT_EQ(hasher.ReverseBits(c.value, c.count), c.expected)
      << "value " << c.value << ", count " << c.count;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReverseBitsTest,
                         ::testing::Values(ReverseCase{0xF2, 8, 0x4F}, ReverseCase{0x01, 8, 0x80},
                                           ReverseCase{0x80, 8, 0x01}, ReverseCase{0xFF, 8, 0xFF},
                                           ReverseCase{0x4CF2, 8,
                                                       79},  // only the low count bits are taken
                                           ReverseCase{0x100, 8, 0}, ReverseCase{0xB, 4, 0xD},
                                           ReverseCase{0x1, 1, 1}, ReverseCase{0x12345, 16, 0xA2C4},
                                           ReverseCase{0xFF, 0, 0}, ReverseCase{0xFF, -3, 0}));

}  // namespace
}  // namespace hanjadb
