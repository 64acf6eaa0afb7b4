/*
 * Checks the file writing against real files in a temporary folder: that a target keeps its old
 * bytes until Commit, that no temporary file stays behind, and that failures carry the system's
 * own reason. Others lists what lies in the folder besides the expected names, which is how
 * leftover temporary files are seen. The tests outside the _WIN32 guard run on every system; those
 * inside it need fork, signals and permission bits.
 */
#include "platform/output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/test_files.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace hanjadb::platform {
namespace {

namespace fs = std::filesystem;
using test::ApiPath;
using test::Bytes;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The names in dir other than the ones given.
std::set<std::string> Others(const fs::path& dir, const std::set<std::string>& known) {
  std::set<std::string> others;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (known.count(name) == 0) others.insert(name);
  }
  return others;
}

TEST(ReplacementFileTest, ReplacesOnlyAtCommitAndLeavesNoTemporaryFile) {
  TempDir dir;
  WriteFileBytes(dir.File("out.dic"), Bytes(3, 'a'));
  std::u16string target = ApiPath(dir.File("out.dic"));
  {
    // Both objects live in this inner block, so their destructors have run before the folder is
    // looked at again below.
    ReplacementFile first, second;
    ASSERT_TRUE(first.Create(target.c_str())) << first.error();
    ASSERT_TRUE(second.Create(target.c_str())) << second.error();
    std::set<std::string> temps = Others(dir.path(), {"out.dic"});
    EXPECT_EQ(temps.size(), 2u) << "two files under two unpredictable names";
    ASSERT_TRUE(first.Write("new", 3));
    // The bytes are in the temporary file by now, and the target must still hold the old ones.
    EXPECT_TRUE(test::SameBytes(Bytes(3, 'a'), ReadFileBytes(dir.File("out.dic"))));
    ASSERT_TRUE(first.Commit()) << first.error();
    // second is dropped uncommitted.
  }
  EXPECT_TRUE(test::SameBytes(Bytes{'n', 'e', 'w'}, ReadFileBytes(dir.File("out.dic"))));
  EXPECT_TRUE(Others(dir.path(), {"out.dic"}).empty());
}

TEST(ReplacementFileTest, AMissingFolderIsReportedWithTheSystemsReason) {
  TempDir dir;
  std::u16string target = ApiPath(dir.File("none") / "out.dic");
  ReplacementFile file;
  EXPECT_FALSE(file.Create(target.c_str()));
  EXPECT_NE(file.error().find(ErrorText(ENOENT)), std::string::npos) << file.error();
}

TEST(OpenProblemTest, GivesTheSystemsReason) {
  TempDir dir;
  WriteFileBytes(dir.File("f"), Bytes(1, 0));
  fs::create_directories(dir.File("d"));
  EXPECT_EQ(OpenProblem(ApiPath(dir.File("f")).c_str(), true), "");
  EXPECT_EQ(OpenProblem(ApiPath(dir.File("d")).c_str(), false), ErrorText(EISDIR));
  EXPECT_EQ(OpenProblem(ApiPath(dir.File("m")).c_str(), false), ErrorText(ENOENT));
  // The second path reaches the same file by way of the folder d, so comparing the path texts
  // would not be enough.
  EXPECT_TRUE(SameExistingFile(ApiPath(dir.File("f")).c_str(),
                               ApiPath(dir.File("d") / ".." / "f").c_str()));
  EXPECT_FALSE(SameExistingFile(ApiPath(dir.File("f")).c_str(), ApiPath(dir.File("m")).c_str()));
}

#ifndef _WIN32
// A process interrupted while it writes removes its temporary file and ends by the signal.
TEST(ReplacementFileTest, InterruptRemovesTheTemporaryFile) {
  TempDir dir;
  std::u16string target = ApiPath(dir.File("out.dic"));
  for (int sig : {SIGINT, SIGTERM}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RemoveOutputsOnInterrupt();
      ReplacementFile file;
      // The child leaves with _exit, so neither destructors nor the test framework's exit code run
      // in it. Status 3 means the setup failed and 4 that the signal did not end the process; the
      // parent accepts neither.
      if (!file.Create(target.c_str()) || !file.Write("part", 4)) _exit(3);
      raise(sig);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(Others(dir.path(), {}).empty()) << "signal " << sig;
  }
}

TEST(ReplacementFileTest, NewFilesTakeTheUmaskAndReplacedOnesKeepTheirMode) {
  TempDir dir;
  // 0666 without the bits of 027 is 0640, the mode expected of the new file below.
  mode_t saved = umask(027);
  std::u16string fresh = ApiPath(dir.File("fresh"));
  ReplacementFile a;
  bool ok = a.Create(fresh.c_str()) && a.Commit();
  // Restored before the first assertion, because a failing ASSERT leaves the function and would
  // keep the changed umask for later tests.
  umask(saved);
  ASSERT_TRUE(ok) << a.error();
  EXPECT_EQ(fs::status(dir.File("fresh")).permissions() & fs::perms::mask, fs::perms(0640));
  // 0604 is a mode that 0666 does not give under the usual umasks, so finding it after the second
  // Commit shows that it was copied from the replaced file.
  fs::permissions(dir.File("fresh"), fs::perms(0604));
  ReplacementFile b;
  ASSERT_TRUE(b.Create(fresh.c_str()) && b.Commit()) << b.error();
  EXPECT_EQ(fs::status(dir.File("fresh")).permissions() & fs::perms::mask, fs::perms(0604));
}
#endif

}  // namespace
}  // namespace hanjadb::platform
