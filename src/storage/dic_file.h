// The file wrapper through which every block of a dictionary file is read and written.

#ifndef HANJADB_STORAGE_DIC_FILE_H_
#define HANJADB_STORAGE_DIC_FILE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file_api.h"
#include "storage/pending_writes.h"
#include "storage/result.h"
#include "storage/value_unit.h"

namespace hanjadb {

// Largest file length a dictionary may reach: offsets are stored as u32 but the C runtime's
// positions are signed 32-bit, so appends stop at 2^31 - 1.
inline constexpr std::int64_t kMaxFileLength = 0x7FFFFFFF;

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

// A dictionary file opened through the platform's descriptor functions in binary mode.
// The destructor does not close the descriptor: its owner calls Close.
class CDicFile : public CFileBase {
 public:
  CDicFile() = default;
  virtual ~CDicFile() = default;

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

  // The file length, or 0 when no file is open or the length cannot be read.
  int GetSize();

  // Reads count bytes at offset into buffer. Returns kOk when exactly count bytes were read,
  // kClosed when no file is open, kIoError on an error or when fewer bytes lie behind offset.
  Result ReadAt(std::uint32_t offset, void* buffer, std::uint32_t count);

  // Writes count bytes at offset. Returns 1 when all were written, 0 when no file is open, the
  // file is read-only, or the write failed (a write that stopped part-way is tried once more for
  // the rest).
  int WriteAt(std::uint32_t offset, const void* buffer, std::uint32_t count);

  // Writes count bytes at the end of the file. Returns the offset at which they start, or 0 on
  // failure (no file, read-only, a write that failed, or a file that would grow past
  // kMaxFileLength). Part of a block that an earlier failed append left at the end is first
  // filled up with zeros, so that blocks stay on the 128-byte grid behind the header. Within a
  // transaction ReadAt, WriteAt and Append work on `pending` (see BeginTransaction).
  int Append(const void* buffer, std::uint32_t count);

  // Outside a transaction: appends count bytes that the caller laid out to start at end, the
  // file's length as it knows it under the lock (a transaction's appended bytes, taken with
  // TakePending, their grid fill included). Returns 1 when all were written there; 0 on failure,
  // or when the file did not end at end (a program that appended without the lock: the bytes then
  // lie where nothing links to them).
  int AppendAt(std::uint32_t end, const void* buffer, std::uint32_t count);

  // Takes the file's exclusive advisory lock, waiting a bounded time. Returns 1 when held.
  int Lock();

  // Gives back the lock taken by Lock.
  void Unlock();

  // Whether a walk along linked blocks of blockBytes each that has followed hops links has gone
  // further than the file has blocks: the links make a cycle. Walks of up to 64 links never ask
  // the file's size.
  bool WalkTooLong(std::uint32_t hops, std::uint32_t blockBytes);

  // 1 when both this and other have a file open and it is the same file, whatever the paths.
  int SameFileAs(const CDicFile& other) const;

  // Makes what was written durable (see FileApi::Sync). Returns 1 on success.
  int Sync();

  // The identity of the open file. Returns 1 on success.
  int Identity(platform::FileIdentity* id) const;

  // 0 when path no longer names the open file (another program replaced it, or it is gone),
  // else 1 (also when that cannot be told).
  int StillAt(const ValueUnit* path) const;

  // Transactions, for a writer that holds the file's lock (so that nobody else changes the file
  // meanwhile). Between BeginTransaction and TakePending, `pending` is the file as the transaction
  // sees it: reads come from it (each page of the file is read once per transaction), and writes
  // and appends go into it and reach the file only when the caller commits what TakePending hands
  // it (the appended bytes first, then the changed pages in place; see CPendingWrites), or drops
  // it. GetSize gives the file's length as the transaction sees it. knownSize: the file's length
  // when the caller has just read it (else it is asked here).
  void BeginTransaction(std::int64_t knownSize = -1);
  std::unique_ptr<CPendingWrites> TakePending();

  // The file's length and its number of names (see FileApi::SizeAndLinks). Returns 1 on success.
  int SizeAndLinks(std::int64_t* size, std::uint32_t* links);

  // The file's stamp (see FileApi::Stamp). Returns 1 on success.
  int Stamp(platform::FileStamp* stamp);

  // Views. MapForReading maps a read-only file at its length (see
  // platform::FileApi::MapForReading); from then on ReadAt copies bytes that lie inside the view
  // instead of asking the OS, and InPlace hands out its bytes without a copy. Only for files
  // that nobody truncates while they are open (a truncated view ends the process with SIGBUS):
  // a writable file is never mapped. Returns 1 when a view is in use. Close gives the view back.
  int MapForReading();

  // Makes this object read image (size bytes, kept alive and unchanged by the caller until Close)
  // as a read-only file without a descriptor: the in-memory form of a mapped file.
  void AttachImage(const std::uint8_t* image, std::uint32_t size);

  // The count bytes at offset, inside a read-only view or image, or null (no such view, or the
  // bytes lie past it). Valid until Close.
  const std::uint8_t* InPlace(std::uint32_t offset, std::uint32_t count) const {
    if (image_ == nullptr || writable != 0 || offset > known_ || count > known_ - offset) {
      return nullptr;
    }
    return image_ + offset;
  }

  // The bytes known to lie in the read-only view or image (its file's length), 0 without one.
  std::uint32_t inPlaceLength() const { return writable == 0 && image_ != nullptr ? known_ : 0; }

  int writable = 0;                         // 1 when the file was opened for writing
  std::unique_ptr<CPendingWrites> pending;  // the open transaction's held writes, or null

 private:
  // Copies count bytes at offset from the view when it holds them. False when they must be read
  // from the OS.
  bool CopyFromView(std::uint32_t offset, void* buffer, std::uint32_t count);
  // The view, or else the OS: whether all count bytes at offset could be read.
  bool ReadRaw(std::uint32_t offset, void* buffer, std::uint32_t count);
  void Unmap();

  platform::MappedView view_;           // the OS's view of the file, or empty
  const std::uint8_t* image_ = nullptr;  // the view's bytes or an attached image; null: none
  std::uint32_t known_ = 0;              // bytes of image_ known to lie inside the file

  // Appends count bytes at the end of the file without a grid fill. Returns the offset at which
  // they start, or 0 on failure.
  int AppendAtEnd(const void* buffer, std::uint32_t count);

  // Whether a platform write that returned written for count bytes at offset has written them
  // all, trying once more for the rest when it stopped part-way.
  bool CompleteWrite(std::int64_t written, std::uint32_t offset, const void* buffer,
                     std::uint32_t count);
};

}  // namespace hanjadb

#endif  // HANJADB_STORAGE_DIC_FILE_H_
