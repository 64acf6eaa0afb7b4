// The simulated disk of the power-loss test: what it logs, and what CrashStates makes of the log.

#include "support/power_loss_file_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/crash_states.h"

namespace hanjadb::test {
namespace {

Bytes Filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

class PowerLossFileApiTest : public ::testing::Test {
 protected:
  void SetUp() override { disk_.Install({{"/d/old", {7, Filled(8, 'o')}}}); }

  std::uint64_t IdentityOf(const std::string& name) {
    platform::FileIdentity id;
    return disk_.PathIdentity(name.c_str(), &id) ? id.file : 0;
  }

  // The disk after every event so far, with choice made by pick from the pending changes.
  template <typename Pick>
  DiskImage After(Pick pick) {
    CrashStates crash(disk_.installed(), disk_.log());
    while (crash.point() < disk_.log().size()) crash.Advance();
    return crash.Build(pick(crash));
  }
  DiskImage AfterNothing() {
    return After([](const CrashStates& c) { return c.Nothing(); });
  }
  DiskImage AfterEverything() {
    return After([](const CrashStates& c) { return c.Everything(); });
  }

  PowerLossFileApi disk_;
};

// A freed identity goes to the next new file, but only once no name and no descriptor holds the
// old file: a file renamed over while open keeps its identity until it is closed.
TEST_F(PowerLossFileApiTest, IdentitiesAreReusedOnceAFileIsNamedAndOpenNowhere) {
  int old = disk_.Open("/d/old", true);
  int fresh = disk_.CreateExclusive("/d/new");
  ASSERT_GE(fresh, 3);
  std::uint64_t freshId = IdentityOf("/d/new");
  EXPECT_NE(freshId, 7u);
  ASSERT_TRUE(disk_.Rename("/d/new", "/d/old"));
  std::int64_t size = -1;
  std::uint32_t links = 9;
  ASSERT_TRUE(disk_.SizeAndLinks(old, &size, &links));
  EXPECT_EQ(size, 8);
  EXPECT_EQ(links, 0u) << "renamed over";
  EXPECT_FALSE(disk_.SameFile(old, fresh));

  int other = disk_.Create("/d/other");
  EXPECT_NE(IdentityOf("/d/other"), 7u) << "the old file is still open";
  disk_.Close(old);
  int reused = disk_.Create("/d/third");
  EXPECT_EQ(IdentityOf("/d/third"), 7u) << "closed, nameless: its identity is free";
  ASSERT_TRUE(disk_.Unlink("/d/old"));
  disk_.Close(fresh);
  EXPECT_EQ(IdentityOf("/d/old"), 0u);
  int last = disk_.CreateExclusive("/d/old");
  EXPECT_EQ(IdentityOf("/d/old"), freshId);
  for (int fd : {other, reused, last}) disk_.Close(fd);
  EXPECT_EQ(disk_.openDescriptors(), 0u);
}

// Bytes are durable only once synced; a crash keeps any subset of the writes since, in order.
TEST_F(PowerLossFileApiTest, WritesSinceTheLastSyncReachTheDiskInAnySubset) {
  int fd = disk_.Open("/d/old", true);
  ASSERT_EQ(disk_.WriteAt(fd, 0, "ab", 2), 2);
  ASSERT_TRUE(disk_.Sync(fd));
  ASSERT_EQ(disk_.WriteAt(fd, 1, "XY", 2), 2);
  std::int64_t at = 0;
  ASSERT_EQ(disk_.Append(fd, "zz", 2, &at), 2);
  EXPECT_EQ(at, 8);
  disk_.Close(fd);

  struct Case {
    std::vector<bool> keep;
    std::string bytes;
  } cases[] = {
      {{false, false}, "aboooooo"},
      {{true, false}, "aXYooooo"},
      {{false, true}, "aboooooozz"},
      {{true, true}, "aXYooooozz"},
  };
  for (const Case& c : cases) {
    DiskImage image = After([&](const CrashStates& crash) {
      CrashStates::Choice choice = crash.Nothing();
      EXPECT_EQ(crash.pending().size(), 2u);
      choice.keep = c.keep;
      return choice;
    });
    EXPECT_EQ(std::string(image["/d/old"].bytes->begin(), image["/d/old"].bytes->end()), c.bytes);
  }
}

// Names (creations, renames, unlinks) are durable once their folder is synced; before, a crash
// keeps a prefix of them, in order, whatever else it keeps.
TEST_F(PowerLossFileApiTest, NamesNeedTheirFolderSynced) {
  int fd = disk_.CreateExclusive("/d/tmp");
  ASSERT_EQ(disk_.WriteAt(fd, 0, "new", 3), 3);
  ASSERT_TRUE(disk_.Sync(fd));
  disk_.Close(fd);
  ASSERT_TRUE(disk_.Rename("/d/tmp", "/d/old"));
  DiskImage none = AfterNothing();
  EXPECT_EQ(none.count("/d/tmp"), 0u) << "a synced file without a synced name is gone";
  EXPECT_EQ(*none["/d/old"].bytes, Filled(8, 'o'));
  DiskImage created = After([](const CrashStates& c) { return c.Prefix(1); });
  EXPECT_EQ(*created["/d/tmp"].bytes, (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(created["/d/old"].identity, 7u);
  DiskImage renamed = AfterEverything();
  EXPECT_EQ(renamed.count("/d/tmp"), 0u);
  EXPECT_EQ(*renamed["/d/old"].bytes, (Bytes{'n', 'e', 'w'}));
  DiskImage renameOnly = After([](const CrashStates& c) {
    CrashStates::Choice choice = c.Everything();
    choice.keep[0] = false;  // the creation lost: the rename after it cannot have happened
    return choice;
  });
  EXPECT_EQ(renameOnly["/d/old"].identity, 7u);

  ASSERT_TRUE(disk_.SyncFolderOf("/d/old"));
  EXPECT_EQ(*AfterNothing()["/d/old"].bytes, (Bytes{'n', 'e', 'w'}));
}

// A write torn by the power loss leaves whole 512-byte sectors of the file: those that reached
// the disk hold the new bytes, the others what was there (zeros past the old end).
TEST_F(PowerLossFileApiTest, TornWriteLeavesWholeSectors) {
  int fd = disk_.Open("/d/old", true);
  Bytes data = Filled(1536, 'n');  // file bytes 256 to 1791: parts of sectors 0 and 3, 1 and 2
  ASSERT_EQ(disk_.WriteAt(fd, 256, data.data(), 1536), 1536);
  disk_.Close(fd);
  ASSERT_EQ(CrashStates::SectorsOf(disk_.log().back()), 4u);
  DiskImage image = After([](const CrashStates& c) {
    CrashStates::Choice choice = c.Everything();
    choice.torn = 0;
    choice.sectors = {true, false, true, false};
    return choice;
  });
  Bytes expected(1536, 0);
  std::fill(expected.begin(), expected.begin() + 8, 'o');
  std::fill(expected.begin() + 256, expected.begin() + 512, 'n');
  std::fill(expected.begin() + 1024, expected.begin() + 1536, 'n');
  EXPECT_TRUE(SameBytes(expected, *image["/d/old"].bytes));
  EXPECT_EQ(image["/d/old"].headWrite, kNoEvent) << "nothing reached the first byte";
}

// The header's last writer: the last write over byte 0 that reached the disk.
TEST_F(PowerLossFileApiTest, HeadWriteNamesTheLastWriteOverTheFirstByte) {
  int fd = disk_.Open("/d/old", true);
  ASSERT_EQ(disk_.WriteAt(fd, 0, "h1", 2), 2);  // event 0
  ASSERT_TRUE(disk_.Sync(fd));                  // event 1
  ASSERT_EQ(disk_.WriteAt(fd, 0, "h2", 2), 2);  // event 2
  ASSERT_EQ(disk_.WriteAt(fd, 4, "b", 1), 1);   // event 3
  disk_.Close(fd);
  EXPECT_EQ(AfterNothing()["/d/old"].headWrite, 0u);
  EXPECT_EQ(AfterEverything()["/d/old"].headWrite, 2u);
}

}  // namespace
}  // namespace hanjadb::test
