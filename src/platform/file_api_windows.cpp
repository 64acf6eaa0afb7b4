// Windows implementation of the file functions: the C runtime's descriptor functions in binary
// mode, LockFileEx on the descriptor's handle (on bytes past any dictionary's data), path names in
// the ANSI code page.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/file_api.h"

namespace hanjadb::platform {

namespace {

// Whether the file behind h lies on a fixed local drive: not a network share (whose errors would
// fault a view) nor a removable medium that may be pulled out.
bool OnFixedLocalDrive(HANDLE h) {
  FILE_REMOTE_PROTOCOL_INFO remote;
  if (GetFileInformationByHandleEx(h, FileRemoteProtocolInfo, &remote, sizeof remote) != 0) {
    return false;
  }
  wchar_t path[MAX_PATH + 8];
  DWORD n = GetFinalPathNameByHandleW(h, path, MAX_PATH, VOLUME_NAME_DOS);
  if (n == 0 || n >= MAX_PATH) return false;
  wchar_t volume[MAX_PATH + 8];
  if (GetVolumePathNameW(path, volume, MAX_PATH) == 0) return false;
  UINT type = GetDriveTypeW(volume);
  return type == DRIVE_FIXED || type == DRIVE_RAMDISK;
}

// A FILETIME (100-nanosecond intervals since 1601) in nanoseconds.
std::int64_t Nanoseconds(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) *
         100;
}

class WindowsFileApi final : public FileApi {
 public:
  int Open(const char* path, bool writable) override {
    if (writable) return _open(path, _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
    return _open(path, _O_BINARY, _S_IREAD);
  }

  int Create(const char* path) override {
    int fd = _creat(path, _S_IREAD | _S_IWRITE);
    if (fd >= 0) _setmode(fd, _O_BINARY);
    return fd;
  }

  int CreateExclusive(const char* path) override {
    return _open(path, _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
  }

  void Close(int fd) override { _close(fd); }

  std::int64_t ReadAt(int fd, std::uint32_t offset, void* buffer, std::uint32_t count) override {
    if (_lseek(fd, static_cast<long>(offset), SEEK_SET) < 0) return -1;
    auto* dst = static_cast<char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
      int n = _read(fd, dst + done, count - done);
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<std::uint32_t>(n);
    }
    return done;
  }

  std::int64_t WriteAt(int fd, std::uint32_t offset, const void* buffer,
                       std::uint32_t count) override {
    if (_lseek(fd, static_cast<long>(offset), SEEK_SET) < 0) return -1;
    return WriteAll(fd, buffer, count);
  }

  bool SizeAndLinks(int fd, std::int64_t* size, std::uint32_t* links) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!Information(fd, &info)) return false;
    *size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    *links = info.nNumberOfLinks;
    return true;
  }

  bool Stamp(int fd, FileStamp* stamp) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!Information(fd, &info)) return false;
    stamp->size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp->links = info.nNumberOfLinks;
    stamp->modified = Nanoseconds(info.ftLastWriteTime);
    return true;
  }

  std::int64_t Size(int fd) override {
    long end = _lseek(fd, 0, SEEK_END);
    return end < 0 ? -1 : end;
  }

  std::int64_t Append(int fd, const void* buffer, std::uint32_t count,
                      std::int64_t* position) override {
    long end = _lseek(fd, 0, SEEK_END);
    if (end < 0) return -1;
    *position = end;
    return WriteAll(fd, buffer, count);
  }

  bool Lock(int fd, int timeoutMs) override {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      OVERLAPPED where = LockRange();
      if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kEditLockBytes, 0,
                     &where)) {
        return true;
      }
      if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      Sleep(1);
    }
  }

  void Unlock(int fd) override {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED where = LockRange();
    UnlockFileEx(h, 0, kEditLockBytes, 0, &where);
  }

  bool SameFile(int fd, int other) override {
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!Information(fd, &a) || !Information(other, &b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  }

  bool Identity(int fd, FileIdentity* id) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!Information(fd, &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
  }

  bool PathIdentity(const char* path, FileIdentity* id) override {
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
  }

  bool Sync(int fd) override {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
  }

  bool MapForReading(int fd, std::uint64_t length, MappedView* view) override {
    *view = MappedView{};
    if (length == 0 || length > kMaxViewBytes) return false;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    LARGE_INTEGER size;
    if (h == INVALID_HANDLE_VALUE || GetFileSizeEx(h, &size) == 0 || size.QuadPart <= 0) {
      return false;
    }
    // A view cannot reach past the end of a file opened for reading.
    length = std::min<std::uint64_t>(length, static_cast<std::uint64_t>(size.QuadPart));
    if (!OnFixedLocalDrive(h)) return false;
    HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return false;
    void* at = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
    // The view keeps the mapping object alive.
    CloseHandle(mapping);
    if (at == nullptr) return false;
    view->data = static_cast<const std::uint8_t*>(at);
    view->length = length;
    return true;
  }

  void Unmap(MappedView* view) override {
    if (view->data != nullptr) UnmapViewOfFile(view->data);
    *view = MappedView{};
  }

  // Views are coherent with each other, but Windows does not promise that they show what
  // WriteFile writes.
  bool ViewsFollowWrites() override { return false; }

  // Opened by CreateFileA without following a reparse point, then handed to the C runtime. Owner
  // and mode are the folder's ACL's business on Windows: not checked.
  int OpenCompanion(const char* path, int ownerFd, CompanionAccess access,
                    CompanionProblem* problem) override {
    *problem = CompanionProblem::kNone;
    BY_HANDLE_FILE_INFORMATION owner;
    if (!Information(ownerFd, &owner)) {
      *problem = CompanionProblem::kFailed;
      return -1;
    }
    DWORD rights = access == CompanionAccess::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = CreateFileA(path, rights, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND &&
        access == CompanionAccess::kCreate) {
      h = CreateFileA(path, rights, share, nullptr, CREATE_NEW, flags, nullptr);
      if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        h = CreateFileA(path, rights, share, nullptr, OPEN_EXISTING, flags, nullptr);
      }
    }
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      *problem = err == ERROR_FILE_NOT_FOUND                                  ? CompanionProblem::kMissing
                 : err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT ? CompanionProblem::kUnwritable
                                                                            : CompanionProblem::kFailed;
      return -1;
    }
    FILE_ATTRIBUTE_TAG_INFO tag;
    BY_HANDLE_FILE_INFORMATION info;
    bool ours = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
                (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0 &&
                info.nNumberOfLinks == 1 &&
                !(info.dwVolumeSerialNumber == owner.dwVolumeSerialNumber &&
                  info.nFileIndexHigh == owner.nFileIndexHigh &&
                  info.nFileIndexLow == owner.nFileIndexLow);
    if (!ours) {
      CloseHandle(h);
      *problem = CompanionProblem::kNotOurs;
      return -1;
    }
    int mode = (access == CompanionAccess::kRead ? _O_RDONLY : _O_RDWR) | _O_BINARY;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), mode);
    if (fd < 0) {
      CloseHandle(h);
      *problem = CompanionProblem::kFailed;
    }
    return fd;
  }

 private:
  // Where the lock lies: beyond every byte a dictionary holds (see kEditLockOffset).
  static OVERLAPPED LockRange() {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(kEditLockOffset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(kEditLockOffset >> 32);
    return where;
  }

  static bool Information(int fd, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, info) != 0;
  }

  static std::int64_t WriteAll(int fd, const void* buffer, std::uint32_t count) {
    const auto* src = static_cast<const char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
      int n = _write(fd, src + done, count - done);
      if (n <= 0) return done > 0 ? static_cast<std::int64_t>(done) : -1;
      done += static_cast<std::uint32_t>(n);
    }
    return done;
  }
};

}  // namespace

int LastErrorNumber() { return errno; }

std::int64_t FileTimeNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return Nanoseconds(now);
}

bool SyncFolderOf(const char* /*narrowPath*/) { return true; }

FileApi& SystemFileApi() {
  static WindowsFileApi api;
  return api;
}

bool NarrowPathInCodePage(const char16_t* path, unsigned codePage, std::string* narrow) {
  narrow->clear();
  if (path == nullptr) return false;
  int len = 0;
  while (path[len] != 0) ++len;
  if (len == 0) return true;
  const auto* wide = reinterpret_cast<const wchar_t*>(path);
  int size = 3 * len + 4;
  narrow->resize(static_cast<std::size_t>(size));
  // Without WC_NO_BEST_FIT_CHARS the conversion replaces characters outside the code page by
  // look-alikes (a full-width letter by the plain one, U+2215 by '/') and does not report it:
  // another file than the one named would be opened. With it, such a character becomes the
  // default character and is reported.
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, len, narrow->data(), size,
                              nullptr, &usedDefault);
  if (n <= 0 || usedDefault) {
    narrow->clear();
    return false;
  }
  narrow->resize(static_cast<std::size_t>(n));
  // Only a name that converts back to the very same units names the same file.
  std::wstring back(static_cast<std::size_t>(len) + 1, L'\0');
  int m = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow->data(), n, back.data(),
                              static_cast<int>(back.size()));
  if (m != len || back.compare(0, static_cast<std::size_t>(len), wide,
                               static_cast<std::size_t>(len)) != 0) {
    narrow->clear();
    return false;
  }
  return true;
}

bool NarrowPath(const char16_t* path, std::string* narrow) {
  return NarrowPathInCodePage(path, CP_ACP, narrow);
}

}  // namespace hanjadb::platform
