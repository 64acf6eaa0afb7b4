// Files for tests: a private temporary directory, whole-file reads and writes, byte comparison,
// and the UTF-16 path form that the dictionary API takes.

#ifndef HANJADB_TESTS_SUPPORT_TEST_FILES_H_
#define HANJADB_TESTS_SUPPORT_TEST_FILES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hanjadb::test {

using Bytes = std::vector<std::uint8_t>;

// A new, empty directory with a unique name under the system's temporary directory. The
// destructor removes it with everything in it. Throws std::runtime_error when no directory can
// be made. With the environment variable HANJADB_TEST_CAPTURE naming a folder, the destructor
// first copies every file written there into <folder>/<suite>.<test>/<n>/ (n counts the test's
// directories in the order they were made): two runs of the tests can then be compared file by
// file, to show that a change leaves every byte the tests write as it was.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

  // path() / name; the file is not created.
  std::filesystem::path File(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  std::filesystem::path captureTo_;
};

// The zero-terminated UTF-16 form of path that the dictionary API takes: the path's wide form on
// Windows, its UTF-8 form converted to UTF-16 elsewhere. Use .c_str() for the API.
std::u16string ApiPath(const std::filesystem::path& path);

// The whole contents of the file; empty when it cannot be read (a missing file included).
Bytes ReadFileBytes(const std::filesystem::path& path);

// Replaces the file's contents with bytes. Throws std::runtime_error on failure.
void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);

// A 64-bit FNV-1a hash of bytes, for telling files apart cheaply.
std::uint64_t HashBytes(const Bytes& bytes);

// HashBytes of the file's contents.
std::uint64_t FileHash(const std::filesystem::path& path);

// Sets the environment variable name to value for this process, or removes it when value is
// null (on Windows: sets it empty, which the C runtime takes as removing it).
void SetEnvironment(const char* name, const char* value);

// Sleeps past a live dictionary's check interval (CLiveFile::kCheckInterval): a change made to
// the file behind its back, as by another process, shows at the dictionary's next query then.
void WaitPastLiveCheckInterval();

// Success when expected and actual are equal; otherwise names the sizes and the first byte at
// which they differ (a plain EXPECT_EQ would print kilobytes of both).
::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual);

}  // namespace hanjadb::test

#endif  // HANJADB_TESTS_SUPPORT_TEST_FILES_H_
