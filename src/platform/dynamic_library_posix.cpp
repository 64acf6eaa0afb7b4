/*
 * Wraps the dlfcn calls, turning their failures into null or an empty string.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // RTLD_NEXT, dladdr
#endif
#include <dlfcn.h>

#include "platform/dynamic_library.h"

namespace hanjadb::platform {

void* NextDefinition(const char* name) { return dlsym(RTLD_NEXT, name); }

void* FunctionInLibrary(const char* library, const char* name) {
  // The handle is never closed, so the returned address stays valid; RTLD_NOW reports unresolved
  // functions here, not at a later call.
  void* h = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return nullptr;
  return dlsym(h, name);
}

std::string FileHolding(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

}  // namespace hanjadb::platform
