#include "platform/base_library.h"

namespace hanjadb::platform {

// The dynamic linker loaded the base library with this module, or the module would not be here.
bool LoadBaseLibrary() { return true; }

}  // namespace hanjadb::platform
