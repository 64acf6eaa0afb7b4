/* Loads KvoMavid.dll from an unzipped Windows bundle by full path the way a host does, and looks
 * 한국 up in the bundled main.dic (user dictionary in the temp folder). Prints "ok" and exits 0
 * when 韓國 is among its candidates.
 *   bundle_load_test [FOLDER]    FOLDER: the bundle's top folder; default: this program's */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include "hanjadb/hanjadb.h"

int main(int argc, char** argv) {
  static const WCHAR kHangul[] = {0xD55C, 0xAD6D, 0}; /* 한국 */
  static const WCHAR kHanja[] = {0x97D3, 0x570B};     /* 韓國 */
  WCHAR folder[MAX_PATH];
  WCHAR path[MAX_PATH];
  WCHAR user[MAX_PATH];
  if (argc > 1) {
    if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, folder, MAX_PATH) == 0) return 2;
  } else {
    DWORD n = GetModuleFileNameW(NULL, folder, MAX_PATH);
    if (n == 0 || n == MAX_PATH) return 2;
    WCHAR* slash = wcsrchr(folder, L'\\');
    if (slash == NULL) return 2;
    *slash = 0;
  }

  swprintf(path, MAX_PATH, L"%ls\\KvoMavid.dll", folder);
  HMODULE module = LoadLibraryW(path);
  if (module == NULL) {
    fprintf(stderr, "LoadLibraryW failed: %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  PFN_CREATEMAVIDMODULE create =
      (PFN_CREATEMAVIDMODULE)(void (*)(void))GetProcAddress(module, "CreateMavidModule");
  if (create == NULL) {
    fprintf(stderr, "no CreateMavidModule export\n");
    return 1;
  }
  IHanjaDB* db = create(&IID_IHanjaDB);
  if (db == NULL) return 1;

  WCHAR temp[MAX_PATH];
  if (GetTempPathW(MAX_PATH, temp) == 0) return 2;
  swprintf(user, MAX_PATH, L"%lshanjadb-bundle-%lu.dic", temp, (unsigned long)GetCurrentProcessId());
  swprintf(path, MAX_PATH, L"%ls\\main.dic", folder);

  int ok = db->lpVtbl->Open(db, path, user);
  HANJADB_CHAR* list = NULL;
  ok = ok && db->lpVtbl->GetCandidates(db, kHangul, &list);
  int found = 0;
  if (ok) {
    for (size_t i = 0; list[i] != 0 && list[i + 1] != 0; i += 2) {
      if (list[i] == kHanja[0] && list[i + 1] == kHanja[1]) found = 1;
    }
  }
  db->lpVtbl->Close(db);
  db->lpVtbl->Release(db);
  DeleteFileW(user);
  if (!found) {
    fprintf(stderr, "no candidate from the bundled dictionary\n");
    return 1;
  }
  printf("ok\n");
  return 0;
}
