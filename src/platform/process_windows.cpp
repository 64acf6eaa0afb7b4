/*
 * Asks Windows and the wide C runtime for paths, variables and stream settings, so that text
 * outside the ANSI code page survives; a path that cannot be had comes back empty.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "platform/utf16.h"

namespace hanjadb::platform {

std::filesystem::path ExecutablePath() {
  wchar_t buffer[32768];
  DWORD n = GetModuleFileNameW(nullptr, buffer, sizeof buffer / sizeof buffer[0]);
  // A path that does not fit is cut short and n is then the buffer's size, so 32768 means failure
  // just as 0 does.
  if (n == 0 || n >= sizeof buffer / sizeof buffer[0]) return {};
  return std::filesystem::path(std::wstring(buffer, n));
}

std::optional<std::string> EnvironmentText(const char* name) {
  // Widens byte by byte, so name must be ASCII.
  std::wstring wide(name, name + std::char_traits<char>::length(name));
  const wchar_t* v = _wgetenv(wide.c_str());
  if (v == nullptr || *v == L'\0') return std::nullopt;
  std::u16string units(v, v + std::char_traits<wchar_t>::length(v));
  std::string utf8;
  Utf16ToUtf8(units, Unpaired::kReplace, &utf8);
  return utf8;
}

std::filesystem::path DefaultUserDictionary() {
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  if (appdata == nullptr || *appdata == L'\0') return {};
  return std::filesystem::path(std::wstring(appdata)) / L"HanjaDB" / L"user.dic";
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void UseBinaryStandardStreams() {
  // Text still buffered would otherwise go out under the new mode, without its newline
  // translation.
  std::fflush(stdout);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

void UseUtf8Console() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace hanjadb::platform
