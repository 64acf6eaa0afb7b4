// A small HanjaDB host in C++: the interface through __uuidof and IID_PPV_ARGS, candidates
// copied out of the component's list, a pair added and deleted again, a text converted through
// IHanjaConvert. It links KvoMavid.dll
// through its import library.
//
// Build it in the bundle's top folder, so that the program lies beside KvoMavid.dll,
// KvoBL70.dll and main.dic:
//   MSVC (x86 Native Tools Command Prompt):
//     cl /nologo /W4 /EHsc /Iinclude samples\host.cpp lib\KvoMavid.lib /Fe:host_cpp.exe
//   MinGW-w64 (32-bit):
//     i686-w64-mingw32-g++ -Wall -Iinclude samples/host.cpp -Llib -lKvoMavid -static -o host_cpp.exe
//
// host_cpp.exe opens main.dic beside itself and a user dictionary in the temp folder, which it
// deletes again at the end; it prints UTF-8.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hanjadb/hanjadb.h"

namespace {

const wchar_t kHangul[] = L"\uD55C\uAD6D";  // 한국
const wchar_t kHanja[] = L"\u97D3\u56FD";   // 韓国
const wchar_t kMixed[] = L"\u5927\u97D3\u6C11\u570B\uC758 \u5973\u5B50";  // 大韓民國의 女子

const char kCannotOpen[] =
    "cannot open main.dic beside this program. Dictionary paths reach the files in the system's "
    "ANSI code page, so every character of this folder's path must be one that code page has "
    "(on Western Windows, code page 1252, a Hangul folder name fails). Move the folder to a "
    "path of such characters (for example C:\\HanjaDB) and run it again; see \"Paths and code "
    "pages\" in README.txt.\n";

// A word's candidates, copied: the component's list is valid only until the next look-up.
std::vector<std::wstring> Candidates(IHanjaDB* db, const std::wstring& word) {
  std::vector<std::wstring> candidates;
  HANJADB_CHAR* list = nullptr;
  if (db->GetCandidates(word.c_str(), &list)) {
    for (const wchar_t* value = list; *value != 0; value += word.size()) {
      candidates.emplace_back(value, word.size());
    }
  }
  return candidates;
}

std::string Utf8(const std::wstring& text) {
  std::string utf8(text.size() * 4, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0],
                              static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(n > 0 ? n : 0);
  return utf8;
}

void PrintCandidates(IHanjaDB* db, const std::wstring& word) {
  std::string line = Utf8(word) + ":";
  std::vector<std::wstring> candidates = Candidates(db, word);
  if (candidates.empty()) line += " (none)";
  for (const std::wstring& candidate : candidates) line += " " + Utf8(candidate);
  std::printf("%s\n", line.c_str());
}

std::wstring Beside(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n < MAX_PATH ? n : 0);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

// A sample leaves nothing behind: its user dictionary and the journal beside it.
void RemoveUserFiles(const std::wstring& userPath) {
  DeleteFileW(userPath.c_str());
  DeleteFileW((userPath + L"-journal").c_str());
}

}  // namespace

int main() {
  wchar_t temp[MAX_PATH];
  if (GetTempPathW(MAX_PATH, temp) == 0) return 1;
  const std::wstring mainPath = Beside(L"main.dic");
  // One user dictionary per run, so that runs at the same time do not share it.
  const std::wstring userPath =
      std::wstring(temp) + L"hanjadb-sample-" + std::to_wstring(GetCurrentProcessId()) + L".dic";
  std::printf("user dictionary: %s\n", Utf8(userPath).c_str());

  // Null when KvoBL70.dll is neither beside KvoMavid.dll nor on the search path.
  IHanjaDB* db = CreateMavidModule(&__uuidof(IHanjaDB));
  if (db == nullptr) {
    std::fprintf(stderr, "CreateMavidModule failed: is KvoBL70.dll beside KvoMavid.dll?\n");
    return 1;
  }
  // Any interface pointer leads back to IHanjaDB through QueryInterface.
  IUnknown* unknown = nullptr;
  IHanjaDB* again = nullptr;
  if (FAILED(db->QueryInterface(IID_PPV_ARGS(&unknown))) ||
      FAILED(unknown->QueryInterface(IID_PPV_ARGS(&again))) || again != db) {
    std::fprintf(stderr, "QueryInterface failed\n");
    return 1;
  }
  unknown->Release();
  again->Release();

  // Dictionary paths reach the files in the ANSI code page: see README.txt.
  if (!db->Open(mainPath.c_str(), userPath.c_str())) {
    std::fprintf(stderr, "%s", kCannotOpen);
    db->Release();
    RemoveUserFiles(userPath);
    return 1;
  }
  PrintCandidates(db, kHangul);
  std::printf("AddWord: %d\n", db->AddWord(kHangul, kHanja));
  PrintCandidates(db, kHangul);
  PrintCandidates(db, kHanja);
  std::printf("DeleteWord: %d\n", db->DeleteWord(kHangul, kHanja));
  PrintCandidates(db, kHanja);

  // The same object converts whole texts through its second interface, IHanjaConvert.
  IHanjaConvert* convert = nullptr;
  if (FAILED(db->QueryInterface(IID_PPV_ARGS(&convert)))) {
    std::fprintf(stderr, "no IHanjaConvert\n");
    return 1;
  }
  HANJADB_CHAR* text = nullptr;  // the object's until the next Convert
  int length = convert->Convert(kMixed, -1, HANJADB_CONVERT_HANGUL_HANJA, &text);
  std::printf("Convert: %s\n", length >= 0 ? Utf8(std::wstring(text, length)).c_str() : "");
  convert->Release();

  db->Close();  // writes the user dictionary's index back: before the last Release
  db->Release();
  RemoveUserFiles(userPath);
  return 0;
}
