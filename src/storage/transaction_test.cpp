// CTransaction: its view of the file while open, and the order of a commit.

#include "storage/transaction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/recording_file_api.h"
#include "support/test_files.h"

namespace hanjadb {
namespace {

using test::ApiPath;
using test::Bytes;
using test::FileOp;
using test::ReadFileBytes;
using test::RecordingFileApi;
using test::ScopedFileApi;
using test::TempDir;
using test::WriteFileBytes;

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One block, then part of one that an append left.
    WriteFileBytes(path_, Bytes(1086 + 128 + 64, 0x33));
  }
  void TearDown() override {
    journal_.Close();
    file_.Close();
  }
  void OpenFile() {
    ASSERT_EQ(file_.Open(apiPath_.c_str(), 1), 1);
    platform::FileIdentity id;
    ASSERT_EQ(file_.Identity(&id), 1);
    journal_.Attach(apiPath_.c_str(), id, file_.handle);
  }
  // Opens the file, locks it, recovers and begins a transaction over the whole file.
  void OpenAndBegin() {
    OpenFile();
    ASSERT_EQ(transaction_.Lock(), Result::kOk);
    ASSERT_EQ(transaction_.Recover(), Result::kOk);
    ASSERT_EQ(transaction_.Begin(1086 + 128 + 64), Result::kOk);
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_.File("f.dic");
  std::u16string apiPath_ = ApiPath(path_);
  CDicFile file_;
  CJournal journal_;
  CTransaction transaction_{file_, journal_};
};

// Reads see the transaction's own writes and appends, each page comes from the file once, a
// savepoint undoes its writes alone, and nothing reaches the file before the commit.
TEST_F(TransactionTest, HoldsWritesAndAppendsUntilTheCommit) {
  RecordingFileApi api;
  ScopedFileApi use(&api);
  ASSERT_NO_FATAL_FAILURE(OpenAndBegin());
  api.ClearLog();
  std::uint8_t block[128];
  ASSERT_EQ(transaction_.ReadAt(1086, block, 128), Result::kOk);
  ASSERT_EQ(transaction_.ReadAt(1090, block, 4), Result::kOk);
  EXPECT_EQ(api.Count(FileOp::kReadAt), 1) << "a page is read from the file once";
  EXPECT_EQ(transaction_.WriteAt(1088, "xy", 2), Result::kOk);
  ASSERT_EQ(transaction_.Begin(0), Result::kOk);  // a savepoint
  EXPECT_EQ(transaction_.WriteAt(1089, "z", 1), Result::kOk);
  std::uint32_t at = 0;
  EXPECT_EQ(transaction_.Append("new", 3, &at), Result::kOk);
  EXPECT_EQ(at, 1086u + 256u) << "the part-way block is filled up to the grid first";
  EXPECT_EQ(transaction_.WriteAt(at + 1, "E", 1), Result::kOk);
  EXPECT_EQ(transaction_.End(Result::kRefused), Result::kRefused);  // undoes 1089, not the append
  std::uint32_t length = 0;
  EXPECT_EQ(transaction_.Length(&length), Result::kOk);
  EXPECT_EQ(length, 1086u + 256u + 3u);
  char seen[4] = {};
  ASSERT_EQ(transaction_.ReadAt(1088, seen, 2), Result::kOk);
  EXPECT_EQ(std::string(seen, 2), "xy");
  ASSERT_EQ(transaction_.ReadAt(at, seen, 3), Result::kOk);
  EXPECT_EQ(std::string(seen, 3), "nEw");
  EXPECT_EQ(transaction_.ReadAt(at, seen, 4), Result::kDamaged) << "past the file as it is seen";
  EXPECT_EQ(api.Count(FileOp::kWriteAt) + api.Count(FileOp::kAppend), 0);

  EXPECT_EQ(transaction_.End(Result::kOk), Result::kOk);
  EXPECT_FALSE(transaction_.open());
  Bytes after = ReadFileBytes(path_);
  ASSERT_EQ(after.size(), 1086u + 256u + 3u);
  EXPECT_EQ(std::string(after.begin() + 1088, after.begin() + 1090), "xy");
  EXPECT_EQ(after[1086 + 128 + 64], 0);
  EXPECT_EQ(std::string(after.end() - 3, after.end()), "nEw");
  EXPECT_EQ(transaction_.ReadAt(0, seen, 1), Result::kClosed) << "no view once it ended";
}

// The commit's order (invariant 5): the appended blocks, the journal's records and a sync, its
// hot header and a sync, the writes in place and a sync, the done header and a sync.
TEST_F(TransactionTest, CommitsInTheOrderOfItsInvariants) {
  RecordingFileApi api;
  ScopedFileApi use(&api);
  ASSERT_NO_FATAL_FAILURE(OpenAndBegin());
  std::uint32_t at = 0;
  ASSERT_EQ(transaction_.Append("tail", 4, &at), Result::kOk);
  ASSERT_EQ(transaction_.WriteAt(1100, "ab", 2), Result::kOk);
  api.ClearLog();
  ASSERT_EQ(transaction_.End(Result::kOk), Result::kOk);
  int dictionary = file_.handle;
  std::vector<std::string> steps;
  for (const test::FileCall& c : api.Calls()) {
    bool ofDictionary = c.fd == dictionary;
    switch (c.op) {
      case FileOp::kAppend:
        steps.push_back(ofDictionary ? "append" : "journal append");
        break;
      case FileOp::kWriteAt:
        steps.push_back(ofDictionary ? "write"
                        : c.offset == 0 && c.count == CJournal::kHeaderBytes ? "header"
                                                                             : "records");
        break;
      case FileOp::kSync:
        steps.push_back(ofDictionary ? "sync" : "journal sync");
        break;
      default:
        break;
    }
  }
  const std::vector<std::string> expected = {"append", "records", "journal sync", "header",
                                             "journal sync", "write", "sync", "header",
                                             "journal sync"};
  EXPECT_EQ(steps, expected);
}

}  // namespace
}  // namespace hanjadb
