// Windows part of the tool's file writing: the C runtime's wide functions (_wopen with _O_EXCL
// and _O_NOINHERIT, _commit) and MoveFileExW, which replaces the target in one step; strerror
// and FormatMessageW for the reasons. Wide paths are used as they are: no code-page conversion
// can alter them.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/output_file.h"
#include "platform/output_file_internal.h"

namespace hanjadb::platform {

namespace {

using internal::cleanupSlots;
using internal::kCleanupSlots;
using internal::kNotRegular;

// wchar_t has 16 bits on Windows, so the same units can be passed on unchanged. The pointer
// belongs to s and is valid only as long as s lives and is not modified.
const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::string Utf8(const wchar_t* text, int length) {
  // The first call only measures and the second fills the string. length counts units without a
  // terminator, so none ends up in the result; a length of 0 or a failed conversion gives an empty
  // string.
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

std::string Quoted(const std::u16string& path) {
  return "'" + Utf8(Wide(path), static_cast<int>(path.size())) + "'";
}

// The system's text for a Win32 error code, without its line end.
std::string Win32ErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast of a pointer to a pointer; LocalFree must release it. IGNORE_INSERTS
  // leaves placeholders such as %1 as they are, since no arguments are passed for them.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A code the system has no text for still gives a usable message: 1234 would become "error
  // 1234".
  std::string text = n > 0 ? Utf8(buffer, static_cast<int>(n)) : "error " + std::to_string(code);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

void RemoveAndExit(int sig) {
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (cleanupSlots[i].used != 0) _wunlink(cleanupSlots[i].path);
  }
  // Ends the process without running destructors or exit handlers. The status follows the
  // convention of POSIX shells: SIGINT, which is 2, gives 130, and SIGTERM, which is 15, gives
  // 143.
  _exit(128 + sig);
}

}  // namespace

std::string ErrorText(int err) { return std::strerror(err); }

std::string OpenProblem(const char16_t* path, bool writable) {
  DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path));
  // Directories are sorted out first because _wopen refuses them with EACCES, which would read as
  // a permission problem.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ErrorText(EISDIR);
  }
  int fd = _wopen(reinterpret_cast<const wchar_t*>(path),
                  (writable ? _O_RDWR : _O_RDONLY) | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return ErrorText(errno);
  // The handle still belongs to the descriptor: _close releases both, and a CloseHandle here would
  // close it twice. The type must be asked for before the _close.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  bool disk = h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
  _close(fd);
  return disk ? std::string() : std::string(kNotRegular);
}

std::string OutputProblem(const char16_t* path) {
  const auto* wide = reinterpret_cast<const wchar_t*>(path);
  DWORD attributes = GetFileAttributesW(wide);
  // A path without attributes is not an error here; the open below decides whether anything has
  // that name.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ErrorText(EISDIR);
  }
  // Opened for no access at all: a device's name (NUL, COM1) or a pipe's shows its type.
  HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};  // nothing there: a new file takes the name
  DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_DISK ? std::string() : std::string(kNotRegular);
}

// Windows refuses to replace a file that is open without delete sharing, so callers must have
// closed the target before Commit.
bool CanReplaceOpenFiles() { return false; }

bool SameExistingFile(const char16_t* a, const char16_t* b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const char16_t* paths[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    // No access is requested and all sharing is allowed, so this works on files that others have
    // open. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory too.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(paths[i]), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BOOL ok = GetFileInformationByHandle(h, &info[i]);
    CloseHandle(h);
    if (!ok) return false;
  }
  // The file index is unique only within a volume and comes in two 32-bit halves, so all three
  // numbers must agree.
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

bool ReplacementFile::Create(const char16_t* target) {
  target_ = target;
  if (std::string problem = OutputProblem(target); !problem.empty()) {
    error_ = "cannot replace " + Quoted(target_) + ": " + problem + "; nothing was written";
    return false;
  }
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp%08x%08x", random(), random());
    temp_ = target_ + std::u16string(suffix, suffix + std::strlen(suffix));
    // _O_EXCL makes the open fail on an existing name instead of reusing that file, and _O_BINARY
    // keeps line feeds from being turned into carriage return and line feed. _O_NOINHERIT keeps
    // child processes from holding the file open, which would block the later move.
    fd_ = _wopen(Wide(temp_), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
    if (fd_ >= 0) {
      // A full list or an overlong path gives slot -1 and is no failure; ReleaseCleanupSlot
      // ignores that value later.
      slot_ = internal::ClaimCleanupSlot(Wide(temp_), temp_.size());
      return true;
    }
    // Only a name already taken is worth another draw; a missing folder, for one, would fail the
    // same way all 16 times.
    if (errno != EEXIST) break;
  }
  error_ = "cannot create a temporary file beside " + Quoted(target_) + ": " + ErrorText(errno);
  // The last name tried may be another's file, so it is forgotten and a later Remove cannot delete
  // it.
  temp_.clear();
  return false;
}

bool ReplacementFile::Write(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // _write returns an int, so a chunk must stay below 2^31 for its count to be told from an
    // error. 2^30 does: 2.5 GiB go out as two chunks of 1 GiB and one of 0.5 GiB.
    unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    int n = _write(fd_, p, chunk);
    if (n <= 0) {
      error_ = "cannot write " + Quoted(temp_) + ": " + ErrorText(n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReplacementFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  // There is no positioned write in the C runtime, so the descriptor's position is moved to offset
  // and Write does the rest, including its own error text.
  bool ok = _lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) >= 0;
  if (!ok) error_ = "cannot write " + Quoted(temp_) + ": " + ErrorText(errno);
  ok = ok && Write(data, size);
  // The position goes back to the end even after a failure, so that the next Write appends and
  // does not overwrite what follows the patched range. A failure here is recorded only when
  // nothing failed before, which keeps the first reason.
  if (_lseeki64(fd_, 0, SEEK_END) < 0 && ok) {
    error_ = "cannot write " + Quoted(temp_) + ": " + ErrorText(errno);
    ok = false;
  }
  return ok;
}

bool ReplacementFile::Commit() {
  // The data is flushed to the device before the move, and the descriptor has to be closed because
  // Windows will not move a file that is open without delete sharing.
  if (_commit(fd_) != 0 || _close(fd_) != 0) {
    error_ = "cannot write " + Quoted(temp_) + ": " + ErrorText(errno);
    fd_ = -1;
    Remove();
    return false;
  }
  fd_ = -1;
  // A read-only target keeps that attribute; everything else comes from the folder.
  DWORD attributes = GetFileAttributesW(Wide(target_));
  // MoveFileExW does not replace a read-only file, so the attribute is first given to the new file
  // and then taken off the target.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(Wide(temp_), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(Wide(target_), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!MoveFileExW(Wide(temp_), Wide(target_), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error_ = "cannot replace " + Quoted(target_) + ": " + Win32ErrorText(GetLastError());
    // The temporary file may have been made read-only above, and _wunlink does not delete such a
    // file.
    SetFileAttributesW(Wide(temp_), FILE_ATTRIBUTE_NORMAL);
    Remove();
    return false;
  }
  internal::ReleaseCleanupSlot(slot_);
  slot_ = -1;
  committed_ = true;
  return true;
}

// The descriptor is closed first, since an open file of this kind cannot be deleted. Every member
// is reset, so calling this again has no effect.
void ReplacementFile::Remove() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  if (!temp_.empty()) _wunlink(Wide(temp_));
  temp_.clear();
  internal::ReleaseCleanupSlot(slot_);
  slot_ = -1;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) _close(fd_);  // _O_TEMPORARY: the system deletes the file
}

bool ScratchFile::Create(const char16_t* beside) {
  beside_ = beside;
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".scratch%08x%08x", random(), random());
    std::u16string name = beside_ + std::u16string(suffix, suffix + std::strlen(suffix));
    // _O_TEMPORARY ties the file's life to its descriptor: it goes when the last one is closed,
    // also when the process ends, as the system closes its handles then. That is why no cleanup
    // slot is claimed.
    fd_ = _wopen(Wide(name),
                 _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY,
                 _S_IREAD | _S_IWRITE);
    if (fd_ >= 0) {
      size_ = 0;
      return true;
    }
    if (errno != EEXIST) break;
  }
  error_ = "cannot create a scratch file beside " + Quoted(beside_) + ": " + ErrorText(errno);
  return false;
}

bool ScratchFile::Append(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  // Append and ReadAt share one file position, so each sets it before its transfer; size_
  // remembers where the appended data ends.
  if (_lseeki64(fd_, static_cast<__int64>(size_), SEEK_SET) < 0) {
    error_ = "cannot write a scratch file beside " + Quoted(beside_) + ": " + ErrorText(errno);
    return false;
  }
  while (size > 0) {
    unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    int n = _write(fd_, p, chunk);
    if (n <= 0) {
      error_ = "cannot write a scratch file beside " + Quoted(beside_) + ": " +
               ErrorText(n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    size_ += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ScratchFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) {
    error_ = "cannot read a scratch file beside " + Quoted(beside_) + ": " + ErrorText(errno);
    return false;
  }
  while (size > 0) {
    unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    int n = _read(fd_, p, chunk);
    // 0 means that the file ended before size bytes were read. It leaves errno unset, so the text
    // is a fixed one; data may have been filled in part.
    if (n <= 0) {
      error_ = "cannot read a scratch file beside " + Quoted(beside_) + ": " +
               (n < 0 ? ErrorText(errno) : std::string("it is shorter than written"));
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void RemoveOutputsOnInterrupt() {
  std::signal(SIGINT, RemoveAndExit);
  std::signal(SIGTERM, RemoveAndExit);
  // SIGBREAK is the C runtime's signal for Ctrl+Break, which would otherwise end the process
  // without the handler.
  std::signal(SIGBREAK, RemoveAndExit);
}

}  // namespace hanjadb::platform
