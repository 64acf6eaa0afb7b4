// What a DLL's entry point does at process detach, done when the shared library is unloaded.

#include "platform/module_entry.h"

namespace {

[[gnu::destructor]] void LibraryUnload() { hanjadb::OnModuleUnload(); }

}  // namespace
