// CDictionary: opening, creating, closing and the two queries, over files stated byte by byte.

#include "storage/dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/dic_image.h"
#include "support/recording_file_api.h"
#include "support/value_lists.h"

namespace hanjadb {
namespace {

using test::ApiPath;
using test::BucketEntry;
using test::Bytes;
using test::DicImage;
using test::FileOp;
using test::Group;
using test::HeadIn;
using test::ImageFile;
using test::LookupList;
using test::ReadFileBytes;
using test::RecordingFileApi;
using test::SameBytes;
using test::ScopedFileApi;
using test::TempDir;
using test::ValueList;
using test::WriteFileBytes;

// Share "ab"'s hash 9798 (96 * 100 + 198 = 95 * 100 + 298 = 97 * 100 + 98).
const std::u16string kTwin = u"\u0060\u00C6";
const std::u16string kTriplet = u"\u005F\u012A";

class DictionaryTest : public ::testing::Test {
 protected:
  void Open(const DicImage& image, int writable = 1) {
    file_ = std::make_unique<ImageFile>(image);
    ASSERT_EQ(dict_.Open(file_->apiPath().c_str(), writable), Result::kOk);
    ASSERT_EQ(dict_.isOpen, 1);
  }

  std::unique_ptr<ImageFile> file_;
  CDictionary dict_;
};

struct SignatureCase {
  int unit;             // index of the unit changed, -1 for none
  std::uint16_t value;  // its new value
};

class DictionarySignatureTest : public DictionaryTest,
                                public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(DictionarySignatureTest, EveryUnitMustMatch) {
  DicImage image;
  bool valid = GetParam().unit < 0;
  if (!valid) image.SetSignatureUnit(GetParam().unit, GetParam().value);
  ImageFile file(image);
  for (int writable : {0, 1}) {
    CDictionary dict;
    EXPECT_EQ(dict.Open(file.apiPath().c_str(), writable), valid ? Result::kOk : Result::kDamaged);
    EXPECT_EQ(dict.isOpen, valid ? 1 : 0);
    if (!valid) {
      EXPECT_LE(dict.file.handle, 0) << "a refused file is closed again";
    }
    dict.Close();
  }
  EXPECT_TRUE(SameBytes(image.bytes(), file.Read()));
}

INSTANTIATE_TEST_SUITE_P(Units, DictionarySignatureTest,
                         ::testing::Values(SignatureCase{-1, 0},
                                           SignatureCase{0, u'z'},     // first letter, other case
                                           SignatureCase{0, 0x5A00},   // "Z" byte-swapped
                                           SignatureCase{20, u'_'},    // the blank before "1.0"
                                           SignatureCase{23, u'1'},    // "1.1"
                                           SignatureCase{24, 0x001B},  // first unit after the text
                                           SignatureCase{29, 0x0006},
                                           SignatureCase{30, 0x0001},  // the last unit, 0x0000
                                           SignatureCase{30, 0x0100}));

struct SizeCase {
  const char* name;
  std::size_t size;  // the image is cut or zero-extended to this length
  bool opens;        // read-only: a file this short is no dictionary
};

class DictionarySizeTest : public DictionaryTest, public ::testing::WithParamInterface<SizeCase> {};

// Read-only, a short file is refused and never written. Writable, a file that holds nothing but
// a prefix of the empty dictionary is a creation cut short, and opening completes it.
TEST_P(DictionarySizeTest, ShortFilesAreRefusedReadOnlyAndCompletedWritable) {
  DicImage image;
  image.Resize(GetParam().size);
  ImageFile file(image);
  {
    CDictionary dict;
    EXPECT_EQ(dict.Open(file.apiPath().c_str(), 0),
              GetParam().opens ? Result::kOk : Result::kDamaged);
    EXPECT_EQ(dict.index.table != nullptr, GetParam().opens);
    dict.Close();
    EXPECT_TRUE(SameBytes(image.bytes(), file.Read())) << "opening read-only never writes";
  }
  CDictionary dict;
  ASSERT_EQ(dict.Open(file.apiPath().c_str(), 1), Result::kOk);
  EXPECT_EQ(LookupList(dict, u"ab"), std::nullopt);
  EXPECT_EQ(dict.HasEntry(u"a"), Result::kAbsent);
  dict.Close();
  Bytes expected = GetParam().opens ? image.bytes() : DicImage().bytes();
  EXPECT_TRUE(SameBytes(expected, file.Read()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DictionarySizeTest,
                         ::testing::Values(SizeCase{"Empty", 0, false},
                                           SizeCase{"SignatureLessOneByte", 61, false},
                                           SizeCase{"SignatureOnly", 62, false},
                                           SizeCase{"TableLessOneByte", 1085, false},
                                           SizeCase{"EmptyDictionary", 1086, true},
                                           SizeCase{"TrailingBytes", 1086 + 5, true}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return std::string(info.param.name);
                         });

// A creation cut short at any byte, in either order the versions wrote it (one write of the
// whole header; the table, then the signature), opens as the empty dictionary. A file with one
// byte that no creation writes is not one, and stays as it is.
TEST_F(DictionaryTest, CreationCutShortAtAnyByteIsCompletedByAWritableOpen) {
  const Bytes empty = DicImage().bytes();
  std::vector<Bytes> cuts;
  for (std::size_t n = 0; n < empty.size(); ++n) cuts.emplace_back(empty.begin(), empty.begin() + n);
  for (std::size_t n = 0; n < 62; ++n) {
    Bytes tableFirst(empty.size(), 0);
    std::copy(empty.begin(), empty.begin() + static_cast<std::ptrdiff_t>(n), tableFirst.begin());
    cuts.push_back(tableFirst);
  }
  TempDir dir;
  for (const Bytes& cut : cuts) {
    WriteFileBytes(dir.File("user.dic"), cut);
    CDictionary dict;
    ASSERT_EQ(dict.Open(ApiPath(dir.File("user.dic")).c_str(), 1), Result::kOk) << cut.size();
    dict.Close();
    ASSERT_TRUE(SameBytes(empty, ReadFileBytes(dir.File("user.dic")))) << cut.size();
  }
  Bytes stray(100, 0);
  stray[70] = 'x';
  WriteFileBytes(dir.File("user.dic"), stray);
  CDictionary dict;
  EXPECT_EQ(dict.Open(ApiPath(dir.File("user.dic")).c_str(), 1), Result::kDamaged);
  EXPECT_TRUE(SameBytes(stray, ReadFileBytes(dir.File("user.dic"))));
}

// A signature that cannot be read is no signature: a text file whose first read fails is not
// opened (and so never written), read-only or writable.
TEST_F(DictionaryTest, UnreadableSignatureFailsOpen) {
  TempDir dir;
  Bytes text(4096, 'x');
  WriteFileBytes(dir.File("user.dic"), text);
  RecordingFileApi api;
  api.SetFaultHook([](const RecordingFileApi::CallInfo& call) {
    RecordingFileApi::Decision d;
    d.fail = call.op == FileOp::kReadAt && call.offset == 0;
    return d;
  });
  {
    ScopedFileApi use(&api);
    for (int writable : {0, 1}) {
      CDictionary dict;
      EXPECT_EQ(dict.Open(ApiPath(dir.File("user.dic")).c_str(), writable), Result::kIoError);
      EXPECT_EQ(dict.isOpen, 0);
      EXPECT_EQ(dict.AddEntry(u"ab", u"cd"), Result::kClosed);
    }
  }
  EXPECT_TRUE(SameBytes(text, ReadFileBytes(dir.File("user.dic"))));
  EXPECT_FALSE(std::filesystem::exists(dir.File("user.dic-journal")));
}

TEST_F(DictionaryTest, OpenNeverCreatesAFile) {
  TempDir dir;
  std::u16string path = ApiPath(dir.File("none.dic"));
  EXPECT_EQ(dict_.Open(path.c_str(), 1), Result::kIoError);
  EXPECT_EQ(dict_.Open(nullptr, 1), Result::kRefused);
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.dic")));
}

TEST_F(DictionaryTest, CreateTruncatesToAnEmptyDictionaryOpenForWriting) {
  TempDir dir;
  std::filesystem::path path = dir.File("user.dic");
  WriteFileBytes(path, Bytes(5000, 0xEE));
  std::u16string api = ApiPath(path);
  ASSERT_EQ(dict_.Create(api.c_str()), Result::kOk);
  EXPECT_EQ(dict_.isOpen, 1);
  EXPECT_EQ(dict_.file.writable, 1);
  EXPECT_TRUE(SameBytes(DicImage().bytes(), ReadFileBytes(path)));
  EXPECT_EQ(dict_.AddEntry(u"ab", u"cd"), Result::kOk);
  dict_.Close();

  EXPECT_EQ(dict_.Create(nullptr), Result::kRefused);
  std::u16string lossy = ApiPath(dir.File("x")) + char16_t(0xDC00);
  EXPECT_EQ(dict_.Create(lossy.c_str()), Result::kIoError);
  EXPECT_EQ(dict_.isOpen, 0);
}

TEST_F(DictionaryTest, CloseWithoutChangesWritesNothing) {
  DicImage image;
  std::uint32_t r = image.RecordBlock({Group(u"ab", {u"cd"})});
  image.Register(u"ab", r);
  ImageFile file(image);
  RecordingFileApi api;
  ScopedFileApi use(&api);
  {
    CDictionary dict;
    ASSERT_EQ(dict.Open(file.apiPath().c_str(), 1), Result::kOk);
    EXPECT_EQ(LookupList(dict, u"ab"), (ValueList{u"cd"}));
    EXPECT_EQ(LookupList(dict, u"zz"), std::nullopt);
    EXPECT_EQ(dict.RemoveEntry(u"ab", u"xy"), Result::kAbsent);  // a failed edit changes nothing either
    dict.Close();
    dict.Close();  // harmless
    EXPECT_EQ(dict.isOpen, 0);
  }
  // Nothing is written anywhere: the journal waits for the first edit.
  EXPECT_EQ(api.Count(FileOp::kAppend), 0);
  EXPECT_EQ(api.Count(FileOp::kWriteAt), 0);
  EXPECT_TRUE(SameBytes(image.bytes(), file.Read()));
}

// A new bucket head reaches the file with the edit that made it, so a host that never closes
// (or crashes) keeps the entry; Close writes nothing more.
TEST_F(DictionaryTest, NewBucketHeadIsInTheFileBeforeClose) {
  Open(DicImage());
  ASSERT_EQ(dict_.AddEntry(u"ab", u"cd"), Result::kOk);
  EXPECT_EQ(dict_.index.tableDirty, 1);
  Bytes unclosed = file_->Read();
  EXPECT_NE(HeadIn(unclosed, 98), 0u);

  ImageFile copy(DicImage{});
  WriteFileBytes(copy.path(), unclosed);
  CDictionary other;
  ASSERT_EQ(other.Open(copy.apiPath().c_str(), 0), Result::kOk);
  EXPECT_EQ(LookupList(other, u"ab"), (ValueList{u"cd"}));

  RecordingFileApi api;
  ScopedFileApi use(&api);
  dict_.Close();
  EXPECT_EQ(api.Count(FileOp::kWriteAt), 0);
  EXPECT_TRUE(SameBytes(unclosed, file_->Read()));
}

// A dictionary created anew in place by another process while a writer keeps it open: the
// writer's Close brings none of its old heads back (they would make the old words show again).
TEST_F(DictionaryTest, CloseBringsBackNoHeadAnotherProcessTookAway) {
  Open(DicImage());
  ASSERT_EQ(dict_.AddEntry(u"ab", u"cd"), Result::kOk);
  CDictionary other;
  ASSERT_EQ(other.Create(file_->apiPath().c_str()), Result::kOk);
  other.Close();
  dict_.Close();
  CDictionary reader;
  ASSERT_EQ(reader.Open(file_->apiPath().c_str(), 0), Result::kOk);
  EXPECT_EQ(LookupList(reader, u"ab"), std::nullopt);
  EXPECT_EQ(HeadIn(file_->Read(), 98), 0u);
}

TEST_F(DictionaryTest, DestructorClosesAnOpenDictionary) {
  DicImage image;
  ImageFile file(image);
  RecordingFileApi api;
  ScopedFileApi use(&api);
  {
    CDictionary dict;
    ASSERT_EQ(dict.Open(file.apiPath().c_str(), 1), Result::kOk);
    ASSERT_EQ(dict.AddEntry(u"ab", u"cd"), Result::kOk);
  }
  EXPECT_EQ(api.Count(FileOp::kClose), 2) << "the file and its journal";
  CDictionary reopened;
  ASSERT_EQ(reopened.Open(file.apiPath().c_str(), 0), Result::kOk);
  EXPECT_EQ(LookupList(reopened, u"ab"), (ValueList{u"cd"}));
}

// The query fixture: "ab" and its hash twin share one chain; "ab"'s list spans three groups.
DicImage QueryImage() {
  DicImage image;
  std::uint32_t first = image.End();
  const std::uint32_t step = test::kRecordBlockBytes;
  image.RecordBlock({Group(u"ab", {u"c1", u"c2"}, true), Group(kTwin)}, first + step);
  image.RecordBlock({Group(u"zz", {u"y1"})}, first + 2 * step);  // zz: another hash
  image.RecordBlock({Group(u"ab", {u"c3"}, true)}, first + 3 * step);
  image.RecordBlock({Group(u"ab", {u"c4"}), Group(u"a", {u"b"})});
  image.Register(u"ab", first);
  std::uint32_t empty = image.RecordBlock({Group(u"cd")});
  image.Register(u"cd", empty);
  return image;
}

struct QueryCase {
  const char* name;
  std::u16string key;
  std::optional<ValueList> list;  // what Lookup hands out; nullopt: no group
  int has;                        // HasEntry's result
  int empty;                      // HasEntry's *emptyOut
};

class DictionaryQueryTest : public DictionaryTest,
                            public ::testing::WithParamInterface<QueryCase> {};

TEST_P(DictionaryQueryTest, LookupAndHasEntry) {
  const QueryCase& c = GetParam();
  Open(QueryImage(), /*writable=*/0);
  ValueUnit* out = reinterpret_cast<ValueUnit*>(&dict_);  // must be overwritten
  Result found = dict_.Lookup(c.key.c_str(), &out, 0x1234);
  EXPECT_EQ(found, !c.list.has_value() ? Result::kAbsent
                   : c.list->empty()  ? Result::kEmpty
                                      : Result::kOk);
  if (c.list.has_value() && !c.list->empty()) {
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(test::SplitValues(out, c.key.size()), *c.list);
    EXPECT_EQ(out, dict_.resultBuffer);
  } else {
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(dict_.HasEntry(c.key.c_str()), c.has  ? Result::kOk
                                            : c.empty ? Result::kEmpty
                                                      : Result::kAbsent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DictionaryQueryTest,
    ::testing::Values(QueryCase{"ListOverThreeGroups", u"ab", ValueList{u"c1", u"c2", u"c3", u"c4"},
                                1, 0},
                      QueryCase{"EmptyGroupInASharedChain", kTwin, ValueList{}, 0, 1},
                      QueryCase{"OnlyGroupIsEmpty", u"cd", ValueList{}, 0, 1},
                      QueryCase{"GroupBehindTheEndOfTheHashsChainOnly", u"a", std::nullopt, 0, 0},
                      QueryCase{"AbsentFromAnotherHashsChain", u"zz", std::nullopt, 0, 0},
                      QueryCase{"EmptyBucket", u"q", std::nullopt, 0, 0},
                      QueryCase{"PrefixOfAKey", u"\u0061", std::nullopt, 0, 0},
                      QueryCase{"SixteenUnits", u"abababababababab", std::nullopt, 0, 0},
                      QueryCase{"EmptyKey", u"", std::nullopt, 0, 0}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

TEST_F(DictionaryTest, HandedOutListStaysValidUntilTheNextSuccessfulLookup) {
  Open(QueryImage(), /*writable=*/0);
  ValueUnit* first = nullptr;
  ASSERT_EQ(dict_.Lookup(u"ab", &first, 0), Result::kOk);
  ValueUnit* again = nullptr;
  EXPECT_EQ(dict_.Lookup(u"zz", &again, 0), Result::kAbsent);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(dict_.resultBuffer, first);
  EXPECT_EQ(std::u16string(first), u"c1c2c3c4") << "a failed look-up keeps the list";
  dict_.Close();
  EXPECT_EQ(std::u16string(first), u"c1c2c3c4") << "Close does not free it";
}

TEST_F(DictionaryTest, ClosedDictionaryFindsNothing) {
  CDictionary never;
  ValueUnit* out = reinterpret_cast<ValueUnit*>(&never);
  EXPECT_EQ(never.Lookup(u"ab", &out, 0), Result::kAbsent);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(never.HasEntry(u"ab"), Result::kAbsent);

  Open(QueryImage());
  dict_.Close();
  out = reinterpret_cast<ValueUnit*>(&never);
  EXPECT_EQ(dict_.Lookup(u"ab", &out, 0), Result::kAbsent);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(dict_.HasEntry(u"cd"), Result::kAbsent);
  EXPECT_EQ(dict_.AddEntry(u"ab", u"xy"), Result::kClosed);
  EXPECT_EQ(dict_.Lookup(nullptr, &out, 0), Result::kAbsent);
}

// A query reads the bucket blocks up to the matching entry and the chain's record blocks up to
// the key's last group: each once, and nothing else.
TEST_F(DictionaryTest, LookupReadsExactlyTheBlocksOnItsWay) {
  DicImage image;
  std::vector<BucketEntry> others;
  for (std::uint32_t i = 0; i < 127; ++i) others.push_back({20000 + i, 7});  // not real hashes
  std::uint32_t bucket1 = image.BucketBlock(test::BucketOf(u"ab"), others);
  std::uint32_t r = image.End();
  const std::uint32_t step = test::kRecordBlockBytes;
  image.RecordBlock({Group(u"ab", {u"c1"}, true)}, r + step);
  image.RecordBlock({Group(kTwin, {u"t1"})}, r + 2 * step);
  image.RecordBlock({Group(u"ab", {u"c2"})}, r + 3 * step);
  image.RecordBlock({Group(kTwin, {u"t2"})});
  std::uint32_t bucket2 = image.Register(u"ab", r);
  ASSERT_NE(bucket2, bucket1);
  RecordingFileApi api;  // opened through it: no view, every block is one read
  ScopedFileApi use(&api);
  Open(image, /*writable=*/0);
  api.ClearLog();

  EXPECT_EQ(LookupList(dict_, u"ab"), (ValueList{u"c1", u"c2"}));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {bucket1, 1024}, {bucket2, 1024}, {r, 128}, {r + step, 128}, {r + 2 * step, 128}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
  for (const auto& call : api.Calls()) {
    EXPECT_EQ(call.op, FileOp::kReadAt) << call;
    reads.push_back({call.offset, call.count});
  }
  EXPECT_EQ(reads, expected);

  api.ClearLog();
  EXPECT_EQ(dict_.HasEntry(u"ab"), Result::kOk);
  EXPECT_EQ(api.Count(FileOp::kReadAt), 5);
  EXPECT_EQ(api.Calls().size(), 5u);
}

// Damaged files: queries never crash or hang, a key behind the damage is absent, Find and every
// edit name the damage, and no edit writes into the damaged structure.
struct DamageCase {
  const char* name;
  std::function<void(DicImage&)> build;  // registers "ab", with damage on its way
  std::optional<ValueList> list;         // what Lookup of "ab" still yields
  std::uint32_t mayGrow;                 // bytes AddEntry may leave unreferenced at the end
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DictionaryDamageTest : public DictionaryTest,
                             public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DictionaryDamageTest, QueriesStopAndEditsWriteNothing) {
  DicImage image;
  GetParam().build(image);
  Open(image);
  EXPECT_EQ(LookupList(dict_, u"ab"), GetParam().list);
  EXPECT_EQ(dict_.HasEntry(u"ab") == Result::kOk, GetParam().list && !GetParam().list->empty());

  ValueUnit* out = nullptr;
  bool findsWhole = std::string(GetParam().name) == "KeyOfAnotherHashInTheChain";
  EXPECT_EQ(dict_.Find(u"ab", &out), findsWhole ? Result::kOk : Result::kDamaged);
  EXPECT_EQ(dict_.AddEntry(u"ab", u"xy"), Result::kDamaged);
  EXPECT_EQ(dict_.AddEntryAtEnd(u"ab", u"xy"), Result::kDamaged);
  EXPECT_EQ(dict_.AddEntry(kTriplet.c_str(), u"xy"), Result::kDamaged)
      << "a new key of the hash walks the whole chain";
  EXPECT_EQ(dict_.InsertEntryAt(u"ab", u"xy", 0), Result::kDamaged);
  EXPECT_EQ(dict_.RemoveEntry(u"ab", u"c1"), Result::kDamaged);
  EXPECT_EQ(dict_.RemoveGroup(u"ab"), Result::kDamaged);
  Bytes bytes = file_->Read();
  ASSERT_GE(bytes.size(), image.bytes().size());
  EXPECT_LE(bytes.size() - image.bytes().size(), GetParam().mayGrow);
  EXPECT_TRUE(SameBytes(image.bytes(), Bytes(bytes.begin(), bytes.begin() + image.bytes().size())));
  EXPECT_EQ(LookupList(dict_, u"ab"), GetParam().list);
}

// The key's bucket chain cannot be read, so the key looks new: AddEntry and AddEntryAtEnd each
// start a record block (written at once) and then fail to register it.
constexpr std::uint32_t kNewChains = 3 * test::kRecordBlockBytes;

// "ab"'s chain: b0 {ab: c1, continued}, b1 {twin: t1}, b2 {ab: c2}; the bucket block is last.
struct Chain {
  std::uint32_t b0, b1, b2, bucket;
};
Chain AbChain(DicImage& image) {
  Chain c;
  const std::uint32_t step = test::kRecordBlockBytes;
  c.b0 = image.RecordBlock({Group(u"ab", {u"c1"}, true)}, image.End() + step);
  c.b1 = image.RecordBlock({Group(kTwin, {u"t1"})}, image.End() + step);
  c.b2 = image.RecordBlock({Group(u"ab", {u"c2"})});
  c.bucket = image.Register(u"ab", c.b0);
  return c;
}

std::vector<DamageCase> DamageCases() {
  return {
        DamageCase{"BucketCountAbove127",
                   [](DicImage& img) { img.SetBucketCount(AbChain(img).bucket, 128); },
                   std::nullopt, kNewChains},
        DamageCase{"BucketNextCycle",
                   [](DicImage& img) {
                     std::vector<BucketEntry> others;
                     for (std::uint32_t i = 0; i < 127; ++i) others.push_back({20000 + i, 7});
                     std::uint32_t b = img.BucketBlock(test::BucketOf(u"ab"), others);
                     AbChain(img);             // registered in a second bucket block...
                     img.SetBucketNext(b, b);  // ...that the cycle never reaches
                   },
                   std::nullopt, kNewChains},
        DamageCase{"BucketHeadPastTheEnd",
                   [](DicImage& img) {
                     AbChain(img);
                     img.SetHead(test::BucketOf(u"ab"), 0x10000);
                   },
                   std::nullopt, kNewChains},
        DamageCase{"FirstRecordUsedAbove60",
                   [](DicImage& img) { img.SetUsed(AbChain(img).b0, 61); }, std::nullopt, 0},
        DamageCase{"FirstRecordGroupPastUsed",
                   [](DicImage& img) { img.SetUsed(AbChain(img).b0, 4); }, std::nullopt, 0},
        DamageCase{"FirstRecordKeyLengthZero",
                   [](DicImage& img) { img.SetUnit(AbChain(img).b0, 0, 0x0401); }, std::nullopt, 0},
        DamageCase{"MiddleRecordDamaged",
                   [](DicImage& img) { img.SetUsed(AbChain(img).b1, 0xFFFF); }, ValueList{u"c1"},
                   0},
        DamageCase{"RecordNextCycle",
                   [](DicImage& img) {
                     Chain c = AbChain(img);
                     img.SetRecordNext(c.b1, c.b0);
                   },
                   ValueList{u"c1"}, 0},
        DamageCase{"RecordNextToItself",
                   [](DicImage& img) {
                     Chain c = AbChain(img);
                     img.SetRecordNext(c.b1, c.b1);
                   },
                   ValueList{u"c1"}, 0},
        DamageCase{"RecordNextPastTheEnd",
                   [](DicImage& img) {
                     Chain c = AbChain(img);
                     img.SetRecordNext(c.b1, 0x7FFFFF80);
                   },
                   ValueList{u"c1"}, 0},
        DamageCase{"KeyOfAnotherHashInTheChain",
                   [](DicImage& img) {
                     const std::uint32_t step = test::kRecordBlockBytes;
                     std::uint32_t b0 = img.RecordBlock(
                         {Group(u"ab", {u"c1"}, true), Group(u"zz", {u"y1"})}, img.End() + step);
                     img.RecordBlock({Group(u"ab", {u"c2"})});
                     img.Register(u"ab", b0);
                   },
                   ValueList{u"c1", u"c2"}, 0},
        DamageCase{"RecordNextIntoTheSignature",
                   [](DicImage& img) {
                     Chain c = AbChain(img);
                     img.SetRecordNext(c.b0, 2);
                   },
                   ValueList{u"c1"}, 0}};
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DictionaryDamageTest, ::testing::ValuesIn(DamageCases()),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// The three ways a read-only dictionary is read: block by block through the OS's reads, from a
// view of the file, and from an image in memory. Every query gives the same answer through each,
// damaged files included.
struct Answers {
  Result lookup, find, has;
  std::optional<ValueList> list;  // what Lookup handed out
  bool operator==(const Answers& o) const {
    return lookup == o.lookup && find == o.find && has == o.has && list == o.list;
  }
};

std::ostream& operator<<(std::ostream& os, const Answers& a) {
  return os << "lookup " << static_cast<int>(a.lookup) << " find " << static_cast<int>(a.find)
            << " has " << static_cast<int>(a.has) << " list " << (a.list ? a.list->size() : 0);
}

Answers AnswersOf(CDictionary& dict, const std::u16string& key) {
  Answers a;
  ValueUnit* out = nullptr;
  a.lookup = dict.Lookup(key.c_str(), &out, 0);
  if (out != nullptr) a.list = test::SplitValues(out, key.size());
  a.find = dict.Find(key.c_str(), &out);
  a.has = dict.HasEntry(key.c_str());
  return a;
}

// One image as a file, opened read-only the three ways.
struct ReadPaths {
  explicit ReadPaths(const DicImage& image) : file(image), bytes(image.bytes()) {}
  ~ReadPaths() { byReads.Close(); }  // before the file layer it was opened through is gone

  void Open() {
    {
      RecordingFileApi noViews;  // refuses views: every block comes through ReadAt
      ScopedFileApi use(&noViews);
      ASSERT_EQ(byReads.Open(file.apiPath().c_str(), 0), Result::kOk);
    }
    ASSERT_EQ(byView.Open(file.apiPath().c_str(), 0), Result::kOk);
    byView.MapViews();  // else made at the 16th query
    ASSERT_NE(byView.viewLength(), 0u) << "the file was not mapped";
    ASSERT_EQ(byReads.viewLength(), 0u);
    ASSERT_EQ(byImage.OpenImage(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
              Result::kOk);
  }

  ImageFile file;
  Bytes bytes;
  CDictionary byReads, byView, byImage;
};

void ExpectReadPathsAgree(const DicImage& image) {
  ReadPaths paths(image);
  ASSERT_NO_FATAL_FAILURE(paths.Open());
  for (const std::u16string& key :
       {std::u16string(u"ab"), kTwin, kTriplet, std::u16string(u"cd"), std::u16string(u"zz"),
        std::u16string(u"a"), std::u16string(u"q"), std::u16string(u"")}) {
    Answers reads = AnswersOf(paths.byReads, key);
    EXPECT_EQ(AnswersOf(paths.byView, key), reads) << "key of " << key.size() << " units";
    EXPECT_EQ(AnswersOf(paths.byImage, key), reads) << "key of " << key.size() << " units";
  }
}

class ReadPathsDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ReadPathsDamageTest, EveryPathGivesTheSameAnswers) {
  DicImage image;
  GetParam().build(image);
  ExpectReadPathsAgree(image);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadPathsDamageTest, ::testing::ValuesIn(DamageCases()),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

TEST(ReadPathsTest, EveryPathGivesTheSameAnswersOnASoundFile) { ExpectReadPathsAgree(QueryImage()); }

// The options count as they stood at Open: changed afterwards, they change nothing of a
// dictionary already open, also when its views would be made later.
TEST(ReadPathsTest, ViewsAsTheOptionsStoodAtOpen) {
  ImageFile file(QueryImage());
  CDictionary off, on;
  off.options.views = false;
  ASSERT_EQ(off.Open(file.apiPath().c_str(), 0), Result::kOk);
  ASSERT_EQ(on.Open(file.apiPath().c_str(), 0), Result::kOk);
  off.options.views = true;
  on.options.views = false;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(LookupList(off, u"ab"), (ValueList{u"c1", u"c2", u"c3", u"c4"}));
    EXPECT_EQ(LookupList(on, u"ab"), (ValueList{u"c1", u"c2", u"c3", u"c4"}));
  }
  EXPECT_EQ(off.viewLength(), 0u) << "mapped although views were off at Open";
  EXPECT_NE(on.viewLength(), 0u) << "not mapped by the 16th query";
}

// Keys of one bucket: eight one-unit keys whose hashes fall into the same bucket, each with a
// chain of its own holding its one value (the key's unit + 1). How the bucket's entries are
// ordered is up to the case.
struct BucketOrderCase {
  const char* name;
  // The indices (into the eight keys) of the entries, block by block of the bucket's chain;
  // an index twice registers a second chain for that hash, with the value + 2.
  std::vector<std::vector<int>> blocks;
};

void PrintTo(const BucketOrderCase& c, std::ostream* os) { *os << c.name; }

// The eight keys, in rising order of their hashes.
std::vector<std::u16string> KeysOfOneBucket() {
  std::map<std::uint32_t, std::vector<std::u16string>> byBucket;
  for (char16_t u = 0x4E00;; ++u) {
    std::u16string key(1, u);
    std::vector<std::u16string>& keys = byBucket[test::BucketOf(key)];
    keys.push_back(key);
    if (keys.size() == 8) {
      std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return test::HashOf(a) < test::HashOf(b);
      });
      return keys;
    }
  }
}

DicImage BucketOrderImage(const BucketOrderCase& c, std::map<std::u16string, ValueList>* lists) {
  std::vector<std::u16string> keys = KeysOfOneBucket();
  DicImage image;
  std::vector<std::vector<BucketEntry>> blocks;
  for (const std::vector<int>& indices : c.blocks) {
    blocks.emplace_back();
    for (int i : indices) {
      const std::u16string& key = keys[static_cast<std::size_t>(i)];
      bool again = lists->count(key) != 0;
      std::u16string value(1, static_cast<char16_t>(key[0] + (again ? 2 : 1)));
      std::uint32_t at = image.RecordBlock({Group(key, {value})});
      blocks.back().push_back({test::HashOf(key), at});
      if (!again) (*lists)[key] = ValueList{value};  // the first entry of a hash counts
    }
  }
  std::uint32_t bucket = test::BucketOf(keys[0]);
  std::uint32_t first = image.End();
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    std::uint32_t next = b + 1 < blocks.size() ? first + (b + 1) * test::kBucketBlockBytes : 0;
    image.BucketBlock(bucket, blocks[b], next);
  }
  return image;
}

class BucketOrderTest : public ::testing::TestWithParam<BucketOrderCase> {};

// Whatever the order of a bucket's entries, every read path finds each key, query after query
// (a view searches the blocks it found rising, and scans the others).
TEST_P(BucketOrderTest, EveryPathFindsEveryKey) {
  std::map<std::u16string, ValueList> lists;
  ReadPaths paths(BucketOrderImage(GetParam(), &lists));
  ASSERT_NO_FATAL_FAILURE(paths.Open());
  std::vector<std::u16string> keys = KeysOfOneBucket();
  keys.push_back(u"\u4DFF");  // a key of another bucket
  for (int pass = 0; pass < 3; ++pass) {
    for (CDictionary* dict : {&paths.byReads, &paths.byView, &paths.byImage}) {
      for (const std::u16string& key : keys) {
        auto listed = lists.find(key);
        std::optional<ValueList> expected;
        if (listed != lists.end()) expected = listed->second;
        EXPECT_EQ(LookupList(*dict, key), expected) << "pass " << pass;
        ValueUnit* out = nullptr;
        EXPECT_EQ(dict->Find(key.c_str(), &out), expected ? Result::kOk : Result::kAbsent);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, BucketOrderTest,
    ::testing::Values(BucketOrderCase{"Rising", {{0, 1, 2, 3, 4, 5, 6, 7}}},
                      BucketOrderCase{"RisingWithGaps", {{0, 2, 5, 7}}},
                      BucketOrderCase{"Falling", {{7, 6, 5, 4, 3, 2, 1, 0}}},
                      BucketOrderCase{"Shuffled", {{3, 0, 7, 1, 6, 2, 5, 4}}},
                      BucketOrderCase{"OneOutOfPlace", {{0, 1, 2, 6, 3, 4, 5, 7}}},
                      BucketOrderCase{"RisingBlocksOfOneChain", {{0, 2, 4, 6}, {1, 3, 5, 7}}},
                      BucketOrderCase{"AHashTwiceInABlock", {{0, 1, 2, 2, 3}}},
                      BucketOrderCase{"AHashAgainInTheNextBlock", {{0, 1, 2}, {2, 3}}}),
    [](const ::testing::TestParamInfo<BucketOrderCase>& info) {
      return std::string(info.param.name);
    });

// What a dictionary learned of an image's blocks is forgotten with the image: another image
// opened by the same object is checked anew, at the same offsets.
TEST(ReadPathsTest, ChecksOfAClosedImageAreForgotten) {
  struct Case {
    const char* name;
    DicImage first, second;
    std::map<std::u16string, ValueList> lists;  // of the second
  };
  std::vector<Case> cases;
  {
    Case c{"BucketBlockRisingThenFalling", {}, {}, {}};
    std::map<std::u16string, ValueList> ignored;
    c.first = BucketOrderImage({"", {{0, 1, 2, 3, 4, 5, 6, 7}}}, &ignored);
    c.second = BucketOrderImage({"", {{7, 6, 5, 4, 3, 2, 1, 0}}}, &c.lists);
    cases.push_back(std::move(c));
  }
  {
    // The key's block is sound in the first image, and has a group of key length 0 behind the
    // key's in the second: no list comes out of a block that breaks the rules.
    Case c{"RecordBlockSoundThenDamaged", {}, {}, {}};
    for (DicImage* image : {&c.first, &c.second}) {
      std::uint32_t at = image->RecordBlock({Group(u"ab", {u"cd"}), Group(u"xy", {u"zw"})});
      image->Register(u"ab", at);
      if (image == &c.second) image->SetUnit(at, 5, 0x0001);
    }
    cases.push_back(std::move(c));
  }
  {
    // The same two blocks in both images; the key's bucket entry names the first block in the
    // first image and the second block in the second: the chain found in the first is not kept.
    Case c{"BucketEntryNamesAnotherChain", {}, {}, {}};
    for (DicImage* image : {&c.first, &c.second}) {
      std::uint32_t one = image->RecordBlock({Group(u"ab", {u"cd"})});
      std::uint32_t two = image->RecordBlock({Group(u"ab", {u"ef"})});
      image->Register(u"ab", image == &c.first ? one : two);
    }
    c.lists[u"ab"] = ValueList{u"ef"};
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.first.bytes().size(), c.second.bytes().size());
    std::vector<std::u16string> keys = {u"ab"};
    for (const std::u16string& key : KeysOfOneBucket()) keys.push_back(key);
    CDictionary dict;
    Bytes first = c.first.bytes();
    ASSERT_EQ(dict.OpenImage(first.data(), static_cast<std::uint32_t>(first.size())), Result::kOk);
    for (const std::u16string& key : keys) LookupList(dict, key);
    dict.Close();
    Bytes second = c.second.bytes();
    ASSERT_EQ(dict.OpenImage(second.data(), static_cast<std::uint32_t>(second.size())),
              Result::kOk);
    for (const std::u16string& key : keys) {
      auto listed = c.lists.find(key);
      std::optional<ValueList> expected;
      if (listed != c.lists.end()) expected = listed->second;
      EXPECT_EQ(LookupList(dict, key), expected);
    }
  }
}

// The list handed out is the dictionary's own buffer, used again by the next list: a key that
// points into it, and lists of every length one after another, come out right on both read
// paths.
TEST(ReadPathsTest, ResultBufferServesTheNextList) {
  DicImage image;
  // ab -> cd, cd -> ef; "z" has a list of 75 blocks' worth of one-unit values (4,275 units:
  // more than a buffer is kept for).
  image.Register(u"ab", image.RecordBlock({Group(u"ab", {u"cd"})}));
  image.Register(u"cd", image.RecordBlock({Group(u"cd", {u"ef"})}));
  ValueList longList;
  std::uint32_t first = image.End();
  for (int b = 0; b < 75; ++b) {
    ValueList part = test::OneUnitValues(57, static_cast<char16_t>(0x4E00 + 57 * b));
    longList.insert(longList.end(), part.begin(), part.end());
    std::uint32_t next = b + 1 < 75 ? image.End() + test::kRecordBlockBytes : 0;
    image.RecordBlock({Group(u"z", part, b + 1 < 75)}, next);
  }
  image.Register(u"z", first);
  ImageFile file(image);
  Bytes bytes = image.bytes();
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "through reads");
    CDictionary dict;
    if (inPlace) {
      ASSERT_EQ(dict.OpenImage(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                Result::kOk);
    } else {
      ASSERT_EQ(dict.Open(file.apiPath().c_str(), 0), Result::kOk);
    }
    ValueUnit* list = nullptr;
    ASSERT_EQ(dict.Lookup(u"ab", &list, 0), Result::kOk);
    ASSERT_EQ(std::u16string(list), u"cd");
    // The key is the list just handed out, which the answer replaces.
    ASSERT_EQ(dict.Lookup(list, &list, 0), Result::kOk);
    EXPECT_EQ(std::u16string(list), u"ef");
    for (const char16_t* key : {u"z", u"ab", u"z", u"cd", u"ab"}) {
      std::optional<ValueList> got = LookupList(dict, key);
      ValueList expected = key[0] == u'z' ? longList : ValueList{key[0] == u'a' ? u"cd" : u"ef"};
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(ReadPathsTest, ImageThatIsNoDictionaryIsRefused) {
  CDictionary dict;
  Bytes text(4096, 'x');
  EXPECT_EQ(dict.OpenImage(text.data(), static_cast<std::uint32_t>(text.size())),
            Result::kDamaged);
  EXPECT_EQ(dict.OpenImage(text.data(), 10), Result::kDamaged);
  EXPECT_EQ(dict.OpenImage(nullptr, 0), Result::kRefused);
  EXPECT_EQ(dict.isOpen, 0);
}

}  // namespace
}  // namespace hanjadb
