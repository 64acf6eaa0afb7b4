// Finding functions in shared libraries at run time, for the library that stands in for another
// one (the libhangul replacement): the definition that follows its own, a library loaded by name,
// and the file that holds a given function. POSIX only.

#ifndef HANJADB_PLATFORM_DYNAMIC_LIBRARY_H_
#define HANJADB_PLATFORM_DYNAMIC_LIBRARY_H_

#include <string>

namespace hanjadb::platform {

// The next definition of the function called name after the library that holds this code, in the
// dynamic linker's search order; null when none follows.
void* NextDefinition(const char* name);

// The function called name in the library file called library (loaded privately, with its own
// symbols, and kept loaded for the rest of the process); null when the library cannot be loaded
// or does not define name.
void* FunctionInLibrary(const char* library, const char* name);

// The path of the loaded file (library or program) that holds the code at address; empty when
// the dynamic linker does not know it.
std::string FileHolding(const void* address);

}  // namespace hanjadb::platform

#endif  // HANJADB_PLATFORM_DYNAMIC_LIBRARY_H_
