// KvoBL70.dll, loaded from the component's own folder and handed to the delay-load helper.
//
// The component is linked to delay-load KvoBL70.dll: Windows does not load it with the
// component, the delay-load helper does at the first call into it. Left alone, the helper calls
// LoadLibrary("KvoBL70.dll"), which searches the host program's folder, the current folder and
// the search path, not the folder the component was loaded from: a copy planted beside a
// document would be loaded. So the component loads it itself, by full path from its own folder
// only, before its first call into it, and checks that it offers every imported function; the
// helper's notification hook hands that module to the helper, which then never searches. When
// the library is not there, the hook raises the helper's own "module not found" exception
// (0xC06D007E) instead of letting it search.

#include <windows.h>

#include <delayimp.h>

#include <atomic>
#include <string>

#include "platform/base_library.h"

namespace hanjadb::platform {
namespace {

constexpr char kBaseLibraryName[] = "KvoBL70.dll";
constexpr wchar_t kBaseLibraryFileName[] = L"KvoBL70.dll";

// The checked base library, or null before the first successful LoadBaseLibrary. Never freed.
std::atomic<HMODULE> baseLibrary{nullptr};

// The module whose code and data these are (the component DLL).
HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&baseLibrary), &module);
  return module;
}

// The full path of module's file (any length, any characters), or empty.
std::wstring ModuleFileName(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return std::wstring();  // longer than any Windows path
    path.resize(path.size() * 2);
  }
}

// KvoBL70.dll from the folder of this module, or null.
HMODULE LoadBesideThisModule() {
  std::wstring path = ModuleFileName(ThisModule());
  std::wstring::size_type slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return nullptr;
  path.resize(slash + 1);
  path += kBaseLibraryFileName;
  // The file at that full path, and its own imports only from its folder and the system folder
  // (it needs only system DLLs today): never the current folder nor the PATH.
  return LoadLibraryExW(path.c_str(), nullptr,
                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Whether base exports every function that self's delay-import table names for the base
// library. self is a loaded image: its tables are read in place, by their RVAs.
bool ExportsEveryImport(HMODULE self, HMODULE base) {
  const auto* image = reinterpret_cast<const unsigned char*>(self);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  if (directory.VirtualAddress == 0) return true;
  for (const auto* d = reinterpret_cast<const ImgDelayDescr*>(image + directory.VirtualAddress);
       d->rvaDLLName != 0; ++d) {
    if ((d->grAttrs & dlattrRva) == 0) return false;  // old form with addresses: not ours
    if (lstrcmpiA(reinterpret_cast<const char*>(image + d->rvaDLLName), kBaseLibraryName) != 0) {
      continue;
    }
    for (const auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA*>(image + d->rvaINT);
         thunk->u1.AddressOfData != 0; ++thunk) {
      LPCSTR name;
      if (IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) {
        name = MAKEINTRESOURCEA(IMAGE_ORDINAL(thunk->u1.Ordinal));
      } else {
        name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + thunk->u1.AddressOfData)->Name;
      }
      if (GetProcAddress(base, name) == nullptr) return false;
    }
  }
  return true;
}

// The delay-load helper's notification: before it loads KvoBL70.dll on its own, it takes the
// module that LoadBaseLibrary loaded. When that cannot be loaded, the hook raises the exception
// the helper raises for a missing module, with the same argument, so that the helper never
// searches for the library itself. Any other notification or library is left to the helper.
FARPROC WINAPI NotifyDelayLoad(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr ||
      lstrcmpiA(info->szDll, kBaseLibraryName) != 0) {
    return nullptr;
  }
  if (!LoadBaseLibrary()) {
    info->dwLastError = ERROR_MOD_NOT_FOUND;
    ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
    RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
    return nullptr;  // only when a handler continues the execution
  }
  return reinterpret_cast<FARPROC>(baseLibrary.load(std::memory_order_acquire));
}

}  // namespace

bool LoadBaseLibrary() {
  if (baseLibrary.load(std::memory_order_acquire) != nullptr) return true;
  HMODULE module = LoadBesideThisModule();
  if (module == nullptr) return false;
  if (!ExportsEveryImport(ThisModule(), module)) {
    FreeLibrary(module);
    return false;
  }
  HMODULE none = nullptr;
  if (!baseLibrary.compare_exchange_strong(none, module, std::memory_order_acq_rel)) {
    FreeLibrary(module);  // another thread was first; the library stays loaded through its handle
  }
  return true;
}

}  // namespace hanjadb::platform

// The delay-load helper calls the hook of this name, one per module, when it is set.
PfnDliHook __pfnDliNotifyHook2 = hanjadb::platform::NotifyDelayLoad;
