/* Where a host team puts the component: the host program in one folder, KvoMavid.dll and
 * KvoBL70.dll in another (also one whose path holds spaces and Korean), loaded by full path,
 * with and without the altered search order; KvoMavid.dll without KvoBL70.dll beside it; and
 * without it beside, but with a copy planted in the host's current folder (a document's folder),
 * which must never be loaded.
 *
 *   host_placement_test LIBRARY_DIR WORKDIR
 *
 * LIBRARY_DIR holds the built KvoMavid.dll and KvoBL70.dll. For each case the test makes the
 * case's folder under WORKDIR, copies the libraries the case names into it, and runs a copy of
 * itself that lies in a folder of its own (WORKDIR\host, which holds neither library, so the
 * system's search cannot find them for it), with that folder as its current folder, or
 * WORKDIR\document, which holds a planted KvoBL70.dll. That child loads the component by full path and
 * checks; its exit code is 0, the number of the check that failed, or the code of the exception
 * that ended it. The parent's exit code is the number of failed cases. */

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "hanjadb/hanjadb.h"

#define FOLDER_VARIABLE L"HANJADB_PLACED_FOLDER"
#define BASE_SOURCE_VARIABLE L"HANJADB_PLACED_BASE_SOURCE"

typedef struct {
  const char* name;
  const WCHAR* folder; /* under WORKDIR */
  DWORD loadFlags;     /* for LoadLibraryExW */
  int withBase;        /* whether KvoBL70.dll lies beside KvoMavid.dll */
  int planted;         /* whether a copy lies in the host's current folder instead */
} PlacementCase;

static const PlacementCase kCases[] = {
    {"another folder", L"component", 0, 1, 0},
    {"another folder, altered search order", L"component-altered", LOAD_WITH_ALTERED_SEARCH_PATH,
     1, 0},
    /* 호스트 팀\Hanja DB 사전 */
    {"spaces and Korean", L"\uD638\uC2A4\uD2B8 \uD300\\Hanja DB \uC0AC\uC804", 0, 1, 0},
    {"no base library", L"no base", 0, 0, 0},
    {"a base library planted in the current folder", L"planted", 0, 0, 1},
};

/* ---- The child: one case, in its own process ---- */

/* Ends the process with the code of the first error exception (severity bits 11), such as the
 * delay-load failure 0xC06D007E; informational ones (debug output) go on as usual. */
static LONG CALLBACK ExitWithExceptionCode(EXCEPTION_POINTERS* exception) {
  DWORD code = exception->ExceptionRecord->ExceptionCode;
  if ((code >> 30) == 3u) ExitProcess(code);
  return EXCEPTION_CONTINUE_SEARCH;
}

static HMODULE LoadedBase(void) { return GetModuleHandleW(L"KvoBL70.dll"); }

static int Child(DWORD loadFlags, int withBase, int planted) {
  WCHAR folder[MAX_PATH], component[MAX_PATH], base[MAX_PATH], source[MAX_PATH];
  WCHAR loadedPath[MAX_PATH];
  HMODULE module;
  PFN_CREATEMAVIDMODULE create;
  FARPROC proc;
  IHanjaDB* db;
  DWORD n;

  if (GetEnvironmentVariableW(FOLDER_VARIABLE, folder, MAX_PATH) == 0) return 1;
  if (GetEnvironmentVariableW(BASE_SOURCE_VARIABLE, source, MAX_PATH) == 0) return 1;
  swprintf(component, MAX_PATH, L"%ls\\KvoMavid.dll", folder);
  swprintf(base, MAX_PATH, L"%ls\\KvoBL70.dll", folder);
  AddVectoredExceptionHandler(1, ExitWithExceptionCode);

  module = LoadLibraryExW(component, NULL, loadFlags);
  if (module == NULL) return 2;
  if (LoadedBase() != NULL) return 3; /* bound late: not loaded with the component */
  proc = GetProcAddress(module, "CreateMavidModule");
  if (proc == NULL) return 4;
  memcpy(&create, &proc, sizeof create);

  if (!withBase) {
    /* Null, not an exception; nothing loaded (not the planted copy either); and a later call,
     * once the file is there, works. */
    if (create(&IID_IHanjaDB) != NULL) return 5;
    if (LoadedBase() != NULL) return 6;
    if (planted) return 0;
    if (!CopyFileW(source, base, TRUE)) return 7;
  }

  db = create(&IID_IHanjaDB);
  if (db == NULL) return 8;
  /* The base library that serves the object is the one beside the component. */
  if (LoadedBase() == NULL) return 9;
  n = GetModuleFileNameW(LoadedBase(), loadedPath, MAX_PATH);
  if (n == 0 || n == MAX_PATH || lstrcmpiW(loadedPath, base) != 0) return 10;
  /* Every call into the base library works: counting, queries, the final release. */
  if (db->lpVtbl->AddRef(db) != 2) return 11;
  {
    IHanjaDB* again = NULL;
    if (db->lpVtbl->QueryInterface(db, &IID_IHanjaDB, (void**)&again) != S_OK || again != db) {
      return 12;
    }
    again->lpVtbl->Release(again);
  }
  if (db->lpVtbl->Release(db) != 1 || db->lpVtbl->Release(db) != 0) return 13;
  return 0;
}

/* ---- The parent ---- */

static int failures = 0;

static void Fail(const char* name, const char* what, unsigned long code) {
  ++failures;
  fprintf(stderr, "[%s] %s (%#lx)\n", name, what, code);
}

/* Creates path and every missing folder above it. */
static void MakeDirectories(const WCHAR* path) {
  WCHAR partial[MAX_PATH];
  size_t i;
  for (i = 0; path[i] != 0 && i + 1 < MAX_PATH; ++i) {
    partial[i] = path[i];
    if (path[i] == L'\\' && i > 2) {
      partial[i] = 0;
      CreateDirectoryW(partial, NULL);
      partial[i] = L'\\';
    }
  }
  partial[i] = 0;
  CreateDirectoryW(partial, NULL);
}

/* Runs the host copy at exe as the child of case c with hostDir as its current folder; its exit
 * code, or 0xFFFFFFFF when it could not be run. */
static DWORD RunChild(const WCHAR* exe, const WCHAR* hostDir, const PlacementCase* c) {
  WCHAR command[2 * MAX_PATH];
  STARTUPINFOW startup;
  PROCESS_INFORMATION process;
  DWORD code = 0xFFFFFFFFu;
  swprintf(command, 2 * MAX_PATH, L"\"%ls\" --child %lu %d %d", exe,
           (unsigned long)c->loadFlags, c->withBase, c->planted);
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessW(exe, command, NULL, NULL, FALSE, 0, NULL, hostDir, &startup, &process)) {
    return code;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

static int Parent(const char* libraryDirArg, const char* workDirArg) {
  WCHAR libraryDir[MAX_PATH], workDir[MAX_PATH], self[MAX_PATH], hostDir[MAX_PATH],
      exe[MAX_PATH], builtComponent[MAX_PATH], builtBase[MAX_PATH], documentDir[MAX_PATH],
      plantedBase[MAX_PATH];
  size_t i;
  if (MultiByteToWideChar(CP_ACP, 0, libraryDirArg, -1, libraryDir, MAX_PATH) == 0 ||
      MultiByteToWideChar(CP_ACP, 0, workDirArg, -1, workDir, MAX_PATH) == 0 ||
      GetModuleFileNameW(NULL, self, MAX_PATH) == 0) {
    fprintf(stderr, "bad arguments\n");
    return 100;
  }
  swprintf(builtComponent, MAX_PATH, L"%ls\\KvoMavid.dll", libraryDir);
  swprintf(builtBase, MAX_PATH, L"%ls\\KvoBL70.dll", libraryDir);
  swprintf(hostDir, MAX_PATH, L"%ls\\host", workDir);
  swprintf(exe, MAX_PATH, L"%ls\\host_placement_test.exe", hostDir);
  swprintf(documentDir, MAX_PATH, L"%ls\\document", workDir);
  swprintf(plantedBase, MAX_PATH, L"%ls\\KvoBL70.dll", documentDir);
  MakeDirectories(hostDir);
  MakeDirectories(documentDir);
  if (!CopyFileW(builtBase, plantedBase, FALSE)) {
    fprintf(stderr, "cannot plant the base library\n");
    return 100;
  }
  if (!CopyFileW(self, exe, FALSE)) {
    fprintf(stderr, "cannot copy the host program\n");
    return 100;
  }
  SetEnvironmentVariableW(BASE_SOURCE_VARIABLE, builtBase);

  for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    const PlacementCase* c = &kCases[i];
    WCHAR folder[MAX_PATH], component[MAX_PATH], base[MAX_PATH];
    DWORD code;
    swprintf(folder, MAX_PATH, L"%ls\\%ls", workDir, c->folder);
    swprintf(component, MAX_PATH, L"%ls\\KvoMavid.dll", folder);
    swprintf(base, MAX_PATH, L"%ls\\KvoBL70.dll", folder);
    MakeDirectories(folder);
    DeleteFileW(base); /* from an earlier run */
    if (!CopyFileW(builtComponent, component, FALSE) ||
        (c->withBase && !CopyFileW(builtBase, base, FALSE))) {
      Fail(c->name, "cannot copy the libraries", GetLastError());
      continue;
    }
    SetEnvironmentVariableW(FOLDER_VARIABLE, folder);
    code = RunChild(exe, c->planted ? documentDir : hostDir, c);
    if (code != 0) Fail(c->name, "the host failed", code);
  }
  return failures;
}

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "--child") == 0) {
    return Child((DWORD)strtoul(argv[2], NULL, 10), atoi(argv[3]), atoi(argv[4]));
  }
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY_DIR WORKDIR\n", argv[0]);
    return 100;
  }
  return Parent(argv[1], argv[2]);
}
