// A simulated file system for power-loss tests: files in memory, reached through FileApi, with
// a log of every change that a power loss could undo.
//
//   PowerLossFileApi disk;
//   disk.Install({{"/d/main.dic", {11, mainBytes}}});   // the files a run starts with, durable
//   ScopedFileApi use(&disk);                           // the storage code now works on disk
//   ... edits, disk.Rename(...), disk.Unlink(...) ...
//   CrashStates crash(disk.installed(), disk.log());    // what a power loss could leave behind
//
// Files have identities (inode numbers on one volume) and may have several names or none. A
// file that has lost its last name and its last descriptor frees its identity, and the next file
// made takes the identity freed last, as ext4 reuses a freed inode at once: a journal that names
// the old file then meets a new file with the same identity.
//
// Descriptors are small ints from 3 up. Locks always succeed (one process, one thread). Views are
// refused (ViewsFollowWrites is false): every read goes through ReadAt. A name's folder is the
// part of it before its last '/'.
//
// The log records, in order, every change: creations, truncations (Create over a file), writes
// and appends (as writes at the offset they went to), syncs of a file, syncs of a folder,
// renames and unlinks. Reads, opens, closes and locks change nothing on the disk and are not
// logged.

#ifndef HANJADB_TESTS_SUPPORT_POWER_LOSS_FILE_API_H_
#define HANJADB_TESTS_SUPPORT_POWER_LOSS_FILE_API_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_api.h"
#include "support/test_files.h"

namespace hanjadb::test {

// A file's contents, shared by the disks and images that hold the same bytes until one of them
// changes them (Own).
using SharedBytes = std::shared_ptr<Bytes>;

// The contents of *shared for changing: a copy of its own first when others share them.
Bytes& Own(SharedBytes* shared);

// One file as a disk holds it.
struct DiskFile {
  DiskFile() = default;
  DiskFile(std::uint64_t id, Bytes contents)
      : identity(id), bytes(std::make_shared<Bytes>(std::move(contents))) {}

  std::uint64_t identity = 0;  // its inode number
  SharedBytes bytes = std::make_shared<Bytes>();  // never null
  // Filled in by CrashStates::Build: the number of the file in the log (see FsEvent::file), and
  // the log index of the last write that reached the disk over the file's first byte (a
  // header's last writer), or kNoEvent.
  int file = -1;
  std::size_t headWrite = static_cast<std::size_t>(-1);
};

// Every name of a folder tree and the file it names.
using DiskImage = std::map<std::string, DiskFile>;

inline constexpr std::size_t kNoEvent = static_cast<std::size_t>(-1);

// One logged change.
struct FsEvent {
  enum class Kind {
    kCreate,      // file made at name, empty, with identity
    kTruncate,    // file cut to 0 bytes (Create over an existing file)
    kWrite,       // bytes written into file at offset (append: at the end it had)
    kSync,        // what was written to file is durable (fdatasync)
    kSyncFolder,  // the names of folder `name` are durable
    kRename,      // file moved from name to `to`, replacing whatever `to` named
    kUnlink,      // name removed (it named file)
  };
  explicit FsEvent(Kind k) : kind(k) {}

  Kind kind;
  int file = -1;  // the number of the file concerned: files are numbered as they are made,
                  // those of the installed image first, in its order; -1 for kSyncFolder
  std::string name, to;
  std::uint64_t identity = 0;  // kCreate
  std::uint32_t offset = 0;    // kWrite
  Bytes bytes;                 // kWrite
  bool append = false;         // kWrite: made by Append
  bool same = false;           // kWrite: the bytes were those the file held there already
};

const char* FsEventName(FsEvent::Kind kind);

// The folder a name lies in: everything before its last '/', or "" without one.
std::string FolderOf(const std::string& name);

class PowerLossFileApi final : public platform::FileApi {
 public:
  static constexpr std::uint64_t kVolume = 1;

  PowerLossFileApi() = default;
  PowerLossFileApi(const PowerLossFileApi&) = delete;
  PowerLossFileApi& operator=(const PowerLossFileApi&) = delete;
  ~PowerLossFileApi() override = default;

  // Forgets everything (files, descriptors, log) and starts with the files of image, all
  // durable, under their identities; new files get identities above the highest of them.
  // Requires no descriptor in use by the code under test.
  void Install(DiskImage image);

  // The image that Install was last given, and the changes since, oldest first.
  const DiskImage& installed() const { return installed_; }
  const std::vector<FsEvent>& log() const { return log_; }

  // The file at name as it is now: its bytes (null when there is none, valid until the next
  // change), and its number (-1 when there is none).
  const Bytes* Contents(const std::string& name) const;
  int FileAt(const std::string& name) const;

  // Descriptors open now.
  std::size_t openDescriptors() const { return descriptors_.size(); }

  // As rename(2): from's file gets the name to, and whatever to named loses that name. False
  // (nothing done) when from names nothing.
  bool Rename(const std::string& from, const std::string& to);

  // As unlink(2). False when name names nothing.
  bool Unlink(const std::string& name);

  // FileApi.
  int Open(const char* path, bool writable) override;
  int Create(const char* path) override;
  int CreateExclusive(const char* path) override;
  void Close(int fd) override;
  std::int64_t ReadAt(int fd, std::uint32_t offset, void* buffer, std::uint32_t count) override;
  std::int64_t WriteAt(int fd, std::uint32_t offset, const void* buffer,
                       std::uint32_t count) override;
  std::int64_t Size(int fd) override;
  bool SizeAndLinks(int fd, std::int64_t* size, std::uint32_t* links) override;
  // The modification time is the count of the file's changes, far in the past of the real
  // clock, so that the storage code takes every stamp as settled.
  bool Stamp(int fd, platform::FileStamp* stamp) override;
  std::int64_t Append(int fd, const void* buffer, std::uint32_t count,
                      std::int64_t* position) override;
  bool Lock(int fd, int timeoutMs) override;
  void Unlock(int) override {}
  bool SameFile(int fd, int other) override;
  bool Identity(int fd, platform::FileIdentity* id) override;
  bool PathIdentity(const char* path, platform::FileIdentity* id) override;
  // No links or owners here: the file at path with one name is the descriptor's own.
  bool OwnFileAt(int fd, const char* path) override;
  bool Sync(int fd) override;
  bool MapForReading(int fd, std::uint64_t length, platform::MappedView* view) override;
  void Unmap(platform::MappedView* view) override { *view = platform::MappedView{}; }
  bool ViewsFollowWrites() override { return false; }
  bool SyncFolderOf(const char* narrowPath) override;
  // No links, owners or modes here: a companion is any file but the owner's own.
  int OpenCompanion(const char* path, int ownerFd, platform::CompanionAccess access,
                    platform::CompanionProblem* problem) override;

 private:
  struct File {
    std::uint64_t identity;
    SharedBytes bytes;
    int names = 0;
    int descriptors = 0;
    std::int64_t changes = 0;  // writes and truncations
  };
  struct Descriptor {
    int file;
    bool writable;
  };

  int NewFile(const std::string& name);
  int Attach(int file, bool writable);
  File* FileOf(int fd, bool forWriting);
  void DropName(int file);
  void FreeIfUnused(int file);
  std::int64_t Write(int fd, std::uint32_t offset, const void* buffer, std::uint32_t count,
                     bool append);

  DiskImage installed_;
  std::vector<File> files_;           // every file made since Install, by number
  std::map<std::string, int> names_;  // name -> file
  std::map<int, Descriptor> descriptors_;
  std::vector<std::uint64_t> freed_;  // identities given up, the latest last
  std::uint64_t nextIdentity_ = 1;
  int nextDescriptor_ = 3;
  std::vector<FsEvent> log_;
};

}  // namespace hanjadb::test

#endif  // HANJADB_TESTS_SUPPORT_POWER_LOSS_FILE_API_H_
