// What lies at a dictionary's name, as a careless user or another user sharing the folder may
// leave it: a link to another file, a second name of another file, a FIFO, a folder, a device,
// another user's empty file. Given as the user dictionary (with the main one, alone, to create)
// and as the main dictionary, each must be refused at once: no call waits (each case runs under
// a deadline), nothing in the folder changes or appears, and the main dictionary goes on
// answering. An empty file of this user's own, at its own name, is a creation cut short: it
// becomes an empty dictionary.
//
// The Windows build runs the table under Wine on the kinds that its driver prepared on the host
// (wine_path_kinds.cmake), which also compares that folder before and after.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dictionary_files.h"
#include "storage/dictionary.h"
#include "support/path_kinds.h"
#include "support/test_files.h"

namespace hanjadb::test {
namespace {

namespace fs = std::filesystem;
using test::PathKind;

enum class Role { kUserWithMain, kUserAlone, kCreateUser, kMain };

const char* RoleName(Role role) {
  switch (role) {
    case Role::kUserWithMain: return "user dictionary opened with the main one";
    case Role::kUserAlone: return "user dictionary opened alone";
    case Role::kCreateUser: return "user dictionary created";
    case Role::kMain: return "main dictionary";
  }
  return "?";
}

bool IsRegularKind(PathKind kind) {
  return kind == PathKind::kOwnEmptyFile || kind == PathKind::kLinkToOtherFile ||
         kind == PathKind::kLinkToEmptyFile || kind == PathKind::kHardLinkToEmptyFile ||
         kind == PathKind::kForeignEmptyFile;
}

class PathKindsTest : public ::testing::TestWithParam<PathKind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteDictionary(mainPath_, {{u"한국", {u"韓國"}}, {u"韓國", {u"한국"}}}));
  }

  // Runs role on the parameter's kind, placed in a folder of its own.
  void Check(Role role) {
    SCOPED_TRACE(RoleName(role));
    PathKind kind = GetParam();
    // Creating truncates a regular file wherever its name leads: that is what it is asked to do.
    if (role == Role::kCreateUser && IsRegularKind(kind)) return;
    TempDir dir;
    fs::path at = PlacePathKind(kind, dir.path(), "user.dic");
    if (at.empty()) GTEST_SKIP() << PathKindName(kind) << " cannot be made here";
    // A prepared entry (Wine) lies elsewhere; its driver compares that folder.
    bool ownFolder = at.parent_path() == dir.path();
    FolderState before = ownFolder ? StateOf(dir.path()) : FolderState{};
    bool completes = kind == PathKind::kOwnEmptyFile && role != Role::kMain;
    std::u16string name = ApiPath(at);
    std::u16string main = ApiPath(mainPath_);
    WithinSeconds(20, std::string(PathKindName(kind)) + ", " + RoleName(role), [&] {
      CDictionarySet set;
      switch (role) {
        case Role::kUserWithMain:
          ASSERT_EQ(set.Open(main.c_str(), name.c_str()), Result::kOk);
          EXPECT_EQ(set.user.isOpen, completes ? 1 : 0);
          EXPECT_EQ(set.AddWord(u"하늘", u"天空") == Result::kOk, completes);
          break;
        case Role::kUserAlone:
          ASSERT_EQ(set.Open(main.c_str(), nullptr), Result::kOk);
          EXPECT_EQ(set.OpenUserDictionary(name.c_str()) == Result::kOk, completes);
          break;
        case Role::kCreateUser:
          ASSERT_EQ(set.Open(main.c_str(), nullptr), Result::kOk);
          EXPECT_NE(set.CreateUserDictionary(name.c_str()), Result::kOk);
          EXPECT_EQ(set.user.isOpen, 0);
          break;
        case Role::kMain:
          EXPECT_NE(set.Open(name.c_str(), nullptr), Result::kOk);
          return;
      }
      // The main dictionary answers whatever became of the user one.
      EXPECT_EQ(CandidatesOf(set, u"한국"), ValueList{u"韓國"});
      set.CloseAll();
    });
    if (completes) {
      CDictionary completed;
      EXPECT_EQ(completed.Open(name.c_str(), 0), Result::kOk) << "the cut creation is completed";
    } else if (ownFolder) {
      EXPECT_EQ(StateOf(dir.path()), before) << "nothing in the folder may change";
    }
  }

  TempDir mainDir_;
  fs::path mainPath_ = mainDir_.File("main.dic");
};

TEST_P(PathKindsTest, RefusedAtOnceAndNothingChanges) {
  for (Role role : {Role::kUserWithMain, Role::kUserAlone, Role::kCreateUser, Role::kMain}) {
    Check(role);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PathKindsTest,
    ::testing::Values(PathKind::kOwnEmptyFile, PathKind::kLinkToOtherFile,
                      PathKind::kLinkToEmptyFile, PathKind::kHardLinkToEmptyFile,
                      PathKind::kFifo, PathKind::kLinkToFifo, PathKind::kDirectory,
                      PathKind::kCharDevice, PathKind::kDeviceName, PathKind::kForeignEmptyFile),
    [](const ::testing::TestParamInfo<PathKind>& info) {
      std::string name = PathKindName(info.param);
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

}  // namespace
}  // namespace hanjadb::test
