// What the component library does when it leaves the process.

#include "platform/debug_output.h"
#include "platform/module_entry.h"

namespace hanjadb {

void OnModuleUnload() {
  platform::WriteDebugOutput("DllMain() : DLL_PROCESS_DETACH -  KvoMavid End!\n");
}

}  // namespace hanjadb
