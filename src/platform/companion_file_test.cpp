// FileApi::OpenCompanion: what lies at a companion file's name decides whether it is opened.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_api.h"
#include "support/test_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

std::string Narrow(const fs::path& path) {
  std::string narrow;
  std::u16string wide = ApiPath(path);
  EXPECT_TRUE(NarrowPath(wide.c_str(), &narrow)) << path;
  return narrow;
}

class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(owner_, Bytes(64, 0x11));
    ownerFd_ = api_.Open(Narrow(owner_).c_str(), true);
    ASSERT_GE(ownerFd_, 0);
  }
  void TearDown() override { api_.Close(ownerFd_); }

  // Opens the companion with access; the descriptor is closed again. Returns the problem.
  CompanionProblem Try(CompanionAccess access) {
    CompanionProblem problem = CompanionProblem::kFailed;
    int fd = api_.OpenCompanion(Narrow(companion_).c_str(), ownerFd_, access, &problem);
    if (fd >= 0) {
      EXPECT_EQ(problem, CompanionProblem::kNone);
      api_.Close(fd);
    }
    return problem;
  }

  FileApi& api_ = SystemFileApi();
  TempDir dir_;
  fs::path owner_ = dir_.File("user.dic");
  fs::path companion_ = dir_.File("user.dic-journal");
  fs::path other_ = dir_.File("victim.txt");
  int ownerFd_ = -1;
};

TEST_F(CompanionTest, MissingIsMadeOnlyWhenAsked) {
  EXPECT_EQ(Try(CompanionAccess::kRead), CompanionProblem::kMissing);
  EXPECT_EQ(Try(CompanionAccess::kWrite), CompanionProblem::kMissing);
  EXPECT_FALSE(fs::exists(companion_));
  EXPECT_EQ(Try(CompanionAccess::kCreate), CompanionProblem::kNone);
  EXPECT_TRUE(fs::exists(companion_));
  EXPECT_EQ(Try(CompanionAccess::kWrite), CompanionProblem::kNone);
}

#ifndef _WIN32
// Made private whatever the umask; an existing one readable by others (made by earlier
// versions) is made private when opened for writing.
TEST_F(CompanionTest, PrivateWhateverTheUmask) {
  mode_t saved = umask(0);
  EXPECT_EQ(Try(CompanionAccess::kCreate), CompanionProblem::kNone);
  umask(saved);
  EXPECT_EQ(fs::status(companion_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(companion_, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(Try(CompanionAccess::kRead), CompanionProblem::kNone);
  EXPECT_NE(fs::status(companion_).permissions() & fs::perms::others_read, fs::perms::none);
  EXPECT_EQ(Try(CompanionAccess::kWrite), CompanionProblem::kNone);
  EXPECT_EQ(fs::status(companion_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

struct Planted {
  const char* name;
  std::function<void(const fs::path& at, const fs::path& owner, const fs::path& other)> plant;
  CompanionProblem forWriting;
  CompanionProblem forReading;
};

// Whatever lies at the name, nothing is opened through it but a regular file of the owner's own,
// nothing blocks, and no other file is touched.
TEST_F(CompanionTest, WhatLiesAtTheName) {
  const Planted cases[] = {
      {"symbolic link to another file",
       [](const fs::path& at, const fs::path&, const fs::path& other) {
         fs::create_symlink(other, at);
       },
       CompanionProblem::kNotOurs, CompanionProblem::kNotOurs},
      {"symbolic link to the owner",
       [](const fs::path& at, const fs::path& owner, const fs::path&) {
         fs::create_symlink(owner, at);
       },
       CompanionProblem::kNotOurs, CompanionProblem::kNotOurs},
      {"hard link to the owner",
       [](const fs::path& at, const fs::path& owner, const fs::path&) {
         fs::create_hard_link(owner, at);
       },
       CompanionProblem::kNotOurs, CompanionProblem::kNotOurs},
      {"hard link to another file",
       [](const fs::path& at, const fs::path&, const fs::path& other) {
         fs::create_hard_link(other, at);
       },
       CompanionProblem::kNotOurs, CompanionProblem::kNotOurs},
      {"dangling symbolic link",
       [](const fs::path& at, const fs::path& owner, const fs::path&) {
         fs::create_symlink(owner.string() + ".nowhere", at);
       },
       CompanionProblem::kNotOurs, CompanionProblem::kNotOurs},
      {"folder", [](const fs::path& at, const fs::path&, const fs::path&) { fs::create_directory(at); },
       CompanionProblem::kNotOurs, CompanionProblem::kNotOurs},
      {"FIFO",
       [](const fs::path& at, const fs::path&, const fs::path&) {
         ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
       },
       CompanionProblem::kNotOurs, CompanionProblem::kNotOurs},
      {"writable by everyone",
       [](const fs::path& at, const fs::path&, const fs::path&) {
         WriteFileBytes(at, Bytes(64, 0));
         fs::permissions(at, fs::perms::all);
       },
       CompanionProblem::kNotOurs, CompanionProblem::kNone},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(companion_);
    WriteFileBytes(other_, Bytes(32, 0x77));
    c.plant(companion_, owner_, other_);
    EXPECT_EQ(Try(CompanionAccess::kCreate), c.forWriting);
    EXPECT_EQ(Try(CompanionAccess::kWrite), c.forWriting);
    EXPECT_EQ(Try(CompanionAccess::kRead), c.forReading);
    EXPECT_TRUE(test::SameBytes(Bytes(32, 0x77), ReadFileBytes(other_)));
    EXPECT_TRUE(test::SameBytes(Bytes(64, 0x11), ReadFileBytes(owner_)));
  }
}

// A companion another user made first is not the owner's; the superuser takes back one it made
// itself for another user's file, and gives a new one to the owner file's owner.
TEST_F(CompanionTest, OwnersDecide) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to give files to other users";
  constexpr uid_t kOther = 54321;
  WriteFileBytes(companion_, Bytes(64, 0));
  fs::permissions(companion_, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(chown(companion_.c_str(), kOther, kOther), 0);
  EXPECT_EQ(Try(CompanionAccess::kWrite), CompanionProblem::kNotOurs);
  EXPECT_EQ(Try(CompanionAccess::kRead), CompanionProblem::kNone);

  ASSERT_EQ(chown(owner_.c_str(), kOther, kOther), 0);  // now the companion is the owner's
  EXPECT_EQ(Try(CompanionAccess::kWrite), CompanionProblem::kNone);

  ASSERT_EQ(chown(companion_.c_str(), 0, 0), 0);  // made by the superuser: taken back
  EXPECT_EQ(Try(CompanionAccess::kWrite), CompanionProblem::kNone);
  struct stat st;
  ASSERT_EQ(stat(companion_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOther);

  fs::remove(companion_);
  EXPECT_EQ(Try(CompanionAccess::kCreate), CompanionProblem::kNone);
  ASSERT_EQ(stat(companion_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOther);
}

// A character device at the name (where the test may make one) is never opened.
TEST_F(CompanionTest, DeviceIsNotOurs) {
  if (mknod(companion_.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "no device nodes here";
  }
  EXPECT_EQ(Try(CompanionAccess::kWrite), CompanionProblem::kNotOurs);
  EXPECT_EQ(Try(CompanionAccess::kRead), CompanionProblem::kNotOurs);
}
#endif

}  // namespace
}  // namespace hanjadb::platform
