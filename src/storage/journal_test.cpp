// The journal: its layout read back, its bounds, what a hot journal means for the file it names,
// and a dictionary's recovery over every kind of damaged, foreign, torn or unwritable journal.

#include "storage/journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/coding.h"
#include "storage/dictionary.h"
#include "storage/dictionary_checker.h"
#include "support/recording_file_api.h"
#include "support/test_files.h"
#include "support/value_lists.h"

namespace hanjadb {
namespace {

namespace fs = std::filesystem;
using test::ApiPath;
using test::Bytes;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// FitHotJournal over a file image in memory.
JournalFit Fit(const HotJournal& hot, const Bytes& file) {
  FileReader read = [&file](std::uint32_t offset, std::uint8_t* out, std::uint32_t count) {
    if (std::uint64_t{offset} + count > file.size()) return false;
    std::memcpy(out, file.data() + offset, count);
    return true;
  };
  return FitHotJournal(hot, file.size(), read);
}

// One record over bytes 448 to 575, across the sector boundary at 512: before 0xBB, after 0xAA.
HotJournal OneRecord() {
  HotJournal hot;
  hot.originalLength = 2048;
  hot.whole = true;
  hot.records.push_back({448, Bytes(128, 0xBB), Bytes(128, 0xAA)});
  return hot;
}

// The file as the record's sectors leave it: before, after, or each sector either.
Bytes FileWith(std::uint8_t firstSector, std::uint8_t secondSector) {
  Bytes file(2048, 0);
  std::fill(file.begin() + 448, file.begin() + 512, firstSector);
  std::fill(file.begin() + 512, file.begin() + 576, secondSector);
  return file;
}

TEST(FitHotJournalTest, EachSectorHoldsBeforeOrAfter) {
  struct Case {
    const char* name;
    std::function<void(HotJournal&, Bytes&)> change;
    JournalFit expected;
  } cases[] = {
      {"nothing written in place yet", [](HotJournal&, Bytes&) {}, JournalFit::kRollBack},
      {"every write in place",
       [](HotJournal&, Bytes& f) { f = FileWith(0xAA, 0xAA); }, JournalFit::kRollBack},
      {"a write torn at the sector boundary",
       [](HotJournal&, Bytes& f) { f = FileWith(0xAA, 0xBB); }, JournalFit::kRollBack},
      {"a byte that is neither (another file under the same identity)",
       [](HotJournal&, Bytes& f) { f[520] = 0x01; }, JournalFit::kNotThisFile},
      {"a file shorter than the transaction's start",
       [](HotJournal&, Bytes& f) { f.resize(1500); }, JournalFit::kNotThisFile},
      {"a record beyond the transaction's file",
       [](HotJournal& h, Bytes&) { h.originalLength = 500; }, JournalFit::kDamaged},
      {"records not whole, nothing written in place",
       [](HotJournal& h, Bytes&) { h.whole = false; }, JournalFit::kDamaged},
      {"records not whole, a write in place",
       [](HotJournal& h, Bytes& f) {
         h.whole = false;
         f = FileWith(0xBB, 0xAA);
       },
       JournalFit::kDamaged},
      {"first format, whole", [](HotJournal& h, Bytes&) { h.format = 1; }, JournalFit::kRollBack},
      {"first format, cut short",
       [](HotJournal& h, Bytes&) {
         h.format = 1;
         h.whole = false;
       },
       JournalFit::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HotJournal hot = OneRecord();
    Bytes file = FileWith(0xBB, 0xBB);
    c.change(hot, file);
    EXPECT_EQ(Fit(hot, file), c.expected);
  }
}

// The journal's header, encoded here from the layout its header comment gives (FNV-1a checksums
// seeded with 2166136261).
std::uint32_t Fnv(std::uint32_t h, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

Bytes HandMadeHeader(std::uint32_t state, std::uint64_t volume, std::uint64_t file,
                     std::uint32_t originalLength, std::uint32_t count, std::uint32_t bytes) {
  Bytes h(64, 0);
  std::memcpy(h.data(), "HJDB-JNL", 8);
  EncodeFixed32(h.data() + 8, state);
  EncodeFixed32(h.data() + 12, 7);  // nonce
  EncodeFixed64(h.data() + 16, volume);
  EncodeFixed64(h.data() + 24, file);
  EncodeFixed32(h.data() + 32, originalLength);
  EncodeFixed32(h.data() + 36, count);
  EncodeFixed32(h.data() + 40, bytes);
  EncodeFixed32(h.data() + 44, Fnv(2166136261u, h.data(), 44));
  EncodeFixed32(h.data() + 48, 2);
  EncodeFixed32(h.data() + 60, Fnv(2166136261u, h.data(), 60));
  return h;
}

class JournalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(owner_, Bytes(4096, 0x22));
    std::string narrow;
    ASSERT_TRUE(platform::NarrowPath(ApiPath(owner_).c_str(), &narrow));
    ownerFd_ = platform::GetFileApi().Open(narrow.c_str(), true);
    ASSERT_GE(ownerFd_, 0);
    ASSERT_TRUE(platform::GetFileApi().Identity(ownerFd_, &id_));
    journal_.Attach(ApiPath(owner_).c_str(), id_, ownerFd_);
  }
  void TearDown() override {
    journal_.Close();
    platform::GetFileApi().Close(ownerFd_);
  }

  Result ReadBack(HotJournal* hot) {
    journal_.Close();
    EXPECT_EQ(journal_.Open(false), Result::kOk);
    return journal_.ReadHot(hot);
  }

  TempDir dir_;
  fs::path owner_ = dir_.File("user.dic");
  fs::path path_ = dir_.File("user.dic-journal");
  int ownerFd_ = -1;
  platform::FileIdentity id_;
  CJournal journal_;
};

TEST_F(JournalFileTest, RecordsComeBackWholeAndFinishMarksItDone) {
  ASSERT_EQ(journal_.Open(true), Result::kOk);
  std::vector<JournalRecord> records = {{1086, Bytes(128, 1), Bytes(128, 2)},
                                        {62, Bytes(4, 3), Bytes(4, 4)}};
  ASSERT_EQ(journal_.Write(4096, records, true), Result::kOk);
  HotJournal hot;
  ASSERT_EQ(ReadBack(&hot), Result::kOk);
  EXPECT_TRUE(hot.whole);
  EXPECT_EQ(hot.format, 2);
  EXPECT_EQ(hot.originalLength, 4096u);
  ASSERT_EQ(hot.records.size(), 2u);
  EXPECT_EQ(hot.records[0].offset, 1086u);
  EXPECT_EQ(hot.records[0].before, Bytes(128, 1));
  EXPECT_EQ(hot.records[0].after, Bytes(128, 2));
  EXPECT_EQ(hot.records[1].after, Bytes(4, 4));
  ASSERT_EQ(journal_.Finish(true), Result::kOk);
  EXPECT_EQ(ReadBack(&hot), Result::kAbsent);
}

// Every damage of a hot journal's bytes either hides the header (not hot) or leaves the records
// not whole; none of them makes the reader allocate what a field declares.
TEST_F(JournalFileTest, DamagedBytesNeverCheck) {
  ASSERT_EQ(journal_.Open(true), Result::kOk);
  ASSERT_EQ(journal_.Write(4096, {{1086, Bytes(128, 1), Bytes(128, 2)}}, false), Result::kOk);
  journal_.Close();
  const Bytes good = ReadFileBytes(path_);
  ASSERT_EQ(good.size(), 64u + 12u + 256u);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    Result read;
    bool whole;
  } cases[] = {
      {"intact", [](Bytes&) {}, Result::kOk, true},
      {"header bit", [](Bytes& b) { b[33] ^= 0x10; }, Result::kAbsent, false},
      {"record offset bit", [](Bytes& b) { b[64] ^= 0x01; }, Result::kOk, false},
      {"record length bit", [](Bytes& b) { b[68] ^= 0x80; }, Result::kOk, false},
      {"before bytes bit", [](Bytes& b) { b[100] ^= 0x04; }, Result::kOk, false},
      {"after bytes bit", [](Bytes& b) { b[300] ^= 0x04; }, Result::kOk, false},
      {"checksum bit", [](Bytes& b) { b[b.size() - 1] ^= 0x40; }, Result::kOk, false},
      {"cut inside the record", [](Bytes& b) { b.resize(200); }, Result::kOk, false},
      {"cut to the header", [](Bytes& b) { b.resize(64); }, Result::kOk, false},
      {"cut inside the header", [](Bytes& b) { b.resize(40); }, Result::kAbsent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good;
    c.damage(bytes);
    WriteFileBytes(path_, bytes);
    HotJournal hot;
    EXPECT_EQ(ReadBack(&hot), c.read);
    EXPECT_EQ(hot.whole, c.whole);
    if (!c.whole) {
      EXPECT_TRUE(hot.records.empty());
    }
  }
}

TEST_F(JournalFileTest, DeclaredLengthsBeyondTheJournalSizeNothing) {
  struct Case {
    const char* name;
    std::uint32_t count, bytes;
  } cases[] = {
      {"records of 0xFFFFFFF0 bytes in a 64-byte journal", 1, 0xFFFFFFF0u},
      {"0xFFFFFFFF records", 0xFFFFFFFFu, 16},
      {"both", 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes j = HandMadeHeader(1, id_.volume, id_.file, 4096, c.count, c.bytes);
    Bytes record(16, 0);
    EncodeFixed32(record.data() + 4, 0xFFFFFFF0u);  // a record declaring a huge length
    j.insert(j.end(), record.begin(), record.end());
    WriteFileBytes(path_, j);
    HotJournal hot;
    EXPECT_EQ(ReadBack(&hot), Result::kOk);
    EXPECT_FALSE(hot.whole);
    EXPECT_TRUE(hot.records.empty());
  }
}

// A layer that lets a transaction's journal and in-place writes through and then fails its done
// header and every later write: the journal is left hot over a file holding the transaction's
// writes, as after a writer's death at that instant. After Dead() it refuses the journal's
// opening for writing as an immutable file would, when asked to.
class StopAtCommitPoint : public platform::FileApiWrapper {
 public:
  StopAtCommitPoint() : FileApiWrapper(platform::SystemFileApi()) {}
  bool refuseJournal = false;
  int OpenCompanion(const char* path, int ownerFd, platform::CompanionAccess access,
                    platform::CompanionProblem* problem) override {
    if (refuseJournal && access != platform::CompanionAccess::kRead) {
      *problem = platform::CompanionProblem::kUnwritable;
      return -1;
    }
    int fd = target().OpenCompanion(path, ownerFd, access, problem);
    if (fd >= 0) journal_ = fd;
    return fd;
  }
  std::int64_t WriteAt(int fd, std::uint32_t offset, const void* buffer,
                       std::uint32_t count) override {
    if (dead_) return -1;
    if (fd == journal_ && offset == 0 && count == CJournal::kHeaderBytes) {
      bool hot = static_cast<const std::uint8_t*>(buffer)[8] == 1;  // the state field
      if (hot_ && !hot) {  // the done header after a hot one
        dead_ = true;
        return -1;
      }
      hot_ = hot;
    }
    return target().WriteAt(fd, offset, buffer, count);
  }
  bool Dead() const { return dead_; }

 private:
  int journal_ = -1;
  bool hot_ = false;
  bool dead_ = false;
};

const std::u16string kKeyA = u"ab", kKeyB = u"cd", kKeyNew = u"xy";

// A user dictionary with two words and a journal left hot by an edit that gave a new word its
// first block in a new bucket and rewrote a list over two blocks.
class HotJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dict_.Create(path_.c_str()), Result::kOk);
    ASSERT_EQ(dict_.AddEntry(kKeyA.c_str(), u"AB"), Result::kOk);
    for (const std::u16string& v : Values(70)) {
      ASSERT_EQ(dict_.AddEntryAtEnd(kKeyB.c_str(), v.c_str()), Result::kOk);
    }
    dict_.Close();
    before_ = ReadFileBytes(file_);
    {
      test::ScopedFileApi use(&stop_);
      ASSERT_EQ(dict_.Open(path_.c_str(), 1), Result::kOk);
      ASSERT_EQ(dict_.BeginEdits(), Result::kOk);
      ASSERT_EQ(dict_.AddEntry(kKeyNew.c_str(), u"XY"), Result::kOk);
      test::ValueList reversed = Values(70);
      std::reverse(reversed.begin(), reversed.end());
      std::u16string all = test::JoinValues(reversed);
      ASSERT_EQ(dict_.ReplaceValues(kKeyB.c_str(), all.c_str(), static_cast<int>(all.size())),
                Result::kOk);
      EXPECT_EQ(dict_.EndEdits(Result::kOk), Result::kIoError);
      ASSERT_TRUE(stop_.Dead());
      dict_.Close();
    }
    afterEdit_ = ReadFileBytes(file_);
    ASSERT_NE(afterEdit_, before_) << "the edit's writes went in place";
    hotJournal_ = ReadFileBytes(journalFile_);
  }

  static test::ValueList Values(int n) {
    test::ValueList v;
    for (int i = 0; i < n; ++i) v.push_back({static_cast<char16_t>(0x4E00 + i), u'a'});
    return v;
  }

  // The lists after opening again, with the result of an edit tried then.
  Result EditAfterOpening() {
    EXPECT_EQ(dict_.Open(path_.c_str(), 1), Result::kOk);
    return dict_.AddEntry(u"zz", u"ZZ");
  }

  CheckReport Checked() {
    CheckReport report;
    EXPECT_EQ(CDictionaryChecker::CheckFile(path_.c_str(), {}, &report), Result::kOk);
    return report;
  }

  TempDir dir_;
  fs::path file_ = dir_.File("user.dic");
  fs::path journalFile_ = dir_.File("user.dic-journal");
  std::u16string path_ = ApiPath(file_);
  CDictionary dict_;
  StopAtCommitPoint stop_;
  Bytes before_, afterEdit_, hotJournal_;
};

TEST_F(HotJournalTest, IntactJournalIsRolledBackWhole) {
  EXPECT_TRUE(Checked().sound());
  EXPECT_EQ(EditAfterOpening(), Result::kOk);
  EXPECT_EQ(test::LookupList(dict_, kKeyNew), std::nullopt);
  EXPECT_EQ(test::LookupList(dict_, kKeyB), Values(70));
  EXPECT_EQ(test::LookupList(dict_, u"zz"), test::ValueList{u"ZZ"});
  dict_.Close();
  EXPECT_TRUE(Checked().sound());
}

// A damaged hot journal applies nothing, whether the file holds the transaction's writes or not:
// the file stays as the dead writer left it, look-ups go on, every edit is refused as damage, and
// the checker names it. (Its header turns hot only once its records are whole on the device, so
// no power loss leaves it so.)
TEST_F(HotJournalTest, DamagedJournalAppliesNothingAndStopsEdits) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"a flipped bit in the first record", [](Bytes& j) { j[64 + 40] ^= 0x01; }},
      {"a flipped bit in the last record", [](Bytes& j) { j[j.size() - 10] ^= 0x01; }},
      {"cut inside the records", [](Bytes& j) { j.resize(64 + 100); }},
      {"cut to its header", [](Bytes& j) { j.resize(64); }},
  };
  for (const Bytes* file : {&afterEdit_, &before_}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (file == &before_ ? ", nothing in place" : ""));
      WriteFileBytes(file_, *file);
      Bytes journal = hotJournal_;
      c.damage(journal);
      WriteFileBytes(journalFile_, journal);
      EXPECT_EQ(EditAfterOpening(), Result::kDamaged);
      EXPECT_EQ(dict_.journal.problem(), JournalProblem::kDamaged);
      EXPECT_EQ(test::LookupList(dict_, kKeyA), test::ValueList{u"AB"});
      dict_.Close();
      EXPECT_TRUE(test::SameBytes(*file, ReadFileBytes(file_)));
      CheckReport report = Checked();
      ASSERT_FALSE(report.sound());
      EXPECT_NE(report.problems.front().message.find("journal"), std::string::npos);
    }
  }
}

// A file that took the identity of the journal's (an inode used again after a replacement) and
// holds other bytes where the records lie: the journal is not applied to it.
TEST_F(HotJournalTest, AnotherFileUnderTheSameIdentityIsLeftAlone) {
  Bytes other = before_;
  CDictionary d;
  fs::path otherFile = dir_.File("other.dic");
  ASSERT_EQ(d.Create(ApiPath(otherFile).c_str()), Result::kOk);
  ASSERT_EQ(d.AddEntry(u"pq", u"PQ"), Result::kOk);
  for (int i = 0; i < 80; ++i) {
    std::u16string v = {static_cast<char16_t>(0x5000 + i), u'b'};
    ASSERT_EQ(d.AddEntryAtEnd(kKeyB.c_str(), v.c_str()), Result::kOk);
  }
  d.Close();
  Bytes replacement = ReadFileBytes(otherFile);
  ASSERT_GE(replacement.size(), before_.size());
  WriteFileBytes(file_, replacement);  // in place: the same identity
  WriteFileBytes(journalFile_, hotJournal_);
  EXPECT_EQ(EditAfterOpening(), Result::kOk);
  EXPECT_EQ(test::LookupList(dict_, u"pq"), test::ValueList{u"PQ"});
  EXPECT_EQ(test::LookupList(dict_, kKeyB)->size(), 80u);
  dict_.Close();
  EXPECT_TRUE(Checked().sound());
}

// A hot journal that cannot be opened for writing (immutable, or another user's) is neither
// rolled back nor written past: every edit fails until it can be, then it is rolled back.
TEST_F(HotJournalTest, UnwritableJournalStopsEditsUntilItCanBeRolledBack) {
  WriteFileBytes(file_, afterEdit_);
  WriteFileBytes(journalFile_, hotJournal_);
  {
    StopAtCommitPoint refusing;
    refusing.refuseJournal = true;
    test::ScopedFileApi use(&refusing);
    EXPECT_EQ(EditAfterOpening(), Result::kIoError);
    EXPECT_EQ(dict_.journal.problem(), JournalProblem::kUnwritable);
    EXPECT_EQ(test::LookupList(dict_, kKeyA), test::ValueList{u"AB"});
    dict_.Close();
  }
  EXPECT_TRUE(test::SameBytes(afterEdit_, ReadFileBytes(file_)));
  EXPECT_EQ(EditAfterOpening(), Result::kOk);
  EXPECT_EQ(test::LookupList(dict_, kKeyNew), std::nullopt);
  dict_.Close();
  EXPECT_TRUE(Checked().sound());
}

}  // namespace
}  // namespace hanjadb
