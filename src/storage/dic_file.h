// The file wrapper through which every block of a dictionary file is read and written.

#ifndef HANJADB_STORAGE_DIC_FILE_H_
#define HANJADB_STORAGE_DIC_FILE_H_

#include <cstdint>

#include "platform/file_api.h"
#include "storage/block_file.h"
#include "storage/result.h"
#include "storage/value_unit.h"

namespace hanjadb {

// Holds one C runtime file descriptor; a value of 0 or less means that no file is open.
class CFileBase {
 public:
  CFileBase() = default;
  CFileBase(const CFileBase&) = delete;
  CFileBase& operator=(const CFileBase&) = delete;

  // Stores handle as the open descriptor (any value; <= 0 means none).
  virtual void Attach(int handle);

  int handle = 0;  // the descriptor; <= 0: no file open

 protected:
  ~CFileBase() = default;
};

// How many writes and appends every CDicFile of this process has made so far: a dictionary that
// follows other writers compares it to tell at once that one in its own process wrote.
std::uint64_t ProcessWriteCount();

// A dictionary file opened through the platform's descriptor functions in binary mode: reads,
// writes and appends at once (an open transaction holds its writes itself, see CTransaction),
// the file's lock, its identity and stamp. A failed call keeps the system's error number
// (osError) for the caller's message. The destructor does not close the descriptor: its owner
// calls Close.
class CDicFile : public CFileBase, public CBlockFile {
 public:
  CDicFile() = default;
  ~CDicFile() override = default;

  // Opens the existing file at path: for reading and writing when writable != 0, else
  // read-only. Returns 1 when a descriptor > 0 was obtained. Never creates a file.
  int Open(const ValueUnit* path, int writable);

  // Creates the file at path, or truncates an existing one, open for writing. Returns 1 on
  // success.
  int Create(const ValueUnit* path);

  // Creates the file at path only when no file of that name exists, open for writing. Returns 1
  // on success, 0 when a file exists there (readable or not) or cannot be created.
  int CreateExclusive(const ValueUnit* path);

  // Closes the descriptor if one is open; otherwise does nothing.
  void Close();

  // CBlockFile, on the file itself.
  Result ReadAt(std::uint32_t offset, void* buffer, std::uint32_t count) override;
  Result WriteAt(std::uint32_t offset, const void* buffer, std::uint32_t count) override;
  Result Append(const void* buffer, std::uint32_t count, std::uint32_t* at) override;
  Result Length(std::uint32_t* length) override;

  // Appends count bytes that the caller laid out to start at end, the file's length as it knows
  // it under the lock (a transaction's appended bytes, their grid fill included). kOk when all
  // were written there; kIoError on failure or when the file did not end at end (a program that
  // appended without the lock: the bytes then lie where nothing links to them).
  Result AppendAt(std::uint32_t end, const void* buffer, std::uint32_t count);

  // Takes the file's exclusive advisory lock, waiting a bounded time: kOk, kBusy (another
  // writer held it too long), kClosed.
  Result Lock();

  // Gives back the lock taken by Lock.
  void Unlock();

  // 1 when both this and other have a file open and it is the same file, whatever the paths.
  int SameFileAs(const CDicFile& other) const;

  // Makes what was written durable (see FileApi::Sync): kOk, kClosed, kIoError.
  Result Sync();

  // The identity of the open file. Returns 1 on success.
  int Identity(platform::FileIdentity* id) const;

  // 0 when path no longer names the open file (another program replaced it, or it is gone),
  // else 1 (also when that cannot be told).
  int StillAt(const ValueUnit* path) const;

  // 1 when the open file is this process's own by the name path (see
  // platform::FileApi::OwnFileAt: no link at the name, no other name, this user's); else 0.
  int OwnFileAt(const ValueUnit* path) const;

  // The file's length and its number of names (see FileApi::SizeAndLinks). Returns 1 on success.
  int SizeAndLinks(std::int64_t* size, std::uint32_t* links);

  // The file's stamp (see FileApi::Stamp). Returns 1 on success.
  int Stamp(platform::FileStamp* stamp);

  // The system's error number of the last call that failed (errno; 0 when it told none).
  int osError() const { return osError_; }

  int writable = 0;  // 1 when the file was opened for writing

 private:
  // Records the failure of the call just made and returns kIoError.
  Result Failed();

  // Whether a platform write that returned written for count bytes at offset has written them
  // all, trying once more for the rest when it stopped part-way.
  bool CompleteWrite(std::int64_t written, std::uint32_t offset, const void* buffer,
                     std::uint32_t count);

  // Appends count bytes at the end of the file without a grid fill; *at where they start.
  Result AppendAtEnd(const void* buffer, std::uint32_t count, std::uint32_t* at);

  int osError_ = 0;
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_DIC_FILE_H_
