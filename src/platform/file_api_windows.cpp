// Windows implementation of the file functions: the C runtime's descriptor functions in binary
// mode, non-inheritable, on files on a disk only; LockFileEx on the descriptor's handle (on bytes
// past any dictionary's data); path names in the ANSI code page.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>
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

// The descriptor fd when it refers to a file on a disk; otherwise (a device such as NUL or COM1, a
// pipe) it is closed and -1 returned.
int DiskFileOnly(int fd) {
  if (fd < 0) return fd;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK) {
    _close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// A FILETIME (100-nanosecond intervals since 1601) in nanoseconds.
std::int64_t Nanoseconds(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) *
         100;
}

class WindowsFileApi final : public FileApi {
 public:
  // Every descriptor is opened _O_NOINHERIT: a child process that the host starts with inherited
  // handles gets none of the dictionary files.
  int Open(const char* path, bool writable) override {
    if (writable) {
      return DiskFileOnly(
          _open(path, _O_RDWR | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
    }
    return DiskFileOnly(_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT, _S_IREAD));
  }

  int Create(const char* path) override {
    // As _creat, but truncated only once it is known to be a file on a disk.
    int fd = DiskFileOnly(_open(path, _O_RDWR | _O_BINARY | _O_CREAT | _O_NOINHERIT,
                                _S_IREAD | _S_IWRITE));
    if (fd >= 0 && _chsize(fd, 0) != 0) {
      _close(fd);
      return -1;
    }
    return fd;
  }

  int CreateExclusive(const char* path) override {
    return _open(path, _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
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

  bool OwnFileAt(int fd, const char* path) override {
    BY_HANDLE_FILE_INFORMATION opened, named;
    if (!Information(fd, &opened) || opened.nNumberOfLinks != 1) return false;
    if (!OpenedByThisName(fd, path)) return false;
    // The name itself, not what a link or junction there leads to.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, &named) != 0;
    CloseHandle(h);
    return ok && (named.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
           named.dwVolumeSerialNumber == opened.dwVolumeSerialNumber &&
           named.nFileIndexHigh == opened.nFileIndexHigh &&
           named.nFileIndexLow == opened.nFileIndexLow;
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

  // A rename with MOVEFILE_WRITE_THROUGH and a file's own flush make its entry durable.
  bool SyncFolderOf(const char* /*narrowPath*/) override { return true; }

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

  // Whether the file behind fd is where path's last name leads without a link: the path the
  // system resolves for it (links and junctions followed) is the one it resolves for path's
  // folder followed by path's own (long) name. A link in a folder on the way is allowed, as on
  // POSIX.
  static bool OpenedByThisName(int fd, const char* path) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE || n <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), n) != n) return false;
    std::wstring full(32768, L'\0');
    DWORD m = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (m == 0 || m >= full.size()) return false;
    full.resize(m);
    std::wstring::size_type slash = full.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash + 1 == full.size()) return false;
    // The last name as the folder lists it (a short 8.3 name has a long one).
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(full.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    HANDLE folder = CreateFileW(full.substr(0, slash + 1).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    std::wstring expected = ResolvedPath(folder);
    CloseHandle(folder);
    std::wstring resolved = ResolvedPath(h);
    if (expected.empty() || resolved.empty()) return false;
    if (expected.back() != L'\\') expected += L'\\';
    expected += found.cFileName;
    return CompareStringOrdinal(resolved.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
  }

  // The path the system resolves for the open file or folder h; empty on error.
  static std::wstring ResolvedPath(HANDLE h) {
    std::wstring resolved(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, resolved.data(), static_cast<DWORD>(resolved.size()),
                                        VOLUME_NAME_DOS);
    if (n == 0 || n >= resolved.size()) return {};
    resolved.resize(n);
    return resolved;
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
