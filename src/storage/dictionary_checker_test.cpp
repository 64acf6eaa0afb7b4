/*
 * Exercises the dictionary checker on images built in memory and, at the end, on real files
 * written by the editing code. The image tests plant one defect or leftover at a time in a small
 * sound dictionary, pass its bytes to CheckImage and compare the report's counters, notes or
 * problem offsets with figures worked out by hand. Damage has to surface in problems, while
 * leftovers of failed edits may only raise counters and notes, and one-direction pairs have a list
 * of their own. The last two tests go through CheckFile, covering an edited user dictionary and
 * paths that cannot be read.
 */
#include "storage/dictionary_checker.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dictionary_set/dictionary_set.h"
#include "support/dic_image.h"
#include "support/test_files.h"

namespace hanjadb {
namespace {

using test::DicImage;
using test::Group;
using test::kRecordBlockBytes;

// Goes through CheckImage, so no file or edit lock is involved. Pair reporting stays off unless
// asked for, because several images here deliberately hold groups without their reverse.
CheckReport Check(const DicImage& image, bool pairs = false) {
  CheckOptions options;
  options.pairs = pairs;
  return CDictionaryChecker::CheckImage(image.bytes().data(), image.bytes().size(), options);
}

// Serves as failure output: one line per finding, offset first, so a failed expectation shows what
// the checker reported instead.
std::string Listed(const std::vector<CheckProblem>& problems) {
  std::string s;
  for (const CheckProblem& p : problems) s += std::to_string(p.offset) + ": " + p.message + "\n";
  return s;
}

// Two keys of two units with one hash value: 0x61 * 100 + 0xC8 = 0x62 * 100 + 0x64 = 9900.
const std::u16string kK1 = u"\u0061\u00C8";
// Having the same hash, the two keys share one record chain, which the tests of chains and
// unreachable groups depend on.
const std::u16string kK2 = u"\u0062\u0064";

// A sound dictionary holding ab <-> cd in one record block each. Offsets of its blocks.
struct Sample {
  DicImage image;
  std::uint32_t abRecord = 0;
  std::uint32_t abBucket = 0;
  std::uint32_t cdRecord = 0;

  // Each record block comes before its Register call because the bucket entry stores the block's
  // offset. The ab record block directly follows the header, at 1086. The bucket block offset for
  // cd is dropped, as no case needs it.
  Sample() {
    abRecord = image.RecordBlock({Group(u"ab", {u"cd"})});
    abBucket = image.Register(u"ab", abRecord);
    cdRecord = image.RecordBlock({Group(u"cd", {u"ab"})});
    image.Register(u"cd", cdRecord);
  }
};

TEST(DictionaryCheckerTest, SoundFilesHaveNoProblems) {
  DicImage empty;
  CheckReport report = Check(empty, true);
  EXPECT_TRUE(report.sound()) << Listed(report.problems);
  // The header alone: the heads start at byte 62, which leaves 1024 bytes, room for 256 heads of
  // four bytes.
  EXPECT_EQ(report.fileSize, 1086u);
  EXPECT_EQ(report.keys, 0u);
  EXPECT_EQ(report.unreferencedBlocks, 0u);

  Sample sample;
  report = Check(sample.image, true);
  EXPECT_TRUE(report.sound()) << Listed(report.problems);
  EXPECT_TRUE(report.pairProblems.empty()) << Listed(report.pairProblems);
  EXPECT_EQ(report.keys, 2u);
  EXPECT_EQ(report.values, 2u);
  // The hashes of ab and cd, 9798 and 10000, fall into different buckets, so each key has a bucket
  // block of its own.
  EXPECT_EQ(report.bucketBlocks, 2u);
  EXPECT_EQ(report.recordBlocks, 2u);
  EXPECT_EQ(report.chains, 2u);
}

TEST(DictionaryCheckerTest, CountsChainsGroupsAndFill) {
  // One chain of two blocks for the colliding keys: K1's list continues into the second block,
  // K2 has an empty group (a hidden key).
  DicImage image;
  // The first block's link must name a block that does not exist yet, so its offset is computed:
  // the first block goes to End() and the second follows one block size later. Appending anything
  // between the two would break the link.
  std::uint32_t second = image.End() + kRecordBlockBytes;
  std::uint32_t first =
      image.RecordBlock({Group(kK1, {u"xy", u"zw"}, /*continued=*/true), Group(kK2, {})}, second);
  image.RecordBlock({Group(kK1, {u"uv"})});
  // Only K1 is registered. K2 is found through the same bucket entry, and a second entry for hash
  // 9900 would itself be damage.
  image.Register(kK1, first);
  CheckReport report = Check(image);
  ASSERT_TRUE(report.sound()) << Listed(report.problems);
  EXPECT_EQ(report.keys, 2u);
  EXPECT_EQ(report.emptyKeys, 1u);
  // xy and zw from the first block and uv from the second; the empty group of K2 adds a key but no
  // value.
  EXPECT_EQ(report.values, 3u);
  EXPECT_EQ(report.chains, 1u);
  EXPECT_EQ(report.longestChain, 2u);
  // Must stop the test on failure, since the next line indexes element 2.
  ASSERT_GE(report.chainLengths.size(), 3u);
  EXPECT_EQ(report.chainLengths[2], 1u);
  // A group takes one header unit plus its key and values: 1 + 2 + 4 = 7 for K1, 1 + 2 = 3 for the
  // empty K2, and 1 + 2 + 2 = 5 for K1 in the second block. Two blocks of 60 usable units give the
  // 120 below.
  EXPECT_EQ(report.usedUnits, 7u + 3u + 5u);
  EXPECT_DOUBLE_EQ(report.fill(), 15.0 / 120.0);
  EXPECT_EQ(report.danglingContinued, 0u);
}

// What failed edits may leave: information, never damage.
TEST(DictionaryCheckerTest, LeftoversOfFailedEditsAreInformation) {
  struct Case {
    const char* name;
    std::function<void(Sample&)> leave;
    std::uint32_t unreferenced;
    std::uint32_t dangling;
    // Notes expected beyond those for unreferenced blocks and dangling flags; the partial block at
    // the end is counted in neither.
    std::uint32_t otherNotes = 0;
  };
  const Case cases[] = {
      // An append cut short by a power loss or a full disk; the next append fills it up.
      {"partial block at the end",
       [](Sample& s) { s.image.Resize(s.image.End() + 66); }, 0, 0, 1},
      {"record block appended but never linked",
       [](Sample& s) { s.image.RecordBlock({Group(u"ef", {u"gh"})}); }, 1, 0},
      {"zero-filled record block", [](Sample& s) { s.image.RecordBlock({}); }, 1, 0},
      {"bucket block appended but never linked",
       [](Sample& s) {
         s.image.BucketBlock(5, {{1, 1086}});
         // A head of 0 means an empty bucket, so nothing leads to the new block. Its entry
         // pointing at 1086, the ab record block, must not count as a second use of that block.
         s.image.SetHead(5, 0);
       },
       1, 0},
      {"two record blocks and a bucket block",
       [](Sample& s) {
         s.image.RecordBlock({});
         s.image.BucketBlock(6, {{2, 1086}});
         s.image.SetHead(6, 0);
         s.image.RecordBlock({Group(u"q", {u"r"})});
       },
       3, 0},
      {"continued flag with no later block",
       [](Sample& s) {
         // Unit 0 of a record block is the header of its first group. The chain ends with this
         // block, so the flag promises a group that never comes.
         s.image.SetUnit(s.abRecord, 0, test::GroupHeader(1, 2, /*continued=*/true));
       },
       0, 1},
      {"continued flag with a later block of another key",
       [](Sample& s) {
         // A key with the hash of ab: 0x60 * 100 + 0xC6 = 0x61 * 100 + 0x62.
         std::uint32_t other = s.image.RecordBlock({Group(u"\u0060\u00C6", {u"xy"})});
         // The equal hash, 9798, keeps the longer chain valid, so the dangling flag is the only
         // finding.
         s.image.SetRecordNext(s.abRecord, other);
         s.image.SetUnit(s.abRecord, 0, test::GroupHeader(1, 2, /*continued=*/true));
       },
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample sample;
    c.leave(sample);
    CheckReport report = Check(sample.image);
    EXPECT_TRUE(report.sound()) << Listed(report.problems);
    EXPECT_EQ(report.unreferencedBlocks, c.unreferenced);
    EXPECT_EQ(report.danglingContinued, c.dangling);
    // All unreferenced blocks of a case share one note, while each dangling flag has its own. The
    // case with three stray blocks therefore expects 1 + 0 + 0 = 1, and the partial block 0 + 0 +
    // 1 = 1.
    EXPECT_EQ(report.notes.size(), (c.unreferenced > 0 ? 1u : 0u) + c.dangling + c.otherNotes)
        << Listed(report.notes);
  }
}

// Each damage the fixture can make is found, at the offset of the field concerned.
TEST(DictionaryCheckerTest, FindsEachDamageAtItsOffset) {
  struct Case {
    const char* name;
    std::function<std::uint32_t(Sample&)> damage;  // returns the offset the problem names
    const char* words;                             // part of the message
  };
  // The heads are four bytes each and start right after the 62 bytes of signature.
  const std::uint32_t abHead = 62 + 4 * test::BucketOf(u"ab");
  const Case cases[] = {
      {"signature unit",
       [](Sample& s) {
         s.image.SetSignatureUnit(30, 1);
         // Unit 30 is the last one before the heads: 30 * 2 = 60.
         return 60u;
       },
       "signature"},
      {"file shorter than the header",
       [](Sample& s) {
         s.image.Resize(1000);
         return 0u;
       },
       "shorter"},
      {"table head off a block boundary",
       [abHead](Sample& s) {
         s.image.SetHead(test::BucketOf(u"ab"), s.abBucket + 2);
         return abHead;
       },
       "no bucket block"},
      {"table head past the end",
       [abHead](Sample& s) {
         // End() is where the next block would go, so it is the first offset that holds no block.
         s.image.SetHead(test::BucketOf(u"ab"), s.image.End());
         return abHead;
       },
       "no bucket block"},
      {"table head inside the header",
       [abHead](Sample& s) {
         s.image.SetHead(test::BucketOf(u"ab"), 62);
         return abHead;
       },
       "no bucket block"},
      {"bucket count above 127",
       [](Sample& s) {
         s.image.SetBucketCount(s.abBucket, 128);
         return s.abBucket;
       },
       "exceeds 127"},
      {"bucket entry beyond the count not zero",
       [](Sample& s) {
         // Entries of eight bytes start at offset 8 of a bucket block, so entry 5 lies at 8 + 40 =
         // 48. The block has one entry in use, which makes this one unused space that must stay
         // zero.
         s.image.PutFixed32(s.abBucket + 8 + 8 * 5, 7);
         return s.abBucket + 48;
       },
       "beyond the count"},
      {"bucket entry hash of another bucket",
       [](Sample& s) {
         s.image.PutFixed32(s.abBucket + 8, 1);
         return s.abBucket + 8;
       },
       "belongs to bucket"},
      {"bucket entry hash out of range",
       [](Sample& s) {
         s.image.PutFixed32(s.abBucket + 8, 19937 + 256 * 2);
         return s.abBucket + 8;
       },
       "exceeds 19936"},
      {"hash registered twice",
       [](Sample& s) {
         std::uint32_t r = s.image.RecordBlock({Group(kK1, {u"xy"})});
         s.image.Register(kK1, r);
         // The repeated hash is reported at the later entry, the second of its block, at 8 + 8 =
         // 16.
         return s.image.Register(kK1, r) + 16;
       },
       "registered twice"},
      {"bucket entry without record chain",
       [](Sample& s) {
         // An entry holds the hash in its first four bytes and the chain's offset in the next
         // four, hence 8 + 4 = 12.
         s.image.PutFixed32(s.abBucket + 12, 0);
         return s.abBucket + 12;
       },
       "no record chain"},
      {"bucket next past the end",
       [](Sample& s) {
         s.image.SetBucketNext(s.abBucket, s.image.End());
         return s.abBucket + 4;
       },
       "no bucket block"},
      {"bucket next closes a cycle",
       [](Sample& s) {
         s.image.SetBucketNext(s.abBucket, s.abBucket);
         return s.abBucket + 4;
       },
       "cycle"},
      {"record link off a block boundary",
       [](Sample& s) {
         s.image.SetRecordNext(s.abRecord, s.cdRecord + 6);
         // The link is the first field of a record block, so its offset equals the block's own.
         return s.abRecord;
       },
       "no record block"},
      {"record link past the end",
       [](Sample& s) {
         s.image.SetRecordNext(s.abRecord, s.image.End());
         return s.abRecord;
       },
       "no record block"},
      {"record link closes a cycle",
       [](Sample& s) {
         s.image.SetRecordNext(s.abRecord, s.abRecord);
         return s.abRecord;
       },
       "cycle"},
      {"record link into another chain",
       [](Sample& s) {
         s.image.SetRecordNext(s.abRecord, s.cdRecord);
         return s.abRecord;
       },
       "already uses"},
      {"record link into a bucket block",
       [](Sample& s) {
         // A real block boundary, but the block there is already in use as a bucket block.
         s.image.SetRecordNext(s.abRecord, s.abBucket);
         return s.abRecord;
       },
       "already uses"},
      {"used above 60",
       [](Sample& s) {
         s.image.SetUsed(s.abRecord, 61);
         return s.abRecord + 4;
       },
       "more than 60"},
      {"group past used",
       [](Sample& s) {
         // The group needs 1 + 2 + 2 = 5 units, one more than the count now admits. Group problems
         // are reported at the group's header, and the data units start at offset 6.
         s.image.SetUsed(s.abRecord, 4);
         return s.abRecord + 6;
       },
       "past used"},
      {"group key length 0",
       [](Sample& s) {
         s.image.SetUnit(s.abRecord, 0, 0x0001);
         return s.abRecord + 6;
       },
       "key length 0"},
      {"header bits 11 to 15",
       [](Sample& s) {
         // 0x0881 sets bit 11, the lowest of the bits that must be zero.
         s.image.SetUnit(s.abRecord, 0, 0x0881);
         return s.abRecord + 6;
       },
       "bits 11 to 15"},
      {"key in the chain of another hash",
       [](Sample& s) {
         // The key becomes xb, with hash 120 * 100 + 98 = 12098 in the chain registered for 9798.
         s.image.SetUnit(s.abRecord, 1, u'x');
         return s.abRecord + 6;
       },
       "hashes to"},
      {"key with a zero unit",
       [](Sample& s) {
         // This also changes the key's hash, so further problems may appear beside the expected
         // one.
         s.image.SetUnit(s.abRecord, 2, 0);
         return s.abRecord + 6;
       },
       "zero unit"},
      {"value with a zero unit",
       [](Sample& s) {
         // Units 0 to 2 are the header and key, 3 and 4 the value cd; the zero replaces its second
         // unit.
         s.image.SetUnit(s.abRecord, 4, 0);
         return s.abRecord + 6;
       },
       "zero unit"},
      {"key twice in one block",
       [](Sample& s) {
         std::uint32_t r = s.image.RecordBlock({Group(kK1, {u"xy"}), Group(kK1, {u"zw"})});
         s.image.Register(kK1, r);
         // The first group fills five units, so the second header lies 2 * 5 bytes into the data.
         return r + 6 + 2 * 5;
       },
       "second group"},
      {"group behind the end of its key's list",
       [](Sample& s) {
         std::uint32_t second = s.image.End() + kRecordBlockBytes;
         std::uint32_t r = s.image.RecordBlock({Group(kK1, {u"xy"})}, second);
         // K1's group in the first block lacks the continued flag, so its list ends there and a
         // reader never gets to uv.
         s.image.RecordBlock({Group(kK2, {u"zw"}), Group(kK1, {u"uv"})});
         s.image.Register(kK1, r);
         return second + 6 + 2 * 5;
       },
       "cannot be reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample sample;
    std::uint32_t offset = c.damage(sample);
    CheckReport report = Check(sample.image);
    ASSERT_FALSE(report.sound());
    bool found = false;
    // One match on both offset and wording is enough, because a single defect can cause several
    // problems.
    for (const CheckProblem& p : report.problems) {
      found = found || (p.offset == offset && p.message.find(c.words) != std::string::npos);
    }
    EXPECT_TRUE(found) << "expected at " << offset << ": " << c.words << "\ngot:\n"
                       << Listed(report.problems);
  }
}

TEST(DictionaryCheckerTest, PairsReportsOneDirectionOnly) {
  DicImage image;
  image.Register(u"ab", image.RecordBlock({Group(u"ab", {u"cd", u"ef"})}));
  std::uint32_t cd = image.RecordBlock({Group(u"cd", {u"ab"})});
  image.Register(u"cd", cd);
  // The same image with the option off: the missing reverse pair must go unreported.
  CheckReport without = Check(image, false);
  EXPECT_TRUE(without.pairProblems.empty());
  CheckReport report = Check(image, true);
  EXPECT_TRUE(report.sound()) << Listed(report.problems);
  // cd lists ab in return, so only ef, which has no group at all, is left.
  ASSERT_EQ(report.pairProblems.size(), 1u) << Listed(report.pairProblems);
  EXPECT_NE(report.pairProblems[0].message.find("\"ab\" -> \"ef\""), std::string::npos)
      << report.pairProblems[0].message;
}

// Whatever the editing code writes, including lists spread over several blocks, is sound and
// keeps both directions.
TEST(DictionaryCheckerTest, EditedUserDictionaryIsSound) {
  test::TempDir dir;
  std::u16string mainPath = test::ApiPath(dir.File("main.dic"));
  std::u16string userPath = test::ApiPath(dir.File("user.dic"));
  {
    CDictionary main;
    ASSERT_EQ(main.Create(mainPath.c_str()), Result::kOk);
    main.Close();
  }
  CDictionarySet set;
  ASSERT_EQ(set.Open(mainPath.c_str(), userPath.c_str()), Result::kOk);
  std::u16string hangul = u"가";
  // Adds U+4E00 to U+4E81, each stored in both directions. U+4E05, deleted below, is within this
  // range; U+4F00, inserted later, is outside it.
  for (char16_t c = 0x4E00; c < 0x4E00 + 130; ++c) {
    std::u16string hanja(1, c);
    ASSERT_EQ(set.AddWord(hangul.c_str(), hanja.c_str()), Result::kOk);
  }
  ASSERT_EQ(set.AddWord(kK1.c_str(), u"xy"), Result::kOk);
  ASSERT_EQ(set.AddWord(kK2.c_str(), u"zw"), Result::kOk);
  ASSERT_EQ(set.DeleteWord(hangul.c_str(), u"\u4E05"), Result::kOk);
  ASSERT_EQ(set.AddWordAt(hangul.c_str(), u"\u4F00", 0), Result::kOk);
  set.CloseAll();

  CheckReport report;
  CheckOptions options;
  options.pairs = true;
  ASSERT_EQ(CDictionaryChecker::CheckFile(userPath.c_str(), options, &report), Result::kOk);
  EXPECT_TRUE(report.sound()) << Listed(report.problems);
  EXPECT_TRUE(report.pairProblems.empty()) << Listed(report.pairProblems);
  // The hangul key, the 130 characters of the loop plus U+4F00, and K1, xy, K2 and zw.
  EXPECT_EQ(report.keys, 1u + 131u + 4u);  // U+4E05 keeps an empty group
  // One deletion and one insertion leave 130 values in the hangul list, matched by 130 reverse
  // entries; the two other pairs add four.
  EXPECT_EQ(report.values, 2u * 130u + 4u);
  // With one unit each for header and key, a block holds at most 58 of these values, and two
  // blocks only 116.
  EXPECT_GE(report.longestChain, 3u);  // 130 one-unit values need three blocks
  EXPECT_EQ(report.unreferencedBlocks, 0u);
}

TEST(DictionaryCheckerTest, CheckFileLeavesReportAloneWhenUnreadable) {
  test::TempDir dir;
  std::u16string missing = test::ApiPath(dir.File("missing.dic"));
  CheckReport report;
  // A marker value that shows whether the failed call wrote to the report.
  report.keys = 42;
  EXPECT_EQ(CDictionaryChecker::CheckFile(missing.c_str(), CheckOptions{}, &report),
            Result::kIoError);
  EXPECT_EQ(report.keys, 42u);
  EXPECT_EQ(CDictionaryChecker::CheckFile(nullptr, CheckOptions{}, &report), Result::kRefused);
}

}  // namespace
}  // namespace hanjadb
