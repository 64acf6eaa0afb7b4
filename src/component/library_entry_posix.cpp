// What the DLL's entry point does at process detach, done when the shared library is unloaded
// (dlclose of its last handle, or process exit).

#include "platform/debug_output.h"

namespace {

[[gnu::destructor]] void LibraryUnload() {
  hanjadb::platform::WriteDebugOutput("DllMain() : DLL_PROCESS_DETACH -  KvoMavid End!\n");
}

}  // namespace
