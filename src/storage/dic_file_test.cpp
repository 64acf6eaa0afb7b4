#include "storage/dic_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/recording_file_api.h"
#include "support/test_files.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace hanjadb {
namespace {

using test::ApiPath;
using test::Bytes;
using test::FileOp;
using test::ReadFileBytes;
using test::RecordingFileApi;
using test::SameBytes;
using test::ScopedFileApi;
using test::TempDir;
using test::WriteFileBytes;

class DicFileTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(path_, Bytes(200, 0x33)); }
  void TearDown() override { file_.Close(); }

  TempDir dir_;
  std::filesystem::path path_ = dir_.File("f.dic");
  std::u16string apiPath_ = ApiPath(path_);
  CDicFile file_;
};

TEST_F(DicFileTest, ReadOnlyFileRefusesEveryWrite) {
  ASSERT_EQ(file_.Open(apiPath_.c_str(), 0), 1);
  EXPECT_EQ(file_.writable, 0);
  EXPECT_EQ(file_.WriteAt(0, "xx", 2), 0);
  EXPECT_EQ(file_.Append("xx", 2), 0);
  char buffer[8];
  EXPECT_EQ(file_.ReadAt(10, buffer, 8), Result::kOk);
  EXPECT_EQ(file_.GetSize(), 200);
  file_.Close();
  EXPECT_TRUE(SameBytes(Bytes(200, 0x33), ReadFileBytes(path_)));
}

TEST_F(DicFileTest, WritableFileReadsWritesAndAppendsAtTheEnd) {
  ASSERT_EQ(file_.Open(apiPath_.c_str(), 1), 1);
  EXPECT_EQ(file_.writable, 1);
  EXPECT_EQ(file_.WriteAt(4, "ab", 2), 1);
  EXPECT_EQ(file_.Append("cd", 2), 200) << "an append lands at the old length";
  EXPECT_EQ(file_.Append("e", 1), 202);
  EXPECT_EQ(file_.GetSize(), 203);

  char buffer[4] = {};
  EXPECT_EQ(file_.ReadAt(200, buffer, 3), Result::kOk);
  EXPECT_EQ(std::string(buffer, 3), "cde");
  EXPECT_NE(file_.ReadAt(201, buffer, 4), Result::kOk) << "fewer bytes than asked for is a failure";
  EXPECT_NE(file_.ReadAt(0x80000000u, buffer, 1), Result::kOk);
}

TEST_F(DicFileTest, ClosedFileDoesNothing) {
  char buffer[4];
  EXPECT_NE(file_.ReadAt(0, buffer, 4), Result::kOk);
  EXPECT_EQ(file_.WriteAt(0, buffer, 4), 0);
  EXPECT_EQ(file_.Append(buffer, 4), 0);
  EXPECT_EQ(file_.GetSize(), 0);
  file_.Close();  // harmless
  EXPECT_EQ(file_.handle, 0);
}

TEST_F(DicFileTest, OpenNeverCreatesAndCreateTruncates) {
  std::u16string missing = ApiPath(dir_.File("missing.dic"));
  EXPECT_EQ(file_.Open(missing.c_str(), 1), 0);
  EXPECT_EQ(file_.writable, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.dic")));

  ASSERT_EQ(file_.Create(apiPath_.c_str()), 1);
  EXPECT_EQ(file_.writable, 1);
  EXPECT_EQ(file_.GetSize(), 0);
  EXPECT_EQ(file_.Append("x", 1), 0) << "no block can start at offset 0";
}

TEST_F(DicFileTest, CreateExclusiveLeavesAnExistingFileAlone) {
  EXPECT_EQ(file_.CreateExclusive(apiPath_.c_str()), 0);
  EXPECT_TRUE(SameBytes(Bytes(200, 0x33), ReadFileBytes(path_)));
  std::u16string fresh = ApiPath(dir_.File("fresh.dic"));
  EXPECT_EQ(file_.CreateExclusive(fresh.c_str()), 1);
  EXPECT_EQ(file_.writable, 1);
}

// A path whose narrow form would lose a character must not reach the OS at all: the lossy name
// could name another file.
TEST_F(DicFileTest, LossyPathIsRefusedAndNothingIsCreated) {
  std::u16string lossy = ApiPath(dir_.File("x")) + char16_t(0xD800) + u".dic";
  EXPECT_EQ(file_.Create(lossy.c_str()), 0);
  EXPECT_EQ(file_.CreateExclusive(lossy.c_str()), 0);
  EXPECT_EQ(file_.Open(lossy.c_str(), 1), 0);
  EXPECT_EQ(file_.Open(nullptr, 0), 0);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "only f.dic may exist";
}

#ifndef _WIN32
// A host that closed its standard input: the descriptor the OS hands out first is 0, which a
// CDicFile reads as "no file". The file layer moves it above 2, so the open succeeds.
TEST_F(DicFileTest, OpenSucceedsWithStandardInputClosed) {
  int savedStdin = dup(0);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(close(0), 0);
  int opened = file_.Open(apiPath_.c_str(), 1);
  ASSERT_EQ(dup2(savedStdin, 0), 0);
  close(savedStdin);
  ASSERT_EQ(opened, 1);
  EXPECT_GT(file_.handle, 2);
  EXPECT_EQ(file_.Append("z", 1), 200);
}
#endif

// Reports every file as bias bytes longer than it is: lets a test put a small file near the
// 2 GiB limit.
class HugeFileApi : public RecordingFileApi {
 public:
  explicit HugeFileApi(std::int64_t bias) : bias_(bias) {}
  std::int64_t Size(int fd) override {
    std::int64_t size = RecordingFileApi::Size(fd);
    return size < 0 ? size : size + bias_;
  }

 private:
  std::int64_t bias_;
};

struct LimitCase {
  const char* name;
  std::int64_t reportedSize;  // what the file layer says the length is
  std::uint32_t count;        // bytes appended
  bool accepted;
};

constexpr std::int64_t kGridEnd = 1086 + 128 * 16777206LL;
static_assert(kGridEnd + 193 == 0x7FFFFFFF);

class DicFileLimitTest : public DicFileTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DicFileLimitTest, AppendStopsAtTwoGigabytes) {
  const LimitCase& c = GetParam();
  HugeFileApi api(c.reportedSize - 200);
  ScopedFileApi use(&api);
  ASSERT_EQ(file_.Open(apiPath_.c_str(), 1), 1);
  const std::string data(256, 'd');
  int at = file_.Append(data.data(), c.count);
  if (c.accepted) {
    EXPECT_EQ(at, 200) << "the real file is short; its append lands at its real end";
  } else {
    EXPECT_EQ(at, 0);
    EXPECT_EQ(api.Count(FileOp::kAppend), 0) << "nothing may reach the file";
    EXPECT_EQ(ReadFileBytes(path_).size(), 200u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DicFileLimitTest,
    // kGridEnd: the header and a whole number of blocks, 193 bytes below 2^31 - 1.
    ::testing::Values(LimitCase{"EndsExactlyAtTheLimit", kGridEnd, 193, true},
                      LimitCase{"OneBytePastTheLimit", kGridEnd, 194, false},
                      LimitCase{"AtTheLimit", 0x7FFFFFFF, 1, false},
                      LimitCase{"BeyondTheLimit", 0x80000010, 16, false}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(DicFileTest, SizeBeyondTheLimitReadsAsFailure) {
  HugeFileApi api(0x80000000LL);
  ScopedFileApi use(&api);
  ASSERT_EQ(file_.Open(apiPath_.c_str(), 1), 1);
  EXPECT_EQ(file_.GetSize(), 0);
  EXPECT_EQ(file_.WriteAt(0x7FFFFFF0u, "0123456789abcdef", 16), 0)
      << "a write may not end past 2^31 - 1 either";
}

// A transfer that does not move every byte never counts as done (a layer may try the rest once
// more; here every attempt stays short).
TEST_F(DicFileTest, ShortTransfersAreFailures) {
  RecordingFileApi api;
  ScopedFileApi use(&api);
  ASSERT_EQ(file_.Open(apiPath_.c_str(), 1), 1);
  char buffer[16];
  api.FailFrom(FileOp::kReadAt, 1, RecordingFileApi::Failure::kShort, 15);
  EXPECT_NE(file_.ReadAt(0, buffer, 16), Result::kOk);
  api.ClearFailures();
  api.FailFrom(FileOp::kWriteAt, 1, RecordingFileApi::Failure::kShort, 3);
  EXPECT_EQ(file_.WriteAt(0, "abcdefgh", 8), 0);
  api.FailFrom(FileOp::kAppend, 1, RecordingFileApi::Failure::kShort, 3);
  EXPECT_EQ(file_.Append("abcdefgh", 8), 0);
  api.ClearFailures();
  api.FailNth(FileOp::kAppend, 1);
  EXPECT_EQ(file_.Append("abcdefgh", 8), 0);
}

// A transaction on a file of 1086 + 128 + 64 bytes (one block, then part of one that an append
// left): reads see its own writes and appends, each page comes from the file once, nothing
// reaches the file before the caller writes what TakePending hands it.
TEST_F(DicFileTest, TransactionHoldsWritesAndAppendsUntilTheyAreTaken) {
  WriteFileBytes(path_, Bytes(1086 + 128 + 64, 0x33));
  RecordingFileApi api;
  ScopedFileApi use(&api);
  ASSERT_EQ(file_.Open(apiPath_.c_str(), 1), 1);
  file_.BeginTransaction();
  std::uint8_t block[128];
  ASSERT_EQ(file_.ReadAt(1086, block, 128), Result::kOk);
  ASSERT_EQ(file_.ReadAt(1090, block, 4), Result::kOk);
  EXPECT_EQ(api.Count(FileOp::kReadAt), 1) << "a page is read from the file once";
  EXPECT_EQ(file_.WriteAt(1088, "xy", 2), 1);
  file_.pending->Mark();
  EXPECT_EQ(file_.WriteAt(1089, "z", 1), 1);
  int at = file_.Append("new", 3);
  EXPECT_EQ(at, 1086 + 256) << "the part-way block is filled up to the grid first";
  EXPECT_EQ(file_.WriteAt(static_cast<std::uint32_t>(at) + 1, "E", 1), 1);
  file_.pending->RollBackToMark();  // undoes the write at 1089, not the append
  EXPECT_EQ(file_.GetSize(), 1086 + 256 + 3);
  char seen[4] = {};
  ASSERT_EQ(file_.ReadAt(1088, seen, 2), Result::kOk);
  EXPECT_EQ(std::string(seen, 2), "xy");
  ASSERT_EQ(file_.ReadAt(static_cast<std::uint32_t>(at), seen, 3), Result::kOk);
  EXPECT_EQ(std::string(seen, 3), "nEw");
  EXPECT_NE(file_.ReadAt(static_cast<std::uint32_t>(at), seen, 4), Result::kOk);
  EXPECT_EQ(api.Count(FileOp::kWriteAt) + api.Count(FileOp::kAppend), 0);
  EXPECT_EQ(api.Count(FileOp::kReadAt), 1);

  std::unique_ptr<CPendingWrites> taken = file_.TakePending();
  ASSERT_EQ(taken->Changes().size(), 1u);
  EXPECT_EQ(taken->Changes()[0].offset, 1086u);
  Bytes tail = taken->appended();
  ASSERT_EQ(tail.size(), 64u + 3u);
  EXPECT_EQ(file_.AppendAt(1086 + 128 + 64, tail.data(), 67), 1);
  Bytes after = ReadFileBytes(path_);
  ASSERT_EQ(after.size(), 1086u + 256u + 3u);
  EXPECT_EQ(after[1088], 0x33) << "held writes reach the file only when the caller writes them";
  EXPECT_EQ(after[1086 + 128 + 64], 0);
  EXPECT_EQ(std::string(after.end() - 3, after.end()), "nEw");
  EXPECT_EQ(file_.AppendAt(1086 + 128 + 64, tail.data(), 67), 0)
      << "bytes laid out for an end the file no longer has are a failure";
}

}  // namespace
}  // namespace hanjadb
