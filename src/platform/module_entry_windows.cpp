// The DLL's entry point, called by the C runtime's start-up code after it has initialised the
// runtime (and, at detach, before it shuts it down).

#include <windows.h>

#include "platform/module_entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  (void)module;
  (void)reserved;
  if (reason == DLL_PROCESS_DETACH) hanjadb::OnModuleUnload();
  return TRUE;
}
