// The shared library's own entry point (Windows: DllMain), added to the library's sources, not
// to hanjadb_platform: an entry point in a static library would not be linked in. At unload it
// calls OnModuleUnload, which the library defines.

#ifndef HANJADB_PLATFORM_MODULE_ENTRY_H_
#define HANJADB_PLATFORM_MODULE_ENTRY_H_

namespace hanjadb {

// Called once when the library leaves the process: Windows at DLL_PROCESS_DETACH, after the C
// runtime's own work and before it shuts down; elsewhere when the shared library is unloaded
// (dlclose of its last handle, or process exit). Must not load or unload libraries.
void OnModuleUnload();

}  // namespace hanjadb

#endif  // HANJADB_PLATFORM_MODULE_ENTRY_H_
