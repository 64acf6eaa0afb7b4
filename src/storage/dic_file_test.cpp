/*
 * Runs CDicFile against real files in a temporary folder and checks both the Result codes and the
 * bytes left on disk. The fixture writes a 200-byte file, and the tests open it through its UTF-16
 * path. Where a size near 2 GiB or a failing transfer is needed, a RecordingFileApi or the
 * HugeFileApi derived from it is put in place through ScopedFileApi before the file is opened.
 */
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
  // 200 bytes are fewer than the 1086 of a header, so Append adds no grid fill and the expected
  // offsets are plain sums.
  void SetUp() override { WriteFileBytes(path_, Bytes(200, 0x33)); }
  // Needed because the destructor of CDicFile leaves the descriptor open.
  void TearDown() override { file_.Close(); }

  // Members are initialized in the order of declaration: path_ needs dir_, and apiPath_ needs
  // path_.
  TempDir dir_;
  std::filesystem::path path_ = dir_.File("f.dic");
  std::u16string apiPath_ = ApiPath(path_);
  CDicFile file_;
};

// The length of the file, or a result saying why there is none.
std::uint32_t LengthOf(CDicFile& file) {
  std::uint32_t length = 0;
  EXPECT_EQ(file.Length(&length), Result::kOk);
  return length;
}

TEST_F(DicFileTest, ReadOnlyFileRefusesEveryWrite) {
  ASSERT_EQ(file_.Open(apiPath_.c_str(), 0), 1);
  EXPECT_EQ(file_.writable, 0);
  EXPECT_EQ(file_.WriteAt(0, "xx", 2), Result::kClosed);
  // Starts at a value other than 0 to show that a refused Append clears it.
  std::uint32_t at = 7;
  EXPECT_EQ(file_.Append("xx", 2, &at), Result::kClosed);
  EXPECT_EQ(at, 0u);
  char buffer[8];
  EXPECT_EQ(file_.ReadAt(10, buffer, 8), Result::kOk);
  EXPECT_EQ(LengthOf(file_), 200u);
  file_.Close();
  EXPECT_TRUE(SameBytes(Bytes(200, 0x33), ReadFileBytes(path_)));
}

TEST_F(DicFileTest, WritableFileReadsWritesAndAppendsAtTheEnd) {
  ASSERT_EQ(file_.Open(apiPath_.c_str(), 1), 1);
  EXPECT_EQ(file_.writable, 1);
  EXPECT_EQ(file_.WriteAt(4, "ab", 2), Result::kOk);
  std::uint32_t at = 0;
  EXPECT_EQ(file_.Append("cd", 2, &at), Result::kOk);
  EXPECT_EQ(at, 200u) << "an append lands at the old length";
  // The length is now 202, which is off any 128-byte step, yet the append lands right there: the
  // grid begins only behind the header.
  EXPECT_EQ(file_.Append("e", 1, &at), Result::kOk);
  EXPECT_EQ(at, 202u);
  EXPECT_EQ(LengthOf(file_), 203u);

  char buffer[4] = {};
  EXPECT_EQ(file_.ReadAt(200, buffer, 3), Result::kOk);
  EXPECT_EQ(std::string(buffer, 3), "cde");
  EXPECT_EQ(file_.ReadAt(201, buffer, 4), Result::kDamaged)
      << "fewer bytes than asked for: what a link past the end reads";
  EXPECT_EQ(file_.ReadAt(0x80000000u, buffer, 1), Result::kDamaged);
}

TEST_F(DicFileTest, ClosedFileDoesNothing) {
  char buffer[4];
  std::uint32_t at = 0, length = 5;
  EXPECT_EQ(file_.ReadAt(0, buffer, 4), Result::kClosed);
  EXPECT_EQ(file_.WriteAt(0, buffer, 4), Result::kClosed);
  EXPECT_EQ(file_.Append(buffer, 4, &at), Result::kClosed);
  EXPECT_EQ(file_.Length(&length), Result::kClosed);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(file_.Lock(), Result::kClosed);
  EXPECT_EQ(file_.Sync(), Result::kClosed);
  file_.Close();  // harmless
  EXPECT_EQ(file_.handle, 0);
}

TEST_F(DicFileTest, OpenNeverCreatesAndCreateTruncates) {
  std::u16string missing = ApiPath(dir_.File("missing.dic"));
  // A failed Open leaves no descriptor behind, so the same object can go on to Create without a
  // Close.
  EXPECT_EQ(file_.Open(missing.c_str(), 1), 0);
  EXPECT_EQ(file_.writable, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.dic")));

  ASSERT_EQ(file_.Create(apiPath_.c_str()), 1);
  EXPECT_EQ(file_.writable, 1);
  EXPECT_EQ(LengthOf(file_), 0u);
  std::uint32_t at = 0;
  EXPECT_EQ(file_.Append("x", 1, &at), Result::kIoError) << "no block can start at offset 0";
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
  // 0xD800 is the first half of a surrogate pair without its second half, so it has no valid
  // narrow form.
  std::u16string lossy = ApiPath(dir_.File("x")) + char16_t(0xD800) + u".dic";
  EXPECT_EQ(file_.Create(lossy.c_str()), 0);
  EXPECT_EQ(file_.CreateExclusive(lossy.c_str()), 0);
  EXPECT_EQ(file_.Open(lossy.c_str(), 1), 0);
  EXPECT_EQ(file_.Open(nullptr, 0), 0);
  int entries = 0;
  // Counting the entries also catches a file made under an altered name, which a check for one
  // expected name would miss.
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
  // Standard input is restored before the result of Open is asserted, so that a failure here does
  // not leave the process without it.
  ASSERT_EQ(dup2(savedStdin, 0), 0);
  close(savedStdin);
  ASSERT_EQ(opened, 1);
  EXPECT_GT(file_.handle, 2);
  std::uint32_t at = 0;
  EXPECT_EQ(file_.Append("z", 1, &at), Result::kOk);
  EXPECT_EQ(at, 200u);
}
#endif

// Reports every file as bias bytes longer than it is: lets a test put a small file near the
// 2 GiB limit.
class HugeFileApi : public RecordingFileApi {
 public:
  explicit HugeFileApi(std::int64_t bias) : bias_(bias) {}
  std::int64_t Size(int fd) override {
    std::int64_t size = RecordingFileApi::Size(fd);
    // A negative size is an error and passes unchanged; with the bias added it would look like a
    // valid length.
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

// The length lies on the grid, so the fill is 0 and count alone decides: 193 more bytes reach
// 0x7FFFFFFF, 194 go one past it.
constexpr std::int64_t kGridEnd = 1086 + 128 * 16777206LL;
static_assert(kGridEnd + 193 == 0x7FFFFFFF);

class DicFileLimitTest : public DicFileTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DicFileLimitTest, AppendStopsAtTwoGigabytes) {
  const LimitCase& c = GetParam();
  // The real file has 200 bytes, so this bias makes Size return exactly reportedSize.
  HugeFileApi api(c.reportedSize - 200);
  ScopedFileApi use(&api);
  ASSERT_EQ(file_.Open(apiPath_.c_str(), 1), 1);
  const std::string data(256, 'd');
  std::uint32_t at = 0;
  Result r = file_.Append(data.data(), c.count, &at);
  if (c.accepted) {
    EXPECT_EQ(r, Result::kOk);
    EXPECT_EQ(at, 200u) << "the real file is short; its append lands at its real end";
  } else {
    EXPECT_EQ(r, Result::kRefused);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(api.Count(FileOp::kAppend), 0) << "nothing may reach the file";
    // The unchanged length also rules out zeros written as grid fill before the refusal.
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
  std::uint32_t length = 5;
  EXPECT_EQ(file_.Length(&length), Result::kIoError);
  EXPECT_EQ(length, 0u);
  // 0x7FFFFFF0 + 16 is 0x80000000, one past the limit. WriteAt works this out from its arguments
  // and does not ask for the size.
  EXPECT_EQ(file_.WriteAt(0x7FFFFFF0u, "0123456789abcdef", 16), Result::kRefused)
      << "a write may not end past 2^31 - 1 either";
}

// A transfer that does not move every byte never counts as done (a layer may try the rest once
// more; here every attempt stays short).
TEST_F(DicFileTest, ShortTransfersAreFailures) {
  RecordingFileApi api;
  ScopedFileApi use(&api);
  ASSERT_EQ(file_.Open(apiPath_.c_str(), 1), 1);
  char buffer[16];
  std::uint32_t at = 0;
  // 15 of 16 bytes arrive, which reads like a file that ends too early; the failed call further
  // down gives kIoError instead.
  api.FailFrom(FileOp::kReadAt, 1, RecordingFileApi::Failure::kShort, 15);
  EXPECT_EQ(file_.ReadAt(0, buffer, 16), Result::kDamaged);
  api.ClearFailures();
  api.FailNth(FileOp::kReadAt, 1);
  EXPECT_EQ(file_.ReadAt(0, buffer, 16), Result::kIoError);
  // FailFrom is used because CompleteWrite tries again: 3 of 8 bytes go in, then 3 of the
  // remaining 5, so the write still fails. A single short write could be completed by the retry.
  api.FailFrom(FileOp::kWriteAt, 1, RecordingFileApi::Failure::kShort, 3);
  EXPECT_EQ(file_.WriteAt(0, "abcdefgh", 8), Result::kIoError);
  // The rest of a short append is retried through WriteAt, so the failure set for writes is not
  // cleared before this step.
  api.FailFrom(FileOp::kAppend, 1, RecordingFileApi::Failure::kShort, 3);
  EXPECT_EQ(file_.Append("abcdefgh", 8, &at), Result::kIoError);
  api.ClearFailures();
  api.FailNth(FileOp::kAppend, 1);
  EXPECT_EQ(file_.Append("abcdefgh", 8, &at), Result::kIoError);
}

// The system's reason of a failed call is kept for the caller's message.
TEST_F(DicFileTest, FailedCallsKeepTheSystemsReason) {
  std::u16string missing = ApiPath(dir_.File("no-such-dir") / "x.dic");
  EXPECT_EQ(file_.Open(missing.c_str(), 1), 0);
  // Only a number other than 0 is expected, since error numbers can differ between systems.
  EXPECT_NE(file_.osError(), 0);
}

TEST_F(DicFileTest, AppendAtOnlyWhereTheFileEnds) {
  ASSERT_EQ(file_.Open(apiPath_.c_str(), 1), 1);
  EXPECT_EQ(file_.AppendAt(200, "new", 3), Result::kOk);
  EXPECT_EQ(file_.AppendAt(200, "new", 3), Result::kIoError)
      << "bytes laid out for an end the file no longer has are a failure";
  Bytes after = ReadFileBytes(path_);
  // 200 + 3 + 3: the second append was reported as failed, but its bytes landed at 203 and are not
  // taken back.
  ASSERT_EQ(after.size(), 206u);
  EXPECT_EQ(std::string(after.begin() + 200, after.begin() + 203), "new");
}

}  // namespace
}  // namespace hanjadb
