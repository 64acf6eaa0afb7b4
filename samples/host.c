/* A small HanjaDB host in C: looks a word up, adds a pair to the user dictionary, shows both
 * lists, and deletes the pair again. It links KvoMavid.dll through its import library.
 *
 * Build it in the bundle's top folder, so that the program lies beside KvoMavid.dll,
 * KvoBL70.dll and main.dic:
 *   MSVC (x86 Native Tools Command Prompt):
 *     cl /nologo /W4 /Iinclude samples\host.c lib\KvoMavid.lib /Fe:host_c.exe
 *   MinGW-w64 (32-bit):
 *     i686-w64-mingw32-gcc -Wall -Iinclude samples/host.c -Llib -lKvoMavid -o host_c.exe
 *
 * host_c.exe opens main.dic beside itself and a user dictionary in the temp folder, which it
 * deletes again at the end; it prints UTF-8. */

#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include "hanjadb/hanjadb.h"

static const WCHAR kHangul[] = L"\uD55C\uAD6D"; /* 한국 */
static const WCHAR kHanja[] = L"\u97D3\u56FD";  /* 韓国 */

static const char kCannotOpen[] =
    "cannot open main.dic beside this program. Dictionary paths reach the files in the system's "
    "ANSI code page, so every character of this folder's path must be one that code page has "
    "(on Western Windows, code page 1252, a Hangul folder name fails). Move the folder to a "
    "path of such characters (for example C:\\HanjaDB) and run it again; see \"Paths and code "
    "pages\" in README.txt.\n";

/* 大韓民國의 女子: text with Hanja for IHanjaConvert. */
static const WCHAR kMixed[] = L"\u5927\u97D3\u6C11\u570B\uC758 \u5973\u5B50";

/* A sample leaves nothing behind: its user dictionary and the journal beside it. */
static void RemoveUserFiles(const WCHAR* userPath) {
  WCHAR journal[MAX_PATH + 8];
  DeleteFileW(userPath);
  swprintf(journal, MAX_PATH + 8, L"%ls-journal", userPath);
  DeleteFileW(journal);
}

/* Prints count units as UTF-8. */
static void PrintUnits(const WCHAR* units, int count) {
  char utf8[256];
  int n = WideCharToMultiByte(CP_UTF8, 0, units, count, utf8, (int)sizeof utf8, NULL, NULL);
  if (n > 0) fwrite(utf8, 1, (size_t)n, stdout);
}

/* Prints word and its candidates on one line. The list belongs to the component and is valid
 * only until the next look-up: it is printed before anything else is asked. */
static void PrintCandidates(IHanjaDB* db, const WCHAR* word) {
  HANJADB_CHAR* list = NULL;
  int length = (int)wcslen(word);
  const WCHAR* value;
  PrintUnits(word, length);
  printf(":");
  if (!db->lpVtbl->GetCandidates(db, word, &list)) {
    printf(" (none)\n");
    return;
  }
  for (value = list; *value != 0; value += length) {
    printf(" ");
    PrintUnits(value, length);
  }
  printf("\n");
}

int main(void) {
  WCHAR mainPath[MAX_PATH], userPath[MAX_PATH], temp[MAX_PATH];
  WCHAR* slash;
  IHanjaDB* db;
  DWORD n = GetModuleFileNameW(NULL, mainPath, MAX_PATH);
  if (n == 0 || n == MAX_PATH || (slash = wcsrchr(mainPath, L'\\')) == NULL) return 1;
  wcscpy(slash + 1, L"main.dic");
  if (GetTempPathW(MAX_PATH, temp) == 0) return 1;
  /* One user dictionary per run, so that runs at the same time do not share it. */
  swprintf(userPath, MAX_PATH, L"%lshanjadb-sample-%lu.dic", temp,
           (unsigned long)GetCurrentProcessId());
  printf("user dictionary: ");
  PrintUnits(userPath, (int)wcslen(userPath));
  printf("\n");

  /* Null when KvoBL70.dll is neither beside KvoMavid.dll nor on the search path. */
  db = CreateMavidModule(&IID_IHanjaDB);
  if (db == NULL) {
    fprintf(stderr, "CreateMavidModule failed: is KvoBL70.dll beside KvoMavid.dll?\n");
    return 1;
  }
  /* Dictionary paths reach the files in the ANSI code page: see README.txt. */
  if (!db->lpVtbl->Open(db, mainPath, userPath)) {
    fprintf(stderr, "%s", kCannotOpen);
    db->lpVtbl->Release(db);
    RemoveUserFiles(userPath);
    return 1;
  }
  PrintCandidates(db, kHangul);
  printf("AddWord: %d\n", db->lpVtbl->AddWord(db, kHangul, kHanja));
  PrintCandidates(db, kHangul);
  PrintCandidates(db, kHanja);
  printf("DeleteWord: %d\n", db->lpVtbl->DeleteWord(db, kHangul, kHanja));
  PrintCandidates(db, kHanja);

  /* The same object converts whole texts through its second interface, IHanjaConvert. */
  {
    IHanjaConvert* convert = NULL;
    HANJADB_CHAR* text = NULL;
    int length;
    if (FAILED(db->lpVtbl->QueryInterface(db, &IID_IHanjaConvert, (void**)&convert))) {
      fprintf(stderr, "no IHanjaConvert\n");
      return 1;
    }
    /* The result belongs to the object until the next Convert: print or copy it. */
    length = convert->lpVtbl->Convert(convert, kMixed, -1, HANJADB_CONVERT_HANGUL_HANJA, &text);
    printf("Convert: ");
    if (length >= 0) PrintUnits(text, length);
    printf("\n");
    convert->lpVtbl->Release(convert);
  }

  db->lpVtbl->Close(db); /* writes the user dictionary's index back: before the last Release */
  db->lpVtbl->Release(db);
  RemoveUserFiles(userPath);
  return 0;
}
