/*
 * Gives tests private directories, whole-file byte access and byte comparison. TempDir's
 * constructor makes the directory and fixes where its files are to be copied when capturing is on;
 * the destructor copies first and removes afterwards. Reading reports a failure as empty contents
 * while writing throws, so FileHash of a missing file equals that of an empty one.
 */
#include "support/test_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "storage/live_file.h"

namespace hanjadb::test {

namespace {

std::atomic<unsigned> dirCounter{0};  // distinguishes directories made by one process

// The running test's name, and how many directories it made before: where a capture of the
// files it wrote goes (see HANJADB_TEST_CAPTURE in the header).
std::string CaptureName() {
  static std::string lastTest;
  static int made = 0;
  // Null while no test is running.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info == nullptr ? std::string("outside-tests")
                                     : std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized tests have slashes in their names: P/Suite.Name/0 becomes P_Suite.Name_0, one
  // folder instead of nested ones.
  for (char& c : test) {
    if (c == '/' || c == '\\' || c == ':') c = '_';
  }
  // The count restarts when the test changes: three directories of one test get /0, /1 and /2, and
  // the next test begins at /0 again.
  if (test != lastTest) {
    lastTest = test;
    made = 0;
  }
  return test + "/" + std::to_string(made++);
}

// Copies every regular file under dir into capture/name, keeping the relative paths.
void Capture(const std::filesystem::path& dir, const std::filesystem::path& into) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // An error in this body does not end the walk: increment sets ec anew, and the loop condition
    // sees only that result. A file that cannot be copied is passed over.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::filesystem::path target = into / std::filesystem::relative(it->path(), dir, ec);
    std::filesystem::create_directories(target.parent_path(), ec);
    std::filesystem::copy_file(it->path(), target,
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
}

}  // namespace

TempDir::TempDir() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  std::mt19937_64 random(
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "hanjadb-test-" << std::hex << random() << '-' << dirCounter.fetch_add(1);
    std::filesystem::path candidate = base / name.str();
    std::error_code ec;
    // create_directory gives false for a name that exists already, so a directory made by someone
    // else is not taken over; the next attempt draws another number. The counter keeps names apart
    // within the process even when two objects start from the same clock value.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      if (const char* capture = std::getenv("HANJADB_TEST_CAPTURE")) {
        // Named at construction, so that the number follows the order of making, not of
        // destruction.
        captureTo_ = std::filesystem::path(capture) / CaptureName();
      }
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory under " + base.string());
}

TempDir::~TempDir() {
  if (!captureTo_.empty()) Capture(path_, captureTo_);
  // With an error code, a file that cannot be removed does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::u16string ApiPath(const std::filesystem::path& path) {
#ifdef _WIN32
  std::wstring wide = path.wstring();
  return std::u16string(wide.begin(), wide.end());
#else
  std::u8string utf8 = path.u8string();
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp;
    int extra;
    if (byte < 0x80) {
      cp = byte;
      extra = 0;
    } else if ((byte & 0xE0) == 0xC0) {
      cp = byte & 0x1F;
      extra = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      cp = byte & 0x0F;
      extra = 2;
    } else {
      cp = byte & 0x07;
      extra = 3;
    }
    ++i;
    // Each further byte adds six bits. The size check ends a sequence cut off at the end of the
    // path.
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    // Beyond 16 bits a surrogate pair is needed: U+20000 leaves 0x10000, whose upper ten bits are
    // 0x40 and lower ten are 0, giving D840 DC00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
#endif
}

Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closed before the test, so that an error in writing out the last buffered bytes is noticed
  // too.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::uint64_t HashBytes(const Bytes& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

std::uint64_t FileHash(const std::filesystem::path& path) { return HashBytes(ReadFileBytes(path)); }

::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual) {
  std::size_t common = std::min(expected.size(), actual.size());
  // i stops at the first difference or at the shorter length: {1,2,3} against {1,2} ends with i =
  // 2 = common, and only the sizes tell them apart.
  std::size_t i = 0;
  while (i < common && expected[i] == actual[i]) ++i;
  if (i == common && expected.size() == actual.size()) return ::testing::AssertionSuccess();
  auto result = ::testing::AssertionFailure();
  result << "expected " << expected.size() << " bytes, got " << actual.size();
  if (i < common) {
    std::ostringstream detail;
    detail << "; first difference at byte " << i << std::hex << ": expected 0x"
           << static_cast<int>(expected[i]) << ", got 0x" << static_cast<int>(actual[i]);
    result << detail.str();
  } else {
    result << "; equal over the first " << common << " bytes";
  }
  return result;
}

void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

void WaitPastLiveCheckInterval() {
  std::this_thread::sleep_for(2 * CLiveFile::kCheckInterval);
}

}  // namespace hanjadb::test
