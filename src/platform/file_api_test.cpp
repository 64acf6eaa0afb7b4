#include "platform/file_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/path_kinds.h"
#include "support/test_files.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace hanjadb::platform {
namespace {

using test::ApiPath;
using test::Bytes;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

std::string Narrow(const std::filesystem::path& path) {
  std::string narrow;
  std::u16string wide = ApiPath(path);
  EXPECT_TRUE(NarrowPath(wide.c_str(), &narrow)) << path;
  return narrow;
}

struct NarrowCase {
  const char* name;
  std::u16string path;
  bool accepted;
  std::string narrow;  // expected result when accepted (POSIX: UTF-8)
};

class NarrowPathTest : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowPathTest, ConvertsOrRefuses) {
  const NarrowCase& c = GetParam();
  std::string narrow = "stale";
  EXPECT_EQ(NarrowPath(c.path.c_str(), &narrow), c.accepted);
  if (c.accepted) {
    EXPECT_EQ(narrow, c.narrow);
  } else {
    EXPECT_TRUE(narrow.empty()) << "a refused path must leave no name behind";
  }
}

// Paths every system converts the same way, and paths no system may turn into another name.
INSTANTIATE_TEST_SUITE_P(
    AllSystems, NarrowPathTest,
    ::testing::Values(
        NarrowCase{"Ascii", u"dir/user.dic", true, "dir/user.dic"},
        NarrowCase{"Empty", u"", true, ""},
        NarrowCase{"LoneHighSurrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", false, ""},
        NarrowCase{"HighSurrogateAtEnd", std::u16string(u"a") + char16_t(0xDBFF), false, ""},
        NarrowCase{"LoneLowSurrogate", std::u16string(u"a") + char16_t(0xDC00), false, ""},
        NarrowCase{"SwappedPair", std::u16string(u"") + char16_t(0xDE00) + char16_t(0xD83D), false,
                   ""}),
    [](const ::testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });

#ifndef _WIN32
INSTANTIATE_TEST_SUITE_P(
    Utf8, NarrowPathTest,
    ::testing::Values(NarrowCase{"Hangul", u"\uC0AC\uC804.dic", true,
                                 "\xEC\x82\xAC\xEC\xA0\x84.dic"},
                      NarrowCase{"Latin1", u"caf\u00E9", true, "caf\xC3\xA9"},
                      NarrowCase{"SurrogatePair", u"\U0001F600", true, "\xF0\x9F\x98\x80"}),
    [](const ::testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });
#else
// No ANSI code page holds this character: the conversion would need a default character.
INSTANTIATE_TEST_SUITE_P(
    AnsiCodePage, NarrowPathTest,
    ::testing::Values(NarrowCase{"OutsideCodePage", u"x\U0001F600.dic", false, ""}),
    [](const ::testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });

// Paths in a named code page: characters the code page holds pass unchanged; look-alikes that a
// best-fit conversion would put in their place (a plain letter, a path separator, a dot) and
// characters outside it are refused, whatever the system's own code page is.
struct CodePageCase {
  const char* name;
  unsigned codePage;
  std::u16string path;
  const char* narrow;  // expected bytes, or null when refused
};

class NarrowPathInCodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(NarrowPathInCodePageTest, ConvertsExactlyOrRefuses) {
  const CodePageCase& c = GetParam();
  std::string narrow = "stale";
  bool accepted = NarrowPathInCodePage(c.path.c_str(), c.codePage, &narrow);
  EXPECT_EQ(accepted, c.narrow != nullptr) << narrow;
  EXPECT_EQ(narrow, c.narrow != nullptr ? std::string(c.narrow) : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, NarrowPathInCodePageTest,
    ::testing::Values(
        CodePageCase{"Latin1Plain", 1252, u"C:\\work\\victim.dic", "C:\\work\\victim.dic"},
        CodePageCase{"Latin1Accent", 1252, u"caf\u00E9.dic", "caf\xE9.dic"},
        CodePageCase{"Latin1FullWidthLetter", 1252, u"C:\\work\\\uFF56ictim.dic", nullptr},
        CodePageCase{"Latin1FullWidthM", 1252, u"\uFF4Dain.dic", nullptr},
        CodePageCase{"Latin1DivisionSlash", 1252, u"a\u2215victim.dic", nullptr},
        CodePageCase{"Latin1FractionSlash", 1252, u"a\u2044victim.dic", nullptr},
        CodePageCase{"Latin1FullWidthBackslash", 1252, u"a\uFF3Cvictim.dic", nullptr},
        CodePageCase{"Latin1FullWidthDot", 1252, u"victim\uFF0Edic", nullptr},
        CodePageCase{"Latin1Ratio", 1252, u"C\u2236victim.dic", nullptr},
        CodePageCase{"Latin1MacronA", 1252, u"\u0100.dic", nullptr},
        CodePageCase{"Latin1Hangul", 1252, u"\uC0AC\uC804.dic", nullptr},
        CodePageCase{"KoreanHangul", 949, u"\uC0AC\uC804.dic", "\xBB\xE7\xC0\xFC.dic"},
        CodePageCase{"KoreanFullWidthLetter", 949, u"\uFF56.dic", "\xA3\xF6.dic"},
        CodePageCase{"KoreanWonSign", 949, u"a\u20A9victim.dic", nullptr},
        CodePageCase{"KoreanEAcute", 949, u"caf\u00E9.dic", nullptr},
        CodePageCase{"KoreanYenSign", 949, u"\u00A5.dic", nullptr},
        CodePageCase{"KoreanDivisionSlash", 949, u"a\u2215victim.dic", nullptr}),
    [](const ::testing::TestParamInfo<CodePageCase>& info) {
      return std::string(info.param.name);
    });
#endif

TEST(NarrowPathNullTest, NullIsRefused) {
  std::string narrow = "stale";
  EXPECT_FALSE(NarrowPath(nullptr, &narrow));
  EXPECT_TRUE(narrow.empty());
}

class SystemFileApiTest : public ::testing::Test {
 protected:
  FileApi& api_ = SystemFileApi();
  TempDir dir_;
  std::filesystem::path path_ = dir_.File("data.bin");
};

TEST_F(SystemFileApiTest, OpenNeverCreates) {
  EXPECT_EQ(api_.Open(Narrow(path_).c_str(), true), -1);
  EXPECT_EQ(api_.Open(Narrow(path_).c_str(), false), -1);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SystemFileApiTest, CreateTruncatesAndPositionedIoWorks) {
  WriteFileBytes(path_, Bytes(300, 0xAA));
  int fd = api_.Create(Narrow(path_).c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(api_.Size(fd), 0);

  const char text[] = "0123456789";
  EXPECT_EQ(api_.WriteAt(fd, 4, text, 10), 10);  // beyond the end: bytes 0..3 become zeros
  EXPECT_EQ(api_.Size(fd), 14);
  std::int64_t position = -1;
  EXPECT_EQ(api_.Append(fd, "xy", 2, &position), 2);
  EXPECT_EQ(position, 14);

  char buffer[32] = {};
  EXPECT_EQ(api_.ReadAt(fd, 6, buffer, 4), 4);
  EXPECT_EQ(std::memcmp(buffer, "2345", 4), 0);
  EXPECT_EQ(api_.ReadAt(fd, 12, buffer, 10), 4) << "a read at the end is short, not an error";
  EXPECT_EQ(std::memcmp(buffer, "89xy", 4), 0);
  EXPECT_EQ(api_.ReadAt(fd, 100, buffer, 4), 0);
  api_.Close(fd);

  Bytes expected = {0, 0, 0, 0, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'x', 'y'};
  EXPECT_TRUE(test::SameBytes(expected, ReadFileBytes(path_)));
}

TEST_F(SystemFileApiTest, CreateExclusiveNeverTouchesAnExistingFile) {
  WriteFileBytes(path_, Bytes(8, 0x5A));
  EXPECT_EQ(api_.CreateExclusive(Narrow(path_).c_str()), -1);
  EXPECT_TRUE(test::SameBytes(Bytes(8, 0x5A), ReadFileBytes(path_)));

  std::filesystem::path fresh = dir_.File("fresh.bin");
  int fd = api_.CreateExclusive(Narrow(fresh).c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(api_.WriteAt(fd, 0, "ab", 2), 2);
  char buffer[2] = {};
  EXPECT_EQ(api_.ReadAt(fd, 0, buffer, 2), 2) << "opened for reading as well";
  api_.Close(fd);
  EXPECT_TRUE(test::SameBytes(Bytes{'a', 'b'}, ReadFileBytes(fresh)));
}

TEST_F(SystemFileApiTest, ReadOnlyDescriptorRefusesWrites) {
  WriteFileBytes(path_, Bytes(16, 0x11));
  int fd = api_.Open(Narrow(path_).c_str(), false);
  ASSERT_GE(fd, 0);
  EXPECT_LT(api_.WriteAt(fd, 0, "zz", 2), 1);
  std::int64_t position = 0;
  EXPECT_LT(api_.Append(fd, "zz", 2, &position), 1);
  char buffer[16];
  EXPECT_EQ(api_.ReadAt(fd, 0, buffer, 16), 16);
  api_.Close(fd);
  EXPECT_TRUE(test::SameBytes(Bytes(16, 0x11), ReadFileBytes(path_)));
}

TEST_F(SystemFileApiTest, LockExcludesASecondDescriptorOfTheSameProcess) {
  WriteFileBytes(path_, Bytes(16, 0));
  int a = api_.Open(Narrow(path_).c_str(), true);
  int b = api_.Open(Narrow(path_).c_str(), true);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(api_.Lock(a, 0));
  EXPECT_FALSE(api_.Lock(b, 20));
  api_.Unlock(a);
  EXPECT_TRUE(api_.Lock(b, 0));
  api_.Unlock(b);
  api_.Close(a);
  api_.Close(b);
}

#ifdef _WIN32
// Windows byte-range locks are mandatory: the edit lock must lie on bytes that no read touches,
// past every byte a dictionary can hold, so that another handle still reads and locks the data.
// (Wine does not refuse reads under another handle's lock, so this asserts the range itself.)
TEST_F(SystemFileApiTest, EditLockLiesPastEveryDictionaryByte) {
  WriteFileBytes(path_, Bytes(4096, 7));
  int a = api_.Open(Narrow(path_).c_str(), true);
  int b = api_.Open(Narrow(path_).c_str(), false);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(api_.Lock(a, 0));
  HANDLE other = reinterpret_cast<HANDLE>(_get_osfhandle(b));
  OVERLAPPED data = {};
  EXPECT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0x7FFFFFFF,
                         0, &data))
      << "the lock covers bytes of the data";
  UnlockFileEx(other, 0, 0x7FFFFFFF, 0, &data);
  OVERLAPPED past = {};
  past.Offset = static_cast<DWORD>(kEditLockOffset);
  EXPECT_FALSE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                          kEditLockBytes, 0, &past))
      << "the lock is not where it should be";
  std::uint8_t byte = 0;
  EXPECT_EQ(api_.ReadAt(b, 100, &byte, 1), 1);
  api_.Unlock(a);
  api_.Close(a);
  api_.Close(b);
}
#endif

// A view holds the file's bytes and outlives the descriptor; bad lengths are refused.
TEST_F(SystemFileApiTest, ViewShowsTheFileAndOutlivesItsDescriptor) {
  Bytes bytes(5000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  WriteFileBytes(path_, bytes);
  int fd = api_.Open(Narrow(path_).c_str(), false);
  ASSERT_GE(fd, 0);
  MappedView none;
  none.token = 1;
  EXPECT_FALSE(api_.MapForReading(fd, 0, &none));
  EXPECT_EQ(none.data, nullptr);
  EXPECT_FALSE(api_.MapForReading(fd, kMaxViewBytes + 1, &none));
  MappedView view;
  ASSERT_TRUE(api_.MapForReading(fd, bytes.size(), &view));
  api_.Close(fd);
  ASSERT_EQ(view.length, bytes.size());
  EXPECT_EQ(Bytes(view.data, view.data + view.length), bytes);
  api_.Unmap(&view);
  EXPECT_EQ(view.data, nullptr);
  api_.Unmap(&view);  // harmless on an empty view
}

#ifndef _WIN32
// On POSIX a view mapped past the end follows the file: what WriteAt writes, and what an append
// adds behind the old end, show through at once.
TEST_F(SystemFileApiTest, ViewFollowsWritesAndGrowth) {
  ASSERT_TRUE(api_.ViewsFollowWrites());
  WriteFileBytes(path_, Bytes(100, 1));
  int fd = api_.Open(Narrow(path_).c_str(), true);
  ASSERT_GE(fd, 0);
  MappedView view;
  ASSERT_TRUE(api_.MapForReading(fd, 1 << 16, &view));
  const std::uint8_t two[3] = {2, 2, 2};
  ASSERT_EQ(api_.WriteAt(fd, 10, two, 3), 3);
  EXPECT_EQ(view.data[11], 2);
  std::int64_t at = 0;
  Bytes more(5000, 9);
  ASSERT_EQ(api_.Append(fd, more.data(), static_cast<std::uint32_t>(more.size()), &at), 5000);
  EXPECT_EQ(at, 100);
  EXPECT_EQ(view.data[100 + 4999], 9);
  api_.Unmap(&view);
  api_.Close(fd);
}
#endif

// Folder syncs reach an installed layer, so that a test layer sees when a new name is made
// durable; the wrapper passes them on to the system, which syncs an existing folder.
TEST_F(SystemFileApiTest, FolderSyncGoesThroughTheInstalledLayer) {
  struct FolderSyncs final : FileApiWrapper {
    FolderSyncs() : FileApiWrapper(SystemFileApi()) {}
    bool SyncFolderOf(const char* narrowPath) override {
      seen.push_back(narrowPath);
      return FileApiWrapper::SyncFolderOf(narrowPath);
    }
    std::vector<std::string> seen;
  } layer;
  WriteFileBytes(path_, Bytes(4, 0));
  FileApi* previous = SetFileApiForTesting(&layer);
  bool synced = SyncFolderOf(Narrow(path_).c_str());
  SetFileApiForTesting(previous);
  EXPECT_TRUE(synced);
  EXPECT_EQ(layer.seen, std::vector<std::string>{Narrow(path_)});
#ifndef _WIN32
  EXPECT_FALSE(api_.SyncFolderOf(Narrow(dir_.File("missing/data.bin")).c_str()));
#endif
}

// Anything but a regular file at the name: Open and Create give -1 at once (a FIFO without a
// writer would block a plain open) and leave it as it was; nothing new appears beside it.
class NotRegularFileTest : public ::testing::TestWithParam<test::PathKind> {};

TEST_P(NotRegularFileTest, OpenAndCreateRefuseWithoutWaiting) {
  FileApi& api = SystemFileApi();
  TempDir dir;
  std::filesystem::path at = test::PlacePathKind(GetParam(), dir.path(), "data.bin");
  if (at.empty()) GTEST_SKIP() << "cannot be made here";
  std::filesystem::path folder = at.parent_path().empty() ? dir.path() : at.parent_path();
  test::FolderState before = test::StateOf(folder);
  std::string narrow = at == std::filesystem::path("NUL") ? std::string("NUL") : Narrow(at);
  test::WithinSeconds(20, test::PathKindName(GetParam()), [&] {
    for (int writable = 0; writable < 2; ++writable) {
      int fd = api.Open(narrow.c_str(), writable != 0);
      EXPECT_EQ(fd, -1) << "writable " << writable;
      if (fd >= 0) api.Close(fd);
    }
    int fd = api.Create(narrow.c_str());
    EXPECT_EQ(fd, -1) << "Create";
    if (fd >= 0) api.Close(fd);
  });
  EXPECT_EQ(test::StateOf(folder), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotRegularFileTest,
                         ::testing::Values(test::PathKind::kFifo, test::PathKind::kLinkToFifo,
                                           test::PathKind::kDirectory, test::PathKind::kCharDevice,
                                           test::PathKind::kDeviceName),
                         [](const ::testing::TestParamInfo<test::PathKind>& info) {
                           std::string name = test::PathKindName(info.param);
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// A regular file at the end of a link opens: the link is the user's own choice of place.
TEST_F(SystemFileApiTest, RegularFileThroughALinkOpens) {
  std::filesystem::path at = test::PlacePathKind(test::PathKind::kLinkToOtherFile, dir_.path(),
                                                 "link.bin");
  if (at.empty()) GTEST_SKIP() << "no links here";
  int fd = api_.Open(Narrow(at).c_str(), false);
  EXPECT_GE(fd, 0);
  if (fd >= 0) api_.Close(fd);
}

// Whether a file is the process's own by its name, for each thing that can lie at the name.
TEST_F(SystemFileApiTest, OwnFileAtOnlyForThisUsersFileByItsOwnName) {
  struct Case {
    test::PathKind kind;
    bool own;
  };
  for (const Case& c : {Case{test::PathKind::kOwnEmptyFile, true},
                        Case{test::PathKind::kLinkToEmptyFile, false},
                        Case{test::PathKind::kHardLinkToEmptyFile, false},
                        Case{test::PathKind::kForeignEmptyFile, false}}) {
    SCOPED_TRACE(test::PathKindName(c.kind));
    std::filesystem::path at =
        test::PlacePathKind(c.kind, dir_.path(), test::PathKindName(c.kind));
    if (at.empty()) continue;  // not here (links under Wine without a prepared folder, no root)
    int fd = api_.Open(Narrow(at).c_str(), true);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(api_.OwnFileAt(fd, Narrow(at).c_str()), c.own);
    api_.Close(fd);
  }
}

#ifdef _WIN32
// A child process that the host starts with inherited handles gets none of the files.
TEST_F(SystemFileApiTest, DescriptorsAreNotInherited) {
  WriteFileBytes(path_, Bytes(4, 0));
  int owner = api_.Open(Narrow(path_).c_str(), true);
  CompanionProblem problem = CompanionProblem::kFailed;
  int fds[] = {api_.Open(Narrow(path_).c_str(), false), owner,
               api_.Create(Narrow(dir_.File("created.bin")).c_str()),
               api_.CreateExclusive(Narrow(dir_.File("exclusive.bin")).c_str()),
               api_.OpenCompanion(Narrow(dir_.File("data.bin-journal")).c_str(), owner,
                                  CompanionAccess::kCreate, &problem)};
  for (int fd : fds) {
    ASSERT_GE(fd, 0);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "descriptor " << fd;
  }
  for (int fd : fds) api_.Close(fd);
}
#endif

#ifndef _WIN32
// A host that closed its standard input must not get descriptor 0 for a dictionary: the storage
// code reads a descriptor of 0 as "no file".
TEST_F(SystemFileApiTest, DescriptorsStayAboveTheStandardStreams) {
  WriteFileBytes(path_, Bytes(4, 0));
  int savedStdin = dup(0);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(close(0), 0);
  int opened = api_.Open(Narrow(path_).c_str(), false);
  int created = api_.Create(Narrow(dir_.File("new.bin")).c_str());
  ASSERT_EQ(dup2(savedStdin, 0), 0);
  close(savedStdin);
  EXPECT_GT(opened, 2);
  EXPECT_GT(created, 2);
  if (opened >= 0) api_.Close(opened);
  if (created >= 0) api_.Close(created);
}
#endif

}  // namespace
}  // namespace hanjadb::platform
