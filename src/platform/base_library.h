// The base library KvoBL70, which the component library binds late on Windows.

#ifndef HANJADB_PLATFORM_BASE_LIBRARY_H_
#define HANJADB_PLATFORM_BASE_LIBRARY_H_

namespace hanjadb::platform {

// Makes sure the base library is loaded and offers every function that the module holding this
// code imports from it, before anything calls into it. Returns true when it does; the base
// library then stays loaded for the rest of the process. Returns false, with nothing left
// loaded, when the base library cannot be found or lacks one of those functions; a later call
// tries again (a host may put the file in place in between). Safe to call from several threads.
//
// Windows: KvoBL70.dll is taken only from beside the module that holds this code (by that
// module's full path, wherever the host loaded it from), never from the current folder or the
// search path. The delay-load mechanism is told to use the library loaded here, so that it never
// searches on its own. Elsewhere the dynamic linker bound the base library when the module was
// loaded, and this returns true.
bool LoadBaseLibrary();

}  // namespace hanjadb::platform

#endif  // HANJADB_PLATFORM_BASE_LIBRARY_H_
