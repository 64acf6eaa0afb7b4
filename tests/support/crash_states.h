// What a power loss can leave of the changes that a PowerLossFileApi logged.
//
// CrashStates replays the log from the image it began with, one event at a time, and keeps what
// a disk that reorders its writes holds for certain at each point of it: per file, the bytes that
// its last sync made durable and the data changes since (writes and truncations); per folder,
// the names that its last sync made durable and the name changes since (creations, renames,
// unlinks). Build makes one disk that the machine may find when power comes back at that point:
// - a file holds its durable bytes with any subset of its later data changes applied in their
//   order, one write of which may have reached the disk only in some of its 512-byte sectors
//   (torn by the power loss);
// - a folder holds its durable names with a prefix of its later name changes (a journaling file
//   system commits them in order): the new name of an unsynced rename may be there or not, and
//   a name change reaches the disk only with every earlier one of its folder;
// - a file that no name reaches is gone.
//
//   CrashStates crash(disk.installed(), disk.log());
//   while (crash.point() < disk.log().size()) {
//     crash.Advance();                       // power fails after event point() - 1
//     CrashStates::Choice c = crash.Everything();
//     DiskImage after = crash.Build(c);
//   }

#ifndef HANJADB_TESTS_SUPPORT_CRASH_STATES_H_
#define HANJADB_TESTS_SUPPORT_CRASH_STATES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/power_loss_file_api.h"

namespace hanjadb::test {

class CrashStates {
 public:
  static constexpr std::uint32_t kSectorBytes = 512;

  // Which of the changes since the last syncs reached the disk.
  struct Choice {
    std::vector<bool> keep;     // one per pending() change
    std::size_t torn = kNoEvent;  // a kept write (an index into pending()) that reached the disk
                                  // only in part, or kNoEvent
    std::vector<bool> sectors;    // for torn: which of its sectors (SectorsOf) reached the disk
  };

  // Starts before the first event of log, on the files of start (all durable), numbered as
  // PowerLossFileApi::Install numbers them. Keeps a reference to log, which must outlive this
  // object and may grow meanwhile.
  CrashStates(const DiskImage& start, const std::vector<FsEvent>& log);
  CrashStates(const CrashStates&) = delete;
  CrashStates& operator=(const CrashStates&) = delete;

  // The events applied so far: power fails after event point() - 1.
  std::size_t point() const { return point_; }

  // Applies the next event of the log. Requires point() < log.size().
  void Advance();

  // The log indices of the changes made since their file's or folder's last sync, oldest first.
  const std::vector<std::size_t>& pending() const { return pending_; }

  // The disk as it would be with choice. choice.keep must have one entry per pending() change.
  DiskImage Build(const Choice& choice) const;

  // Choices: nothing since the syncs; everything (as a kill of the process would leave it); the
  // first n pending changes.
  Choice Nothing() const;
  Choice Everything() const;
  Choice Prefix(std::size_t n) const;

  // The 512-byte sectors of the file that write event e covers (0 for other events).
  static std::size_t SectorsOf(const FsEvent& e);

  // The file that name names after the events applied so far (not only durably), or -1.
  int LiveFile(const std::string& name) const;

 private:
  struct FileState {
    std::uint64_t identity = 0;
    SharedBytes durable = std::make_shared<Bytes>();
    std::size_t durableHead = kNoEvent;  // see DiskFile::headWrite
  };

  // Applies data event e (log index at) to bytes, whole or, with sectors, only those sectors.
  static void ApplyData(const FsEvent& e, std::size_t at, const std::vector<bool>* sectors,
                        Bytes* bytes, std::size_t* head);
  // Applies name event e to names.
  static void ApplyName(const FsEvent& e, std::map<std::string, int>* names);
  static bool IsNameChange(const FsEvent& e);
  // The folder a name change concerns.
  static std::string FolderOfChange(const FsEvent& e);

  const std::vector<FsEvent>& log_;
  std::size_t point_ = 0;
  std::vector<FileState> files_;          // by file number
  std::map<std::string, int> durable_;    // names the folders' syncs made durable
  std::map<std::string, int> live_;       // names after every event so far
  std::vector<std::size_t> pending_;      // log indices, oldest first
};

}  // namespace hanjadb::test

#endif  // HANJADB_TESTS_SUPPORT_CRASH_STATES_H_
